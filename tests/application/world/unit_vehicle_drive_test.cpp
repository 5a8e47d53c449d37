// Units' vehicles driven through their world: a car and a tank on a floor,
// the controls and gears, the data the construction derives, and what the
// vehicles of a world share (its wheel rays and friction table).

#include "application/world/unit.h"

#include "engine/mover/vehicle.h"
#include "engine/mover/vehicle_connector.h"
#include "engine/physics/actor_connector.h"
#include "engine/physics/physics_world.h"
#include "engine/physics/physx/physx_physics_world.h"
#include "platform/physics/rigid_body.h"
#include "tests/application/world/unit_test_support.h"
#include "tests/engine/scene/scene_test_support.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/physics_cooking_writer.h"
#include "tools/datagen/sample_car.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>

namespace kelvaron {

namespace unit_vehicle_drive_test_file {

using test::convex_box;
using test::LoadedUnit;
using test::spawn;

// A 1500 kg car (or tank) of 2 x 4 x 1 m on `wheels` wheels of radius 0.4,
// in pairs 1.2 m apart from the front; the wheel nodes "w0".. each with a
// render node "r0".. that follows it. Smoothing rises and falls at 10 per
// second; the steer table holds one pair, (0, 1): full steer at any speed.
datagen::UnitResourceDesc drivable_unit(const char* model = "wheeled", unsigned wheels = 4,
                                       const char* actor_template = "dynamic")
{
	using datagen::id32;
	using datagen::scene_node;
	datagen::UnitResourceDesc d;
	// The order fixes indices that other code relies on: root is 0, chassis 1, then wheel i has
	// its node at 2 + 2i and its render node at 3 + 2i. The wheel nodes name their parent as 1, so
	// a node inserted before the chassis would hang them elsewhere.
	d.nodes = {scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, id32("root")),
	           scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_INTERNAL, 0, id32("chassis"))};
	// The chassis hull goes in first, so the shape of wheel i has index i + 1 in the actor.
	std::vector<datagen::ActorShapeRecord> shapes = {convex_box({1, 2, 0.5f}, {0, 0, 0}, "vehicle")};
	datagen::VehicleRecord v;
	v.name = id32("car");
	v.actor_name = id32("body");
	v.physics_model = id32(model);
	// The pivot test gives one side a thrust of -1, which PhysX takes only in its special tank
	// control model; the standard one runs from 0 to 1.
	v.tank_drive_model = id32("special");
	v.chassis_shape_node = id32("chassis");
	v.steer_vs_forward_speed = {{0, 1}};
	// Gear g uses entry g + 1: -4 is reverse (gear -1), 0 is neutral, 4 is first gear, and there
	// are five forward gears in all.
	v.gear_ratios = {-4, 0, 4, 2, 1.5f, 1.1f, 1};
	v.auto_gears = false;
	for (float& rate : v.input_smoothing)
		rate = 10.0f;
	// Centres the pairs about y = 0. Four wheels give 0.6 * (2 - 1) = 0.6, so pairs at 0.6 and
	// -0.6; six give 1.2, so pairs at 1.2, 0 and -1.2.
	const float front = 0.6f * static_cast<float>(wheels / 2 - 1);
	for (unsigned i = 0; i < wheels; ++i) {
		// Even wheels are on the left and odd ones on the right; the integer division i / 2 gives
		// both wheels of a pair the same y.
		const std::array<float, 3> at = {i % 2 == 0 ? -0.9f : 0.9f, front - 1.2f * static_cast<float>(i / 2), -0.5f};
		const std::string node = "w" + std::to_string(i), render = "r" + std::to_string(i);
		d.nodes.push_back(scene_node(at, at, datagen::LINK_INTERNAL, 1, id32(node.c_str())));
		// The parent index is worked out before the push, when the last node is still the wheel
		// node just added. For wheel 0 the list then holds 3 nodes, so the parent is 2 and the
		// render node itself becomes 3.
		d.nodes.push_back(scene_node({0, 0, 0}, at, datagen::LINK_INTERNAL, static_cast<int32_t>(d.nodes.size() - 1),
		                             id32(render.c_str())));
		datagen::ActorShapeRecord shape = convex_box({0.15f, 0.4f, 0.4f}, at, "vehicle_wheel");
		shape.shape_node = id32(node.c_str());
		shapes.push_back(shape);
		datagen::VehicleWheelRecord w;
		w.shape_node = id32(node.c_str());
		w.shape_node_position = at;
		w.render_nodes = {{id32(render.c_str()), datagen::SGN_FULL}};
		w.tire_type = id32("normal");
		// The last value, 0, leaves the wheel's sprung mass to be shared out from the chassis
		// mass; a test below sets it to 200 and gets that mass instead.
		w.suspension = {0.3f, 0.3f, 35000, 4500, 0};
		w.torques_steer_damping = {1500, 4000, 0.5f, 0.25f};
		v.wheels.push_back(w);
	}
	d.actors = {datagen::actor_record_on("body", "chassis", actor_template, true, shapes)};
	d.vehicles = {v};
	return d;
}

// A floor whose top is at z = top.
datagen::UnitResourceDesc floor_unit()
{
	// Only the root of the three nodes is used. The box is 0.5 m in half height and centred at z =
	// -0.5, so its top lies at the unit's own origin and the spawn height is the floor height.
	datagen::UnitResourceDesc d = test::three_node_unit();
	d.actors = {datagen::actor_record_on("floor", "root", "static", true,
	                                      {datagen::box_shape({100, 100, 0.5f}, {0, 0, -0.5f})})};
	return d;
}

// A floor and a car in a world of their own, ready to be stepped. The wheels' lowest points are
// 0.5 + 0.4 = 0.9 m below the car's origin, so the default start of 0.95 drops it 0.05 m onto the
// floor.
struct Drive {
	explicit Drive(const datagen::UnitResourceDesc& car, float top = 0.0f, float start = 0.95f)
	    : w(s), floor_resource(floor_unit(), "units/floor"), car_resource(car, s.sdk, "units/car")
	{
		floor = spawn(*w, *floor_resource, test::translation_matrix(0, 0, top));
		unit = spawn(*w, *car_resource, test::translation_matrix(0, 0, top + start));
	}
	~Drive()
	{
		// Both units go while the world and their resources still exist, since the members are
		// destroyed only after this body has run.
		w->destroy_unit(*unit);
		w->destroy_unit(*floor);
	}
	// Needs a unit that has a vehicle. Ask again after the vehicle is destroyed and remade, as a
	// reference kept from before refers to the released one.
	Vehicle& vehicle() { return unit->vehicle()->vehicle(); }
	void frames(int n)
	{
		// Thirty steps make one second of simulated time, so the frame counts in the tests divide
		// by 30 to give seconds.
		for (int i = 0; i < n; ++i)
			w->update(1.0f / 30.0f, 1.0f / 30.0f);
	}
	Vector3 position() { return translation(unit->actor(0)->pose()); }

	// The order of the members matters: the services come first and so are destroyed last, which
	// leaves the SDK alive when the car resource releases its cooked shapes into it.
	test::WorldServices s{1};
	test::TestWorld w;
	LoadedUnit floor_resource;
	test::CookedUnit car_resource;
	Unit* floor = nullptr;
	Unit* unit = nullptr;
};

float yaw(const Matrix4x4& pose)
{
	// Angle of the y axis about z, 0 when facing +y and positive counterclockwise seen from above:
	// a forward of (-1, 0, 0) gives atan2(1, 0), a quarter turn.
	const Vector3 forward = axis(pose, 1);
	return std::atan2(-forward.x, forward.y);
}

// Checks that report: under returning reports, with the result printed.
void refused_gears_and_wrong_drives()
{
	// Runs in the child process of a death test. With reports that return, a refused call comes
	// back to its caller, so its return value and the state it leaves can be checked.
	test::ScopedReturningReports reports;
	error_internal::set_console_wait_time(0.0f);
	bool ok = true;
	{
		Drive car(drivable_unit());
		Vehicle& v = car.vehicle();
		// The limit is 30 whatever the description holds: gear 30 is accepted although this car
		// has only five forward gears.
		ok = ok && v.set_gear(30) && v.current_gear() == 30;
		// Up from the highest gear stays there.
		v.set_gear_up(true);
		ok = ok && v.current_gear() == 30;
		// A refused gear returns false and leaves the current one in place.
		ok = ok && !v.set_gear(31) && !v.set_gear(-2) && v.current_gear() == 30;
		// The tank's controls leave a four-wheel drive alone.
		v.set_input_smoothing_enabled(false);
		// With smoothing off a control would reach the drive's inputs at once, so zeros here mean
		// the call was refused and not merely delayed.
		v.set_tank_left_thrust(1.0f);
		v.set_tank_right_brake(1.0f);
		for (unsigned i = 0; i < 5; ++i)
			ok = ok && v.drive_analog_input(i) == 0.0f;
		// Wheel indices past the wheels read 0 and set nothing.
		v.set_wheel_rotation_speed(4, 3.0f);
		ok = ok && v.wheel_state(4).wheel_rotation_speed == 0.0f && v.wheel_state(9).suspension_jounce == 0.0f;
		// Wheel 0 has a single render node, so index 1 is the first one past the end.
		unsigned node = 0;
		ok = ok && !car.unit->vehicle()->wheel_render_node(0, 1, node);
	}
	{
		// The same the other way round: a tank's inputs stay at 0 under the wheeled controls.
		Drive tank(drivable_unit("tank"));
		Vehicle& v = tank.vehicle();
		v.set_input_smoothing_enabled(false);
		v.set_wheeled_steer(1.0f);
		v.set_wheeled_brake(1.0f);
		for (unsigned i = 0; i < 5; ++i)
			ok = ok && v.drive_analog_input(i) == 0.0f;
	}
	// The parent matches this text as well as the exit code. Expectations that fail in a child
	// process would not fail the parent's test, so the results are gathered in one flag.
	fprintf(stderr, "refusals %s\n", ok ? "held" : "failed");
	_exit(ok ? 0 : 1);
}

}  // namespace unit_vehicle_drive_test_file

using namespace unit_vehicle_drive_test_file;

TEST(UnitVehicleDrive, a_car_accelerates_along_y_brakes_to_rest_and_reverses_in_gear_minus_one)
{
	Drive car(drivable_unit());
	Vehicle& v = car.vehicle();
	ASSERT_TRUE(v.has_wheeled_physics());
	// One second to fall the last 0.05 m and settle on the springs.
	car.frames(30);
	EXPECT_FALSE(v.is_in_air());
	EXPECT_EQ(1, v.current_gear());
	EXPECT_EQ(5u, v.num_forward_gears());

	v.set_accelerator(1.0f);
	car.frames(60);
	EXPECT_GT(v.forward_speed(), 3.0f);
	EXPECT_GT(car.position().y, 2.0f);
	EXPECT_NEAR(0.0f, car.position().x, 0.1f);
	EXPECT_GT(v.engine_rotation_speed(), 0.0f);

	// The throttle is released first, so that the brake does not work against the engine; 150
	// frames give it five seconds.
	v.set_accelerator(0.0f);
	v.set_wheeled_brake(1.0f);
	car.frames(150);
	EXPECT_NEAR(0.0f, v.forward_speed(), 0.05f);

	v.set_wheeled_brake(0.0f);
	ASSERT_TRUE(v.set_gear(-1));
	EXPECT_EQ(-1, v.current_gear());
	// The car has already driven forward, so the reverse run is measured from where it stopped and
	// not from the origin.
	const float stopped = car.position().y;
	v.set_accelerator(1.0f);
	car.frames(60);
	EXPECT_LT(v.forward_speed(), -2.0f);
	EXPECT_LT(car.position().y, stopped - 1.0f);
	ASSERT_TRUE(v.set_gear(0));
	EXPECT_EQ(0, v.current_gear());
}

TEST(UnitVehicleDrive, a_dropped_car_reports_it_is_in_the_air_until_it_lands)
{
	// From 5 m the wheels start 4.1 m above the floor, out of reach of the suspension after one
	// frame but down within the two seconds that follow.
	Drive car(drivable_unit(), 0.0f, 5.0f);
	Vehicle& v = car.vehicle();
	car.frames(1);
	EXPECT_TRUE(v.is_in_air());
	// With nothing under it the wheel hangs at the end of its travel, the 0.3 m of the wheel
	// record with a minus sign.
	EXPECT_FLOAT_EQ(-0.3f, v.wheel_state(0).suspension_jounce);
	car.frames(60);
	EXPECT_FALSE(v.is_in_air());
	EXPECT_GT(v.wheel_state(0).suspension_force, 0.0f);
	EXPECT_NEAR(1.0f, v.wheel_state(0).tire_drivable_surface_contact_normal.z, 1e-3f);
	EXPECT_EQ(0u, v.wheel_state(0).tire_drivable_surface_index);
}

TEST(UnitVehicleDrive, a_tank_thrusting_its_sides_apart_pivots)
{
	Drive tank(drivable_unit("tank", 6));
	Vehicle& v = tank.vehicle();
	ASSERT_TRUE(v.has_tank_physics());
	// In a tank each of the six wheels is driven, while a wheeled vehicle with six leaves two
	// undriven.
	EXPECT_EQ(0u, v.num_undriven_wheels());
	tank.frames(15);
	v.set_accelerator(1.0f);
	v.set_tank_left_thrust(1.0f);
	// The left side pulls forward and the right side back, so the tank turns clockwise from above,
	// which yaw() counts as negative; -0.3 is about 17 degrees. The distance check then tells a
	// pivot from a wide curve.
	v.set_tank_right_thrust(-1.0f);
	tank.frames(90);
	EXPECT_LT(yaw(tank.unit->actor(0)->pose()), -0.3f);
	const Vector3 at = tank.position();
	EXPECT_LT(std::hypot(at.x, at.y), 0.5f);
}

TEST(UnitVehicleDrive, the_wheel_render_nodes_turn_as_the_car_drives)
{
	Drive car(drivable_unit());
	Vehicle& v = car.vehicle();
	car.frames(15);
	v.set_accelerator(1.0f);
	car.frames(20);
	const SceneGraph& sg = car.unit->scene_graph();
	// Index of "r0", after the root, the chassis and "w0".
	const unsigned rim = 3;
	const Matrix4x4 chassis = car.unit->actor(0)->pose();
	const Matrix4x4 wheel = sg.world(static_cast<int>(rim));
	const float angle = v.wheel_state(0).wheel_rotation_angle;
	// At an angle near 0 the sine and cosine checks below would also pass for a wheel that never
	// turned.
	ASSERT_GT(std::fabs(angle), 0.1f);
	// The rim's up axis leans forward by the wheel's angle of spin.
	const Vector3 up = axis(wheel, 2);
	// Measured against the chassis's own axes, so that the pitch of the car under acceleration
	// does not count as spin.
	EXPECT_NEAR(std::sin(angle), dot(up, axis(chassis, 1)), 1e-3f);
	EXPECT_NEAR(std::cos(angle), dot(up, axis(chassis, 2)), 1e-3f);
	Matrix4x4 pose;
	ASSERT_TRUE(car.unit->vehicle()->wheel_pose(0, pose));
	EXPECT_NEAR(translation(pose).x, translation(wheel).x, 1e-4f);
	EXPECT_NEAR(translation(pose).z, translation(wheel).z, 1e-4f);
	EXPECT_EQ(translation(pose), v.wheel_position(0));
}

TEST(UnitVehicleDrive, the_construction_shares_the_sprung_mass_fills_the_steer_table_and_leaves_extra_wheels_undriven)
{
	datagen::UnitResourceDesc d = drivable_unit("wheeled", 6);
	// Wheel 5 keeps its given 200 kg, and the others still get a sixth of the whole mass: 1500 / 6
	// = 250, not the remainder divided by five.
	d.vehicles[0].wheels[5].suspension[4] = 200.0f;
	d.vehicles[0].steer_vs_forward_speed = {{0, 1}, {10, 0.5f}, {20, 0.25f}};
	Drive car(d);
	Vehicle& v = car.vehicle();
	EXPECT_EQ(6u, v.num_wheels());
	EXPECT_EQ(2u, v.num_undriven_wheels());
	EXPECT_FLOAT_EQ(1500.0f / 6.0f, v.wheel_sprung_mass(0));
	EXPECT_FLOAT_EQ(200.0f, v.wheel_sprung_mass(5));
	// The table has eight places. Three pairs are given, and the last one, (20, 0.25), is repeated
	// in places 3 to 7.
	ASSERT_EQ(8u, v.steer_table_pairs());
	EXPECT_EQ(10.0f, v.steer_table_pair(1)[0]);
	for (unsigned i = 2; i < 8; ++i) {
		EXPECT_EQ(20.0f, v.steer_table_pair(i)[0]) << i;
		EXPECT_EQ(0.25f, v.steer_table_pair(i)[1]) << i;
	}
	EXPECT_EQ(nullptr, v.steer_table_pair(8));
}

TEST(UnitVehicleDrive, with_smoothing_off_the_controls_write_the_drive_s_inputs_and_update_leaves_them)
{
	Drive car(drivable_unit());
	Vehicle& v = car.vehicle();
	v.set_input_smoothing_enabled(false);
	v.set_wheeled_steer(0.7f);
	v.set_accelerator(0.4f);
	v.set_wheeled_brake(0.2f);
	v.set_wheeled_handbrake(0.3f);
	// Steering is one signed value held in the right-hand input; the left-hand one stays 0.
	EXPECT_FLOAT_EQ(0.7f, v.drive_analog_input(Vehicle::INPUT_STEER_RIGHT));
	EXPECT_FLOAT_EQ(0.0f, v.drive_analog_input(Vehicle::INPUT_STEER_LEFT));
	EXPECT_FLOAT_EQ(0.4f, v.drive_analog_input(Vehicle::INPUT_ACCEL));
	EXPECT_FLOAT_EQ(0.2f, v.drive_analog_input(Vehicle::INPUT_BRAKE));
	EXPECT_FLOAT_EQ(0.3f, v.drive_analog_input(Vehicle::INPUT_HANDBRAKE));
	v.update(1.0f / 60.0f);
	EXPECT_FLOAT_EQ(0.7f, v.drive_analog_input(Vehicle::INPUT_STEER_RIGHT));

	// With smoothing on, the raw input reaches the drive at its rate.
	v.set_input_smoothing_enabled(true);
	v.set_wheeled_steer(-1.0f);
	v.update(0.05f);
	// The input moves towards -1 by at most 10 * 0.05 = 0.5 in this step, so 0.7 becomes 0.2.
	EXPECT_FLOAT_EQ(0.2f, v.drive_analog_input(Vehicle::INPUT_STEER_RIGHT));
}

TEST(UnitVehicleDriveDeathTest, gears_past_30_or_below_reverse_and_the_other_drive_s_controls_are_refused)
{
	// Each statement runs in its own child process, which the report ends with code 1. The
	// expected text is a regular expression, hence the escaped parentheses further down.
	EXPECT_EXIT(
	    {
		    Drive car(drivable_unit());
		    car.vehicle().set_gear(31);
	    },
	    testing::ExitedWithCode(1), "Gear value 31 exceeds num gears 30");
	EXPECT_EXIT(
	    {
		    Drive car(drivable_unit());
		    car.vehicle().set_gear(-2);
	    },
	    testing::ExitedWithCode(1), "Gear value -2 out of range. Minimum gear value is -1 \\(reverse\\) ");
	EXPECT_EXIT(
	    {
		    Drive car(drivable_unit());
		    car.vehicle().set_tank_left_thrust(1.0f);
	    },
	    testing::ExitedWithCode(1), "Can only be called for tanks");
	EXPECT_EXIT(
	    {
		    Drive car(drivable_unit("tank"));
		    car.vehicle().set_wheeled_steer(1.0f);
	    },
	    testing::ExitedWithCode(1), "Can only be called for wheeled vehicles");
	EXPECT_EXIT(
	    {
		    Drive car(drivable_unit());
		    car.vehicle().wheel_state(4);
	    },
	    testing::ExitedWithCode(1), "wheel index out of range");
	EXPECT_EXIT(refused_gears_and_wrong_drives(), testing::ExitedWithCode(0), "refusals held");
}

TEST(UnitVehicleDrive, the_friction_table_goes_with_the_last_vehicle_and_is_built_again_for_the_next)
{
	Drive car(drivable_unit());
	PhysxPhysicsWorld& pw = static_cast<PhysxPhysicsWorld&>(*car.w->physics_world());
	EXPECT_TRUE(pw.has_surface_tire_pairs());
	// This is the only vehicle in the world, so destroying it must drop the table too.
	car.unit->destroy_vehicle_if_exists();
	EXPECT_FALSE(pw.has_surface_tire_pairs());
	ASSERT_NE(nullptr, car.unit->create_vehicle_unless_exists());
	EXPECT_TRUE(pw.has_surface_tire_pairs());
	// The rebuilt table drives the new vehicle.
	car.frames(15);
	// The new vehicle starts with inputs of its own, so the throttle is set on it and not carried
	// over.
	car.vehicle().set_accelerator(1.0f);
	car.frames(30);
	EXPECT_GT(car.vehicle().forward_speed(), 1.0f);
}

TEST(UnitVehicleDrive, each_world_s_vehicles_ray_their_own_scene)
{
	// The second world's floor is 5 m higher; its car rests on it, and the
	// first world's car on its own floor, though the second car came last.
	test::WorldServices s(1);
	// Both worlds share the services, the SDK and the two resources; only their scenes differ.
	test::TestWorld low(s), high(s);
	LoadedUnit floor_resource(floor_unit(), "units/floor");
	test::CookedUnit car_resource(drivable_unit(), s.sdk, "units/car");
	Unit* low_floor = spawn(*low, *floor_resource);
	Unit* low_car = spawn(*low, *car_resource, test::translation_matrix(0, 0, 0.95f));
	Unit* high_floor = spawn(*high, *floor_resource, test::translation_matrix(0, 0, 5));
	Unit* high_car = spawn(*high, *car_resource, test::translation_matrix(0, 0, 5.95f));
	// One ray per wheel, counted separately in each world.
	EXPECT_EQ(4u, static_cast<PhysxPhysicsWorld&>(*low->physics_world()).world_vehicles().scene_query_size());
	EXPECT_EQ(4u, static_cast<PhysxPhysicsWorld&>(*high->physics_world()).world_vehicles().scene_query_size());
	// The worlds are stepped in turn, so ray state shared between them would show up as a car that
	// misses its floor.
	for (int f = 0; f < 30; ++f) {
		low->update(1.0f / 30.0f, 1.0f / 30.0f);
		high->update(1.0f / 30.0f, 1.0f / 30.0f);
	}
	EXPECT_FALSE(low_car->vehicle()->vehicle().is_in_air());
	EXPECT_FALSE(high_car->vehicle()->vehicle().is_in_air());
	// 0.9 is the wheel's offset of 0.5 plus its radius of 0.4; the second car rests the same
	// height above its floor at 5.
	EXPECT_NEAR(0.9f, translation(low_car->actor(0)->pose()).z, 0.05f);
	EXPECT_NEAR(5.9f, translation(high_car->actor(0)->pose()).z, 0.05f);
	// The first world's last vehicle takes its world's rays and friction
	// table with it, and leaves the second world's alone.
	low->destroy_unit(*low_car);
	// Stepping again also covers an update of a world that has no vehicle left.
	low->update(1.0f / 30.0f, 1.0f / 30.0f);
	const PhysxPhysicsWorld& low_physics = static_cast<PhysxPhysicsWorld&>(*low->physics_world());
	const PhysxPhysicsWorld& high_physics = static_cast<PhysxPhysicsWorld&>(*high->physics_world());
	EXPECT_EQ(0u, low_physics.world_vehicles().scene_query_size());
	EXPECT_FALSE(low_physics.has_surface_tire_pairs());
	EXPECT_EQ(4u, high_physics.world_vehicles().scene_query_size());
	EXPECT_TRUE(high_physics.has_surface_tire_pairs());
	for (int f = 0; f < 10; ++f)
		high->update(1.0f / 30.0f, 1.0f / 30.0f);
	EXPECT_FALSE(high_car->vehicle()->vehicle().is_in_air());
	low->destroy_unit(*low_floor);
	high->destroy_unit(*high_car);
	high->destroy_unit(*high_floor);
}

TEST(UnitVehicleDrive, a_kinematic_vehicle_is_not_updated)
{
	Drive car(drivable_unit("wheeled", 4, "kinematic"));
	Vehicle& v = car.vehicle();
	v.set_input_smoothing_enabled(false);
	v.set_accelerator(1.0f);
	// The car hangs only 0.05 m above the floor with the throttle already in the drive, so an
	// update would turn the engine and find the ground.
	car.frames(10);
	EXPECT_EQ(0.0f, v.engine_rotation_speed());
	EXPECT_TRUE(v.is_in_air()) << "never raycast";
}

TEST(UnitVehicleDrive, the_sample_s_car_held_at_full_throttle_settles_at_the_top_speed_of_reverse_then_of_first_gear)
{
	// Placed as the sample places it, stepped at the sample's 30 frames a
	// second. In a gear the wheels turn at most max omega over the gear's
	// ratio times the final ratio; the car rolls at that times the wheel
	// radius (the wheel hulls' half height, 0.4 m), less the little that the
	// clutch slips to carry the torque the chassis's damping takes.
	const datagen::UnitResourceDesc car_desc = datagen::sample_car_unit();
	const datagen::VehicleRecord& record = car_desc.vehicles[0];
	const float max_omega = record.engine[1];
	// Entry 0 is the reverse ratio and is negative, so its size is taken here and the sign is put
	// back in the comparisons.
	const float reverse_top = max_omega * 0.4f / std::fabs(record.gear_ratios[0] * record.final_ratio);
	const float first_top = max_omega * 0.4f / (record.gear_ratios[2] * record.final_ratio);
	test::WorldServices s{1};
	test::TestWorld w(s);
	test::CookedUnit ground_resource(datagen::sample_car_ground_unit(), s.sdk, datagen::SAMPLE_CAR_GROUND_UNIT);
	test::CookedUnit car_resource(car_desc, s.sdk, datagen::SAMPLE_CAR_UNIT);
	Unit* ground = spawn(*w, *ground_resource, test::translation_matrix(0, -30, -3));
	Unit* car = spawn(*w, *car_resource, test::translation_matrix(0, -30, -1.8f));
	Vehicle& v = car->vehicle()->vehicle();
	auto frames = [&](int n) {
		for (int i = 0; i < n; ++i)
			w->update(1.0f / 30.0f, 1.0f / 30.0f);
	};
	frames(5);
	ASSERT_TRUE(v.set_gear(-1));
	v.set_accelerator(1.0f);
	frames(300);
	// Three readings two seconds apart show that the speed holds, where a single one could catch
	// the car still passing through the band.
	for (int i = 0; i < 3; ++i) {
		EXPECT_FALSE(v.is_in_air()) << i;
		// Reverse speeds are negative, so the band from 98 to 100 percent of the top speed runs
		// from -reverse_top up to -0.98 * reverse_top.
		EXPECT_LE(-reverse_top, v.forward_speed()) << i;
		EXPECT_GT(-0.98f * reverse_top, v.forward_speed()) << i;
		frames(60);
	}
	fprintf(stderr, "reverse: %.2f m/s (top %.2f)\n", v.forward_speed(), -reverse_top);

	ASSERT_TRUE(v.set_gear(1));
	// The throttle is still fully down from the reverse run, so these 400 frames must first stop
	// the backward roll and then bring the car up to speed.
	frames(400);
	for (int i = 0; i < 3; ++i) {
		EXPECT_FALSE(v.is_in_air()) << i;
		EXPECT_GE(first_top, v.forward_speed()) << i;
		EXPECT_LT(0.98f * first_top, v.forward_speed()) << i;
		frames(60);
	}
	fprintf(stderr, "first gear: %.2f m/s (top %.2f)\n", v.forward_speed(), first_top);
	w->destroy_unit(*car);
	w->destroy_unit(*ground);
}

}  // namespace kelvaron
