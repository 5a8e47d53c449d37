/*
 * Checks the table that gives entities short debug names: setting, replacing and removing them,
 * the length limit, and the sweep that drops names of dead entities. The fixture starts the
 * process-wide entity manager for each test, and the table asks about entities made there.
 * Destroying an entity leaves its name in the table until a sweep probes it, and the probes are
 * random, so one test fixes the global seed.
 */
#include "foundation/entity/debug_name_component.h"

#include "foundation/entity/entity_manager.h"
#include "foundation/math/random.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kelvaron;

namespace debug_name_component_test {

class DebugNames : public testing::Test {
protected:
	void SetUp() override { entity_manager::init(); }
	void TearDown() override { entity_manager::shutdown(); }
	EntityManager& em() { return entity_manager::get(); }
	DebugNameComponent names;
};

}  // namespace debug_name_component_test

using namespace debug_name_component_test;

TEST_F(DebugNames, NamesAreSetReplacedAndForgotten)
{
	Entity a = em().create(nullptr), b = em().create(nullptr), c = em().create(nullptr);
	EXPECT_STREQ(names.debug_name(a), "");
	names.set_debug_name(a, "first");
	names.set_debug_name(b, "second");
	names.set_debug_name(a, "again");
	EXPECT_EQ(names.num_names(), 2u);
	EXPECT_STREQ(names.debug_name(a), "again");
	// c never got a name, so removing it must leave both entries alone.
	names.destroy(c);
	names.destroy(a);
	EXPECT_EQ(names.num_names(), 1u);
	EXPECT_STREQ(names.debug_name(a), "");
	EXPECT_STREQ(names.debug_name(b), "second");
}

TEST_F(DebugNames, NamesUpTo31CharactersFit)
{
	Entity a = em().create(nullptr);
	std::string longest(31, 'x');
	names.set_debug_name(a, longest.c_str());
	EXPECT_EQ(names.debug_name(a), longest);
	std::string too_long(32, 'x');
	EXPECT_EXIT(names.set_debug_name(a, too_long.c_str()), testing::ExitedWithCode(1),
	            "Assertion failed: strlen32\\(s\\) <= MAX_LENGTH\n\n");
}

TEST_F(DebugNames, OneSweepEmptiesANameTableOfDeadEntities)
{
	std::vector<Entity> made;
	for (int i = 0; i < 20; ++i) {
		made.push_back(em().create(nullptr));
		names.set_debug_name(made.back(), "n");
	}
	for (Entity e : made)
		em().destroy(e);
	// With no live entity left, no probe can end the sweep early, so one call clears all 20 names.
	// The second call covers the empty table.
	names.gc();
	EXPECT_EQ(names.num_names(), 0u);
	names.gc();
}

TEST_F(DebugNames, TheSeededSweepStopsAtTheFirstLiveProbe)
{
	std::vector<Entity> made;
	for (int i = 0; i < 8; ++i) {
		made.push_back(em().create(nullptr));
		names.set_debug_name(made.back(), std::to_string(i).c_str());
	}
	for (int i : {1, 2, 5, 6})
		em().destroy(made[i]);
	// Replay the probes with a generator of the same seed, applying the
	// swap-with-last removal the component makes; the first seed whose sweep
	// removes at least two names is the one used.
	unsigned seed = 0;
	std::vector<Entity> order, expected_gone;
	// Four of eight entities are dead, so two dead probes in a row have a chance of 4/8 * 3/7,
	// about one seed in five.
	while (expected_gone.size() < 2) {
		Random replay(++seed);
		order = made;
		expected_gone.clear();
		while (!order.empty()) {
			unsigned i = replay(static_cast<unsigned>(order.size()));
			if (em().alive(order[i]))
				break;
			expected_gone.push_back(order[i]);
			order[i] = order.back();
			order.pop_back();
		}
	}
	// Nothing may draw from the global generator between this and gc(), or the probes would no
	// longer match the replay.
	global_random().set_seed(seed);
	names.gc();
	EXPECT_EQ(names.num_names(), order.size());
	for (Entity e : expected_gone)
		EXPECT_STREQ(names.debug_name(e), "");
	// This list can still hold dead entities that the sweep never probed; their names must survive
	// too.
	for (Entity e : order)
		EXPECT_STRNE(names.debug_name(e), "");
}
