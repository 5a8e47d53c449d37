// The vehicle library: a car and a tank on a flat ground, driven through
// their analog inputs, gears and brakes; raw-input smoothing; the friction
// table; the batched suspension rays and what they pass over.

#include "tests/platform/physics/physics_test_kit.h"

#include "platform/physics/batch_query.h"
#include "platform/physics/convex_mesh.h"
#include "platform/physics/vehicle_update.h"
#include "tools/datagen/physics_cooking_writer.h"

#include <cmath>

namespace {

using namespace physics_test;

using C4 = px::VehicleDrive4WControl;
using CT = px::VehicleDriveTankControl;

// Vehicle shapes carry query word 1, which the suspension rays pass over.
constexpr uint32_t VEHICLE_QUERY_WORD = 1;

// The second FilterData is the shape's and decides alone; the ray's own words are ignored. NONE
// lets the ray go on behind a vehicle shape, while BLOCK makes the shape a stop. The ground
// carries word 2, and 2 & 1 is 0, so it blocks, as would a shape whose words are all zero.
px::SceneQueryHitType::Enum wheel_ray_filter(px::FilterData, px::FilterData shape, const void*, uint32_t,
                                             px::SceneQueryFilterFlags&)
{
	return (shape.word0 & VEHICLE_QUERY_WORD) ? px::SceneQueryHitType::NONE : px::SceneQueryHitType::BLOCK;
}

// Fixture for the vehicle tests. car_at and tank_at build an actor, set a vehicle up on it, append
// it to `drives` and rebuild the ray batch; drive then advances all listed vehicles together with
// the scene. What stands in `drives` is freed by TearDown, so a test that frees a vehicle itself
// must take it out of the list first.
class VehicleDrive : public PhysicsKit {
protected:
	void SetUp() override
	{
		PhysicsKit::SetUp();
		px::init_vehicle_sdk(*physics);
		// Up is z and forward is y, which makes +x the right-hand side. The wheel layout, yaw and
		// the signs expected in the tests rest on this choice.
		px::vehicle_set_basis_vectors(px::Vec3(0, 0, 1), px::Vec3(0, 1, 0));
		px::vehicle_set_update_mode(px::VehicleUpdateMode::VELOCITY_CHANGE);
		datagen::Bytes chassis = datagen::cooked_box_hull(1.0f, 2.0f, 0.5f);
		chassis_hull = physics->create_convex_mesh(chassis.data(), chassis.size());
		datagen::Bytes wheel = datagen::cooked_box_hull(0.15f, 0.4f, 0.4f);
		wheel_hull = physics->create_convex_mesh(wheel.data(), wheel.size());
		// Long enough for a car at the top speed of second gear to keep to it.
		ground = static_box(px::Vec3(0, 0, -0.5f), px::Vec3(200, 1000, 0.5f));
		px::Shape* ground_shape = nullptr;
		ground->get_shapes(&ground_shape, 1);
		// Word 2 shares no bit with VEHICLE_QUERY_WORD, so the suspension rays stop here.
		ground_shape->set_query_filter_data(px::FilterData(2, 0, 0, 0));
		// One tire type on one surface type: the kit's material becomes surface 0. No friction is
		// set here, and a pair left unset reads 1, as the friction table test checks.
		pairs = px::VehicleDrivableSurfaceToTireFrictionPairs::allocate(1, 1);
		const px::Material* materials[] = {material};
		const uint32_t types[] = {0};
		pairs->setup(1, 1, materials, types);
	}

	void TearDown() override
	{
		// free is called on the concrete class, hence the cast by vehicle type. The vehicles go
		// before the vehicle library is closed, and the library before the base fixture takes down
		// the physics object it was started with.
		for (px::VehicleDrive* d : drives) {
			if (d->get_vehicle_type() == px::VehicleType::DRIVE_4W)
				static_cast<px::VehicleDrive4W*>(d)->free();
			else
				static_cast<px::VehicleDriveTank*>(d)->free();
		}
		// Null when the test made no vehicle through car_at or tank_at.
		if (batch)
			batch->release();
		if (pairs)
			pairs->release();
		if (chassis_hull)
			chassis_hull->release();
		if (wheel_hull)
			wheel_hull->release();
		px::close_vehicle_sdk();
		PhysicsKit::TearDown();
	}

	// A 1500 kg body of 2 x 4 x 1 m on `nb_wheels` wheels of radius 0.4 in
	// pairs 1.2 m apart along y, starting with the front pair.
	px::RigidDynamic* chassis_at(const px::Vec3& at, uint32_t nb_wheels)
	{
		px::RigidDynamic* actor = physics->create_rigid_dynamic(px::Transform(at));
		// The chassis must be the first shape: car_at maps wheel i to shape i + 1, and the wheel
		// shape test picks its shape by the same rule.
		px::Shape* body = actor->create_shape(px::ConvexMeshGeometry(chassis_hull), *material);
		body->set_simulation_filter_data(words(1, 1));
		body->set_query_filter_data(px::FilterData(VEHICLE_QUERY_WORD, 0, 0, 0));
		for (uint32_t i = 0; i < nb_wheels; ++i) {
			px::Shape* w = actor->create_shape(px::ConvexMeshGeometry(wheel_hull), *material,
			                                   px::Transform(wheel_centre(i, nb_wheels)));
			// Wheels touch the ground only through their suspension rays.
			w->set_simulation_filter_data(words(4, 0));
			w->set_query_filter_data(px::FilterData(VEHICLE_QUERY_WORD, 0, 0, 0));
		}
		actor->set_mass(1500.0f);
		// Inertia of a solid box, mass / 12 times the sum of the squares of the two sides across
		// the axis. With sides 2, 4 and 1 that gives 2125 about x, 625 about y and 2500 about z.
		actor->set_mass_space_inertia_tensor(px::Vec3(1500 * (16 + 1) / 12.0f, 1500 * (4 + 1) / 12.0f,
		                                              1500 * (4 + 16) / 12.0f));
		// The centre of mass is put at the actor's origin, midway between the wheel rows, so the
		// wheels of a standing vehicle share its weight equally.
		actor->set_cmass_local_pose(px::Transform());
		scene->add_actor(*actor);
		return actor;
	}

	// Even indices are on the left (-x), odd ones on the right, and each pair lies 1.2 behind the
	// one before. The rows are centred on the origin: y is 0.6 and -0.6 for four wheels, and 1.2,
	// 0 and -1.2 for six. The count must be at least 2, since nb_wheels / 2 - 1 is unsigned and
	// would wrap.
	static px::Vec3 wheel_centre(uint32_t i, uint32_t nb_wheels)
	{
		const float front = 0.6f * static_cast<float>(nb_wheels / 2 - 1);
		return px::Vec3(i % 2 == 0 ? -0.9f : 0.9f, front - 1.2f * static_cast<float>(i / 2), -0.5f);
	}

	// The caller owns the returned data and frees it once setup has read it.
	px::VehicleWheelsSimData* wheels_for(uint32_t nb_wheels)
	{
		px::VehicleWheelsSimData* sim = px::VehicleWheelsSimData::allocate(nb_wheels);
		for (uint32_t i = 0; i < nb_wheels; ++i) {
			px::VehicleWheelData wheel;
			wheel.radius = 0.4f;
			// A solid disc's moment of inertia, half of mass times radius squared. The mass is the
			// default of VehicleWheelData; the radius has to be set before this line.
			wheel.moi = 0.5f * wheel.mass * wheel.radius * wheel.radius;
			sim->set_wheel_data(i, wheel);
			sim->set_tire_data(i, px::VehicleTireData());
			sim->set_suspension_data(i, px::VehicleSuspensionData());
			sim->set_susp_travel_direction(i, px::Vec3(0, 0, -1));
			sim->set_wheel_centre_offset(i, wheel_centre(i, nb_wheels));
			const px::Vec3 c = wheel_centre(i, nb_wheels);
			// Both forces act 0.3 below the centre of mass, above the wheel centre at 0.5 and the
			// ground at about 0.9. The shorter lever arm makes tire forces pitch and roll the body
			// less than they would at the contact point.
			sim->set_susp_force_app_point_offset(i, px::Vec3(c.x, c.y, -0.3f));
			sim->set_tire_force_app_point_offset(i, px::Vec3(c.x, c.y, -0.3f));
		}
		return sim;
	}

	// The widths are the distance between wheel centres at x -0.9 and 0.9. The axle separation
	// spans the first to the last row: 1.2 for four wheels, 2.4 for six.
	px::VehicleDriveSimData4W drive_data(uint32_t nb_wheels)
	{
		px::VehicleDriveSimData4W d;
		d.ackermann.front_width = 1.8f;
		d.ackermann.rear_width = 1.8f;
		d.ackermann.axle_separation = 1.2f * static_cast<float>(nb_wheels / 2 - 1);
		return d;
	}

	// The last argument of setup counts the wheels beyond the four of the 4W drive, so nb_wheels
	// must not be below 4 or the unsigned difference wraps.
	px::VehicleDrive4W* car_at(const px::Vec3& at, uint32_t nb_wheels = 4)
	{
		px::RigidDynamic* actor = chassis_at(at, nb_wheels);
		px::VehicleWheelsSimData* sim = wheels_for(nb_wheels);
		px::VehicleDrive4W* car = px::VehicleDrive4W::allocate(nb_wheels);
		// EXPECT rather than ASSERT, because a googletest ASSERT returns without a value and
		// cannot be used in a function that returns a pointer.
		EXPECT_TRUE(car->setup(*physics, actor, *sim, drive_data(nb_wheels), nb_wheels - 4));
		sim->free();
		// Shape 0 is the chassis, so the wheels' shapes start at 1.
		for (uint32_t i = 0; i < nb_wheels; ++i)
			car->set_wheel_shape_mapping(i, static_cast<int32_t>(i + 1));
		car->set_to_rest_state();
		// Current and target gear are set together so that the two agree from the first frame on.
		car->drive_dyn_data.set_current_gear(px::VehicleGearsData::FIRST);
		car->drive_dyn_data.set_target_gear(px::VehicleGearsData::FIRST);
		// The vehicle has to be in the list before resize_batch, which counts the wheels from it.
		drives.push_back(car);
		resize_batch();
		return car;
	}

	// Works like car_at, but passes the full wheel count to setup. The SPECIAL model lets a side
	// thrust backwards, which the pivot test needs; under STANDARD a negative thrust ends up as 0.
	px::VehicleDriveTank* tank_at(const px::Vec3& at, uint32_t nb_wheels = 6)
	{
		px::RigidDynamic* actor = chassis_at(at, nb_wheels);
		px::VehicleWheelsSimData* sim = wheels_for(nb_wheels);
		px::VehicleDriveTank* tank = px::VehicleDriveTank::allocate(nb_wheels);
		EXPECT_TRUE(tank->setup(*physics, actor, *sim, drive_data(nb_wheels), nb_wheels));
		sim->free();
		tank->set_drive_model(px::VehicleDriveTankControlModel::SPECIAL);
		tank->set_to_rest_state();
		tank->drive_dyn_data.set_current_gear(px::VehicleGearsData::FIRST);
		tank->drive_dyn_data.set_target_gear(px::VehicleGearsData::FIRST);
		drives.push_back(tank);
		resize_batch();
		return tank;
	}

	// Gives the batch one ray result and one hit for each wheel of each listed vehicle. The batch
	// is handed raw pointers into `results` and `hits`, and assign may move their storage, so the
	// old batch is released first and a new one is made on the new buffers.
	void resize_batch()
	{
		if (batch)
			batch->release();
		uint32_t wheels = 0;
		for (px::VehicleDrive* d : drives)
			wheels += d->get_nb_wheels();
		results.assign(wheels, px::RaycastQueryResult());
		hits.assign(wheels, px::RaycastHit());
		px::BatchQueryDesc desc;
		desc.raycast_results = results.data();
		desc.raycast_hits = hits.data();
		desc.hit_buffer_size = wheels;
		desc.pre_filter_shader = wheel_ray_filter;
		batch = px::BatchQuery::create(*scene, desc);
	}

	// One frame is cast, update, step, in that order: the update works from this frame's ray
	// results, and the step then moves the bodies with the velocities it changed. The 1/60 s given
	// to the update matches the step of the scene, so 60 frames are one second.
	void drive(int frames)
	{
		// The calls take an array of VehicleWheels pointers. An array of VehicleDrive pointers
		// does not convert to that, so the pointers are copied one by one.
		std::vector<px::VehicleWheels*> all(drives.begin(), drives.end());
		for (int i = 0; i < frames; ++i) {
			px::vehicle_suspension_raycasts(*batch, uint32_t(all.size()), all.data(), uint32_t(results.size()),
			                                results.data());
			px::vehicle_updates(1.0f / 60.0f, px::Vec3(0, 0, -9.82f), *pairs, uint32_t(all.size()), all.data());
			step();
		}
	}

	// Heading about z in radians: 0 facing +y, positive to the left, negative to the right. Facing
	// +x gives atan2(-1, 0), about -1.57. The value jumps between pi and -pi when the vehicle
	// faces -y, so headings near there cannot be compared by plain difference.
	static float yaw(const px::RigidDynamic& actor)
	{
		const px::Vec3 forward = actor.get_global_pose().rotate(px::Vec3(0, 1, 0));
		return std::atan2(-forward.x, forward.y);
	}

	px::ConvexMesh* chassis_hull = nullptr;
	px::ConvexMesh* wheel_hull = nullptr;
	px::RigidStatic* ground = nullptr;
	px::VehicleDrivableSurfaceToTireFrictionPairs* pairs = nullptr;
	px::BatchQuery* batch = nullptr;
	// `results` and `hits` back the current batch and may be resized only together with it, in
	// resize_batch.
	std::vector<px::RaycastQueryResult> results;
	std::vector<px::RaycastHit> hits;
	std::vector<px::VehicleDrive*> drives;
};

TEST_F(VehicleDrive, a_car_settles_on_its_springs_accelerates_along_forward_and_brakes_to_rest)
{
	// Wheel bottoms start at 0.95 - 0.9 = 0.05 above the ground, a small drop for the springs to
	// take up in the first second.
	px::VehicleDrive4W* car = car_at(px::Vec3(0, 0, 0.95f));
	px::RigidDynamic& body = *car->get_rigid_dynamic_actor();
	drive(60);
	EXPECT_FALSE(car->is_in_air());
	// Wheel bottoms at the centre - 0.9: the springs hold the car near jounce 0.
	EXPECT_NEAR(0.9f, body.get_global_pose().p.z, 0.05f);
	for (uint32_t i = 0; i < 4; ++i) {
		EXPECT_NEAR(0.0f, car->get_susp_jounce(i), 0.05f) << i;
		// A quarter of 1500 kg rests on each wheel: 375 * 9.82 is about 3683 N.
		EXPECT_NEAR(375.0f * 9.82f, car->get_suspension_force(i), 400.0f) << i;
		EXPECT_EQ(0u, car->get_tire_drivable_surface_type(i));
		EXPECT_NEAR(1.0f, car->get_tire_drivable_surface_contact_normal(i).z, 1e-4f);
	}
	EXPECT_NEAR(0.0f, car->compute_forward_speed(), 0.05f);

	car->drive_dyn_data.set_analog_input(1.0f, C4::ANALOG_INPUT_ACCEL);
	drive(120);
	const px::Vec3 moved = body.get_global_pose().p;
	EXPECT_GT(car->compute_forward_speed(), 3.0f);
	EXPECT_GT(moved.y, 2.0f);
	EXPECT_NEAR(0.0f, moved.x, 0.1f);
	EXPECT_NEAR(0.0f, car->compute_sideways_speed(), 0.1f);
	EXPECT_GT(car->drive_dyn_data.get_engine_rotation_speed(), 0.0f);
	// Rolling forward: the wheels spin at about speed / radius.
	EXPECT_NEAR(car->compute_forward_speed() / 0.4f, car->get_wheel_rotation_speed(2), 3.0f);
	EXPECT_NEAR(1.0f, car->get_tire_longitudinal_dir(0).y, 1e-3f);

	car->drive_dyn_data.set_analog_input(0.0f, C4::ANALOG_INPUT_ACCEL);
	car->drive_dyn_data.set_analog_input(1.0f, C4::ANALOG_INPUT_BRAKE);
	drive(300);
	EXPECT_NEAR(0.0f, car->compute_forward_speed(), 0.05f);
	EXPECT_NEAR(0.0f, car->get_wheel_rotation_speed(0), 0.1f);
	// Half a second more with the brake held: a car at rest must not creep.
	const float stopped = body.get_global_pose().p.y;
	drive(30);
	EXPECT_NEAR(stopped, body.get_global_pose().p.y, 0.02f);
}

TEST_F(VehicleDrive, reverse_gear_drives_backwards_and_neutral_not_at_all)
{
	px::VehicleDrive4W* car = car_at(px::Vec3(0, 0, 0.95f));
	drive(30);
	car->drive_dyn_data.set_current_gear(px::VehicleGearsData::NEUTRAL);
	car->drive_dyn_data.set_target_gear(px::VehicleGearsData::NEUTRAL);
	car->drive_dyn_data.set_analog_input(1.0f, C4::ANALOG_INPUT_ACCEL);
	drive(60);
	// The engine revs under full throttle while the car stands, so it is the neutral gear and not
	// a missing input that keeps it still.
	EXPECT_NEAR(0.0f, car->compute_forward_speed(), 0.05f);
	EXPECT_GT(car->drive_dyn_data.get_engine_rotation_speed(), 50.0f);

	// The accelerator is still at 1 from the neutral phase; in reverse the same input drives the
	// car toward -y.
	car->drive_dyn_data.set_current_gear(px::VehicleGearsData::REVERSE);
	car->drive_dyn_data.set_target_gear(px::VehicleGearsData::REVERSE);
	car->drive_dyn_data.set_use_auto_gears(true);
	drive(120);
	EXPECT_LT(car->compute_forward_speed(), -2.0f);
	EXPECT_LT(car->get_rigid_dynamic_actor()->get_global_pose().p.y, -1.0f);
	// The automatic box leaves reverse alone.
	EXPECT_EQ(uint32_t(px::VehicleGearsData::REVERSE), car->drive_dyn_data.get_current_gear());
}

TEST_F(VehicleDrive, the_automatic_box_shifts_up_as_the_engine_revs_after_its_switch_time)
{
	px::VehicleDrive4W* car = car_at(px::Vec3(0, 0, 0.95f));
	car->drive_dyn_data.set_use_auto_gears(true);
	car->drive_dyn_data.set_analog_input(1.0f, C4::ANALOG_INPUT_ACCEL);
	drive(360);
	EXPECT_GT(car->drive_dyn_data.get_current_gear(), uint32_t(px::VehicleGearsData::FIRST));
	EXPECT_GT(car->compute_forward_speed(), 8.0f);
}

TEST_F(VehicleDrive, a_car_steered_right_turns_right_with_the_inner_wheel_turned_further)
{
	px::VehicleDrive4W* car = car_at(px::Vec3(0, 0, 0.95f));
	drive(30);
	car->drive_dyn_data.set_analog_input(0.5f, C4::ANALOG_INPUT_ACCEL);
	car->drive_dyn_data.set_analog_input(0.5f, C4::ANALOG_INPUT_STEER_RIGHT);
	drive(120);
	// Wheel 1 is the front right one, on the inside of a right turn, and runs on a smaller circle
	// than wheel 0, so it needs the larger angle. Steer to the right is positive, while yaw to the
	// right is negative. Wheel 2 is at the rear and is not steered at all, hence the exact 0.
	EXPECT_GT(car->get_steer(1), car->get_steer(0));
	EXPECT_GT(car->get_steer(0), 0.0f);
	EXPECT_EQ(0.0f, car->get_steer(2));
	EXPECT_GT(car->get_rigid_dynamic_actor()->get_global_pose().p.x, 0.5f);
	EXPECT_LT(yaw(*car->get_rigid_dynamic_actor()), -0.2f);
}

TEST_F(VehicleDrive, a_dropped_car_is_in_the_air_until_its_wheels_reach_the_ground)
{
	px::VehicleDrive4W* car = car_at(px::Vec3(0, 0, 4.0f));
	drive(1);
	EXPECT_TRUE(car->is_in_air());
	for (uint32_t i = 0; i < 4; ++i) {
		// With no ground in reach a wheel hangs at the bottom of its travel, 0.3 below its rest
		// position, and its spring carries nothing.
		EXPECT_EQ(-0.3f, car->get_susp_jounce(i));
		EXPECT_EQ(0.0f, car->get_suspension_force(i));
		// Each ray starts at the wheel's full compression and runs down.
		EXPECT_NEAR(4.0f - 0.5f + 0.3f, car->get_susp_line_start(i).z, 0.02f);
		EXPECT_EQ(px::Vec3(0, 0, -1), car->get_susp_line_dir(i));
	}
	// The wheel bottoms start 3.1 m up and take about 0.8 s to fall, so 1.5 s leaves time to land.
	drive(90);
	EXPECT_FALSE(car->is_in_air());
}

TEST_F(VehicleDrive, wheel_shapes_follow_their_wheel_s_spin_and_suspension)
{
	px::VehicleDrive4W* car = car_at(px::Vec3(0, 0, 0.95f));
	px::RigidDynamic& body = *car->get_rigid_dynamic_actor();
	car->drive_dyn_data.set_analog_input(1.0f, C4::ANALOG_INPUT_ACCEL);
	drive(40);
	px::Shape* wheel = nullptr;
	// Start index 3 skips the chassis and wheels 0 and 1, leaving wheel 2, the rear left one at
	// (-0.9, -0.6).
	body.get_shapes(&wheel, 1, 3);
	const px::Transform local = wheel->get_local_pose();
	const float angle = car->get_wheel_rotation_angle(2);
	// At angle 0 the sine and cosine checks below would pass for a wheel shape that is not turned
	// at all.
	EXPECT_NE(0.0f, angle);
	EXPECT_NEAR(-0.9f, local.p.x, 1e-4f);
	EXPECT_NEAR(-0.6f, local.p.y, 1e-4f);
	// Jounce is positive in compression, so it raises the wheel relative to the body.
	EXPECT_NEAR(-0.5f + car->get_susp_jounce(2), local.p.z, 1e-4f);
	// Spinning forward turns the wheel's top toward +y.
	const px::Vec3 top = local.rotate(px::Vec3(0, 0, 1));
	EXPECT_NEAR(std::sin(angle), top.y, 1e-4f);
	EXPECT_NEAR(std::cos(angle), top.z, 1e-4f);
}

TEST_F(VehicleDrive, a_tank_thrusting_its_sides_against_each_other_pivots_on_the_spot)
{
	px::VehicleDriveTank* tank = tank_at(px::Vec3(0, 0, 0.95f));
	drive(30);
	tank->drive_dyn_data.set_analog_input(1.0f, CT::ANALOG_INPUT_ACCEL);
	tank->drive_dyn_data.set_analog_input(1.0f, CT::ANALOG_INPUT_THRUST_LEFT);
	tank->drive_dyn_data.set_analog_input(-1.0f, CT::ANALOG_INPUT_THRUST_RIGHT);
	drive(120);
	px::RigidDynamic& body = *tank->get_rigid_dynamic_actor();
	// Left side forward and right side backward turn the tank clockwise seen from above, which is
	// a negative yaw. Wheels 0 and 1 stand for the two sides.
	EXPECT_LT(yaw(body), -0.3f);
	const px::Vec3 at = body.get_global_pose().p;
	EXPECT_LT(std::hypot(at.x, at.y), 0.5f);
	EXPECT_GT(tank->get_wheel_rotation_speed(0), 0.0f);
	EXPECT_LT(tank->get_wheel_rotation_speed(1), 0.0f);

	// Both sides forward: once the right side's wheels have turned round, it
	// drives straight on.
	tank->drive_dyn_data.set_analog_input(1.0f, CT::ANALOG_INPUT_THRUST_RIGHT);
	// These two seconds let the right wheels come out of their backward spin. The heading is
	// sampled only after them, since the tank is still turning until then.
	drive(120);
	const float heading = yaw(body);
	drive(60);
	EXPECT_NEAR(heading, yaw(body), 0.05f);
	EXPECT_GT(tank->compute_forward_speed(), 1.0f);
}

TEST_F(VehicleDrive, two_vehicles_share_one_batch_and_neither_ray_stops_on_a_vehicle)
{
	px::VehicleDrive4W* lower = car_at(px::Vec3(0, 0, 0.95f));
	// The upper car stands above the lower one's body: its rays pass through.
	px::VehicleDrive4W* upper = car_at(px::Vec3(0, 0, 3.0f));
	// A single frame, because the upper car is falling and has to be looked at while still high
	// up.
	drive(1);
	EXPECT_FALSE(lower->is_in_air());
	EXPECT_TRUE(upper->is_in_air());
	// Four rays for each car in the one buffer that the second car_at made.
	EXPECT_EQ(8u, uint32_t(results.size()));
}

TEST_F(VehicleDrive, wheels_past_the_results_buffer_are_reported_and_in_the_air)
{
	px::VehicleDrive4W* car = car_at(px::Vec3(0, 0, 0.95f));
	std::vector<px::VehicleWheels*> all{car};
	// Room for two results only: wheels 0 and 1 get theirs, wheels 2 and 3 do not. The call
	// reports this once, not once per wheel.
	px::vehicle_suspension_raycasts(*batch, 1, all.data(), 2, results.data());
	EXPECT_EQ(1, errors.count(px::ErrorCode::INVALID_PARAMETER));
	errors.clear();
	px::vehicle_updates(1.0f / 60.0f, px::Vec3(0, 0, -9.82f), *pairs, 1, all.data());
	// One wheel on the ground is enough for a car not to be in the air. The front pair found the
	// ground, while wheel 3, without a result, reads as hanging.
	EXPECT_FALSE(car->is_in_air());
	EXPECT_EQ(-0.3f, car->get_susp_jounce(3));
}

TEST_F(VehicleDrive, set_up_checks_the_wheel_counts_and_bad_wheel_indices_read_at_rest)
{
	px::RigidDynamic* actor = chassis_at(px::Vec3(0, 0, 1), 6);
	px::VehicleWheelsSimData* sim = wheels_for(6);
	px::VehicleDrive4W* car = px::VehicleDrive4W::allocate(6);
	// Six wheels leave two beyond the four of the drive, so a count of 1 is refused, and so is a
	// null actor on the next line. A refused setup leaves the car fit for another try, which
	// succeeds below.
	EXPECT_FALSE(car->setup(*physics, actor, *sim, drive_data(6), 1));
	EXPECT_FALSE(car->setup(*physics, nullptr, *sim, drive_data(6), 2));
	EXPECT_EQ(2, errors.count(px::ErrorCode::INVALID_PARAMETER));
	errors.clear();
	EXPECT_TRUE(car->setup(*physics, actor, *sim, drive_data(6), 2));
	EXPECT_EQ(6u, car->get_nb_wheels());
	sim->free();
	// Index 6 is one past the last wheel. The setter and the getter each report an error, and the
	// getter returns 0 instead of the 5 just passed.
	car->set_wheel_rotation_speed(6, 5.0f);
	EXPECT_EQ(0.0f, car->get_wheel_rotation_speed(6));
	EXPECT_EQ(2, errors.count(px::ErrorCode::INVALID_PARAMETER));
	errors.clear();
	// This car was not made by car_at and is not in `drives`, so the test frees it itself.
	car->free();

	// Wheel counts of 3 and 21 are too few and too many for a car; a refused count gives null and
	// one error report.
	EXPECT_EQ(nullptr, px::VehicleDrive4W::allocate(3));
	EXPECT_EQ(nullptr, px::VehicleDrive4W::allocate(21));
	EXPECT_EQ(nullptr, px::VehicleWheelsSimData::allocate(0));
	EXPECT_EQ(3, errors.count(px::ErrorCode::INVALID_PARAMETER));
	errors.clear();
}

TEST_F(VehicleDrive, smoothing_moves_inputs_at_their_rates_and_scales_steer_by_the_speed_table)
{
	px::VehicleDrive4W* car = car_at(px::Vec3(0, 0, 0.95f));
	px::VehiclePadSmoothingData smoothing;
	for (uint32_t i = 0; i < 5; ++i) {
		smoothing.rise_rates[i] = 6.0f;
		smoothing.fall_rates[i] = 12.0f;
	}
	px::VehicleSteerVsForwardSpeedTable table;
	// Steer is multiplied by 0.5 at standstill and by 0.25 at speed 10. The car is never driven in
	// this test, so the first entry applies.
	table.add_pair(0.0f, 0.5f);
	table.add_pair(10.0f, 0.25f);
	px::VehicleDrive4WRawInputData raw;
	raw.set_analog_accel(1.0f);
	raw.set_analog_steer(-1.0f);
	const float dt = 1.0f / 60.0f;
	// One call moves an input by rate * dt: 6 / 60 = 0.1 when rising. Steer goes from 0 to -0.1
	// and is then halved by the table to -0.05.
	px::vehicle_drive_4w_smooth_analog_raw_inputs_and_set_analog_inputs(smoothing, table, raw, dt, *car);
	EXPECT_FLOAT_EQ(0.1f, car->drive_dyn_data.get_analog_input(C4::ANALOG_INPUT_ACCEL));
	// Steer lands on the right input, scaled by the table at rest.
	EXPECT_FLOAT_EQ(-0.05f, car->drive_dyn_data.get_analog_input(C4::ANALOG_INPUT_STEER_RIGHT));
	EXPECT_EQ(0.0f, car->drive_dyn_data.get_analog_input(C4::ANALOG_INPUT_STEER_LEFT));
	// Twenty more steps of 0.1 would overshoot, so reaching exactly 1 shows that an input stops at
	// its raw value.
	for (int i = 0; i < 20; ++i)
		px::vehicle_drive_4w_smooth_analog_raw_inputs_and_set_analog_inputs(smoothing, table, raw, dt, *car);
	EXPECT_FLOAT_EQ(1.0f, car->drive_dyn_data.get_analog_input(C4::ANALOG_INPUT_ACCEL));
	raw.set_analog_accel(0.0f);
	px::vehicle_drive_4w_smooth_analog_raw_inputs_and_set_analog_inputs(smoothing, table, raw, dt, *car);
	// Falling uses the other rate: 12 / 60 = 0.2, from 1 down to 0.8.
	EXPECT_FLOAT_EQ(0.8f, car->drive_dyn_data.get_analog_input(C4::ANALOG_INPUT_ACCEL));
	// Raw values outside their range are clamped.
	raw.set_analog_brake(7.0f);
	for (int i = 0; i < 20; ++i)
		px::vehicle_drive_4w_smooth_analog_raw_inputs_and_set_analog_inputs(smoothing, table, raw, dt, *car);
	EXPECT_FLOAT_EQ(1.0f, car->drive_dyn_data.get_analog_input(C4::ANALOG_INPUT_BRAKE));

	px::VehicleDriveTank* tank = tank_at(px::Vec3(10, 0, 0.95f));
	px::VehicleDriveTankRawInputData tank_raw(px::VehicleDriveTankControlModel::SPECIAL);
	tank_raw.set_analog_left_thrust(-1.0f);
	tank_raw.set_analog_right_brake(1.0f);
	px::vehicle_drive_tank_smooth_analog_raw_inputs_and_set_analog_inputs(smoothing, tank_raw, dt, *tank);
	// Going from 0 toward -1 counts as rising, since the input moves away from zero: the step is
	// 0.1, not 0.2.
	EXPECT_FLOAT_EQ(-0.1f, tank->drive_dyn_data.get_analog_input(CT::ANALOG_INPUT_THRUST_LEFT));
	EXPECT_FLOAT_EQ(0.1f, tank->drive_dyn_data.get_analog_input(CT::ANALOG_INPUT_BRAKE_RIGHT));
	tank->set_drive_model(px::VehicleDriveTankControlModel::STANDARD);
	for (int i = 0; i < 20; ++i)
		px::vehicle_drive_tank_smooth_analog_raw_inputs_and_set_analog_inputs(smoothing, tank_raw, dt, *tank);
	// A standard tank does not thrust backwards.
	EXPECT_EQ(0.0f, tank->drive_dyn_data.get_analog_input(CT::ANALOG_INPUT_THRUST_LEFT));
}

TEST(VehicleLookupTable, reads_between_its_pairs_flat_past_the_ends_and_drops_pairs_past_its_size)
{
	px::FixedSizeLookupTable<3> table;
	// A table without pairs reads 0.
	EXPECT_EQ(0.0f, table.get_y(1.0f));
	table.add_pair(0.0f, 1.0f);
	table.add_pair(10.0f, 0.5f);
	table.add_pair(20.0f, 0.5f);
	// The table holds three pairs, so this fourth one is dropped. That is why x = 40 reads 0.5,
	// the last stored value, and not 0.
	table.add_pair(30.0f, 0.0f);
	EXPECT_EQ(3u, table.get_nb_pairs());
	const struct {
		float x, y;
	} cases[] = {{-5.0f, 1.0f}, {0.0f, 1.0f}, {5.0f, 0.75f}, {15.0f, 0.5f}, {40.0f, 0.5f}};
	for (const auto& c : cases)
		EXPECT_FLOAT_EQ(c.y, table.get_y(c.x)) << c.x;
}

TEST_F(VehicleDrive, the_friction_table_gives_each_tire_on_each_surface_its_friction)
{
	px::Material* ice = physics->create_material(0.1f, 0.1f, 0.0f);
	px::Material* unlisted = physics->create_material(0.1f, 0.1f, 0.0f);
	px::VehicleDrivableSurfaceToTireFrictionPairs* table = px::VehicleDrivableSurfaceToTireFrictionPairs::allocate(2, 2);
	const px::Material* materials[] = {material, ice};
	// Surface types are numbers chosen by the caller and need not be consecutive. The friction
	// calls take the type itself, so ice is addressed as 5 although it is the second entry.
	const uint32_t types[] = {0, 5};
	table->setup(2, 2, materials, types);
	table->set_type_pair_friction(5, 1, 0.2f);
	EXPECT_EQ(5u, table->surface_type(ice));
	EXPECT_EQ(0u, table->surface_type(material));
	EXPECT_EQ(px::VehicleDrivableSurfaceToTireFrictionPairs::UNKNOWN_SURFACE_TYPE, table->surface_type(unlisted));
	EXPECT_FLOAT_EQ(0.2f, table->get_type_pair_friction(5, 1));
	EXPECT_FLOAT_EQ(1.0f, table->get_type_pair_friction(5, 0));
	// A material that was not listed has the unknown type, which reads as friction 1 instead of
	// failing.
	EXPECT_FLOAT_EQ(1.0f, table->get_type_pair_friction(px::VehicleDrivableSurfaceToTireFrictionPairs::UNKNOWN_SURFACE_TYPE, 1));
	// Surface type 3 was not listed, and tire type 2 is past the two allocated (0 and 1). Both
	// calls are refused with an error.
	table->set_type_pair_friction(3, 0, 0.5f);
	table->set_type_pair_friction(0, 2, 0.5f);
	EXPECT_EQ(2, errors.count(px::ErrorCode::INVALID_PARAMETER));
	errors.clear();
	table->release();
	ice->release();
	unlisted->release();
}

TEST_F(VehicleDrive, on_a_slippery_surface_the_same_throttle_gains_less_speed)
{
	px::VehicleDrive4W* car = car_at(px::Vec3(0, 0, 0.95f));
	drive(30);
	// Lowered only after the car has settled, on the table that drive passes to each update, so it
	// takes effect from the next frame.
	pairs->set_type_pair_friction(0, 0, 0.1f);
	car->drive_dyn_data.set_analog_input(1.0f, C4::ANALOG_INPUT_ACCEL);
	drive(60);
	const float slippery = car->compute_forward_speed();
	EXPECT_GT(slippery, 0.0f);
	// Friction 0.1 allows an acceleration of about 0.1 * 9.82, so roughly 1 m/s after one second;
	// the bound leaves a little room above that. The slip check shows the wheels spinning faster
	// than the car moves.
	EXPECT_LT(slippery, 1.2f);
	EXPECT_GT(car->get_tire_long_slip(0), 0.1f);
	EXPECT_FLOAT_EQ(0.1f, car->get_tire_friction(0));
}

TEST_F(VehicleDrive, at_full_throttle_a_car_settles_just_under_max_omega_over_its_gear_s_ratio)
{
	// The default engine (max omega 600) and gears (reverse -4, second 2,
	// final ratio 4); wheels of radius 0.4.
	const struct {
		uint32_t gear;
		// Gear ratio times final ratio, with its sign: -4 * 4 = -16 and 2 * 4 = 8.
		float ratio;
	} cases[] = {{px::VehicleGearsData::REVERSE, -16}, {px::VehicleGearsData::FIRST + 1, 8}};
	for (const auto& c : cases) {
		// The engine's limit carried over to the wheels: 600 / 16 = 37.5 rad/s in reverse and 600
		// / 8 = 75 in second. Times the radius of 0.4 this gives top speeds of -15 and 30 m/s; the
		// sign follows the ratio.
		const float wheel_limit = 600 / std::fabs(c.ratio);
		const float top = 0.4f * 600 / c.ratio;
		px::VehicleDrive4W* car = car_at(px::Vec3(0, 0, 0.95f));
		car->drive_dyn_data.set_current_gear(c.gear);
		car->drive_dyn_data.set_target_gear(c.gear);
		car->drive_dyn_data.set_analog_input(1.0f, C4::ANALOG_INPUT_ACCEL);
		// Fifteen seconds to reach the top speed. At 30 m/s the whole run stays under 500 m, well
		// within the 1000 m of ground ahead.
		drive(900);
		// Three looks half a second apart tell a settled speed from one that is only passing
		// through the range.
		for (int i = 0; i < 3; ++i) {
			EXPECT_FALSE(car->is_in_air()) << c.gear;
			// The engine never drives its wheels past its rev limit.
			for (uint32_t w = 0; w < 4; ++w)
				EXPECT_LE(std::fabs(car->get_wheel_rotation_speed(w)), wheel_limit) << c.gear << " " << w;
			EXPECT_NEAR(top, car->compute_forward_speed(), 0.01f * std::fabs(top)) << c.gear;
			EXPECT_LE(std::fabs(car->compute_forward_speed()), std::fabs(top)) << c.gear;
			drive(30);
		}
		// The body is removed because the next case puts its car in the same place. The car leaves
		// `drives` before it is freed, otherwise the next drive would update it and TearDown would
		// free it again. The batch keeps its old size until the next car_at rebuilds it.
		car->get_rigid_dynamic_actor()->release();
		drives.pop_back();
		car->free();
	}
}

}  // namespace
