/*
 * Drives small physics worlds through stepping, actor creation, events, connector operations and
 * release, and checks the numbers that come out. Most tests build a PhysicsSetup, fill ActorDesc
 * objects, turn them into actors with make and then read the world, the actors or the kit's own
 * shapes. Posted events pass from the world's stream through records() into owned copies, which
 * count() filters by type and kind; log lines go into the console recorder, where messages_with()
 * searches them. Both the stream and the recorder accumulate, so a test that wants the result of
 * one frame or one case clears them in between. Where a callback is hard to provoke by simulation,
 * tests call on_contact, on_trigger or on_wake by hand.
 */
#include "engine/physics/physx/physx_physics_world.h"

#include "engine/physics/actor_desc.h"
#include "engine/physics/actor_utils.h"
#include "engine/physics/physics_events.h"
#include "engine/physics/physx/headers.h"
#include "engine/physics/physx/kit_shapes.h"
#include "engine/physics/physx/simulation_filter.h"
#include "foundation/error/error.h"
#include "tests/engine/physics/physics_world_counts.h"
#include "tests/engine/physics/physics_world_fixture.h"
#include "tests/engine/physics/world_actors.h"
#include "tests/engine/support/near.h"
#include "tests/support/console_hooks_double.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/rigid_body_ext.h"
#include "platform/physics/scene.h"
#include "platform/physics/shape.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

using namespace kelvaron;

namespace physics_world_test_file {

using test::at;
using test::make;
using test::PhysicsSetup;
using test::scaled;
using test::solid;
namespace px = platform::physics;

// Passed to count() as the kind, it switches the kind filter off. It shares the number range of
// the events' own kinds, so it must stay different from every kind a test counts by itself.
constexpr unsigned ALL = 7;

// A copy of one stream entry. It owns its payload, so it stays valid after the stream is cleared,
// which the tests rely on when they gather records over several frames.
struct Record {
	unsigned type;
	unsigned size;
	std::vector<char> payload;
	template <class T>
	T as() const
	{
		// Copying the bytes into a real T avoids reading a char buffer through a pointer to
		// another type. The caller must have matched the record's type first, because the copy
		// takes sizeof(T) bytes whatever the payload holds.
		T e;
		memcpy(static_cast<void*>(&e), payload.data(), sizeof(T));
		return e;
	}
};

// Leaves the stream as it was. A second call without a clear() in between returns the same records
// again, followed by any newer ones.
std::vector<Record> records(const EventStream& stream)
{
	std::vector<Record> out;
	event::for_each(stream, [&](const char* r) {
		out.push_back(Record{event::type(r), event::size(r),
		                     std::vector<char>(event::event_pointer(r), event::event_pointer(r) + event::size(r))});
	});
	return out;
}

// The kind is looked up only for contact and trigger records, whose payloads carry one. For
// another type, such as a wake, a specific kind gives 0, so wakes are counted with the default.
unsigned count(const std::vector<Record>& rs, unsigned type, unsigned kind = ALL)
{
	unsigned n = 0;
	for (const Record& r : rs) {
		// The type is compared before the payload is read: as<T>() on a record of another type
		// would misread its bytes.
		if (r.type != type)
			continue;
		if (kind == ALL)
			++n;
		else if (type == ContactEvent::type && r.as<ContactEvent>().event == kind)
			++n;
		else if (type == TriggerEvent::type && r.as<TriggerEvent>().event == kind)
			++n;
	}
	return n;
}

// Counts messages, not occurrences: a message that holds the text twice still adds one. An
// expectation of 1 therefore also proves that no second message was logged.
unsigned messages_with(const std::string& text)
{
	unsigned n = 0;
	for (const std::string& m : test::ConsoleRecorder::messages)
		n += m.find(text) != std::string::npos ? 1 : 0;
	return n;
}

// With the default mass of 0 a dynamic body gets its mass from its shapes' densities; a mass above
// 0 is used instead of them. The mass test below checks both.
ActorProperties actor_template(unsigned flags, float mass = 0.0f)
{
	ActorProperties a;
	a.flags = flags;
	a.mass = mass;
	return a;
}

// Masks for ActorProperties::flags, whose enumerators are bit positions. The tests set KINEMATIC
// together with DYNAMIC, since kinematic is a mode of a dynamic actor.
constexpr unsigned DYNAMIC = 1u << ActorProperties::DYNAMIC;
constexpr unsigned KINEMATIC = 1u << ActorProperties::KINEMATIC;
constexpr unsigned NO_COLLISION = 1u << ActorProperties::DISABLE_COLLISION;

// A quarter turn about z.
Matrix4x4 turned_z()
{
	// Local x goes to the parent's y and local y to its minus x; the minus sign keeps the matrix a
	// rotation instead of a mirror. Scaling by (1, 2, 3) therefore stretches the local x extent by
	// 2 and the local y extent by 1.
	Matrix4x4 m = matrix4x4_identity();
	axis(m, 0) = {0.0f, 1.0f, 0.0f};
	axis(m, 1) = {-1.0f, 0.0f, 0.0f};
	return m;
}

// Gives every kind of touch and trigger an id of its own. The ids also decide what is reported: in
// the trigger test an actor with only the leave id gets no enter or stay record.
void set_ids(ActorDesc& d)
{
	d._on_start_touch = 1;
	d._on_stay_touching = 2;
	d._on_end_touch = 3;
	d._on_trigger_enter = 4;
	d._on_trigger_leave = 5;
	d._on_trigger_stay = 6;
}

// The drop's two actors: a static box of half extents (5, 5, 0.5) at the
// origin and a sphere of radius 0.5 with every event id, its centre at z.
struct Drop {
	// Each shape carries a skin of 0.025, so the ball rests with its centre at 0.5 + 0.5 + 2 *
	// 0.025 = 1.05. A z of 1.04 starts it in touch and 3.0 lets it fall. The struct keeps plain
	// pointers and releases nothing, so it must not be used after its world is gone.
	Drop(PhysicsWorld& w, float z)
	{
		ActorDesc floor_desc(w.allocator()), ball_desc(w.allocator());
		// No bounce: the ball finds the floor once.
		MaterialProperties dead;
		dead.restitution = 0.0f;
		floor_desc.add_box({5.0f, 5.0f, 0.5f}, dead, solid());
		floor = make(w, floor_desc, matrix4x4_identity(), "floor");
		ball_desc.actor() = actor_template(DYNAMIC);
		ball_desc.add_sphere(0.5f, dead, solid());
		// Only the ball has event ids; the floor has none. One side with an id is enough for the
		// pair's contacts to be reported.
		set_ids(ball_desc);
		ball = make(w, ball_desc, at(0.0f, 0.0f, z), "ball");
	}
	ActorConnector* floor;
	ActorConnector* ball;
};

// A simulated sphere named "body", what the node-following tests move.
ActorConnector* sphere_body(PhysxPhysicsWorld& w, const Matrix4x4& tm)
{
	ActorDesc d(w.allocator());
	d.actor() = actor_template(DYNAMIC, 2.0f);
	d.add_sphere(0.5f, MaterialProperties(), ShapeProperties());
	return make(w, d, tm, "body");
}

}  // namespace physics_world_test_file

using namespace physics_world_test_file;

// --- stepping -------------------------------------------------------------------

TEST(PhysicsWorldStepping, steps_follow_the_frequency_the_cap_and_the_time_carried_over)
{
	// In exact arithmetic 0.05 s holds three steps of 1/60 s. In floats, what is left after two is
	// 0.0166666638, just under 1/60, so the third step waits and that time is carried over. A
	// second of frame time would be 60 steps and is capped at 4.
	const struct {
		float dt;
		unsigned steps;
		float carried;
		float tolerance;
	} cases[] = {
	    {0.0f, 0, 0.0f, 0.0f},
	    {0.05f, 2, 0.0166666638f, 1e-9f},
	    // Four steps, then the rest beyond the cap is cut to a fraction of a step.
	    {1.0f, 4, 1.49e-8f, 1e-9f},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.dt);
		// A new world for each case, because carried-over time would otherwise leak into the next
		// one's step count.
		PhysicsSetup p;
		PhysxPhysicsWorld& w = p.physx();
		// Declared after the setup so that it is destroyed first and takes itself off the world
		// while the world still exists.
		test::PhysicsCallCounts calls(w);
		w.update(c.dt);
		EXPECT_EQ(c.steps, calls.steps);
		EXPECT_NEAR(c.carried, w.accumulated_dt(), c.tolerance);
		// Without the asynchronous setting the steps are finished by the time update() returns.
		EXPECT_FALSE(w.is_simulating());
	}
}

TEST(PhysicsWorldStepping, queued_forces_act_on_the_steps_of_one_update_even_one_without_steps)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	// Without gravity the body's velocity comes from the queued forces alone.
	w.set_gravity({0.0f, 0.0f, 0.0f});
	ActorDesc d(w.allocator());
	d.actor() = actor_template(DYNAMIC, 1.0f);
	d.add_sphere(0.5f, MaterialProperties(), ShapeProperties());
	ActorConnector* a = make(w, d, matrix4x4_identity());
	// The queue holds a reference, not a pointer. That is what lets an actor be released while a
	// force for it is still waiting.
	const ActorConnectorReference r = w.actors().reference(a);
	// A frame of no time steps nothing and still drops the queue.
	w.add_continuous_force(ContinuousForce{r, {60.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}});
	w.update(0.0f);
	w.update(1.0f / 60.0f);
	// Had the force survived the empty frame, one step would have given 60 N / 1 kg * 1/60 s = 1
	// m/s.
	EXPECT_NEAR(0.0f, a->velocity().x, 1e-6f);
	// Queued for a frame of two steps, it acts on both: 60 N on 1 kg for 1/30 s.
	w.add_continuous_force(ContinuousForce{r, {60.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}});
	w.update(1.0f / 30.0f);
	// (Less the body's linear damping of 0.01 / s.)
	EXPECT_NEAR(2.0f, a->velocity().x, 1e-3f);
	// A released actor's force is skipped.
	w.add_continuous_force(ContinuousForce{r, {60.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}});
	// No expectation follows: the update only has to get through a queued force whose reference no
	// longer leads to an actor.
	w.release_actor(*a);
	w.update(1.0f / 60.0f);
}

// Runs the same drop three times. The first, synchronous, finds the number of updates n until the
// touch and its force; the second checks that an asynchronous world delivers the same touch one
// update later; the third releases the world while that step is still running.
TEST(PhysicsWorldStepping, an_asynchronous_step_reports_with_the_next_update_or_the_world_s_end)
{
	// Stepped at once, the first touch is in the stream after update n.
	unsigned n = 0;
	Vector3 first_force{0.0f, 0.0f, 0.0f};
	{
		PhysicsSetup p;
		Drop drop(p.physx(), 1.04f);
		// The stream is not cleared here, and the search stops at 10 updates, so a drop that never
		// touches fails the assertion below instead of looping on.
		while (n < 10 && count(records(p.world->events()), ContactEvent::type, ContactEvent::START_TOUCH) == 0) {
			p.world->update(1.0f / 60.0f);
			++n;
		}
		ASSERT_LT(n, 10u);
		// Reads the very first record as the contact without testing its type, so the drop must
		// not post anything ahead of it.
		first_force = records(p.world->events())[0].as<ContactEvent>().impulse_force;
		ASSERT_GT(length(first_force), 0.0f);
	}
	PhysicsWorldSettings settings;
	settings.async_timestep = true;
	{
		// Left running, that step's reports come with update n + 1, first.
		PhysicsSetup p(settings);
		PhysxPhysicsWorld& w = p.physx();
		Drop drop(w, 1.04f);
		for (unsigned i = 0; i < n; ++i)
			w.update(1.0f / 60.0f);
		EXPECT_TRUE(w.is_simulating());
		// The step that finds the touch has been started but not fetched, so its reports cannot be
		// in the stream yet.
		EXPECT_EQ(0u, count(records(w.events()), ContactEvent::type));
		w.events().clear();
		// A shorter frame fetches it: its force is still divided by the
		// length of the step it came from, as when stepped at once.
		w.update(1.0f / 120.0f);
		const std::vector<Record> rs = records(w.events());
		ASSERT_FALSE(rs.empty());
		EXPECT_EQ(ContactEvent::type, rs[0].type);
		EXPECT_EQ(1u, count(rs, ContactEvent::type, ContactEvent::START_TOUCH));
		// An impulse found in a step of 1/60 s but divided by this frame's 1/120 s would give
		// twice the force, far outside the tolerance of a thousandth.
		EXPECT_TRUE(test::vectors_near(first_force, rs[0].as<ContactEvent>().impulse_force, 1e-3f * length(first_force)));
		EXPECT_TRUE(w.is_simulating());
		// A frame of no time fetches and starts nothing; forces stay finite.
		w.update(0.0f);
		for (const Record& r : records(w.events()))
			if (r.type == ContactEvent::type)
				EXPECT_TRUE(std::isfinite(r.as<ContactEvent>().impulse_force.z));
	}
	// Released with its step in flight, the world fetches it first: the
	// contact is logged before the actors go.
	test::ScopedConsole console;
	// Made after the console recorder, so messages logged while the world goes away are still
	// caught.
	PhysicsSetup p(settings);
	p.sdk.set_log_posted_events(true);
	Drop drop(p.physx(), 1.04f);
	for (unsigned i = 0; i < n; ++i)
		p.world->update(1.0f / 60.0f);
	EXPECT_EQ(0u, messages_with(" found "));
	p.sdk.release_world(p.world);
	// The fixture's destructor releases whatever world it holds. Clearing the pointer keeps it
	// from passing on the one already released above.
	p.world = nullptr;
	EXPECT_EQ(1u, messages_with(" found "));
}

// A small ball shot 7 m a step at a wall 2 cm thick, 5 m ahead: flagged
// SWEEP in a world that sweeps, it stops at the wall; otherwise it passes.
TEST(PhysicsWorldStepping, a_fast_shape_flagged_sweep_stops_at_a_thin_wall_and_one_without_passes_through)
{
	// Sweeping takes both the world's setting and the shape's flag. Of the four combinations only
	// the flagged ball in the sweeping world stops.
	for (bool world_sweeps : {true, false}) {
		SCOPED_TRACE(world_sweeps);
		PhysicsWorldSettings settings;
		settings.swept_integration = world_sweeps;
		PhysicsSetup p(settings);
		PhysicsWorld& w = *p.world;
		ActorDesc wall(w.allocator());
		wall.add_box({0.01f, 10.0f, 5.0f}, MaterialProperties(), solid());
		make(w, wall, at(5.0f, 0.0f, 0.0f), "wall");
		ActorConnector* balls[2];
		for (unsigned swept = 0; swept < 2; ++swept) {
			ShapeProperties shape = solid();
			// Overwrites the flags that solid() gave, so the two balls differ in the sweep bit and
			// nothing else.
			shape.flags = swept ? 1u << ShapeProperties::SWEEP : 0u;
			ActorDesc ball(w.allocator());
			ball.actor() = actor_template(DYNAMIC | (1u << ActorProperties::DISABLE_GRAVITY));
			ball.add_sphere(0.05f, MaterialProperties(), shape);
			// The balls fly 4 m apart in y so they cannot meet each other, while the wall reaches
			// 10 m to either side and stands in the way of both.
			balls[swept] = make(w, ball, at(0.0f, swept ? 2.0f : -2.0f, 0.0f), "ball");
			balls[swept]->set_velocity({420.0f, 0.0f, 0.0f});
		}
		w.update(1.0f / 60.0f);
		// 420 m/s for one step of 1/60 s is 7 m. The unflagged ball covers all of it whether or
		// not the world sweeps.
		EXPECT_NEAR(7.0f, translation(balls[0]->pose()).x, 0.01f);
		const float swept_x = translation(balls[1]->pose()).x;
		if (world_sweeps) {
			// The shapes carry a skin of 0.025 each: the ball, 0.075 round,
			// meets the wall's face at 4.965.
			EXPECT_NEAR(4.89f, swept_x, 0.01f);
			EXPECT_NEAR(0.0f, balls[1]->velocity().x, 0.1f);
		} else {
			EXPECT_NEAR(7.0f, swept_x, 0.01f);
		}
	}
}

TEST(PhysicsWorldDeathTest, settings_below_one_step_are_fatal)
{
	const struct {
		int frequency, substeps;
		const char* report;
	} cases[] = {
	    {0, 4, "Physics step_frequency 0 must be at least 1"},
	    {-60, 4, "Physics step_frequency -60 must be at least 1"},
	    {60, -1, "Physics max_substeps -1 must be at least 1"},
	    {60, 0, "Physics max_substeps 0 must be at least 1"},
	};
	// Each row breaks one setting and keeps the other valid, so the report can only come from the
	// one under test.
	for (const auto& c : cases) {
		PhysicsWorldSettings s;
		s.step_frequency = c.frequency;
		s.max_substeps = c.substeps;
		// The constructor runs in a child process that is expected to die there, so the loop goes
		// on in this one. The report is matched as a regular expression.
		EXPECT_DEATH(PhysicsSetup p(s), c.report);
	}
}

TEST(PhysicsWorldStepping, kinematic_actors_follow_their_nodes_by_targets_or_by_jumps)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	SceneGraph g(2);
	for (int i = 0; i < 2; ++i) {
		// Nodes without a parent: their world matrices can be written straight in, with no local
		// pose to keep in step.
		g.data()._parent[i] = SceneGraphData::Parent{SceneGraphData::Parent::NONE, 0};
		g.data()._world[i] = matrix4x4_identity();
	}
	const struct {
		const char* what;
		unsigned flags;
	} kinds[] = {{"colliding", DYNAMIC | KINEMATIC}, {"not colliding", DYNAMIC | KINEMATIC | NO_COLLISION}};
	ActorConnector* actors[2];
	for (int i = 0; i < 2; ++i) {
		ActorDesc d(w.allocator());
		d.actor() = actor_template(kinds[i].flags);
		d.add_box({0.5f, 0.5f, 0.5f}, MaterialProperties(), ShapeProperties());
		actors[i] = make(w, d, matrix4x4_identity(), kinds[i].what);
		actors[i]->set_handle(g.handle(i));
		// Both kinds enter the awake kinematic set when they are made. The size is 1 after the
		// first and 2 after the second, and taking off i gives 1 both times.
		EXPECT_EQ(1u, w.awake_kinematic_connectors().size() - i);
		// The node moves after the actor was attached to it, so the actor has 1 m to catch up.
		g.data()._world[i] = at(1.0f, 0.0f, 0.0f);
	}
	w.update(1.0f / 60.0f);
	// Colliding: moved to the node by the step, through a target.
	EXPECT_TRUE(test::vectors_near({1.0f, 0.0f, 0.0f}, translation(actors[0]->pose()), 1e-4f));
	// Not colliding: where it was until the jump after the steps.
	EXPECT_TRUE(test::vectors_near({0.0f, 0.0f, 0.0f}, translation(actors[1]->pose())));
	// Moves the kinematics that do not collide straight to their nodes. It has to follow the
	// update: until it runs, such an actor stays at its old pose, and once it has, no teleport is
	// left pending.
	w.mirror_non_colliding_kinematics();
	EXPECT_TRUE(test::vectors_near({1.0f, 0.0f, 0.0f}, translation(actors[1]->pose())));
	EXPECT_FALSE(actors[1]->is_teleport_pending());
}

// --- actor creation -------------------------------------------------------------

TEST(PhysicsWorldCreation, the_actor_s_scale_is_baked_into_its_shapes_with_a_skin)
{
	PhysicsSetup p;
	PhysicsWorld& w = *p.world;
	const MaterialProperties m;
	const ShapeProperties s;

	ActorDesc sphere(w.allocator());
	sphere.add_sphere(0.5f, m, s);
	ActorConnector* a = make(w, sphere, scaled({2.0f, 2.0f, 2.0f}));
	Matrix4x4 tm;
	float radius = 0.0f, half_height = 0.0f;
	ASSERT_TRUE(actor_utils::get_actor_sphere(*a, 0, tm, radius));
	// 0.5 * 2 = 1 from the actor's scale, then 0.025 of skin. The skin is added after scaling;
	// before it, the result would be 1.05.
	EXPECT_FLOAT_EQ(1.025f, radius);

	const struct {
		const char* what;
		bool turned;
		Vector3 expected;
	} boxes[] = {
	    {"axes along the actor's", false, {1.025f, 2.025f, 3.025f}},
	    {"turned a quarter about z", true, {2.025f, 1.025f, 3.025f}},
	};
	for (const auto& c : boxes) {
		SCOPED_TRACE(c.what);
		ActorDesc box(w.allocator());
		// The shape is turned inside the actor, so the actor's scale has to be matched to the
		// shape's own axes. A half extent of 1 under (1, 2, 3) gives 1, 2, 3 plus skin when
		// unturned and 2, 1, 3 plus skin after the quarter turn.
		box.shape(box.add_box({1.0f, 1.0f, 1.0f}, m, s)).local_tm = c.turned ? turned_z() : matrix4x4_identity();
		a = make(w, box, scaled({1.0f, 2.0f, 3.0f}));
		Vector3 e;
		ASSERT_TRUE(actor_utils::get_actor_box(*a, 0, tm, e));
		EXPECT_TRUE(test::vectors_near(c.expected, e));
	}

	// Whole length 1.25 against a radius of 1: the cylinder is raised to 0.
	ActorDesc capsule(w.allocator());
	capsule.add_capsule(1.0f, 0.5f, m, s);
	a = make(w, capsule, scaled({0.5f, 1.0f, 1.0f}));
	ASSERT_TRUE(actor_utils::get_actor_capsule(*a, 0, tm, radius, half_height));
	// Both sizes hold the skin: radius 1 + 0.025, and half height 0 + 0.025.
	EXPECT_FLOAT_EQ(1.025f, radius);
	EXPECT_FLOAT_EQ(0.025f, half_height);

	ActorDesc offset(w.allocator());
	// The actor's scale stretches the offsets of its shapes too: 1 m along an axis scaled by 3
	// ends up at 3 m in the kit's local pose.
	set_translation(offset.shape(offset.add_sphere(0.5f, m, s)).local_tm, {1.0f, 0.0f, 0.0f});
	a = make(w, offset, scaled({3.0f, 1.0f, 1.0f}));
	const KitShapes shapes(a->internal_actor());
	EXPECT_TRUE(test::vectors_near({3.0f, 0.0f, 0.0f}, vector3(shapes[0].get_local_pose().p)));

	// A zero axis gives the identity rotation (the kit has no scale to keep).
	ActorDesc flat(w.allocator());
	flat.add_sphere(0.5f, m, s);
	a = make(w, flat, scaled({1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 2.0f}));
	EXPECT_TRUE(test::matrices_near(at(0.0f, 0.0f, 2.0f), matrix4x4(a->internal_actor().get_global_pose())));
}

TEST(PhysicsWorldCreation, mass_comes_from_the_inertia_the_mass_or_the_average_density)
{
	PhysicsSetup p;
	PhysicsWorld& w = *p.world;
	test::ScopedConsole console;
	MaterialProperties heavy, light;
	heavy.density = 1000.0f;
	light.density = 500.0f;

	ActorDesc densities(w.allocator());
	densities.actor() = actor_template(DYNAMIC);
	densities.add_sphere(0.5f, heavy, ShapeProperties());
	densities.add_sphere(0.5f, light, ShapeProperties());
	ActorConnector* a = make(w, densities, matrix4x4_identity());
	px::RigidDynamic& body = static_cast<px::RigidDynamic&>(a->internal_actor());
	// Read before the call below, which replaces the body's mass.
	const float mass = body.get_mass();
	// At density 1 the new mass is the body's volume as the kit sees it, skin included. The old
	// mass divided by it is then the density that was used, (1000 + 500) / 2 = 750, with no need
	// to work out the volume here.
	ASSERT_TRUE(px::rigid_body_ext::update_mass_and_inertia(body, 1.0f));
	EXPECT_NEAR(750.0f, mass / body.get_mass(), 1e-2f);
	// Counted before the next actor is made, since that one mixes the same two densities.
	EXPECT_EQ(1u, messages_with("warning|PhysicsWorld|create_actor: Shape density varies. Using average."));

	ActorDesc given(w.allocator());
	given.actor() = actor_template(DYNAMIC, 8.0f);
	given.add_sphere(0.5f, heavy, ShapeProperties());
	given.add_sphere(0.5f, light, ShapeProperties());
	// A given mass wins over the densities, even when they differ.
	EXPECT_FLOAT_EQ(8.0f, make(w, given, matrix4x4_identity())->mass());

	ActorDesc inertia(w.allocator());
	inertia.actor() = actor_template(DYNAMIC);
	// A given inertia is not taken blindly: the 0.01 comes back as 0.1, while the two components
	// of 1 stay as they are.
	inertia.actor().inertia = {1.0f, 0.01f, 1.0f};
	inertia.add_box({1.0f, 1.0f, 1.0f}, heavy, ShapeProperties());
	a = make(w, inertia, matrix4x4_identity());
	EXPECT_TRUE(test::vectors_near(
	    {1.0f, 0.1f, 1.0f},
	    vector3(static_cast<px::RigidDynamic&>(a->internal_actor()).get_mass_space_inertia_tensor())));

	// Checks the whole frame built around a given x axis. The y axis stays (0, 1, 0), and z is x
	// cross y = (-1, 0, 0), so the frame is right-handed.
	const Matrix4x4 r = PhysxPhysicsWorld::matrix4x4_with_x_axis({0.0f, 0.0f, 1.0f});
	EXPECT_TRUE(test::vectors_near({0.0f, 0.0f, 1.0f}, axis(r, 0)));
	EXPECT_TRUE(test::vectors_near({0.0f, 1.0f, 0.0f}, axis(r, 1)));
	EXPECT_TRUE(test::vectors_near({-1.0f, 0.0f, 0.0f}, axis(r, 2)));
}

TEST(PhysicsWorldCreation, roles_a_geometry_cannot_take_are_dropped_with_a_warning)
{
	PhysicsSetup p;
	PhysicsWorld& w = *p.world;
	test::ScopedConsole console;
	// A flat 2 x 2 height field of 4-byte samples.
	const uint32_t samples[4] = {};
	void* field = p.sdk.create_height_field(samples, sizeof(samples), 2, 2);
	ASSERT_NE(nullptr, field);
	ShapeProperties trigger;
	trigger.flags = 1u << ShapeProperties::TRIGGER;
	// Each row gives the second shape a role its geometry cannot have and names the kit flag that
	// must be missing afterwards.
	const struct {
		const char* what;
		unsigned actor_flags;
		bool height_field;
		ShapeProperties shape;
		unsigned flag_lost;
		const char* warning;
	} cases[] = {
	    {"a plane on a dynamic actor", DYNAMIC, false, ShapeProperties(), px::ShapeFlag::SIMULATION_SHAPE,
	     ": Collision is not supported for dynamic triangle meshes, height fields or planes. Make the shape static "
	     "or disable collision for it."},
	    {"a trigger height field", 0, true, trigger, px::ShapeFlag::TRIGGER_SHAPE,
	     ": Trigger shapes cannot be triangle meshes or height fields. Make the shape static and disable its "
	     "trigger state."},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		test::ConsoleRecorder::messages.clear();
		ActorDesc d(w.allocator());
		d.actor() = actor_template(c.actor_flags);
		// An ordinary sphere as shape 0 shows that only the offending shape loses its role, not
		// the whole actor.
		d.add_sphere(0.5f, MaterialProperties(), ShapeProperties());
		ActorDesc::Shape& s = d.shape(d.add_plane({0.0f, 0.0f, 1.0f}, MaterialProperties(), c.shape));
		// Added as a plane first and then switched over in the descriptor, which keeps the
		// material and the shape properties passed to add_plane.
		if (c.height_field) {
			s.type = ActorDesc::HEIGHT_FIELD_SHAPE;
			s.height_field = ActorDesc::HeightFieldShape{field, 2, 2, 1.0f, 1.0f, 1.0f, false};
		}
		ActorConnector* a = make(w, d, matrix4x4_identity(), "ramp");
		{
			const KitShapes shapes(a->internal_actor());
			ASSERT_EQ(2u, shapes.size());
			EXPECT_EQ(px::ShapeFlag::SIMULATION_SHAPE, shapes[0].get_flags() & px::ShapeFlag::SIMULATION_SHAPE);
			EXPECT_EQ(0, shapes[1].get_flags() & c.flag_lost);
			// It still answers queries.
			EXPECT_EQ(px::ShapeFlag::SCENE_QUERY_SHAPE, shapes[1].get_flags() & px::ShapeFlag::SCENE_QUERY_SHAPE);
		}
		// The log names the actor and its unit by the hex form of their hashed names, so the
		// expected text is built from the same hashes.
		const std::string expected = std::string("warning|Physics|Invalid actor \"") +
		                             IdString32("ramp").to_id_hex() + "\" in " +
		                             IdString64("units/test").to_id_hex() + c.warning;
		EXPECT_EQ(1u, messages_with(expected));
		// The broader search makes sure that the exact message above is the only complaint about
		// this actor.
		EXPECT_EQ(1u, messages_with("Invalid actor"));
		w.release_actor(*a);
	}
	// Comes after the loop has released every actor, because the last one still had a shape on
	// this field.
	p.sdk.release_height_field(field);
}

TEST(PhysicsWorldCreationDeathTest, an_actor_without_shapes_is_fatal)
{
	PhysicsSetup p;
	ActorDesc d(p.world->allocator());
	// The report is a regular expression, so the parentheses of the asserted text are escaped.
	EXPECT_DEATH(make(*p.world, d, matrix4x4_identity()), "Assertion failed: a.getNbShapes\\(\\) > 0");
}

TEST(PhysicsWorldCreationDeathTest, a_mass_or_density_the_kit_cannot_use_is_fatal)
{
	// Finite, but the body's mass overflows: the kit cannot compute it.
	MaterialProperties dense;
	// The radius of 2 matters: a volume of about 33.5 takes the mass past the largest float. With
	// a radius of 0.5 the volume is below 1 and the product would still be finite.
	dense.density = FLT_MAX;
	const struct {
		const char* what;
		float mass;
		MaterialProperties material;
		float radius;
		const char* report;
	} cases[] = {
	    {"mass", FLT_MAX, MaterialProperties(), 0.5f,
	     "Assertion failed: res\n\nCould not compute inertia tensor for actor \"[^\"]*\" in [^.]*\n"},
	    {"density", 0.0f, dense, 2.0f,
	     "Assertion failed: res\n\nCould not compute inertia tensor for actor \"[^\"]*\" in [^\n]*\\.\n"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		PhysicsSetup p;
		ActorDesc d(p.world->allocator());
		d.actor() = actor_template(DYNAMIC, c.mass);
		d.add_sphere(c.radius, c.material, ShapeProperties());
		EXPECT_DEATH(make(*p.world, d, matrix4x4_identity()), c.report);
	}
}

// --- events ---------------------------------------------------------------------

TEST(PhysicsWorldEvents, a_drop_finds_the_floor_once_stays_until_asleep_and_loses_it_when_thrown_up)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	Drop drop(w, 3.0f);
	// Two steps of 1/60 s to a frame, which is where the two stay records per frame further down
	// come from.
	const float frame = 1.0f / 30.0f;
	unsigned starts = 0, ends = 0, frames_with_contact = 0;
	bool asleep = false;
	// The cap of 400 frames, about 13 s, ends the loop if the ball never falls asleep; the
	// assertion after it then fails and prints what was seen.
	for (int f = 0; f < 400 && !asleep; ++f) {
		w.update(frame);
		const std::vector<Record> rs = records(w.events());
		// Cleared each frame, so the counts below belong to this frame alone.
		w.events().clear();
		const unsigned start = count(rs, ContactEvent::type, ContactEvent::START_TOUCH);
		const unsigned stay = count(rs, ContactEvent::type, ContactEvent::STAY_TOUCHING);
		starts += start;
		ends += count(rs, ContactEvent::type, ContactEvent::END_TOUCH);
		for (const Record& r : rs)
			if (r.type == ContactEvent::type)
				EXPECT_EQ(80u, r.size);
		// Sleep is taken from the world's awake set, not from the body, so this also checks that
		// the world keeps the set up to date.
		asleep = !w.awake_dynamic_connectors().has(drop.ball);
		// Each step of a frame reports the touch once: found or kept.
		if (starts && !asleep && start + stay > 0) {
			++frames_with_contact;
			// The frame that finds the floor is left out. If its first step finds it, one stay
			// follows; if its second does, there is none. In every later frame both steps report a
			// stay.
			if (start == 0)
				EXPECT_EQ(2u, stay) << "frame " << f;
		}
	}
	EXPECT_NEAR(1.05f, translation(drop.ball->pose()).z, 0.01f);
	EXPECT_TRUE(drop.ball->is_sleeping());
	ASSERT_TRUE(asleep) << starts << " " << frames_with_contact << " v " << drop.ball->velocity().z;
	EXPECT_EQ(1u, starts);
	EXPECT_EQ(0u, ends);
	EXPECT_GT(frames_with_contact, 30u);
	EXPECT_NEAR(1.05f, translation(drop.ball->pose()).z, 0.01f);
	// Asleep, it reports nothing.
	w.update(frame);
	EXPECT_EQ(0u, count(records(w.events()), ContactEvent::type));

	// Thrown up, it wakes (one wake record) and loses the floor once.
	w.events().clear();
	// Setting a velocity wakes the sleeping body; no separate call is needed.
	drop.ball->set_velocity({0.0f, 0.0f, 5.0f});
	std::vector<Record> rs;
	// Gathered over three frames because the touch ends only in the step that parts the shapes,
	// which need not be the first.
	for (int f = 0; f < 3; ++f) {
		w.update(frame);
		const std::vector<Record> more = records(w.events());
		rs.insert(rs.end(), more.begin(), more.end());
		w.events().clear();
	}
	ASSERT_EQ(1u, count(rs, ContactEvent::type, ContactEvent::END_TOUCH));
	EXPECT_EQ(1u, count(rs, ActorWakeEvent::type));
	for (const Record& r : rs) {
		if (r.type != ContactEvent::type || r.as<ContactEvent>().event != ContactEvent::END_TOUCH)
			continue;
		const ContactEvent e = r.as<ContactEvent>();
		// Which actor comes first in a pair is not fixed, so the test asks only that the two
		// entries be the ball and the floor in either order.
		EXPECT_EQ(w.actors().dereference(e.actors[0]) == drop.ball ? drop.floor : drop.ball,
		          w.actors().dereference(e.actors[1]));
		// A lost touch has no contact points to report. The record then holds fixed values: zero
		// point, separation and force, and a normal pointing up.
		EXPECT_TRUE(test::vectors_near({0.0f, 0.0f, 0.0f}, e.point));
		EXPECT_TRUE(test::vectors_near({0.0f, 0.0f, 1.0f}, e.normal));
		EXPECT_EQ(0.0f, e.separation);
		EXPECT_TRUE(test::vectors_near({0.0f, 0.0f, 0.0f}, e.impulse_force));
	}
}

TEST(PhysicsWorldEvents, the_least_penetrating_point_is_reported_with_its_impulse_as_a_force)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	// Far apart: the step only sets the step length.
	Drop drop(w, 50.0f);
	w.update(1.0f / 60.0f);
	w.events().clear();
	const KitShapes a(drop.ball->internal_actor()), b(drop.floor->internal_actor());
	px::ContactPairPoint points[3];
	// Negative means overlap, so the greatest value is the least penetrating point. Points 1 and 2
	// tie at 0.01, and the first of them must win; the x coordinate of each point is its index,
	// which shows the one chosen.
	const float separations[3] = {-0.02f, 0.01f, 0.01f};
	for (int i = 0; i < 3; ++i) {
		points[i] = px::ContactPairPoint();
		points[i].position = px::Vec3(float(i), 0.0f, 0.0f);
		points[i].separation = separations[i];
		points[i].normal = px::Vec3(0.0f, 0.0f, 1.0f);
		// Impulses of 0.5, 1.0 and 1.5. The chosen point's 1.0 over the step of 1/60 s is the
		// force of 60 expected below; the other points would give 30 or 90.
		points[i].impulse = px::Vec3(0.0f, 0.0f, 0.5f * float(i + 1));
	}
	px::ContactPair pair{};
	pair.shapes[0] = &a[0];
	pair.shapes[1] = &b[0];
	// The pair only points at the local array, which has to outlive both calls to on_contact.
	pair.points = points;
	pair.contact_count = 3;
	pair.flags = px::ContactPairFlag::ACTOR_PAIR_HAS_FIRST_TOUCH;
	pair.events = px::PairFlag::NOTIFY_TOUCH_FOUND;
	w.on_contact(pair);
	// No points: nothing for a start.
	pair.contact_count = 0;
	w.on_contact(pair);
	const std::vector<Record> rs = records(w.events());
	ASSERT_EQ(1u, rs.size());
	const ContactEvent e = rs[0].as<ContactEvent>();
	EXPECT_EQ(unsigned(ContactEvent::START_TOUCH), e.event);
	EXPECT_TRUE(test::vectors_near({1.0f, 0.0f, 0.0f}, e.point));
	EXPECT_FLOAT_EQ(0.01f, e.separation);
	EXPECT_TRUE(test::vectors_near({0.0f, 0.0f, 60.0f}, e.impulse_force, 1e-3f));
	EXPECT_EQ(drop.ball, w.actors().dereference(e.actors[0]));
	EXPECT_EQ(drop.floor, w.actors().dereference(e.actors[1]));
}

TEST(PhysicsWorldEvents, triggers_report_by_their_own_ids_and_kinematic_wakes_post_nothing)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	test::ScopedConsole console;
	p.sdk.set_log_posted_events(true);
	// The actors stand 100 m apart and the world is never updated, so every record comes from a
	// callback made by hand.
	ActorDesc leave_only(w.allocator()), enter_a(w.allocator()), enter_b(w.allocator()), body(w.allocator());
	leave_only.add_sphere(1.0f, MaterialProperties(), ShapeProperties());
	leave_only._on_trigger_leave = 5;
	ShapeProperties trigger;
	trigger.flags = 1u << ShapeProperties::TRIGGER;
	enter_a.add_sphere(1.0f, MaterialProperties(), trigger);
	enter_a._on_trigger_enter = 4;
	enter_b.add_sphere(1.0f, MaterialProperties(), trigger);
	enter_b._on_trigger_enter = 4;
	body.actor() = actor_template(DYNAMIC | KINEMATIC);
	body.add_sphere(0.5f, MaterialProperties(), ShapeProperties());
	ActorConnector* leave = make(w, leave_only, at(100, 0, 0), "leave");
	ActorConnector* a = make(w, enter_a, at(200, 0, 0), "a");
	ActorConnector* b = make(w, enter_b, at(300, 0, 0), "b");
	ActorConnector* k = make(w, body, at(400, 0, 0), "k");
	const KitShapes ls(leave->internal_actor()), as(a->internal_actor()), bs(b->internal_actor()),
	    ks(k->internal_actor());

	// Found, persisting and lost are all sent, but the actor has an id for leaving alone, so one
	// record results. Its sphere is not even a trigger shape: the callback goes by the ids.
	w.on_trigger(ls[0], ks[0], px::PairFlag::NOTIFY_TOUCH_FOUND);
	w.on_trigger(ls[0], ks[0], px::PairFlag::NOTIFY_TOUCH_PERSISTS);
	w.on_trigger(ls[0], ks[0], px::PairFlag::NOTIFY_TOUCH_LOST);
	std::vector<Record> rs = records(w.events());
	ASSERT_EQ(1u, rs.size());
	TriggerEvent t = rs[0].as<TriggerEvent>();
	EXPECT_EQ(unsigned(TriggerEvent::LEAVE), t.event);
	EXPECT_EQ(leave, w.actors().dereference(t.trigger_actor));
	EXPECT_EQ(k, w.actors().dereference(t.other_actor));
	EXPECT_EQ(1u, messages_with(std::string("info||Trigger: ") + IdString32("leave").to_id_hex() + " left " +
	                            IdString32("k").to_id_hex()));

	w.events().clear();
	// Both shapes belong to actors with an enter id, so one pair posts two records. Each names its
	// own actor as the trigger, in the order the shapes were passed.
	w.on_trigger(as[0], bs[0], px::PairFlag::NOTIFY_TOUCH_FOUND);
	rs = records(w.events());
	ASSERT_EQ(2u, rs.size());
	EXPECT_EQ(a, w.actors().dereference(rs[0].as<TriggerEvent>().trigger_actor));
	EXPECT_EQ(b, w.actors().dereference(rs[1].as<TriggerEvent>().trigger_actor));
	EXPECT_EQ(2u, count(rs, TriggerEvent::type, TriggerEvent::ENTER));
	EXPECT_EQ(2u, messages_with(" entered "));

	w.events().clear();
	px::Actor* woken[] = {&k->internal_actor()};
	// A wake reported for a kinematic actor must leave both the stream and the awake dynamic set
	// untouched.
	w.on_wake(woken, 1);
	EXPECT_TRUE(w.events().empty());
	EXPECT_FALSE(w.awake_dynamic_connectors().has(k));
	// Turning simulated posts the wake at once, without an update in between.
	k->set_kinematic(false);
	rs = records(w.events());
	ASSERT_EQ(1u, rs.size());
	EXPECT_EQ(ActorWakeEvent::type, rs[0].type);
	EXPECT_EQ(16u, rs[0].size);
	// One message in total, so the kinematic wake above was not logged either.
	EXPECT_EQ(1u, messages_with(std::string("info||Wake: ") + IdString32("k").to_id_hex()));
}

// --- connectors -----------------------------------------------------------------

namespace physics_world_test_file {
// Shape 0 a trigger, shape 1 without collision, shape 2 simulating.
struct MixedShapes : IInitialShapeState {
	// These answers are what a shape goes back to when a switch is turned on again. For the first
	// three they match the properties the test gives its shapes; the last denies shape 2 a
	// response that its properties leave on, which shows that this state is what gets asked.
	bool is_trigger_shape(unsigned i) const override { return i == 0; }
	bool is_simulation_shape(unsigned i) const override { return i == 2; }
	bool is_scene_query_shape(unsigned i) const override { return i != 1; }
	bool is_collision_response_enabled(unsigned i) const override { return i != 2; }
};
}  // namespace physics_world_test_file

TEST(PhysicsWorldConnectors, switches_turned_back_on_restore_each_shape_s_first_role)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	ActorDesc d(w.allocator());
	ShapeProperties trigger, off;
	trigger.flags = 1u << ShapeProperties::TRIGGER;
	off.flags = (1u << ShapeProperties::DISABLE_COLLISION) | (1u << ShapeProperties::DISABLE_SCENE_QUERIES);
	d.add_sphere(1.0f, MaterialProperties(), trigger);
	d.add_sphere(1.0f, MaterialProperties(), off);
	ShapeProperties swept;
	swept.flags = 1u << ShapeProperties::SWEEP;
	swept.collision_filter = CollisionFilter(1, 1);
	d.add_sphere(1.0f, MaterialProperties(), swept);
	// The state object comes from the world's allocator and is handed over with the actor; the
	// test does not free it.
	ActorConnector* a = make(w, d, matrix4x4_identity(), "mixed", w.allocator().make_new<MixedShapes>());
	const KitShapes shapes(a->internal_actor());
	// Masks out everything but the three roles, so other bits the kit keeps in the flags cannot
	// upset the comparison.
	const auto flags = [&] {
		std::vector<unsigned> f;
		for (unsigned i = 0; i < shapes.size(); ++i)
			f.push_back(shapes[i].get_flags() &
			            (px::ShapeFlag::SIMULATION_SHAPE | px::ShapeFlag::TRIGGER_SHAPE | px::ShapeFlag::SCENE_QUERY_SHAPE));
		return f;
	};
	const std::vector<unsigned> first = flags();
	EXPECT_EQ((std::vector<unsigned>{px::ShapeFlag::TRIGGER_SHAPE | px::ShapeFlag::SCENE_QUERY_SHAPE, 0,
	                                  px::ShapeFlag::SIMULATION_SHAPE | px::ShapeFlag::SCENE_QUERY_SHAPE}),
	          first);
	a->set_collision_enabled(false);
	a->set_scene_query_enabled(false);
	// Between them the two switches clear all three roles, the trigger's included.
	EXPECT_EQ((std::vector<unsigned>{0, 0, 0}), flags());
	a->set_collision_enabled(true);
	a->set_scene_query_enabled(true);
	// Shape 1 has to stay at 0: turning a switch on gives back a role and never adds one.
	EXPECT_EQ(first, flags());
	// Response: the third shape's state answers off, the data keeps its swept bit.
	a->set_collision_response_enabled(false);
	a->set_collision_response_enabled(true);
	EXPECT_FALSE(is_collision_response_enabled(shapes[2].get_simulation_filter_data()));
	EXPECT_TRUE(is_collision_response_enabled(shapes[0].get_simulation_filter_data()));

	// A new filter changes the groups only.
	w.set_actor_collision_filter(*a, CollisionFilter(4, 8));
	EXPECT_TRUE(is_swept_integration_enabled(shapes[2].get_simulation_filter_data()));
	// The new groups reach both copies of the filter, the one for simulation and the one for
	// queries; one half is checked in each.
	EXPECT_EQ(4u, is_bits(shapes[2].get_simulation_filter_data()));
	EXPECT_EQ(8u, collides_with_bits(shapes[2].get_query_filter_data()));
}

TEST(PhysicsWorldConnectors, bodies_are_pushed_posed_with_their_node_s_scale_and_refuse_bad_matrices)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	test::ScopedConsole console;
	ActorConnector* a = sphere_body(w, scaled({2.0f, 3.0f, 4.0f}));
	// The kit's poses carry no scale, so the connector has to remember it and put it back when the
	// pose is read.
	EXPECT_TRUE(test::vectors_near({2.0f, 3.0f, 4.0f}, scale(a->pose())));
	// The body weighs 2. The expected 1 m/s is 3 * 1 / (1 + 2), the speed a mass of 1 moving at 3
	// m/s would share with it; a plain impulse of 3 would give 1.5.
	a->push({3.0f, 0.0f, 0.0f}, 1.0f);
	EXPECT_TRUE(test::vectors_near({1.0f, 0.0f, 0.0f}, a->velocity()));

	SceneGraph g(1);
	g.data()._parent[0] = SceneGraphData::Parent{SceneGraphData::Parent::NONE, 0};
	g.data()._world[0] = scaled({2.0f, 3.0f, 4.0f}, {0.0f, 0.0f, 7.0f});
	a->set_handle(g.handle(0));
	a->read_tm();
	EXPECT_TRUE(test::matrices_near(g.world(0), a->pose()));

	// The largest floats are finite and still refused, so the check is on range and not just on
	// NaN and infinity.
	const float bad[] = {std::nanf(""), INFINITY, -INFINITY, FLT_MAX, -FLT_MAX};
	for (float v : bad) {
		SCOPED_TRACE(v);
		test::ConsoleRecorder::messages.clear();
		Matrix4x4 m = at(5.0f, 0.0f, 0.0f);
		m.v[13] = v;
		g.data()._world[0] = m;
		a->read_tm();
		// A refused matrix changes nothing: the body keeps the pose of the last good read, at z =
		// 7.
		EXPECT_TRUE(test::vectors_near({0.0f, 0.0f, 7.0f}, translation(a->pose())));
		char expected[128];
		snprintf(expected, sizeof(expected), "warning|Physics|Bad Matrix4x4 input to physics for #ID[%016llx] #ID[%08x]",
		         0ull, IdString32("body").id());
		EXPECT_EQ(1u, messages_with(expected));
	}
}

// Reads of a node that only moves reuse the rotation of the last read: every
// change of the axes, a jump of the body between reads and a bad value on
// either path must still show.
TEST(PhysicsWorldConnectors, bodies_follow_each_turn_and_scale_of_a_node_that_mostly_moves)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	test::ScopedConsole console;
	ActorConnector* a = sphere_body(w, matrix4x4_identity());
	SceneGraph g(1);
	g.data()._parent[0] = SceneGraphData::Parent{SceneGraphData::Parent::NONE, 0};
	a->set_handle(g.handle(0));

	const Matrix4x4 turned = matrix4x4(quaternion(Vector3{0.0f, 0.0f, 1.0f}, 0.5f));
	const Matrix4x4 turned_more = matrix4x4(quaternion(Vector3{0.0f, 1.0f, 0.0f}, 1.0f));
	const Matrix4x4 scaled_turn = scaled({2.0f, 3.0f, 4.0f}) * turned;
	struct Step {
		const char* name;
		Matrix4x4 axes;
		Vector3 at;
		bool jump_first;
	} steps[] = {
	    {"turned", turned, {1.0f, 0.0f, 0.0f}, false},
	    {"moved only", turned, {2.0f, 0.0f, 0.0f}, false},
	    {"moved again", turned, {3.0f, 1.0f, 0.0f}, false},
	    {"turned further", turned_more, {3.0f, 1.0f, 0.0f}, false},
	    {"scaled", scaled_turn, {3.0f, 1.0f, 0.0f}, false},
	    {"scaled, moved", scaled_turn, {4.0f, 1.0f, 0.0f}, false},
	    {"same node after a jump elsewhere", scaled_turn, {5.0f, 1.0f, 0.0f}, true},
	};
	for (const Step& step : steps) {
		SCOPED_TRACE(step.name);
		if (step.jump_first)
			a->teleport_pose(scaled({0.5f, 0.5f, 0.5f}, {9.0f, 9.0f, 9.0f}) * turned_more);
		Matrix4x4 m = step.axes;
		set_translation(m, step.at);
		g.data()._world[0] = m;
		a->read_tm();
		EXPECT_TRUE(test::matrices_near(m, a->pose()));
	}

	// A bad translation under the axes of the last read, then a bad axis.
	const Matrix4x4 last = a->pose();
	// Index 13 lies in the translation and index 0 in the first axis.
	for (unsigned bad_at : {13u, 0u}) {
		SCOPED_TRACE(bad_at);
		test::ConsoleRecorder::messages.clear();
		Matrix4x4 m = g.data()._world[0];
		m.v[bad_at] = std::nanf("");
		g.data()._world[0] = m;
		a->read_tm();
		EXPECT_EQ(1u, messages_with("Bad Matrix4x4 input to physics"));
		EXPECT_TRUE(test::matrices_near(last, a->pose()));
	}
}

TEST(PhysicsWorldConnectorsDeathTest, body_operations_on_a_static_actor_are_fatal_in_every_build)
{
	PhysicsSetup p;
	ActorDesc d(p.world->allocator());
	d.add_sphere(0.5f, MaterialProperties(), ShapeProperties());
	ActorConnector* a = make(*p.world, d, matrix4x4_identity());
	// Not debug-only checks: this file runs in both builds for them.
	SCOPED_TRACE(debug_checks ? "with the debug checks" : "without the debug checks");
	// Every call runs in a child process of its own, so the actor here is the same for all three.
	// Setting a velocity asks for a rigid body, the other two for a rigid dynamic.
	EXPECT_DEATH(a->set_velocity({1.0f, 0.0f, 0.0f}), "Actor must be a rigid body.");
	EXPECT_DEATH(a->mass(), "Actor must be a rigid dynamic.");
	EXPECT_DEATH(a->set_kinematic(true), "Actor must be a rigid dynamic.");
}

// --- changes and release --------------------------------------------------------

TEST(PhysicsWorldChanges, only_a_kinematic_actor_turned_simulated_posts_a_wake)
{
	const struct {
		const char* what;
		unsigned flags;
		bool kinematic;
		unsigned wakes;
		bool kinematic_after;
	} cases[] = {
	    {"kinematic stays kinematic", DYNAMIC | KINEMATIC, true, 0, true},
	    {"simulated turns kinematic", DYNAMIC, true, 0, true},
	    {"kinematic turns simulated", DYNAMIC | KINEMATIC, false, 1, false},
	    {"simulated stays simulated", DYNAMIC, false, 0, false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		PhysicsSetup p;
		PhysxPhysicsWorld& w = p.physx();
		ActorDesc d(w.allocator());
		d.actor() = actor_template(c.flags);
		d.add_sphere(0.5f, MaterialProperties(), ShapeProperties());
		ActorConnector* a = make(w, d, matrix4x4_identity());
		// No update follows, so the wake and the move between the two awake sets have to happen
		// within this call. The last row shows that a simulated body is in the awake set from its
		// making without a wake being posted.
		w.set_actor_kinematic(*a, c.kinematic);
		EXPECT_EQ(c.wakes, count(records(w.events()), ActorWakeEvent::type));
		EXPECT_EQ(c.kinematic_after, a->is_kinematic());
		EXPECT_EQ(c.kinematic_after, w.awake_kinematic_connectors().has(a));
		EXPECT_EQ(!c.kinematic_after, w.awake_dynamic_connectors().has(a));
	}
}

TEST(PhysicsWorldChanges, removal_and_refiltering_advance_the_versions)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	ActorDesc fixed(w.allocator()), body(w.allocator());
	fixed.add_box({1.0f, 1.0f, 1.0f}, MaterialProperties(), ShapeProperties());
	body.actor() = actor_template(DYNAMIC);
	body.add_sphere(0.5f, MaterialProperties(), ShapeProperties());
	ActorConnector* s = make(w, fixed, matrix4x4_identity());
	ActorConnector* d = make(w, body, at(0, 0, 5));
	// Adding actors, even a static one, advances neither version.
	EXPECT_EQ(0u, w.static_world_version());
	EXPECT_EQ(0u, w.cache_version());
	// Refiltering a static actor advances the static version and leaves the cache version alone.
	// Releasing a dynamic one below does the opposite, and releasing a static one advances both.
	w.set_actor_collision_filter(*s, CollisionFilter(1, 1));
	EXPECT_EQ(1u, w.static_world_version());
	w.set_actor_collision_filter(*d, CollisionFilter(1, 1));
	EXPECT_EQ(1u, w.static_world_version());
	const ActorConnectorReference rd = w.actors().reference(d);
	w.release_actor(*d);
	EXPECT_EQ(1u, w.static_world_version());
	EXPECT_EQ(1u, w.cache_version());
	// A reference kept past the release reads as null instead of leading to a dead actor.
	EXPECT_EQ(nullptr, w.actors().dereference(rd));
	w.release_actor(*s);
	EXPECT_EQ(2u, w.static_world_version());
	EXPECT_EQ(2u, w.cache_version());
}

TEST(PhysicsWorldChanges, owned_actors_go_with_the_world_once)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	ActorDesc d(w.allocator());
	d.add_sphere(0.5f, MaterialProperties(), ShapeProperties());
	ActorConnector* kept = make(w, d, matrix4x4_identity());
	ActorConnector* released = make(w, d, matrix4x4_identity());
	ActorConnector* given_back = make(w, d, matrix4x4_identity());
	w.take_ownership(*kept);
	w.take_ownership(*released);
	w.take_ownership(*given_back);
	// From here on the world no longer answers for this actor, which is why the test releases it
	// itself at the end.
	w.relinquish_ownership(*given_back);
	// Released by hand, it leaves the list: the world's end does not release it again.
	w.release_actor(*released);
	ASSERT_EQ(1u, w.owned_actors().size());
	EXPECT_EQ(kept, w.owned_actors()[0]);
	w.release_actor(*given_back);
}

TEST(PhysicsWorldChangesDeathTest, ownership_is_taken_once_and_given_back_only_when_held)
{
	PhysicsSetup p;
	ActorDesc d(p.world->allocator());
	d.add_sphere(0.5f, MaterialProperties(), ShapeProperties());
	ActorConnector* a = make(*p.world, d, matrix4x4_identity());
	// Not yet owned, so giving it back is fatal. It happens in a child process and leaves the
	// actor unowned for the next lines.
	EXPECT_DEATH(p.world->relinquish_ownership(*a),
	             "Assertion failed: it != end\\(\\)\n\nTrying to remove nonexisting value in vector.");
	p.world->take_ownership(*a);
	EXPECT_DEATH(p.world->take_ownership(*a), "Actor is already owned by the physics world.");
}

TEST(PhysicsWorldMaterials, equal_templates_share_a_kit_material_and_density_tells_them_apart)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	MaterialProperties a, b, c;
	c.density = 2.0f;
	EXPECT_EQ(w.lookup_material(a), w.lookup_material(b));
	EXPECT_NE(w.lookup_material(a), w.lookup_material(c));
	// Two after three templates, so the equal pair made only one material and the world started
	// out with none.
	EXPECT_EQ(2u, w.num_materials());
	// The drivable surfaces' materials are this world's own, looked up once.
	w.load_drivable_surface_materials();
	const unsigned after = w.num_materials();
	EXPECT_TRUE(w.has_surface_tire_pairs());
	w.load_drivable_surface_materials();
	EXPECT_EQ(after, w.num_materials());
	// A second world on the same service starts without the surface pairs, so they belong to the
	// world that loaded them.
	PhysicsWorld* second = p.sdk.create_world(p.drawer, PhysicsWorldSettings());
	EXPECT_FALSE(static_cast<PhysxPhysicsWorld*>(second)->has_surface_tire_pairs());
	p.sdk.release_world(second);
	// Loading materials must not count as a change of the static world.
	EXPECT_EQ(0u, w.static_world_version());
	// Nothing is checked after these two calls: they only have to run through on a world without
	// actors.
	w.set_observer(at(1, 2, 3));
	w.flush();
}
