// A level's trigger queries: rays tested against each trigger box and spheres
// swept through the physics world push an enter and a leave event for every
// trigger they pass through without starting or ending in it.

#include "application/level/level.h"
#include "application/world/world.h"
#include "engine/event/event_stream.h"
#include "engine/physics/physics_events.h"
#include "tests/application/level/level_world_support.h"
#include "tests/engine/physics/test_actors.h"

#include <gtest/gtest.h>

#include <vector>

namespace level_triggers_test_internal {

using namespace kelvaron;
using datagen::id32;

// Boxes of half size 1 at x 5 and x 10 (in the level's frame), with the shape
// template given: "trigger" ones are not seen by scene queries.
datagen::LevelRecord two_boxes(const char* shape_template)
{
	datagen::LevelRecord r;
	test::give_trigger_flow(r);
	r.triggers.resize(2);
	for (int i = 0; i < 2; ++i) {
		// Element 12 is the x translation, so the centres are 5.0f * 1 = 5 and 5.0f * 2 = 10. With
		// half size 1 the boxes span x 4 to 6 and x 9 to 11, which the cases below rely on.
		r.triggers[i].tm[12] = 5.0f * (i + 1);
		r.triggers[i].actor_template = id32("static");
		r.triggers[i].shape_template = id32(shape_template);
	}
	return r;
}

// One trigger event with its actor ids already resolved to pointers, so a test can compare them
// with `trigger_actor()` and its own caller.
struct Pushed {
	ActorConnector* trigger;
	ActorConnector* other;
	unsigned event;
};

class LevelTriggers : public testing::Test {
protected:
	// Rays are tested against the boxes directly, so "trigger" shapes do for them; sweeps go
	// through the physics world and need the "default" shapes of "levels/solid".
	LevelTriggers()
	    : f({{"levels/boxes", two_boxes("trigger")}, {"levels/solid", two_boxes("default")}, {"levels/empty", {}}})
	{
	}
	PhysicsWorld& pw() { return *f.world().physics_world(); }
	// Reads the stream without emptying it, so a test clears the events before each query it wants
	// to count. Events of other types are skipped.
	std::vector<Pushed> pushed()
	{
		std::vector<Pushed> out;
		event::for_each(pw().events(), [&](const char* r) {
			if (event::type(r) != TriggerEvent::type)
				return;
			EXPECT_EQ(40u, event::size(r));
			const TriggerEvent e = event::event<TriggerEvent>(r);
			out.push_back({pw().actors().dereference(e.trigger_actor), pw().actors().dereference(e.other_actor), e.event});
		});
		return out;
	}
	// Stands at y 50, well off the x axis the queries run along, so a sweep does not meet the
	// caller itself. The test releases the actor.
	ActorConnector* caller()
	{
		Matrix4x4 far = matrix4x4_identity();
		translation(far) = {0, 50, 0};
		return test::make_test_actor(pw(), nullptr, nullptr, IdString32("caller"), far);
	}

	// Made anew for each test, as googletest constructs a fixture per test, so a trigger switched
	// off in one does not stay off in another.
	test::LevelWorld f;
};

TEST_F(LevelTriggers, a_ray_through_two_triggers_reports_both_in_order_and_one_starting_inside_nothing)
{
	Level* level = f.load("levels/boxes");
	ActorConnector* me = caller();
	pw().events().clear();
	EXPECT_EQ(2u, level->raycast_level_triggers(*me, {0, 0, 0}, {20, 0, 0}));
	std::vector<Pushed> p = pushed();
	ASSERT_EQ(4u, p.size());
	const unsigned order[4] = {TriggerEvent::ENTER, TriggerEvent::LEAVE, TriggerEvent::ENTER, TriggerEvent::LEAVE};
	for (unsigned i = 0; i < 4; ++i) {
		// Records come in pairs: 0 and 1 belong to the first trigger, 2 and 3 to the second.
		EXPECT_EQ(level->trigger_actor(i / 2), p[i].trigger) << i;
		EXPECT_EQ(me, p[i].other) << i;
		EXPECT_EQ(order[i], p[i].event) << i;
	}

	// `count` is triggers passed through, not events. From x 5 the ray starts within 4 to 6, so
	// just the box at 10 counts. Starting exactly on the face x 4 still counts as passing through,
	// unlike a sweep that starts touching.
	struct Case {
		const char* name;
		Vector3 from, to;
		unsigned count;
	} cases[] = {
	    {"starting inside the first", {5, 0, 0}, {20, 0, 0}, 1},
	    {"ending inside the second", {0, 0, 0}, {10, 0, 0}, 1},
	    {"starting on the first's face", {4, 0, 0}, {7, 0, 0}, 1},
	    {"stopping short of both", {0, 0, 0}, {3.9f, 0, 0}, 0},
	    {"parallel, outside the slab", {0, 1.5f, 0}, {20, 1.5f, 0}, 0},
	    {"parallel, inside the slab", {0, 0.5f, 0}, {20, 0.5f, 0}, 2},
	    {"of zero length, outside", {2, 0, 0}, {2, 0, 0}, 0},
	    {"going away", {3, 0, 0}, {-20, 0, 0}, 0},
	};
	for (const Case& c : cases) {
		pw().events().clear();
		EXPECT_EQ(c.count, level->raycast_level_triggers(*me, c.from, c.to)) << c.name;
		// An enter and a leave for each trigger counted.
		EXPECT_EQ(2 * c.count, pushed().size()) << c.name;
	}
	// A trigger whose collision is off is passed over.
	level->trigger_actor(0)->set_collision_enabled(false);
	// The same ray counted 2 above; the second box alone is left.
	EXPECT_EQ(1u, level->raycast_level_triggers(*me, {0, 0, 0}, {20, 0, 0}));
	pw().release_actor(*me);
}

TEST_F(LevelTriggers, a_level_without_triggers_answers_all_ones_and_sweeps_nothing)
{
	Level* level = f.load("levels/empty");
	ActorConnector* me = caller();
	pw().events().clear();
	// Distinct from the 0 a ray gets when the level has triggers but it passes through none, so
	// the result is not a plain count here.
	EXPECT_EQ(0xFFFFFFFFu, level->raycast_level_triggers(*me, {0, 0, 0}, {20, 0, 0}));
	level->sphere_sweep_level_triggers(*me, IdString32("everything"), {0, 0, 0}, {20, 0, 0}, 0.5f);
	EXPECT_TRUE(pushed().empty());
	pw().release_actor(*me);
}

TEST_F(LevelTriggers, a_sweep_reports_the_first_trigger_it_meets_unless_it_starts_or_ends_touching_it)
{
	Level* level = f.load("levels/solid");
	ActorConnector* me = caller();
	pw().events().clear();
	level->sphere_sweep_level_triggers(*me, IdString32("everything"), {0, 0, 0}, {20, 0, 0}, 0.5f);
	std::vector<Pushed> p = pushed();
	// Two records where the ray over the same path gave four: the sweep stops at the first trigger
	// it meets.
	ASSERT_EQ(2u, p.size());
	EXPECT_EQ(level->trigger_actor(0), p[0].trigger);
	EXPECT_EQ(me, p[0].other);
	EXPECT_EQ(unsigned(TriggerEvent::ENTER), p[0].event);
	EXPECT_EQ(unsigned(TriggerEvent::LEAVE), p[1].event);

	// Records for the first box and for the second.
	struct Case {
		const char* name;
		Vector3 from, to;
		// Numbers of records, so 2 means one enter and one leave. With radius 0.5, a start at x
		// 7.5 covers 7 to 8 and touches neither box.
		size_t first, second;
	} cases[] = {
	    // The sphere's surface reaches the first box's face x 4 exactly:
	    // touching it, so nothing for it; the sweep passes over what it starts
	    // in and meets the second.
	    {"starting touching", {3.5f, 0, 0}, {20, 0, 0}, 0, 2},
	    {"ending touching", {0, 0, 0}, {3.5f, 0, 0}, 0, 0},
	    {"of zero length", {2, 0, 0}, {2, 0, 0}, 0, 0},
	    {"from between them", {7.5f, 0, 0}, {20, 0, 0}, 0, 2},
	    {"ending inside the second", {7.5f, 0, 0}, {10, 0, 0}, 0, 0},
	};
	for (const Case& c : cases) {
		pw().events().clear();
		level->sphere_sweep_level_triggers(*me, IdString32("everything"), c.from, c.to, 0.5f);
		size_t first = 0, second = 0;
		for (const Pushed& e : pushed()) {
			first += e.trigger == level->trigger_actor(0);
			second += e.trigger == level->trigger_actor(1);
		}
		EXPECT_EQ(c.first, first) << c.name;
		EXPECT_EQ(c.second, second) << c.name;
	}
	pw().release_actor(*me);
}

// A function of its own because the commas in its braced lists would split the arguments of the
// `EXPECT_DEATH` macro. The world is built in here too, so it exists just in the child process
// that dies.
void sweep_with_an_unregistered_filter()
{
	test::LevelWorld f({{"levels/solid", two_boxes("default")}});
	Level* level = f.load("levels/solid");
	Matrix4x4 far = matrix4x4_identity();
	translation(far) = {0, 50, 0};
	ActorConnector* me = test::make_test_actor(*f.world().physics_world(), nullptr, nullptr, IdString32("caller"), far);
	level->sphere_sweep_level_triggers(*me, IdString32("no_such_filter"), {0, 0, 0}, {20, 0, 0}, 0.5f);
}

TEST(LevelTriggersDeathTest, a_sweep_naming_an_unregistered_collision_filter_is_reported)
{
	EXPECT_DEATH(sweep_with_an_unregistered_filter(), "No such collision filter");
}

}  // namespace level_triggers_test_internal
