/*
 * Checks how a unit's vehicle is made from its resource, tied to its actor and scene nodes, and
 * released again. Builders describe a car, a test may edit the description, and the unit is then
 * cooked and spawned in a fresh world. From there the tests move the chassis actor, call
 * write_physics and compare the scene graph with poses worked out by hand, or follow the vehicle
 * count as vehicles and actors come and go. Descriptions that cannot give a vehicle are run in
 * child processes, both where a report ends the process and where it returns. A vehicle has to go
 * before the actor it sits on, and most tests destroy their units before the world.
 */
#include "application/world/unit.h"

#include "engine/mover/mover_desc.h"
#include "engine/mover/vehicle.h"
#include "engine/mover/vehicle_connector.h"
#include "engine/physics/actor_connector.h"
#include "engine/physics/physics_world.h"
#include "tests/application/world/unit_test_support.h"
#include "platform/physics/rigid_body.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/physics_cooking_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>

namespace kelvaron {

namespace unit_vehicle_test_file {

using test::convex_box;
using test::CookedUnit;
using test::spawn;
using Edit = std::function<void(datagen::UnitResourceDesc&)>;

// Holds just what ties a wheel to its node; the other fields keep the record's defaults. `at` is
// the node's place in the unit, not relative to the chassis.
datagen::VehicleWheelRecord wheel_record(const char* node, std::array<float, 3> at)
{
	datagen::VehicleWheelRecord w;
	w.shape_node = datagen::id32(node);
	w.shape_node_position = at;
	w.tire_type = datagen::id32("normal");
	return w;
}

// Nodes under the root: the chassis at z = 0.5 with its actor "frame", the
// "body" at z = 2 that follows the chassis, the "wheel" at (1, 2, 0) and its
// "rim" on the same spot, then three more wheels at (-1, 2, 0), (1, -2, 0)
// and (-1, -2, 0). Every render node follows as `type` says.
datagen::UnitResourceDesc car_unit(int32_t type = datagen::SGN_FULL)
{
	using datagen::id32;
	using datagen::scene_node;
	datagen::UnitResourceDesc d;
	// The order must match the enum Node below, whose values are used as indices into the scene
	// graph.
	d.nodes = {scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, id32("root")),
	           scene_node({0, 0, 0.5f}, {0, 0, 0.5f}, datagen::LINK_INTERNAL, 0, id32("chassis")),
	           scene_node({0, 0, 2}, {0, 0, 2}, datagen::LINK_INTERNAL, 0, id32("body")),
	           scene_node({1, 2, 0}, {1, 2, 0}, datagen::LINK_INTERNAL, 0, id32("wheel")),
	           scene_node({1, 2, 0}, {1, 2, 0}, datagen::LINK_INTERNAL, 0, id32("rim"))};
	// "wheel" is already among the nodes above, so the loop adds a node only from i = 1; those
	// three land at indices 5, 6 and 7.
	const char* names[] = {"wheel", "wheel1", "wheel2", "wheel3"};
	const std::array<float, 3> at[] = {{1, 2, 0}, {-1, 2, 0}, {1, -2, 0}, {-1, -2, 0}};
	// The chassis shape on the actor's node, each wheel's on its own node.
	std::vector<datagen::ActorShapeRecord> shapes = {convex_box({1, 2, 0.25f})};
	datagen::VehicleRecord v;
	v.name = id32("car");
	v.actor_name = id32("frame");
	v.physics_model = id32("wheeled");
	v.chassis_shape_node = id32("chassis");
	v.chassis_shape_node_position = {0, 0, 0.5f};
	v.chassis_render_nodes = {{id32("body"), type}};
	for (unsigned i = 0; i < 4; ++i) {
		if (i > 0)
			d.nodes.push_back(scene_node(at[i], at[i], datagen::LINK_INTERNAL, 0, id32(names[i])));
		// Shape positions are in the frame of the actor, whose node is at z = 0.5, so the wheel
		// node at (1, 2, 0) has its shape at (1, 2, -0.5).
		datagen::ActorShapeRecord shape =
		    convex_box({0.15f, 0.3f, 0.3f}, {at[i][0], at[i][1], at[i][2] - 0.5f}, "vehicle_wheel");
		shape.shape_node = id32(names[i]);
		shapes.push_back(shape);
		v.wheels.push_back(wheel_record(names[i], at[i]));
	}
	// Only the first wheel has a render node; the others are there because a vehicle needs at
	// least four wheels.
	v.wheels[0].render_nodes = {{id32("rim"), type}};
	// The actor lists the chassis shape at index 0 and wheel i at i + 1. The broken cases and the
	// reordering test edit shapes by these indices.
	d.actors = {datagen::actor_record_on("frame", "chassis", "dynamic", true, shapes)};
	d.vehicles = {v};
	return d;
}

// Four wheels at the corners under a chassis at z = 0.5; the actor holds, in
// order, a shape on the chassis node, the four wheels' shapes in wheel order
// with a shape on the body node between them, and a second chassis shape.
datagen::UnitResourceDesc four_wheel_unit()
{
	using datagen::id32;
	using datagen::scene_node;
	datagen::UnitResourceDesc d;
	d.nodes = {scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, id32("root")),
	           scene_node({0, 0, 0.5f}, {0, 0, 0.5f}, datagen::LINK_INTERNAL, 0, id32("chassis")),
	           scene_node({0, 0, 2}, {0, 0, 2}, datagen::LINK_INTERNAL, 0, id32("body"))};
	// These nodes follow root, chassis and body, so wheel i has node 3 + i.
	const char* wheels[] = {"fl", "fr", "rl", "rr"};
	const std::array<float, 3> at[] = {{-1, 2, 0.3f}, {1, 2, 0.3f}, {-1, -2, 0.3f}, {1, -2, 0.3f}};
	datagen::VehicleRecord v;
	v.name = id32("car");
	v.actor_name = id32("frame");
	v.physics_model = id32("wheeled");
	v.chassis_shape_node = id32("chassis");
	v.chassis_shape_node_position = {0, 0, 0.5f};
	std::vector<datagen::ActorShapeRecord> shapes = {convex_box({1, 2, 0.25f})};
	for (unsigned i = 0; i < 4; ++i) {
		d.nodes.push_back(scene_node(at[i], at[i], datagen::LINK_INTERNAL, 0, id32(wheels[i])));
		v.wheels.push_back(wheel_record(wheels[i], at[i]));
		datagen::ActorShapeRecord shape =
		    convex_box({0.15f, 0.3f, 0.3f}, {at[i][0], at[i][1], at[i][2] - 0.5f}, "vehicle_wheel");
		shape.shape_node = id32(wheels[i]);
		shapes.push_back(shape);
		// Put after the second wheel, the roof takes shape index 3 and pushes the last two wheels
		// to 4 and 5, so shape index and wheel index no longer differ by a constant.
		if (i == 1) {
			datagen::ActorShapeRecord roof = datagen::box_shape({0.5f, 0.5f, 0.1f}, {0, 0, 1.5f});
			roof.shape_node = id32("body");
			shapes.push_back(roof);
		}
	}
	// Shape 6, the last of seven: a second hull on the chassis node, to show which of the two is
	// taken as the chassis shape.
	datagen::ActorShapeRecord bumper = convex_box({1, 0.1f, 0.1f}, {0, 2.1f, 0});
	bumper.shape_node = id32("chassis");
	shapes.push_back(bumper);
	d.actors = {datagen::actor_record_on("frame", "chassis", "dynamic", true, shapes)};
	d.vehicles = {v};
	return d;
}

// Indices into the nodes of car_unit(); they do not fit four_wheel_unit() past BODY.
enum Node { ROOT, CHASSIS, BODY, WHEEL, RIM };

// Takes the axes as they are, so the caller must pass perpendicular unit vectors for the result to
// be a rigid pose.
Matrix4x4 pose(Vector3 x, Vector3 y, Vector3 z, Vector3 t)
{
	Matrix4x4 m = matrix4x4_identity();
	axis(m, 0) = x;
	axis(m, 1) = y;
	axis(m, 2) = z;
	set_translation(m, t);
	return m;
}

// The chassis actor after a step: turned a quarter about z and moved to
// (5, 0, 0.5).
const Vector3 TURNED_X = {0, 1, 0}, TURNED_Y = {-1, 0, 0}, UP = {0, 0, 1};
// A quarter turn makes each rotated axis differ from the unrotated one, so a node that took only
// the place or only the rotation can be told from one that took both.
Matrix4x4 stepped() { return pose(TURNED_X, TURNED_Y, UP, {5, 0, 0.5f}); }
// The wheel sits (1, 2, -0.5) from the chassis in the chassis's frame.
Matrix4x4 stepped_wheel() { return pose(TURNED_X, TURNED_Y, UP, {3, 1, 0}); }

// Compares element by element with a fixed tolerance, for poses that went through a rotation and
// carry rounding. Poses expected to arrive unchanged are compared exactly instead.
bool near(const Matrix4x4& a, const Matrix4x4& b)
{
	for (unsigned i = 0; i < 16; ++i)
		if (std::fabs(a.v[i] - b.v[i]) > 1e-5f)
			return false;
	return true;
}

// One way to spoil the good car: `edit` is applied to a fresh car_unit() before it is cooked, so
// the cases do not affect one another.
struct BrokenCase {
	const char* what;
	Edit edit;
	// The report's text, as a death test's pattern.
	const char* report;
};

// Each entry changes one thing in a car that would otherwise work, so the report can only come
// from that change. The death test further down expects "12 of 12", so adding or removing an entry
// means changing that text as well.
const BrokenCase broken_cases[] = {
    {"two descriptions", [](auto& d) { d.vehicles.push_back(d.vehicles[0]); },
     "Assertion failed: num_vehicles <= 1\n\nOne vehicle permitted per unit"},
    {"unknown actor", [](auto& d) { d.vehicles[0].actor_name = datagen::id32("ghost"); },
     "Assertion failed: actor_resource != nullptr\n\nCannot find actor resource with actor_name: .* for vehicle: "},
    {"disabled actor", [](auto& d) { d.actors[0].enabled = false; },
     "Assertion failed: actor_resource->is_enabled\\(\\)\n\nActor resource with actor_name: .* not enabled for "
     "vehicle: "},
    {"static actor", [](auto& d) { d.actors[0].actor_template = datagen::id32("static"); },
     "Assertion failed: actor_connector.internal_actor\\(\\).isRigidDynamic\\(\\)\n\nVehicle \".*\" actor \".*\" is "
     "not rigid_dynamic in "},
    {"no chassis shape", [](auto& d) { d.actors[0].shapes[0].shape_node = datagen::id32("body"); },
     "Assertion failed: chassis_shape_index != UINT_MAX\n\nChassis scene_graph_node does not exist in unit actor "
     "shape list"},
    // Its wheel info would be handed on unset.
    {"wheel without a shape", [](auto& d) { d.actors[0].shapes.erase(d.actors[0].shapes.begin() + 1); },
     "Assertion failed: wheel_has_shape\n\nVehicle \"#ID\\[[0-9a-f]+\\]\" wheel 0 on node #ID\\[[0-9a-f]+\\] has no shape in "
     "actor \"#ID\\[[0-9a-f]+\\]\" in "},
    // The construction's own checks: each leaves no vehicle behind.
    {"three wheels", [](auto& d) { d.vehicles[0].wheels.pop_back(); },
     "Vehicle with 3 wheels must be constructed with 4 or more wheels"},
    {"a short friction graph", [](auto& d) { d.vehicles[0].wheels[2].friction_versus_slip.resize(4); },
     "Friction versus slip graph requires 6 values and 4 values found"},
    {"nine steer pairs", [](auto& d) { d.vehicles[0].steer_vs_forward_speed.resize(9, {0, 1}); },
     "Vehicle resource steer_versus_forward_speed has 9 pairs, at most 8 fit"},
    {"no steer pair", [](auto& d) { d.vehicles[0].steer_vs_forward_speed.clear(); },
     " Vehicle resource steer_versus_forward_speed must contained at least one pair"},
    {"a sphere wheel", [](auto& d) { d.actors[0].shapes[2] = datagen::sphere_shape(0.3f); d.actors[0].shapes[2].shape_node = datagen::id32("wheel1"); },
     "Vehicle shapes must be convex meshes"},
    {"an unknown physics model", [](auto& d) { d.vehicles[0].physics_model = datagen::id32("hovercraft"); },
     "Invalid vehicle physics model "},
};

// Under reports that return, the unit of each broken case goes on without a
// vehicle; the process exits 0 when all did.
void spawn_broken_vehicles()
{
	// With returning reports the code after a failed check goes on running, and that is the path
	// under test here.
	test::ScopedReturningReports reports;
	error_internal::set_console_wait_time(0.0f);
	unsigned whole = 0;
	for (const BrokenCase& c : broken_cases) {
		// Services and world are new for each case, so a vehicle left over from one case cannot
		// change the count in the next.
		test::WorldServices s(1);
		test::TestWorld w(s);
		datagen::UnitResourceDesc d = car_unit();
		c.edit(d);
		CookedUnit ur(d, s.sdk);
		Unit* u = spawn(*w, *ur);
		// Three things must hold: the spawn made no vehicle, asking for one afterwards fails too,
		// and the physics world does not count a half-made one. The test on `u` comes first
		// because the others use it.
		const bool none = u && !u->has_vehicle() && u->create_vehicle_unless_exists() == nullptr &&
		                  w->physics_world()->num_vehicles() == 0;
		if (none)
			++whole;
		else
			fprintf(stderr, "vehicle made: %s\n", c.what);
		if (u)
			w->destroy_unit(*u);
	}
	// The number of cases comes from the table, while the pattern that the parent matches has it
	// written out.
	fprintf(stderr, "no vehicle in %u of %zu\n", whole, std::size(broken_cases));
	// The exit code carries the verdict to the parent, and _exit leaves without running exit
	// handlers in the child.
	_exit(whole == std::size(broken_cases) ? 0 : 1);
}

}  // namespace unit_vehicle_test_file

using namespace unit_vehicle_test_file;

TEST(UnitVehicle, a_unit_spawns_with_its_vehicle_and_releases_it_before_its_actors)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	CookedUnit ur(car_unit(), s.sdk);
	ASSERT_TRUE(ur->valid());
	Unit* u = spawn(*w, *ur);
	PhysicsWorld& pw = *w->physics_world();
	ASSERT_TRUE(u->has_vehicle());
	VehicleConnector* v = u->vehicle();
	EXPECT_EQ(0x1cc8461a, v->marker());
	EXPECT_EQ(IdString32("car"), v->name());
	EXPECT_EQ(IdString32("frame"), v->actor_name());
	EXPECT_EQ(u, v->unit());
	EXPECT_EQ(static_cast<unsigned>(CHASSIS), v->chassis_shape_node());
	ASSERT_EQ(1u, v->num_chassis_render_nodes());
	EXPECT_EQ(static_cast<unsigned>(BODY), v->chassis_render_node(0));
	ASSERT_EQ(4u, v->num_wheels());
	unsigned node = 0;
	// The call returns whether the wheel exists and writes the node index through its second
	// argument, so the result is asserted before `node` is read.
	ASSERT_TRUE(v->wheel_shape_node(0, node));
	EXPECT_EQ(static_cast<unsigned>(WHEEL), node);
	ASSERT_TRUE(v->wheel_render_node(0, 0, node));
	EXPECT_EQ(static_cast<unsigned>(RIM), node);
	// At spawn the vehicle's poses are those of its nodes.
	EXPECT_EQ(u->scene_graph().world(CHASSIS), v->chassis_pose());
	Matrix4x4 wheel;
	ASSERT_TRUE(v->wheel_pose(0, wheel));
	// The wheel's pose is put together from the chassis pose and the wheel's offset, hence the
	// tolerance; the chassis pose above is expected to match exactly.
	EXPECT_TRUE(near(u->scene_graph().world(WHEEL), wheel));
	EXPECT_EQ(1u, pw.num_vehicles());

	// One vehicle at a time.
	EXPECT_EQ(nullptr, u->create_vehicle_unless_exists());
	EXPECT_EQ(1u, pw.num_vehicles());
	// Called twice to show that the second call, with no vehicle left, does nothing.
	u->destroy_vehicle_if_exists();
	u->destroy_vehicle_if_exists();
	EXPECT_FALSE(u->has_vehicle());
	EXPECT_EQ(0u, pw.num_vehicles());
	// Without the vehicle its actor may go and come back.
	u->destroy_actor_if_exists(0);
	EXPECT_EQ(nullptr, u->actor(0));
	// The actor has to be back before the vehicle is made, because the vehicle looks its actor up
	// by name.
	ASSERT_NE(nullptr, u->create_actor_unless_exists(0, 0.0f));
	ASSERT_NE(nullptr, u->create_vehicle_unless_exists());
	EXPECT_EQ(nullptr, u->create_vehicle_unless_exists());

	// Physics off and on: the vehicle goes before its actor and comes back.
	u->disable_physics();
	// Turning physics off takes away the vehicle as well as the actor. The actor cannot be
	// destroyed while a vehicle uses it, so the vehicle has to go first.
	EXPECT_FALSE(u->has_vehicle());
	EXPECT_EQ(0u, pw.num_vehicles());
	EXPECT_EQ(0u, pw.num_actors());
	// Both come back, the actor before the vehicle that is built on it.
	u->enable_physics();
	EXPECT_TRUE(u->has_vehicle());
	w->destroy_unit(*u);
	// The counts are read only once the deferred destruction has been carried out.
	w->destroy_deferred_units();
	EXPECT_EQ(0u, pw.num_vehicles());
	EXPECT_EQ(0u, pw.num_actors());
}

TEST(UnitVehicle, a_disabled_description_or_a_world_without_physics_gives_no_vehicle_at_spawn)
{
	// `on_demand` is whether a later request makes a vehicle. It is false for the enabled case
	// because the spawn has already made one, and false without physics because there is no world
	// to hold it.
	const struct {
		const char* what;
		bool enabled;
		bool physics;
		bool at_spawn;
		bool on_demand;
	} cases[] = {
	    {"enabled", true, true, true, false},
	    {"disabled: made on demand only", false, true, false, true},
	    {"no physics", true, false, false, false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		test::WorldServices s(1);
		WorldConfig config;
		config.disable_physics = !c.physics;
		test::TestWorld w(s, config);
		datagen::UnitResourceDesc d = car_unit();
		d.vehicles[0].enabled = c.enabled;
		CookedUnit ur(d, s.sdk);
		Unit* u = spawn(*w, *ur);
		// Read before the request on the next line, which would itself give the disabled case a
		// vehicle.
		EXPECT_EQ(c.at_spawn, u->has_vehicle());
		EXPECT_EQ(c.on_demand, u->create_vehicle_unless_exists() != nullptr);
		w->destroy_unit(*u);
	}
}

TEST(UnitVehicle, write_physics_moves_the_chassis_and_wheel_nodes_as_their_transform_types_say)
{
	// The unturned axes, for nodes that keep the rotation they were spawned with.
	const Vector3 X = {1, 0, 0}, Y = {0, 1, 0};
	// The type governs only the render nodes. "full" takes the whole pose, so the body drops from
	// z = 2 to the chassis at 0.5; "translation" takes the place and keeps the old axes;
	// "rotation" takes the axes and keeps the old place.
	const struct {
		const char* what;
		int32_t type;
		Matrix4x4 body;
		Matrix4x4 rim;
		bool body_every_time;
	} cases[] = {
	    {"full", datagen::SGN_FULL, stepped(), stepped_wheel(), true},
	    {"translation", datagen::SGN_TRANSLATION, pose(X, Y, UP, {5, 0, 0.5f}), pose(X, Y, UP, {3, 1, 0}), false},
	    {"rotation", datagen::SGN_ROTATION, pose(TURNED_X, TURNED_Y, UP, {0, 0, 2}),
	     pose(TURNED_X, TURNED_Y, UP, {1, 2, 0}), false},
	    {"none", datagen::SGN_NONE, pose(X, Y, UP, {0, 0, 2}), pose(X, Y, UP, {1, 2, 0}), false},
	    {"a type of no name moves nothing", 7, pose(X, Y, UP, {0, 0, 2}), pose(X, Y, UP, {1, 2, 0}), false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		test::WorldServices s(1);
		test::TestWorld w(s);
		CookedUnit ur(car_unit(c.type), s.sdk);
		Unit* u = spawn(*w, *ur);
		// 7 matches none of the named types and is expected to act like SGN_NONE.
		const bool moves = c.type != datagen::SGN_NONE && c.type != 7;
		// Teleporting puts the actor at an exact pose without a simulation step, so gravity and
		// springs do not blur the numbers.
		u->actor(0)->teleport_pose(stepped());
		// Collects the nodes that write_physics touches, one flag for each node index.
		SceneFlags df;
		u->write_physics(&df);
		const SceneGraph& sg = u->scene_graph();
		// The expected wheel pose follows from this one: its offset (1, 2, -0.5) turns to (-2, 1,
		// -0.5), and adding (5, 0, 0.5) gives (3, 1, 0).
		EXPECT_EQ(stepped(), sg.world(CHASSIS));
		// Wheel poses come through the kit's rotation of the wheel's place.
		EXPECT_TRUE(near(stepped_wheel(), sg.world(WHEEL)));
		EXPECT_EQ(c.body, sg.world(BODY));
		EXPECT_TRUE(near(c.rim, sg.world(RIM)));
		EXPECT_TRUE(df.is_set(CHASSIS));
		EXPECT_TRUE(df.is_set(WHEEL));
		EXPECT_EQ(moves, df.is_set(BODY));
		EXPECT_EQ(moves, df.is_set(RIM));
		// The root lies above the actor's node and is not driven by it, so it must stay unmarked.
		EXPECT_FALSE(df.is_set(ROOT));

		// A still vehicle: the chassis shape node and full chassis render nodes
		// are written again, nothing else.
		SceneFlags again;
		// The actor has not moved since the last call. A fresh set of flags shows what this second
		// call writes by itself.
		u->write_physics(&again);
		EXPECT_TRUE(again.is_set(CHASSIS));
		EXPECT_EQ(c.body_every_time, again.is_set(BODY));
		EXPECT_FALSE(again.is_set(WHEEL));
		EXPECT_FALSE(again.is_set(RIM));
		// Writing a full render node again must give the same pose and not add to the earlier one.
		EXPECT_EQ(c.body, sg.world(BODY));
		w->destroy_unit(*u);
	}
}

TEST(UnitVehicle, the_set_up_gets_each_wheel_s_shape_in_wheel_order_and_its_centre_from_the_resource)
{
	// Two spawn poses, one moved and turned: the wheel offsets expected below are the same for
	// both, so they cannot have been taken from world positions.
	for (const Matrix4x4& tm : {matrix4x4_identity(), stepped()}) {
		test::WorldServices s(1);
		test::TestWorld w(s);
		CookedUnit ur(four_wheel_unit(), s.sdk);
		ASSERT_TRUE(ur->valid());
		Unit* u = spawn(*w, *ur, tm);
		ASSERT_TRUE(u->has_vehicle());
		const VehicleConnector& v = *u->vehicle();
		// vehicle() is not a const method. The connector itself is not a const object, so the cast
		// takes nothing away, and the result is held as const again.
		const Vehicle& vehicle = const_cast<VehicleConnector&>(v).vehicle();
		ASSERT_TRUE(vehicle.is_created());
		EXPECT_EQ(&u->actor(0)->internal_actor(), static_cast<platform::physics::RigidActor*>(vehicle.px_actor()));
		// The bumper, the chassis node's last shape, wins over the box.
		EXPECT_EQ(6u, vehicle.chassis_shape_index());
		EXPECT_TRUE(vehicle.is_auto_gears_enabled());
		EXPECT_EQ(1, vehicle.current_gear());
		ASSERT_EQ(4u, v.num_wheels());
		ASSERT_EQ(4u, vehicle.wheel_infos().size());
		// Shapes 1 and 2, then 4 and 5: the roof (3) is on no wheel's node.
		const unsigned shape_index[] = {1, 2, 4, 5};
		// Wheel centres relative to the chassis: the nodes are at z = 0.3 and the chassis at 0.5,
		// which leaves -0.2.
		const Vector3 offset[] = {{-1, 2, -0.2f}, {1, 2, -0.2f}, {-1, -2, -0.2f}, {1, -2, -0.2f}};
		platform::physics::Shape* kit_shapes[7];
		// The array has room for exactly the seven shapes, and the count returned confirms that
		// each entry read below was filled.
		ASSERT_EQ(7u, u->actor(0)->internal_actor().get_shapes(kit_shapes, 7));
		for (unsigned i = 0; i < 4; ++i) {
			SCOPED_TRACE(i);
			const WheelInfo& info = vehicle.wheel_infos()[i];
			EXPECT_EQ(shape_index[i], info.pxshape_index);
			// The index and the pointer must name the same shape, in the order in which the
			// physics actor holds them.
			EXPECT_EQ(kit_shapes[shape_index[i]], info.pxshape);
			EXPECT_NEAR(offset[i].x, info.center_offset.x, 1e-6f);
			EXPECT_NEAR(offset[i].y, info.center_offset.y, 1e-6f);
			EXPECT_NEAR(offset[i].z, info.center_offset.z, 1e-6f);
			unsigned node = 0;
			ASSERT_TRUE(v.wheel_shape_node(i, node));
			EXPECT_EQ(3u + i, node);
		}
		// The vehicle starts at the chassis node's world pose.
		const platform::physics::Transform start = u->actor(0)->internal_actor().get_global_pose();
		// With the turned spawn pose the chassis node is at z = 0.5 + 0.5 = 1, so this also shows
		// that the unit's pose is added to the node's own.
		EXPECT_NEAR(translation(u->scene_graph().world(CHASSIS)).x, start.p.x, 1e-5f);
		EXPECT_NEAR(translation(u->scene_graph().world(CHASSIS)).z, start.p.z, 1e-5f);
		w->destroy_unit(*u);
	}
}

TEST(UnitVehicle, each_wheel_s_nodes_follow_its_own_wheel_whatever_order_the_actor_lists_its_shapes_in)
{
	// The car's actor holds the chassis shape, then the wheels' in wheel order.
	const struct {
		const char* what;
		// Changes only the actor's list of shapes and leaves the vehicle's list of wheels alone.
		// Reversed, the list runs chassis, wheel3, wheel2, wheel1, wheel; the last case adds a
		// copy of wheel1's shape at index 5 and must still give four wheels.
		Edit edit;
	} cases[] = {
	    {"wheel order", [](auto&) {}},
	    {"the wheels' shapes listed last wheel first",
	     [](auto& d) { std::reverse(d.actors[0].shapes.begin() + 1, d.actors[0].shapes.end()); }},
	    {"a second shape on a wheel's node",
	     [](auto& d) { d.actors[0].shapes.push_back(d.actors[0].shapes[2]); }},
	};
	// Node indices in wheel order; 5, 6 and 7 are the nodes that car_unit() adds after the rim.
	const unsigned wheel_node[] = {WHEEL, 5, 6, 7};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		test::WorldServices s(1);
		test::TestWorld w(s);
		datagen::UnitResourceDesc d = car_unit();
		c.edit(d);
		CookedUnit ur(d, s.sdk);
		ASSERT_TRUE(ur->valid());
		Unit* u = spawn(*w, *ur);
		ASSERT_TRUE(u->has_vehicle());
		VehicleConnector& v = *u->vehicle();
		ASSERT_EQ(4u, v.num_wheels());
		ASSERT_EQ(4u, v.vehicle().num_wheels());
		for (unsigned i = 0; i < 4; ++i) {
			SCOPED_TRACE(i);
			unsigned node = 0;
			ASSERT_TRUE(v.wheel_shape_node(i, node));
			EXPECT_EQ(wheel_node[i], node);
			// The rim belongs to wheel 0 however the shapes are listed.
			EXPECT_EQ(i == 0 ? 1u : 0u, v.num_wheel_render_nodes(i));
		}
		unsigned rim = 0;
		ASSERT_TRUE(v.wheel_render_node(0, 0, rim));
		EXPECT_EQ(static_cast<unsigned>(RIM), rim);

		// Each wheel's nodes take that wheel's pose.
		u->actor(0)->teleport_pose(stepped());
		SceneFlags df;
		u->write_physics(&df);
		const SceneGraph& sg = u->scene_graph();
		for (unsigned i = 0; i < 4; ++i) {
			SCOPED_TRACE(i);
			Matrix4x4 pose;
			ASSERT_TRUE(v.wheel_pose(i, pose));
			// Compared with the connector's own pose for the wheel, which would catch two wheels
			// that had swapped nodes.
			EXPECT_TRUE(near(pose, sg.world(wheel_node[i])));
		}
		// The check above compares two results of the same code, so wheel 0 is also held against
		// the pose worked out by hand.
		EXPECT_TRUE(near(stepped_wheel(), sg.world(WHEEL)));
		EXPECT_TRUE(near(stepped_wheel(), sg.world(RIM)));
		w->destroy_unit(*u);
	}
}

TEST(UnitVehicle, references_to_released_vehicles_and_movers_read_null_even_once_their_slot_is_reused)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	PhysicsWorld& pw = *w->physics_world();
	// A reference that was never set reads as null.
	EXPECT_EQ(nullptr, pw.vehicles().dereference(VehicleConnectorReference()));
	EXPECT_EQ(nullptr, pw.movers().dereference(MoverReference()));
	CookedUnit ur(car_unit(), s.sdk);
	Unit* u = spawn(*w, *ur);
	// A reference holds the connector's address together with an id. The id is what tells two
	// vehicles in the same slot apart.
	const VehicleConnectorReference first = pw.vehicles().reference(u->vehicle());
	EXPECT_EQ(u->vehicle(), pw.vehicles().dereference(first));
	u->destroy_vehicle_if_exists();
	EXPECT_EQ(nullptr, pw.vehicles().dereference(first));
	VehicleConnector* again = u->create_vehicle_unless_exists();
	ASSERT_NE(nullptr, again);
	// The new vehicle has the same address as the old one, so comparing pointers alone would let
	// the old reference reach it.
	EXPECT_EQ(first.vehicle, again) << "the slot is reused";
	EXPECT_EQ(nullptr, pw.vehicles().dereference(first));
	const VehicleConnectorReference second = pw.vehicles().reference(again);
	// The slot gets a new id each time it is taken, which is why the first reference still reads
	// as null above.
	EXPECT_NE(first.id, second.id);
	EXPECT_EQ(again, pw.vehicles().dereference(second));

	MoverDesc desc;
	desc._collision_filter = IdString32("player");
	Mover* m = pw.create_mover(desc, {0, 0, 0}, nullptr);
	const MoverReference old = pw.movers().reference(m);
	pw.release_mover(*m);
	EXPECT_EQ(nullptr, pw.movers().dereference(old));
	Mover* reused = pw.create_mover(desc, {0, 0, 0}, nullptr);
	// `m` has been released and is compared only as an address, to prove that the slot was used
	// again; without that the next check would show nothing new.
	EXPECT_EQ(m, reused);
	EXPECT_EQ(nullptr, pw.movers().dereference(old));
	EXPECT_EQ(reused, pw.movers().dereference(pw.movers().reference(reused)));
	pw.release_mover(*reused);
	w->destroy_unit(*u);
}

// Slow: a process per case.
TEST(UnitVehicleDeathTest, slow_vehicle_data_a_unit_cannot_drive_stops_with_the_assertion)
{
	for (const BrokenCase& c : broken_cases) {
		SCOPED_TRACE(c.what);
		// Builds everything inside the lambda, so that the world and the SDK exist only in the
		// child process that runs it.
		const auto run = [&c] {
			test::WorldServices s(1);
			test::TestWorld w(s);
			datagen::UnitResourceDesc d = car_unit();
			c.edit(d);
			CookedUnit ur(d, s.sdk);
			spawn(*w, *ur);
		};
		// The report has to end the child with code 1 and print text matching the pattern; a spawn
		// that simply returned would fail the test.
		EXPECT_EXIT(run(), testing::ExitedWithCode(1), c.report);
	}
	// Where reports return, the unit goes on without a vehicle.
	EXPECT_EXIT(spawn_broken_vehicles(), testing::ExitedWithCode(0), "no vehicle in 12 of 12");
}

TEST(UnitVehicleDeathTest, the_vehicle_actor_cannot_be_destroyed_while_the_vehicle_exists)
{
	const auto destroy = [] {
		test::WorldServices s(1);
		test::TestWorld w(s);
		CookedUnit ur(car_unit(), s.sdk);
		Unit* u = spawn(*w, *ur);
		// The unit still has its vehicle here, and the vehicle names this actor as its own.
		u->destroy_actor_if_exists(0);
	};
	EXPECT_EXIT(destroy(), testing::ExitedWithCode(1),
	            "Assertion failed: unit.vehicle\\(\\)->actor_name\\(\\) != actor_connector->name\\(\\)\n\nActor is used "
	            "by vehicle in unit and cannot be destroyed ");

	// Where the report returns, the actor stays and the vehicle goes on
	// following it.
	const auto kept = [] {
		test::ScopedReturningReports reports;
		error_internal::set_console_wait_time(0.0f);
		test::WorldServices s(1);
		test::TestWorld w(s);
		CookedUnit ur(car_unit(), s.sdk);
		Unit* u = spawn(*w, *ur);
		u->destroy_actor_if_exists(0);
		// One name, passed below as a range from `names` to `names + 1`; the second range starts
		// and ends at `names` and is therefore empty.
		const IdString32 names[] = {IdString32("frame")};
		// A second way in which the actor could be taken away, which must leave it in place as
		// well.
		u->disable_ragdoll(names, names + 1, names, names);
		bool ok = u->actor(0) != nullptr && w->physics_world()->num_actors() == 1;
		// Moving the actor and writing the nodes shows that the vehicle is still tied to a live
		// actor, beyond the counts being right.
		u->actor(0)->teleport_pose(stepped());
		SceneFlags df;
		u->write_physics(&df);
		// The wheel's pose is its shape's, through the kit's rotation.
		ok = ok && near(u->scene_graph().world(WHEEL), stepped_wheel());
		// The unit is destroyed by hand because _exit leaves without running the destructors of
		// these locals, and the last counts must show that the refused calls left nothing behind.
		w->destroy_unit(*u);
		w->destroy_deferred_units();
		ok = ok && w->physics_world()->num_actors() == 0 && w->physics_world()->num_vehicles() == 0;
		_exit(ok ? 0 : 1);
	};
	EXPECT_EXIT(kept(), testing::ExitedWithCode(0), "");
}

}  // namespace kelvaron
