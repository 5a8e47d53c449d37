#include "engine/mover/vehicle.h"

#include "engine/mover/vehicle_resource.h"
#include "engine/physics/physics_properties.h"
#include "engine/physics/physx/debug_draw_shapes.h"
#include "engine/physics/physx/headers.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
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

std::atomic<unsigned> init_calls{0};
std::atomic<unsigned> close_calls{0};
std::atomic<px::Physics*> library_physics{nullptr};

// Query filter words of every vehicle's chassis and wheel shapes: the wheel
// rays pass over shapes that share a bit with them.
px::FilterData non_drivable_filter;

Vehicle* first_vehicle = nullptr;
Vehicle* last_vehicle = nullptr;

const px::Vec3 GRAVITY(0.0f, 0.0f, -9.82f);

px::SceneQueryHitType::Enum vehicle_wheel_raycast_prefilter(px::FilterData, px::FilterData shape, const void*, uint32_t,
                                                             px::SceneQueryFilterFlags&)
{
	if ((shape.word0 & non_drivable_filter.word0) != 0 || (shape.word1 & non_drivable_filter.word1) != 0)
		return px::SceneQueryHitType::NONE;
	return px::SceneQueryHitType::BLOCK;
}

// What the vehicles of one scene share: the batch of their wheel rays, sized
// for their wheels when the last of them was made, and their friction table.
struct SceneVehicles {
	SceneVehicles(Allocator& a, px::Scene& s) : allocator(a), scene(s) {}
	Allocator& allocator;
	px::Scene& scene;
	px::BatchQuery* batch = nullptr;
	px::RaycastQueryResult* results = nullptr;
	px::RaycastHit* hits = nullptr;
	unsigned num_queries = 0;
	px::VehicleDrivableSurfaceToTireFrictionPairs* pairs = nullptr;
	SceneVehicles* next = nullptr;
};

SceneVehicles* scenes = nullptr;

SceneVehicles* find_scene(const px::Scene& scene)
{
	for (SceneVehicles* s = scenes; s; s = s->next)
		if (&s->scene == &scene)
			return s;
	return nullptr;
}

SceneVehicles& scene_vehicles(px::Scene& scene, Allocator& a)
{
	if (SceneVehicles* s = find_scene(scene))
		return *s;
	SceneVehicles* s = a.make_new<SceneVehicles>(a, scene);
	s->next = scenes;
	scenes = s;
	return *s;
}

void free_queries(SceneVehicles& s)
{
	if (s.batch)
		s.batch->release();
	s.batch = nullptr;
	s.allocator.deallocate(s.results);
	s.allocator.deallocate(s.hits);
	s.results = nullptr;
	s.hits = nullptr;
	s.num_queries = 0;
}

void release_pairs(SceneVehicles& s)
{
	if (s.pairs)
		s.pairs->release();
	s.pairs = nullptr;
}

void release_scene_vehicles(const px::Scene& scene)
{
	for (SceneVehicles** p = &scenes; *p; p = &(*p)->next) {
		if (&(*p)->scene != &scene)
			continue;
		SceneVehicles* s = *p;
		*p = s->next;
		DisableNewDeleteAssertScope kit_allocations;
		free_queries(*s);
		release_pairs(*s);
		s->allocator.make_delete(s);
		return;
	}
}

// The previous batch goes: one batch per scene at a time.
void set_num_queries(SceneVehicles& s, unsigned n)
{
	free_queries(s);
	if (n == 0)
		return;
	s.results = static_cast<px::RaycastQueryResult*>(s.allocator.allocate(sizeof(px::RaycastQueryResult) * n, 4));
	s.hits = static_cast<px::RaycastHit*>(s.allocator.allocate(sizeof(px::RaycastHit) * n, 4));
	for (unsigned i = 0; i < n; ++i) {
		new (&s.results[i]) px::RaycastQueryResult();
		new (&s.hits[i]) px::RaycastHit();
	}
	s.num_queries = n;
	px::BatchQueryDesc desc;
	desc.raycast_results = s.results;
	desc.raycast_hits = s.hits;
	desc.hit_buffer_size = n;
	desc.pre_filter_shader = vehicle_wheel_raycast_prefilter;
	s.batch = px::BatchQuery::create(s.scene, desc);
}

unsigned scene_num_wheels(const px::Scene& scene)
{
	unsigned n = 0;
	for (Vehicle* v = first_vehicle; v; v = v->next_vehicle())
		if (v->px_actor() && v->px_actor()->get_scene() == &scene)
			n += v->num_wheels();
	return n;
}

bool vehicle_in_scene(const px::Scene& scene)
{
	for (Vehicle* v = first_vehicle; v; v = v->next_vehicle())
		if (v->scene() == &scene)
			return true;
	return false;
}

// Extents of a convex shape's mesh along its axes (its scale not applied);
// false, after the report, for another kind of shape.
bool convex_extents(const px::Shape& shape, px::Vec3& min, px::Vec3& max)
{
	px::ConvexMeshGeometry g(nullptr);
	const bool convex = shape.get_geometry_type() == px::GeometryType::CONVEX_MESH && shape.get_convex_mesh_geometry(g) &&
	                    g.convex_mesh != nullptr;
	KV_ASSERT_TEXT(convex, "shape.getGeometryType() == PxGeometryType::eCONVEXMESH",
	               "Vehicle shapes must be convex meshes");
	if (!convex)
		return false;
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

Vehicle::Vehicle(Allocator& a) : _allocator(a), _wheels(a)
{
	_previous = last_vehicle;
	if (last_vehicle)
		last_vehicle->_next = this;
	else
		first_vehicle = this;
	last_vehicle = this;
}

Vehicle::~Vehicle()
{
	DisableNewDeleteAssertScope kit_allocations;
	release_drive();
	if (_previous)
		_previous->_next = _next;
	else
		first_vehicle = _next;
	if (_next)
		_next->_previous = _previous;
	else
		last_vehicle = _previous;
	// The scene's shared batch and table go with its last vehicle; the next
	// vehicle made there builds them again.
	if (_scene && !vehicle_in_scene(*_scene))
		release_scene_vehicles(*_scene);
}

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

bool Vehicle::create(const VehicleResource& resource, const px::Transform& start_transform, px::RigidDynamic* px_actor,
                     unsigned chassis_pxshape_index, const Array<WheelInfo>& wheel_infos, px::Scene& px_scene,
                     px::Physics& px_physics)
{
	DisableNewDeleteAssertScope kit_allocations;
	KV_ASSERT_TEXT(px_actor != nullptr, "_px_actor != nullptr", "_px_actor is nullptr");
	_px_actor = px_actor;
	_scene = &px_scene;
	_name = resource.name();
	_enabled = resource.is_enabled();
	_wheels.clear();
	if (!px_actor)
		return false;

	px::Shape* shapes[MAX_SHAPES];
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
		copy.pxshape = info.pxshape_index < num_shapes ? shapes[info.pxshape_index] : nullptr;
		_wheels.push_back(copy);
	}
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

	px::VehicleDrive& drive = *pxvehicledrive_or_null();
	for (unsigned i = 0; i < _wheels.size(); ++i)
		drive.set_wheel_shape_mapping(i, static_cast<int32_t>(_wheels[i].pxshape_index));
	drive.set_to_rest_state();
	set_gear(1);
	px_actor->set_global_pose(start_transform, true);
	drive.drive_dyn_data.set_use_auto_gears(resource.get_gears().auto_gears_enabled);

	SceneVehicles& shared = scene_vehicles(px_scene, _allocator);
	set_num_queries(shared, scene_num_wheels(px_scene));
	return true;
}

bool Vehicle::build(const VehicleResource& resource, px::Physics& px_physics)
{
	const unsigned n = _wheels.size();
	const VehicleResource::Chassis& chassis = resource.get_chassis();

	// Chassis: a cuboid of the mesh's extents.
	px::Vec3 lo, hi;
	if (!convex_extents(*_chassis_shape, lo, hi))
		return false;
	const px::Vec3 d = hi - lo;
	const float factor = chassis.mass * chassis.moment_of_inertia.mass_factor;
	const px::Vec3 moi(factor * (d.y * d.y + d.z * d.z), factor * (d.x * d.x + d.z * d.z),
	                   factor * (d.x * d.x + d.y * d.y) * chassis.moment_of_inertia.responsiveness);
	const px::Vec3 cm_offset = pxvec3(chassis.center_of_mass_offset);

	KV_ASSERT(n >= 4, "Vehicle with %u wheels must be constructed with 4 or more wheels", n);
	KV_ASSERT(n <= px::VehicleWheelsSimData::MAX_NB_WHEELS, "Vehicle with %u wheels exceeds max allowed %u", n,
	          px::VehicleWheelsSimData::MAX_NB_WHEELS);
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
		w.width = whi.x - wlo.x;
		w.radius = 0.5f * std::fmax(whi.y - wlo.y, whi.z - wlo.z) * wheel->radius_scale;
		w.mass = wheel->mass;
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
		for (unsigned k = 0; k < 3; ++k) {
			t.friction_vs_slip_graph[k][0] = rt.friction_versus_slip[2 * k];
			t.friction_vs_slip_graph[k][1] = rt.friction_versus_slip[2 * k + 1];
		}

		sim->set_wheel_data(i, w);
		sim->set_tire_data(i, t);
		sim->set_suspension_data(i, s);
		sim->set_susp_travel_direction(i, pxvec3(rs.travel_direction));
		const px::Vec3 c = pxvec3(_wheels[i].center_offset) - cm_offset + pxvec3(wheel->position_offset);
		sim->set_wheel_centre_offset(i, c);
		const px::Vec3 o = pxvec3(rs.force_application_offset);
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
		drive.gears.nb_ratios = ratios < px::VehicleGearsData::MAX_NB_GEAR_RATIOS
		                            ? ratios
		                            : static_cast<unsigned>(px::VehicleGearsData::MAX_NB_GEAR_RATIOS);
		for (unsigned i = 0; i < drive.gears.nb_ratios; ++i)
			drive.gears.ratios[i] = rg.ratios[i];
		drive.clutch.strength = resource.get_clutch();
		drive.ackermann.accuracy = resource.get_ackerman_correction();
		const Vector3 c0 = _wheels[0].center_offset, c1 = _wheels[1].center_offset;
		const Vector3 c2 = _wheels[2].center_offset, c3 = _wheels[3].center_offset;
		drive.ackermann.front_width = std::fabs(c1.x - c0.x);
		drive.ackermann.rear_width = std::fabs(c3.x - c2.x);
		drive.ackermann.axle_separation = std::fabs(c0.y - c2.y);
	}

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
			ok = ok && !pairs.empty() && pairs.size() <= 8;
			_steer_table_pairs = 0;
			for (unsigned i = 0; ok && i < 8; ++i) {
				const VehicleResource::Pair& p = pairs[i < pairs.size() ? i : pairs.size() - 1];
				_steer_table[i][0] = p.steer;
				_steer_table[i][1] = p.speed;
				++_steer_table_pairs;
			}
		} else if (resource.is_physics_model_drive_tank()) {
			_veh_drive_tank = px::VehicleDriveTank::allocate(n);
			_num_undriven_wheels = 0;
			ok = _veh_drive_tank && _veh_drive_tank->setup(px_physics, _px_actor, *sim, drive, n);
			VehicleResource::eDriveModel model_value = VehicleResource::eDRIVE_MODEL_STANDARD;
			const bool known = resource.tank_drive_model(model_value);
			KV_ASSERT(known, "Tank drive model not set");
			const auto kit_model = model_value == VehicleResource::eDRIVE_MODEL_SPECIAL
			                           ? px::VehicleDriveTankControlModel::SPECIAL
			                           : px::VehicleDriveTankControlModel::STANDARD;
			if (_veh_drive_tank)
				_veh_drive_tank->set_drive_model(kit_model);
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
	sim->free();
	return ok;
}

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
	if (!_input_smoothing_enabled)
		return;
	px::VehiclePadSmoothingData smoothing;
	for (unsigned k = 0; k < 5; ++k) {
		smoothing.rise_rates[k] = _smoothing[0][k];
		smoothing.fall_rates[k] = _smoothing[1][k];
	}
	if (_veh_drive_4w) {
		px::VehicleSteerVsForwardSpeedTable table;
		for (unsigned i = 0; i < _steer_table_pairs; ++i)
			table.add_pair(_steer_table[i][0], _steer_table[i][1]);
		px::VehicleDrive4WRawInputData raw;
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

void Vehicle::global_update(float dt, px::Scene& scene)
{
	if (!first_vehicle)
		return;
	DisableNewDeleteAssertScope kit_allocations;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<px::VehicleWheels*> drives(ta);
	for (Vehicle* v = first_vehicle; v; v = v->_next) {
		px::VehicleDrive* drive = v->pxvehicledrive_or_null();
		if (!drive || !v->_px_actor || v->_px_actor->get_scene() != &scene)
			continue;
		if (v->_px_actor->get_rigid_dynamic_flags() & px::RigidDynamicFlag::KINEMATIC)
			continue;
		v->update(dt);
		drives.push_back(drive);
	}
	if (drives.empty())
		return;
	SceneVehicles* shared = find_scene(scene);
	KV_ASSERT(shared && shared->batch, "_scene_query is nullptr");
	if (!shared || !shared->batch)
		return;
	px::vehicle_suspension_raycasts(*shared->batch, drives.size(), drives.begin(), shared->num_queries,
	                                shared->results);
	if (shared->pairs)
		px::vehicle_updates(dt, GRAVITY, *shared->pairs, drives.size(), drives.begin());
}

// --- controls -------------------------------------------------------------------

namespace vehicle_internal {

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
	drive->drive_dyn_data.set_current_gear(static_cast<uint32_t>(gear + 1));
	drive->drive_dyn_data.set_target_gear(static_cast<uint32_t>(gear + 1));
	return true;
}

int Vehicle::current_gear() const
{
	const px::VehicleDrive* drive = pxvehicledrive_or_null();
	return drive ? static_cast<int>(drive->drive_dyn_data.get_current_gear()) - 1 : 0;
}

void Vehicle::set_gear_up(bool)
{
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
	return drive ? drive->is_in_air() : true;
}

// --- per-wheel state --------------------------------------------------------------

bool Vehicle::check_wheel(unsigned i) const
{
	const bool ok = i < _wheels.size() && pxvehicledrive_or_null() != nullptr;
	KV_ASSERT(ok, "wheel index out of range");
	return ok;
}

float Vehicle::wheel_rotation_speed(unsigned i) const
{
	return check_wheel(i) ? pxvehicledrive_or_null()->get_wheel_rotation_speed(i) : 0.0f;
}

void Vehicle::set_wheel_rotation_speed(unsigned i, float v)
{
	if (check_wheel(i))
		pxvehicledrive_or_null()->set_wheel_rotation_speed(i, v);
}

float Vehicle::wheel_rotation_angle(unsigned i) const
{
	return check_wheel(i) ? pxvehicledrive_or_null()->get_wheel_rotation_angle(i) : 0.0f;
}

void Vehicle::set_wheel_rotation_angle(unsigned i, float a)
{
	if (check_wheel(i))
		pxvehicledrive_or_null()->set_wheel_rotation_angle(i, a);
}

float Vehicle::steer_angle(unsigned i) const { return check_wheel(i) ? pxvehicledrive_or_null()->get_steer(i) : 0.0f; }

float Vehicle::suspension_jounce(unsigned i) const
{
	return check_wheel(i) ? pxvehicledrive_or_null()->get_susp_jounce(i) : 0.0f;
}

float Vehicle::suspension_force(unsigned i) const
{
	return check_wheel(i) ? pxvehicledrive_or_null()->get_suspension_force(i) : 0.0f;
}

float Vehicle::tire_longitudinal_slip(unsigned i) const
{
	return check_wheel(i) ? pxvehicledrive_or_null()->get_tire_long_slip(i) : 0.0f;
}

float Vehicle::tire_lateral_slip(unsigned i) const
{
	return check_wheel(i) ? pxvehicledrive_or_null()->get_tire_lat_slip(i) : 0.0f;
}

float Vehicle::tire_friction(unsigned i) const
{
	return check_wheel(i) ? pxvehicledrive_or_null()->get_tire_friction(i) : 0.0f;
}

unsigned Vehicle::tire_drivable_surface_index(unsigned i) const
{
	return check_wheel(i) ? pxvehicledrive_or_null()->get_tire_drivable_surface_type(i) : 0u;
}

Vector3 Vehicle::tire_drivable_surface_contact_point(unsigned i) const
{
	return check_wheel(i) ? vector3(pxvehicledrive_or_null()->get_tire_drivable_surface_contact_point(i))
	                      : Vector3{0.0f, 0.0f, 0.0f};
}

Vector3 Vehicle::tire_drivable_surface_contact_normal(unsigned i) const
{
	return check_wheel(i) ? vector3(pxvehicledrive_or_null()->get_tire_drivable_surface_contact_normal(i))
	                      : Vector3{0.0f, 0.0f, 0.0f};
}

Vector3 Vehicle::tire_longitudinal_dir(unsigned i) const
{
	return check_wheel(i) ? vector3(pxvehicledrive_or_null()->get_tire_longitudinal_dir(i)) : Vector3{0.0f, 0.0f, 0.0f};
}

Vector3 Vehicle::tire_lateral_dir(unsigned i) const
{
	return check_wheel(i) ? vector3(pxvehicledrive_or_null()->get_tire_lateral_dir(i)) : Vector3{0.0f, 0.0f, 0.0f};
}

Vector3 Vehicle::suspension_line_start(unsigned i) const
{
	return check_wheel(i) ? vector3(pxvehicledrive_or_null()->get_susp_line_start(i)) : Vector3{0.0f, 0.0f, 0.0f};
}

Vector3 Vehicle::suspension_line_dir(unsigned i) const
{
	return check_wheel(i) ? vector3(pxvehicledrive_or_null()->get_susp_line_dir(i)) : Vector3{0.0f, 0.0f, 0.0f};
}

Matrix4x4 Vehicle::chassis_pose() const
{
	if (!_chassis_shape)
		return _px_actor ? pose_matrix(_px_actor->get_global_pose()) : matrix4x4_identity();
	return pose_matrix(px::shape_ext::get_global_pose(*_chassis_shape));
}

Matrix4x4 Vehicle::wheel_pose(unsigned i) const
{
	const bool ok = i < _wheels.size() && _wheels[i].pxshape;
	KV_ASSERT(ok, "wheel index out of range");
	return ok ? pose_matrix(px::shape_ext::get_global_pose(*_wheels[i].pxshape)) : chassis_pose();
}

Vector3 Vehicle::wheel_position(unsigned i) const { return translation(wheel_pose(i)); }

unsigned Vehicle::steer_table_pairs() const { return _steer_table_pairs; }

const float* Vehicle::steer_table_pair(unsigned i) const { return i < _steer_table_pairs ? _steer_table[i] : nullptr; }

float Vehicle::drive_analog_input(unsigned input) const
{
	const px::VehicleDrive* drive = pxvehicledrive_or_null();
	return drive ? drive->drive_dyn_data.get_analog_input(input) : 0.0f;
}

float Vehicle::wheel_sprung_mass(unsigned i) const
{
	const px::VehicleDrive* drive = pxvehicledrive_or_null();
	return drive && i < drive->get_nb_wheels() ? drive->wheels_sim_data().wheel(i).suspension.sprung_mass : 0.0f;
}

// --- the library and the shared state ---------------------------------------------

void Vehicle::physx_init(px::Physics& physics)
{
	px::init_vehicle_sdk(physics);
	px::vehicle_set_basis_vectors(px::Vec3(0, 0, 1), px::Vec3(0, 1, 0));
	px::vehicle_set_update_mode(px::VehicleUpdateMode::VELOCITY_CHANGE);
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

unsigned Vehicle::num_vehicles()
{
	unsigned n = 0;
	for (Vehicle* v = first_vehicle; v; v = v->_next)
		++n;
	return n;
}

unsigned Vehicle::total_vehicle_num_wheels()
{
	unsigned n = 0;
	for (Vehicle* v = first_vehicle; v; v = v->_next)
		n += v->num_wheels();
	return n;
}

bool Vehicle::surface_tires_pairs_exist(px::Scene& scene)
{
	const SceneVehicles* s = find_scene(scene);
	return s && s->pairs;
}

void Vehicle::setup_surface_tire_pairs(px::Scene& scene, Map<MaterialProperties, px::Material*>& material_map,
                                       Allocator& a)
{
	if (material_map.empty())
		return;
	DisableNewDeleteAssertScope kit_allocations;
	const PhysicsProperties& properties = physics_properties::global();
	const unsigned num_surfaces = properties.num_drivable_surfaces();
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<const px::Material*> materials(ta);
	Array<uint32_t> surface_types(ta);
	for (unsigned s = 0; s < num_surfaces; ++s) {
		const MaterialProperties& m = properties.material_properties(properties.get_drivable_surface_name(s));
		auto it = material_map.find(m);
		if (it == material_map.end() || !it->second)
			continue;
		materials.push_back(it->second);
		surface_types.push_back(s);
	}
	SceneVehicles& shared = scene_vehicles(scene, a);
	release_pairs(shared);
	// A table of no tire or no surface would be empty: the vehicles then stand.
	if (properties.num_tire_types() == 0 || materials.empty())
		return;
	shared.pairs = px::VehicleDrivableSurfaceToTireFrictionPairs::allocate(properties.num_tire_types(), materials.size());
	if (!shared.pairs)
		return;
	shared.pairs->setup(properties.num_tire_types(), materials.size(), materials.begin(), surface_types.begin());
	for (unsigned i = 0; i < surface_types.size(); ++i) {
		const uint32_t s = surface_types[i];
		for (unsigned t = 0; t < properties.num_tire_types(); ++t) {
			const Vector<float>& frictions = properties.tire_surface_frictions(properties.get_tire_type_name(t));
			KV_ASSERT(frictions.size() == num_surfaces, "num frictions not equal to num drivable surfaces");
			if (s < frictions.size())
				shared.pairs->set_type_pair_friction(s, t, frictions[s]);
		}
	}
}

void Vehicle::release_scene(px::Scene& scene) { release_scene_vehicles(scene); }

unsigned Vehicle::scene_query_size(px::Scene& scene)
{
	const SceneVehicles* s = find_scene(scene);
	return s ? s->num_queries : 0;
}

void Vehicle::debug_draw(LineObject& lines, const Matrix4x4& camera)
{
	for (Vehicle* v = first_vehicle; v; v = v->_next) {
		KV_ASSERT(v->_px_actor != nullptr, "px_actor is nullptr");
		if (!v->_px_actor)
			continue;
		px::Shape* shapes[MAX_SHAPES];
		const unsigned n = v->_px_actor->get_shapes(shapes, MAX_SHAPES, 0);
		for (unsigned i = 0; i < n; ++i)
			debug_draw_shape(*shapes[i], 0xFF00FF00u, lines, camera);
	}
}

}  // namespace kelvaron
