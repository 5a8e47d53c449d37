/*
 * Builds a drivable vehicle, four-wheel drive or tank, on an existing rigid body, then passes
 * controls and state queries on to the kit drive it holds. create checks the shapes, adds their
 * filter bits to a mask shared by the process and has build fill in the wheel and drive data; if
 * that fails, the drive is dropped again. Control setters write straight to the drive or, with
 * smoothing on, store raw values that update ramps into it. physx_init has to run before the first
 * create, because it sets the axes and clears the shared mask.
 */
#include "engine/mover/vehicle.h"

#include "engine/mover/vehicle_resource.h"
#include "engine/mover/world_vehicles.h"
#include "engine/physics/physics_properties.h"
#include "engine/physics/physx/headers.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "platform/physics/batch_query.h"
#include "platform/physics/convex_mesh.h"
#include "platform/physics/physics.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/scene.h"
#include "platform/physics/shape.h"
#include "platform/physics/vehicle_update.h"

#include <atomic>
#include <cfloat>
#include <cmath>

namespace kelvaron {

namespace vehicle_internal {

// Shared by the whole process. physx_init and physx_close each add one to their own counter, and
// the pointer is null until the first init and again after a close.
std::atomic<unsigned> init_calls{0};
std::atomic<unsigned> close_calls{0};
std::atomic<px::Physics*> library_physics{nullptr};

// Query filter words of every vehicle's chassis and wheel shapes: the wheel
// rays pass over shapes that share a bit with them.
px::FilterData non_drivable_filter;

// Decides for each shape a wheel ray meets whether it counts as ground. If vehicles have
// contributed bits 0x4 and 0x8, the mask is 0xC: a shape with word0 = 0x8 is passed over, while
// one with word0 = 0x1 and no shared bit in word1 stops the ray.
px::SceneQueryHitType::Enum vehicle_wheel_raycast_prefilter(px::FilterData, px::FilterData shape, const void*, uint32_t,
                                                             px::SceneQueryFilterFlags&)
{
	if ((shape.word0 & non_drivable_filter.word0) != 0 || (shape.word1 & non_drivable_filter.word1) != 0)
		return px::SceneQueryHitType::NONE;
	return px::SceneQueryHitType::BLOCK;
}

// Extents of a convex shape's mesh along its axes (its scale not applied);
// false, after the report, for another kind of shape.
bool convex_extents(const px::Shape& shape, px::Vec3& min, px::Vec3& max)
{
	px::ConvexMeshGeometry g(nullptr);
	// The type is tested first, so the geometry is read as a convex mesh only when it is one. The
	// result is kept in a variable because the code goes on if the report returns.
	const bool convex = shape.get_geometry_type() == px::GeometryType::CONVEX_MESH && shape.get_convex_mesh_geometry(g) &&
	                    g.convex_mesh != nullptr;
	KV_ASSERT_TEXT(convex, "shape.getGeometryType() == PxGeometryType::eCONVEXMESH",
	               "Vehicle shapes must be convex meshes");
	if (!convex)
		return false;
	// The bounds start inside out, so the first vertex replaces both. Vertices (1, 2, 0) and (-1,
	// 0, 3) give min (-1, 0, 0) and max (1, 2, 3).
	min = px::Vec3(FLT_MAX, FLT_MAX, FLT_MAX);
	max = px::Vec3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
	const px::Vec3* vertices = g.convex_mesh->get_vertices();
	for (uint32_t i = 0; i < g.convex_mesh->get_nb_vertices(); ++i) {
		for (int k = 0; k < 3; ++k) {
			min[k] = std::fmin(min[k], vertices[i][k]);
			max[k] = std::fmax(max[k], vertices[i][k]);
		}
	}
	return true;
}

Matrix4x4 pose_matrix(const px::Transform& t)
{
	return matrix4x4(t);
}

}  // namespace vehicle_internal

using namespace vehicle_internal;

Vehicle::Vehicle(Allocator& a) : _allocator(a), _wheels(a) {}

// The drive is released first, then the vehicle leaves its world, so the world holds no reference
// to it once the destructor ends.
Vehicle::~Vehicle()
{
	DisableNewDeleteAssertScope kit_allocations;
	release_drive();
	if (_world)
		_world->remove(*this);
}

// Frees whichever drive exists and clears the pointers, which lets both a failed create and the
// later destructor call it without freeing a drive twice. The rigid body is not released here.
void Vehicle::release_drive()
{
	if (_veh_drive_4w)
		_veh_drive_4w->free();
	else if (_veh_drive_tank)
		_veh_drive_tank->free();
	_veh_drive_4w = nullptr;
	_veh_drive_tank = nullptr;
	_allocator.make_delete(_raw_inputs_tank);
	_raw_inputs_tank = nullptr;
}

// Returns true only once the drive is built, placed and in first gear. The order of wheel_infos
// matters: entry i is paired with wheel i of the resource and becomes wheel i of the drive. On
// failure the vehicle keeps its actor, scene and name but has no drive, wheels or chassis shape,
// so later queries fall back to defaults.
bool Vehicle::create(const VehicleResource& resource, const px::Transform& start_transform, px::RigidDynamic* px_actor,
                     unsigned chassis_pxshape_index, const Array<WheelInfo>& wheel_infos, WorldVehicles& vehicles,
                     px::Scene& px_scene, px::Physics& px_physics)
{
	DisableNewDeleteAssertScope kit_allocations;
	KV_ASSERT_TEXT(px_actor != nullptr, "_px_actor != nullptr", "_px_actor is nullptr");
	// Comes before the checks, and a failed create does not undo it; the destructor is what takes
	// the vehicle out of its world.
	if (!_world)
		vehicles.add(*this);
	_px_actor = px_actor;
	_scene = &px_scene;
	_name = resource.name();
	_enabled = resource.is_enabled();
	_wheels.clear();
	if (!px_actor)
		return false;

	px::Shape* shapes[MAX_SHAPES];
	// At most MAX_SHAPES pointers are written, and the returned count is the limit for the index
	// checks below. A shape beyond that count can't serve as chassis or wheel.
	const unsigned num_shapes = px_actor->get_shapes(shapes, MAX_SHAPES, 0);
	bool ok = true;
	KV_ASSERT_TEXT(chassis_pxshape_index < num_shapes, "chassis_pxshape_index < num_shapes",
	               "Chassis shape index out of range %u", chassis_pxshape_index);
	ok = ok && chassis_pxshape_index < num_shapes;
	_chassis_shape_index = chassis_pxshape_index;
	_chassis_shape = chassis_pxshape_index < num_shapes ? shapes[chassis_pxshape_index] : nullptr;
	for (const WheelInfo& info : wheel_infos) {
		KV_ASSERT_TEXT(info.pxshape_index < num_shapes, "shape_index < numShapes", "Wheel index out of range %u",
		               info.pxshape_index);
		ok = ok && info.pxshape_index < num_shapes;
		WheelInfo copy = info;
		// A wheel with a bad index is stored with a null shape, which is never followed: ok is
		// already false, so the filter loop and build are skipped and the wheels are cleared.
		copy.pxshape = info.pxshape_index < num_shapes ? shapes[info.pxshape_index] : nullptr;
		_wheels.push_back(copy);
	}
	// Bits are added and never taken out when a vehicle goes away; only physx_init resets them. A
	// group used by any vehicle's chassis or wheels therefore stops being ground for the wheel
	// rays of all vehicles.
	if (ok) {
		const px::FilterData chassis = _chassis_shape->get_query_filter_data();
		non_drivable_filter.word0 |= chassis.word0;
		non_drivable_filter.word1 |= chassis.word1;
		for (const WheelInfo& w : _wheels) {
			const px::FilterData f = w.pxshape->get_query_filter_data();
			non_drivable_filter.word0 |= f.word0;
			non_drivable_filter.word1 |= f.word1;
		}
		ok = build(resource, px_physics);
	}
	if (!ok) {
		// Where the reports return: no half-made vehicle is driven.
		release_drive();
		_wheels.clear();
		_chassis_shape = nullptr;
		return false;
	}

	// The drive can't be null here: build returns true only after setting up one of the two kinds.
	px::VehicleDrive& drive = *pxvehicledrive_or_null();
	for (unsigned i = 0; i < _wheels.size(); ++i)
		drive.set_wheel_shape_mapping(i, static_cast<int32_t>(_wheels[i].pxshape_index));
	// Goes before the gear, because resetting the drive's dynamic data also puts it in neutral and
	// would undo set_gear(1).
	drive.set_to_rest_state();
	set_gear(1);
	px_actor->set_global_pose(start_transform, true);
	drive.drive_dyn_data.set_use_auto_gears(resource.get_gears().auto_gears_enabled);

	vehicles.size_queries(px_scene);
	return true;
}

// Turns the resource into kit data and sets up the drive. The checks before the allocation may
// return directly; after it, failures clear ok and run on to the end, where sim is freed. A partly
// set-up drive is left for create to release.
bool Vehicle::build(const VehicleResource& resource, px::Physics& px_physics)
{
	const unsigned n = _wheels.size();
	const VehicleResource::Chassis& chassis = resource.get_chassis();

	// Chassis: a cuboid of the mesh's extents.
	px::Vec3 lo, hi;
	if (!convex_extents(*_chassis_shape, lo, hi))
		return false;
	const px::Vec3 d = hi - lo;
	// Cuboid inertia about each axis uses the other two extents. With mass 1200, mass_factor 1/12
	// and extents (2, 4, 1), factor is 100, giving 1700 about x, 500 about y and 2000 about z. The
	// z value is then scaled by responsiveness; z is up, so this sets how readily the vehicle
	// turns.
	const float factor = chassis.mass * chassis.moment_of_inertia.mass_factor;
	const px::Vec3 moi(factor * (d.y * d.y + d.z * d.z), factor * (d.x * d.x + d.z * d.z),
	                   factor * (d.x * d.x + d.y * d.y) * chassis.moment_of_inertia.responsiveness);
	const px::Vec3 cm_offset = pxvec3(chassis.center_of_mass_offset);

	KV_ASSERT(n >= 4, "Vehicle with %u wheels must be constructed with 4 or more wheels", n);
	KV_ASSERT(n <= px::VehicleWheelsSimData::MAX_NB_WHEELS, "Vehicle with %u wheels exceeds max allowed %u", n,
	          px::VehicleWheelsSimData::MAX_NB_WHEELS);
	// Must come before the rest: n - 4 would wrap round for fewer wheels, and the Ackermann data
	// reads wheels 0 to 3 without asking.
	if (n < 4 || n > px::VehicleWheelsSimData::MAX_NB_WHEELS)
		return false;

	const PhysicsProperties& properties = physics_properties::global();
	px::VehicleWheelsSimData* sim = px::VehicleWheelsSimData::allocate(n);
	if (!sim)
		return false;
	bool ok = true;
	for (unsigned i = 0; i < n && ok; ++i) {
		const VehicleResource::Wheel* wheel = resource.get_wheel(i);
		KV_ASSERT(wheel != nullptr, "wheel resource is nullptr");
		if (!wheel) {
			ok = false;
			break;
		}
		px::Vec3 wlo, whi;
		if (!convex_extents(*_wheels[i].pxshape, wlo, whi)) {
			ok = false;
			break;
		}
		px::VehicleWheelData w;
		// The wheel's axle lies along x, so width is the x extent and the radius is half the
		// larger of the other two. Extents (0.3, 0.8, 0.8) with a scale of 1 give width 0.3 and
		// radius 0.4.
		w.width = whi.x - wlo.x;
		w.radius = 0.5f * std::fmax(whi.y - wlo.y, whi.z - wlo.z) * wheel->radius_scale;
		w.mass = wheel->mass;
		// Inertia of a solid cylinder about its axle: mass 20 and radius 0.5 give 2.5. It uses the
		// scaled radius, so radius_scale changes it by its square.
		w.moi = 0.5f * w.mass * w.radius * w.radius;
		w.damping_rate = wheel->damping_rate;
		w.max_brake_torque = wheel->max_brake_torque;
		w.max_hand_brake_torque = wheel->max_handbrake_torque;
		w.max_steer = wheel->max_steer;

		px::VehicleSuspensionData s;
		const VehicleResource::Suspension& rs = wheel->suspension;
		s.max_compression = rs.max_compression;
		s.max_droop = rs.max_droop;
		s.spring_strength = rs.spring_strength;
		s.spring_damper_rate = rs.spring_damper_rate;
		// Zero in the resource means an even share: a 1200 chassis on four wheels puts 300 on each
		// spring.
		s.sprung_mass = rs.sprung_mass == 0.0f ? chassis.mass / static_cast<float>(n) : rs.sprung_mass;

		px::VehicleTireData t;
		const VehicleResource::Tire& rt = wheel->tire;
		t.type = properties.get_tire_type_from_name(rt.type);
		t.lat_stiff_x = rt.lateral_stiffness_x;
		t.lat_stiff_y = rt.lateral_stiffness_y;
		t.longitudinal_stiffness_per_unit_gravity = rt.longitudal_stiffness;
		const unsigned values = rt.friction_versus_slip.size();
		KV_ASSERT(values == 6, "Friction versus slip graph requires 6 values and %u values found", values);
		// Fewer values leave the graph's points undefined; more are cut to six.
		if (values < 6) {
			ok = false;
			break;
		}
		// The flat list holds three points of two values each, so values 2k and 2k + 1 make point
		// k. From 0, 1, 0.1, 1, 1, 0.8 the middle point becomes (0.1, 1).
		for (unsigned k = 0; k < 3; ++k) {
			t.friction_vs_slip_graph[k][0] = rt.friction_versus_slip[2 * k];
			t.friction_vs_slip_graph[k][1] = rt.friction_versus_slip[2 * k + 1];
		}

		sim->set_wheel_data(i, w);
		sim->set_tire_data(i, t);
		sim->set_suspension_data(i, s);
		sim->set_susp_travel_direction(i, pxvec3(rs.travel_direction));
		// Moves the wheel centre from the actor's frame to one based at the centre of mass. A
		// centre at (0.8, 1.4, -0.3) with the mass centre at (0, 0.1, -0.2) and no position offset
		// gives (0.8, 1.3, -0.1).
		const px::Vec3 c = pxvec3(_wheels[i].center_offset) - cm_offset + pxvec3(wheel->position_offset);
		sim->set_wheel_centre_offset(i, c);
		const px::Vec3 o = pxvec3(rs.force_application_offset);
		// x and y are relative to the wheel centre, but z is the resource's value alone, a height
		// measured from the centre of mass. With c = (0.8, 1.3, -0.1) and an offset of (0, 0,
		// -0.2) the point is (0.8, 1.3, -0.2). The tire's point below follows the same rule.
		sim->set_susp_force_app_point_offset(i, px::Vec3(c.x + o.x, c.y + o.y, o.z));
		const px::Vec3 to = pxvec3(rt.force_application_offset);
		sim->set_tire_force_app_point_offset(i, px::Vec3(c.x + to.x, c.y + to.y, to.z));
	}

	// The drive's data, for either kind.
	px::VehicleDriveSimData4W drive;
	if (ok) {
		const VehicleResource::Differential& rd = resource.get_differential();
		drive.diff.front_rear_split = rd.front_rear_split;
		drive.diff.front_left_right_split = rd.front_left_right_split;
		drive.diff.rear_left_right_split = rd.rear_left_right_split;
		drive.diff.centre_bias = rd.center_bias;
		drive.diff.front_bias = rd.front_bias;
		drive.diff.rear_bias = rd.rear_bias;
		drive.diff.type = static_cast<uint32_t>(rd.type);
		const VehicleResource::Engine& re = resource.get_engine();
		drive.engine.peak_torque = re.peak_torque;
		drive.engine.max_omega = re.max_omega;
		drive.engine.damping_rate_full_throttle = re.damping_full_throttle;
		drive.engine.damping_rate_zero_throttle_clutch_engaged = re.damping_zero_throttle_clutch_engaged;
		drive.engine.damping_rate_zero_throttle_clutch_disengaged = re.damping_zero_throttle_clutch_disengaged;
		const VehicleResource::Gears& rg = resource.get_gears();
		drive.gears.switch_time = rg.switch_time;
		drive.gears.final_ratio = rg.final_ratio;
		const unsigned ratios = rg.ratios.size();
		KV_ASSERT(ratios < px::VehicleGearsData::MAX_NB_GEAR_RATIOS, "%u PxVehicle gear ratios exceeds max allowed %u",
		          ratios, static_cast<unsigned>(px::VehicleGearsData::MAX_NB_GEAR_RATIOS));
		// The count is capped at the size of the kit's array, so the copy loop stays inside it
		// even when the report above returns.
		drive.gears.nb_ratios = ratios < px::VehicleGearsData::MAX_NB_GEAR_RATIOS
		                            ? ratios
		                            : static_cast<unsigned>(px::VehicleGearsData::MAX_NB_GEAR_RATIOS);
		for (unsigned i = 0; i < drive.gears.nb_ratios; ++i)
			drive.gears.ratios[i] = rg.ratios[i];
		drive.clutch.strength = resource.get_clutch();
		drive.ackermann.accuracy = resource.get_ackerman_correction();
		// Wheels 0 and 1 have to be the front pair and 2 and 3 the rear pair. For offsets with x =
		// -0.8 and 0.8 at the front, and y = 1.4 for wheel 0 and -1.3 for wheel 2, the front width
		// is 1.6 and the axle separation 2.7.
		const Vector3 c0 = _wheels[0].center_offset, c1 = _wheels[1].center_offset;
		const Vector3 c2 = _wheels[2].center_offset, c3 = _wheels[3].center_offset;
		drive.ackermann.front_width = std::fabs(c1.x - c0.x);
		drive.ackermann.rear_width = std::fabs(c3.x - c2.x);
		drive.ackermann.axle_separation = std::fabs(c0.y - c2.y);
	}

	// The body is changed only after the wheel and drive data passed, so a bad wheel entry leaves
	// its mass and inertia as they were.
	if (ok) {
		_px_actor->set_mass(chassis.mass);
		_px_actor->set_mass_space_inertia_tensor(moi);
		_px_actor->set_cmass_local_pose(px::Transform(cm_offset));

		const IdString32 model = resource.get_physics_model();
		const VehicleResource::Rates& rise = resource.get_input_smoothing().rise_rates;
		const VehicleResource::Rates& fall = resource.get_input_smoothing().fall_rates;
		if (resource.is_physics_model_drive_4w()) {
			_veh_drive_4w = px::VehicleDrive4W::allocate(n);
			_num_undriven_wheels = n - 4;
			// This setup takes the number of wheels that are not driven, while the tank's takes
			// the number that are. Six wheels mean 2 here and 6 there.
			ok = _veh_drive_4w && _veh_drive_4w->setup(px_physics, _px_actor, *sim, drive, n - 4);
			const float r[2][5] = {{rise.accelerator, rise.brake, rise.handbrake, rise.steer_left, rise.steer_right},
			                       {fall.accelerator, fall.brake, fall.handbrake, fall.steer_left, fall.steer_right}};
			for (unsigned k = 0; k < 5; ++k) {
				_smoothing[0][k] = r[0][k];
				_smoothing[1][k] = r[1][k];
			}
			const Vector<VehicleResource::Pair>& pairs = resource.get_steer_vs_forward_speed();
			KV_ASSERT(!pairs.empty(), " Vehicle resource steer_versus_forward_speed must contained at least one pair");
			KV_ASSERT(pairs.size() <= 8, "Vehicle resource steer_versus_forward_speed has %u pairs, at most 8 fit",
			          pairs.size());
			// An empty or oversized table fails the build. It also keeps the loop below from
			// running on an empty list, where size() - 1 would wrap round.
			ok = ok && !pairs.empty() && pairs.size() <= 8;
			_steer_table_pairs = 0;
			for (unsigned i = 0; ok && i < 8; ++i) {
				// Short tables are padded to eight by repeating the last pair: with three pairs,
				// entries 3 to 7 copy pair 2. steer_table_pairs() therefore reports 8 after a
				// successful build, not the number in the resource.
				const VehicleResource::Pair& p = pairs[i < pairs.size() ? i : pairs.size() - 1];
				_steer_table[i][0] = p.steer;
				_steer_table[i][1] = p.speed;
				++_steer_table_pairs;
			}
		} else if (resource.is_physics_model_drive_tank()) {
			_veh_drive_tank = px::VehicleDriveTank::allocate(n);
			_num_undriven_wheels = 0;
			ok = _veh_drive_tank && _veh_drive_tank->setup(px_physics, _px_actor, *sim, drive, n);
			// Starts as the standard model, and just the special value selects the kit's special
			// one.
			VehicleResource::eDriveModel model_value = VehicleResource::eDRIVE_MODEL_STANDARD;
			const bool known = resource.tank_drive_model(model_value);
			KV_ASSERT(known, "Tank drive model not set");
			const auto kit_model = model_value == VehicleResource::eDRIVE_MODEL_SPECIAL
			                           ? px::VehicleDriveTankControlModel::SPECIAL
			                           : px::VehicleDriveTankControlModel::STANDARD;
			if (_veh_drive_tank)
				_veh_drive_tank->set_drive_model(kit_model);
			// The raw inputs are made with the same model as the drive, since the model determines
			// which thrust values are valid.
			_raw_inputs_tank = _allocator.make_new<px::VehicleDriveTankRawInputData>(kit_model);
			const float r[2][5] = {
			    {rise.accelerator, rise.brake_left, rise.brake_right, rise.thrust_left, rise.thrust_right},
			    {fall.accelerator, fall.brake_left, fall.brake_right, fall.thrust_left, fall.thrust_right}};
			for (unsigned k = 0; k < 5; ++k) {
				_smoothing[0][k] = r[0][k];
				_smoothing[1][k] = r[1][k];
			}
		} else {
			KV_ASSERT(false, "Invalid vehicle physics model %s", model.to_string());
			ok = false;
		}
	}
	// Reached whether or not the build succeeded. The drive keeps its own copy of the wheel data
	// from setup, so this one can go.
	sim->free();
	return ok;
}

// The test for a missing drive used throughout: at most one of the two pointers is set, and null
// means create has not succeeded.
px::VehicleDrive* Vehicle::pxvehicledrive_or_null() const
{
	if (_veh_drive_4w)
		return _veh_drive_4w;
	return _veh_drive_tank;
}

px::VehicleDrive* Vehicle::pxvehicledrive() const
{
	px::VehicleDrive* drive = pxvehicledrive_or_null();
	KV_ASSERT(drive != nullptr, "vehicle is not created");
	return drive;
}

// --- stepping -----------------------------------------------------------------

void Vehicle::update(float dt)
{
	// With smoothing off the setters have already written to the drive, and running on would
	// overwrite their values with stale raw ones.
	if (!_input_smoothing_enabled)
		return;
	px::VehiclePadSmoothingData smoothing;
	// Row 0 holds the rise rates and row 1 the fall rates. For four wheels the columns are
	// accelerator, brake, handbrake, steer left and steer right; for tanks they are accelerator,
	// left and right brake, then left and right thrust. build fills them in this order.
	for (unsigned k = 0; k < 5; ++k) {
		smoothing.rise_rates[k] = _smoothing[0][k];
		smoothing.fall_rates[k] = _smoothing[1][k];
	}
	if (_veh_drive_4w) {
		px::VehicleSteerVsForwardSpeedTable table;
		for (unsigned i = 0; i < _steer_table_pairs; ++i)
			table.add_pair(_steer_table[i][0], _steer_table[i][1]);
		px::VehicleDrive4WRawInputData raw;
		// The slots are fixed by the setters: 0 accelerator, 1 brake, 2 handbrake, 3 steer.
		// Steering is one raw value but has two rates, one for each side.
		raw.set_analog_accel(_raw_inputs_4w[0]);
		raw.set_analog_brake(_raw_inputs_4w[1]);
		raw.set_analog_handbrake(_raw_inputs_4w[2]);
		raw.set_analog_steer(_raw_inputs_4w[3]);
		px::vehicle_drive_4w_smooth_analog_raw_inputs_and_set_analog_inputs(smoothing, table, raw, dt, *_veh_drive_4w);
	} else if (_veh_drive_tank && _raw_inputs_tank) {
		px::vehicle_drive_tank_smooth_analog_raw_inputs_and_set_analog_inputs(smoothing, *_raw_inputs_tank, dt,
		                                                                      *_veh_drive_tank);
	}
}

// --- controls -------------------------------------------------------------------

namespace vehicle_internal {

// Reports a call on the wrong kind of vehicle and returns the test, so callers can leave without
// touching a null drive if the report returns.
bool wheeled_guard(bool wheeled)
{
	KV_ASSERT(wheeled, "Can only be called for wheeled vehicles");
	return wheeled;
}

bool tank_guard(bool tank)
{
	KV_ASSERT(tank, "Can only be called for tanks");
	return tank;
}

}  // namespace vehicle_internal

// The one control shared by both kinds, so it has no guard and does nothing without a drive. With
// smoothing on, the value reaches the drive at the next update instead of at once.
void Vehicle::set_accelerator(float v)
{
	if (_veh_drive_4w) {
		if (_input_smoothing_enabled)
			_raw_inputs_4w[0] = v;
		else
			_veh_drive_4w->drive_dyn_data.set_analog_input(v, px::VehicleDrive4WControl::ANALOG_INPUT_ACCEL);
	} else if (_veh_drive_tank) {
		if (_input_smoothing_enabled && _raw_inputs_tank)
			_raw_inputs_tank->set_analog_accel(v);
		else
			_veh_drive_tank->drive_dyn_data.set_analog_input(v, px::VehicleDriveTankControl::ANALOG_INPUT_ACCEL);
	}
}

void Vehicle::set_wheeled_brake(float v)
{
	if (!wheeled_guard(_veh_drive_4w != nullptr))
		return;
	if (_input_smoothing_enabled)
		_raw_inputs_4w[1] = v;
	else
		_veh_drive_4w->drive_dyn_data.set_analog_input(v, px::VehicleDrive4WControl::ANALOG_INPUT_BRAKE);
}

void Vehicle::set_wheeled_handbrake(float v)
{
	if (!wheeled_guard(_veh_drive_4w != nullptr))
		return;
	if (_input_smoothing_enabled)
		_raw_inputs_4w[2] = v;
	else
		_veh_drive_4w->drive_dyn_data.set_analog_input(v, px::VehicleDrive4WControl::ANALOG_INPUT_HANDBRAKE);
}

void Vehicle::set_wheeled_steer(float v)
{
	if (!wheeled_guard(_veh_drive_4w != nullptr))
		return;
	if (_input_smoothing_enabled)
		_raw_inputs_4w[3] = v;
	else
		_veh_drive_4w->drive_dyn_data.set_analog_input(v, px::VehicleDrive4WControl::ANALOG_INPUT_STEER_RIGHT);
}

namespace vehicle_internal {

// Common path of the four tank controls. The caller passes the same control twice, as a drive
// channel and as a raw-input setter; the two must match, or turning smoothing on would move the
// value to another control. Without raw inputs it writes to the drive directly.
void tank_input(px::VehicleDriveTank* drive, px::VehicleDriveTankRawInputData* raw, bool smoothing, float v,
                uint32_t input, void (px::VehicleDriveTankRawInputData::*set)(float))
{
	if (!tank_guard(drive != nullptr))
		return;
	if (smoothing && raw)
		(raw->*set)(v);
	else
		drive->drive_dyn_data.set_analog_input(v, input);
}

}  // namespace vehicle_internal

void Vehicle::set_tank_left_thrust(float v)
{
	tank_input(_veh_drive_tank, _raw_inputs_tank, _input_smoothing_enabled, v,
	           px::VehicleDriveTankControl::ANALOG_INPUT_THRUST_LEFT, &px::VehicleDriveTankRawInputData::set_analog_left_thrust);
}

void Vehicle::set_tank_right_thrust(float v)
{
	tank_input(_veh_drive_tank, _raw_inputs_tank, _input_smoothing_enabled, v,
	           px::VehicleDriveTankControl::ANALOG_INPUT_THRUST_RIGHT, &px::VehicleDriveTankRawInputData::set_analog_right_thrust);
}

void Vehicle::set_tank_left_brake(float v)
{
	tank_input(_veh_drive_tank, _raw_inputs_tank, _input_smoothing_enabled, v,
	           px::VehicleDriveTankControl::ANALOG_INPUT_BRAKE_LEFT, &px::VehicleDriveTankRawInputData::set_analog_left_brake);
}

void Vehicle::set_tank_right_brake(float v)
{
	tank_input(_veh_drive_tank, _raw_inputs_tank, _input_smoothing_enabled, v,
	           px::VehicleDriveTankControl::ANALOG_INPUT_BRAKE_RIGHT, &px::VehicleDriveTankRawInputData::set_analog_right_brake);
}

// Gears count from -1 for reverse, 0 for neutral and 1 for first, while the kit counts from 0, so
// each is stored one higher: reverse as 0, first as 2. Returns false, changing nothing, for a gear
// out of range or without a drive.
bool Vehicle::set_gear(int gear)
{
	KV_ASSERT(gear <= MAX_GEAR, "Gear value %d exceeds num gears %u", gear, static_cast<unsigned>(MAX_GEAR));
	if (gear > MAX_GEAR)
		return false;
	KV_ASSERT(gear >= -1, "Gear value %d out of range. Minimum gear value is -1 (reverse) ", gear);
	if (gear < -1)
		return false;
	px::VehicleDrive* drive = pxvehicledrive_or_null();
	if (!drive)
		return false;
	// Current and target are set together, so the change is immediate and no timed shift is left
	// pending.
	drive->drive_dyn_data.set_current_gear(static_cast<uint32_t>(gear + 1));
	drive->drive_dyn_data.set_target_gear(static_cast<uint32_t>(gear + 1));
	return true;
}

// Undoes the shift by one made in set_gear. A result of 0 means either neutral or no drive.
int Vehicle::current_gear() const
{
	const px::VehicleDrive* drive = pxvehicledrive_or_null();
	return drive ? static_cast<int>(drive->drive_dyn_data.get_current_gear()) - 1 : 0;
}

void Vehicle::set_gear_up(bool)
{
	// Without this test a missing drive would read as neutral and the request would go on to
	// set_gear. Going past the top gear is reported and refused there.
	if (pxvehicledrive_or_null())
		set_gear(current_gear() + 1);
}

void Vehicle::set_gear_down(bool)
{
	if (pxvehicledrive_or_null())
		set_gear(current_gear() - 1);
}

unsigned Vehicle::num_forward_gears() const
{
	const px::VehicleDrive* drive = pxvehicledrive_or_null();
	// The ratios include reverse and neutral, so seven of them mean five forward gears. The test
	// for fewer than two keeps the unsigned subtraction from wrapping round.
	if (!drive || drive->drive_sim_data().gears.nb_ratios < 2)
		return 0;
	return drive->drive_sim_data().gears.nb_ratios - 2;
}

bool Vehicle::is_auto_gears_enabled() const
{
	const px::VehicleDrive* drive = pxvehicledrive_or_null();
	return drive && drive->drive_dyn_data.get_use_auto_gears();
}

void Vehicle::set_auto_gears_enabled(bool on)
{
	if (px::VehicleDrive* drive = pxvehicledrive_or_null())
		drive->drive_dyn_data.set_use_auto_gears(on);
}

float Vehicle::engine_rotation_speed() const
{
	const px::VehicleDrive* drive = pxvehicledrive_or_null();
	return drive ? drive->drive_dyn_data.get_engine_rotation_speed() : 0.0f;
}

void Vehicle::set_engine_rotation_speed(float speed)
{
	if (px::VehicleDrive* drive = pxvehicledrive_or_null())
		drive->drive_dyn_data.set_engine_rotation_speed(speed);
}

void Vehicle::add_force(const Vector3& force)
{
	// The last argument wakes a sleeping body, unlike the world's continuous forces, which skip
	// sleeping ones.
	if (_px_actor && pxvehicledrive_or_null())
		_px_actor->add_force(pxvec3(force), px::ForceMode::FORCE, true);
}

float Vehicle::mass() const { return _px_actor ? _px_actor->get_mass() : 0.0f; }

float Vehicle::forward_speed() const
{
	const px::VehicleDrive* drive = pxvehicledrive_or_null();
	return drive ? drive->compute_forward_speed() : 0.0f;
}

float Vehicle::sideways_speed() const
{
	const px::VehicleDrive* drive = pxvehicledrive_or_null();
	return drive ? drive->compute_sideways_speed() : 0.0f;
}

bool Vehicle::is_in_air() const
{
	const px::VehicleDrive* drive = pxvehicledrive_or_null();
	// A vehicle without a drive counts as airborne, as no wheel can be touching the ground.
	return drive ? drive->is_in_air() : true;
}

// --- per-wheel state --------------------------------------------------------------

bool Vehicle::check_wheel(unsigned i) const
{
	const bool ok = i < _wheels.size() && pxvehicledrive_or_null() != nullptr;
	KV_ASSERT(ok, "wheel index out of range");
	return ok;
}

Vehicle::WheelState Vehicle::wheel_state(unsigned i) const
{
	// Zeroed first, so a bad index or a missing drive yields an all-zero state rather than
	// leftover values.
	WheelState w{};
	if (!check_wheel(i))
		return w;
	const px::VehicleDrive& d = *pxvehicledrive_or_null();
	w.wheel_rotation_speed = d.get_wheel_rotation_speed(i);
	w.wheel_rotation_angle = d.get_wheel_rotation_angle(i);
	w.steer_angle = d.get_steer(i);
	w.suspension_jounce = d.get_susp_jounce(i);
	w.suspension_force = d.get_suspension_force(i);
	w.tire_longitudinal_slip = d.get_tire_long_slip(i);
	w.tire_lateral_slip = d.get_tire_lat_slip(i);
	w.tire_friction = d.get_tire_friction(i);
	w.tire_drivable_surface_index = d.get_tire_drivable_surface_type(i);
	w.tire_drivable_surface_contact_point = vector3(d.get_tire_drivable_surface_contact_point(i));
	w.tire_drivable_surface_contact_normal = vector3(d.get_tire_drivable_surface_contact_normal(i));
	w.tire_longitudinal_dir = vector3(d.get_tire_longitudinal_dir(i));
	w.tire_lateral_dir = vector3(d.get_tire_lateral_dir(i));
	w.suspension_line_start = vector3(d.get_susp_line_start(i));
	w.suspension_line_dir = vector3(d.get_susp_line_dir(i));
	return w;
}

void Vehicle::set_wheel_rotation_speed(unsigned i, float v)
{
	if (check_wheel(i))
		pxvehicledrive_or_null()->set_wheel_rotation_speed(i, v);
}

void Vehicle::set_wheel_rotation_angle(unsigned i, float a)
{
	if (check_wheel(i))
		pxvehicledrive_or_null()->set_wheel_rotation_angle(i, a);
}

// Falls back in steps: the chassis shape's world pose, then the actor's, then identity. After a
// failed create the shape is null but the actor may still be set.
Matrix4x4 Vehicle::chassis_pose() const
{
	if (!_chassis_shape)
		return _px_actor ? pose_matrix(_px_actor->get_global_pose()) : matrix4x4_identity();
	return pose_matrix(px::shape_ext::get_global_pose(*_chassis_shape));
}

Matrix4x4 Vehicle::wheel_pose(unsigned i) const
{
	// Needs the wheel's shape but no drive, unlike the other per-wheel queries. A bad index is
	// reported and, if that returns, answered with the chassis pose.
	const bool ok = i < _wheels.size() && _wheels[i].pxshape;
	KV_ASSERT(ok, "wheel index out of range");
	return ok ? pose_matrix(px::shape_ext::get_global_pose(*_wheels[i].pxshape)) : chassis_pose();
}

Vector3 Vehicle::wheel_position(unsigned i) const { return translation(wheel_pose(i)); }

unsigned Vehicle::steer_table_pairs() const { return _steer_table_pairs; }

// Points at two floats inside the vehicle, so the pointer must not outlive it, and another create
// may overwrite what it shows. Null at or past the pair count.
const float* Vehicle::steer_table_pair(unsigned i) const { return i < _steer_table_pairs ? _steer_table[i] : nullptr; }

float Vehicle::drive_analog_input(unsigned input) const
{
	const px::VehicleDrive* drive = pxvehicledrive_or_null();
	// Returns what the drive holds now; with smoothing on, that can lag behind the last value
	// given to a setter. Channel numbers differ between the two kinds of drive.
	return drive ? drive->drive_dyn_data.get_analog_input(input) : 0.0f;
}

float Vehicle::wheel_sprung_mass(unsigned i) const
{
	const px::VehicleDrive* drive = pxvehicledrive_or_null();
	// Reads the value back from the drive, so a zero in the resource shows up here as the even
	// share worked out in build.
	return drive && i < drive->get_nb_wheels() ? drive->wheels_sim_data().wheel(i).suspension.sprung_mass : 0.0f;
}

// --- the library ------------------------------------------------------------------

void Vehicle::physx_init(px::Physics& physics)
{
	// The library has to be initialised before its settings are made.
	px::init_vehicle_sdk(physics);
	// Up is z and forward is y. build depends on these axes when it takes wheel width along x,
	// axle separation along y and the turning inertia about z.
	px::vehicle_set_basis_vectors(px::Vec3(0, 0, 1), px::Vec3(0, 1, 0));
	px::vehicle_set_update_mode(px::VehicleUpdateMode::VELOCITY_CHANGE);
	// Empties the mask, so vehicles that exist at this point would lose their bits and be hit by
	// wheel rays.
	non_drivable_filter.word0 = 0;
	non_drivable_filter.word1 = 0;
	library_physics = &physics;
	++init_calls;
}

void Vehicle::physx_close()
{
	px::close_vehicle_sdk();
	library_physics = nullptr;
	++close_calls;
}

unsigned Vehicle::physx_init_calls() { return init_calls; }
unsigned Vehicle::physx_close_calls() { return close_calls; }
px::Physics* Vehicle::physics() { return library_physics; }

// The result and hit arrays stay the caller's and must outlive the batch, which writes into them;
// n is the capacity of hits. The filter reads the shared mask as rays are cast, so vehicles
// created after the batch are passed over too.
px::BatchQuery* Vehicle::create_wheel_ray_batch(px::Scene& scene, px::RaycastQueryResult* results,
                                                px::RaycastHit* hits, unsigned n)
{
	px::BatchQueryDesc desc;
	desc.raycast_results = results;
	desc.raycast_hits = hits;
	desc.hit_buffer_size = n;
	desc.pre_filter_shader = vehicle_wheel_raycast_prefilter;
	return px::BatchQuery::create(scene, desc);
}

}  // namespace kelvaron
