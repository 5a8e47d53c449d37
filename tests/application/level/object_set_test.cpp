/*
 * Builds level records in memory, loads them through the test support, and checks what the object
 * set queries answer for units, particle effects, triggers and sound scape sources. The level's
 * own set names are read back as text, while memberships are compared as 32-bit name ids. One
 * shared level serves both the membership test and the death test, so its record counts decide
 * which indices are valid in each.
 */
#include "application/level/object_set.h"

#include "application/level/level_resource.h"
#include "tests/application/flow/flow_test_support.h"
#include "tests/application/level/level_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvaron {

namespace object_set_test_file {

using datagen::id32;

// The pointer carries no length, so n must not exceed the number of names stored behind it; with n
// of 0 it is never read.
std::vector<unsigned> ids(const IdString32* names, unsigned n)
{
	std::vector<unsigned> out;
	for (unsigned i = 0; i < n; ++i)
		out.push_back(names[i].id());
	return out;
}

// Units 0 ("b", "a") and 2 ("a") in sets, unit 1 in none; an effect in "b",
// a trigger in none.
datagen::LevelRecord level_with_sets()
{
	test::RecordingFlow flow("level");
	flow.source(0, test::flow_kinds::LEVEL_TRIGGER);
	datagen::LevelRecord level;
	level.object_set_names = {"a", "b"};
	level.units.resize(3);
	// Listed in the reverse of the level's name table, so an answer that followed the table's
	// order instead of the stored one would fail the order check.
	level.units[0].object_sets = {"b", "a"};
	level.units[2].object_sets = {"a"};
	level.particle_effects = {{}};
	level.particle_effects[0].object_sets = {"b"};
	level.flow = flow.blob();
	level.triggers = {{}};
	return level;
}

}  // namespace object_set_test_file

using namespace object_set_test_file;

TEST(ObjectSet, a_level_without_sets_has_no_names_and_no_memberships)
{
	datagen::LevelRecord record;
	record.units.resize(2);
	record.particle_effects = {{}};
	// The units and the effect exist here, so the zeros below come from empty memberships and not
	// from an index out of range.
	test::LoadedLevel level(record);
	EXPECT_EQ(0u, object_set::num_object_set_names(*level));
	for (unsigned u = 0; u < 2; ++u) {
		EXPECT_EQ(0u, object_set::num_object_set_names_for_unit(*level, u));
		EXPECT_FALSE(object_set::is_unit_in_object_set(*level, u, IdString32("a")));
	}
	EXPECT_EQ(0u, object_set::num_object_set_names_for_particle_effect(*level, 0));
}

// Memberships keep their stored order, are found for each set, and a name in
// another letter case is another id.
TEST(ObjectSet, memberships_are_read_in_stored_order)
{
	test::LoadedLevel level(level_with_sets());
	// Has to stop the test on a mismatch, because asking for a name at or past the count ends the
	// process.
	ASSERT_EQ(2u, object_set::num_object_set_names(*level));
	EXPECT_STREQ("a", object_set::object_set_name(*level, 0));
	EXPECT_STREQ("b", object_set::object_set_name(*level, 1));
	// Guards the next check, which reads two ids through a raw pointer.
	ASSERT_EQ(2u, object_set::num_object_set_names_for_unit(*level, 0));
	EXPECT_EQ((std::vector<unsigned>{id32("b"), id32("a")}),
	          ids(object_set::object_set_names_for_unit(*level, 0), 2));
	struct Case {
		unsigned unit;
		const char* set;
		bool in;
	} cases[] = {{0, "a", true}, {0, "b", true}, {0, "A", false}, {0, "B", false}, {1, "a", false},
	             {1, "b", false}, {2, "a", true}, {2, "b", false}, {2, "c", false}};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::to_string(c.unit) + " " + c.set);
		EXPECT_EQ(c.in, object_set::is_unit_in_object_set(*level, c.unit, IdString32(c.set)));
	}
	EXPECT_EQ(0u, object_set::num_object_set_names_for_unit(*level, 1));
	EXPECT_EQ(std::vector<unsigned>{id32("b")}, ids(object_set::object_set_names_for_particle_effect(*level, 0), 1));
	EXPECT_EQ(0u, object_set::num_object_set_names_for_trigger(*level, 0));
}

TEST(ObjectSetDeathTest, an_index_past_its_records_is_reported)
{
	test::LoadedLevel level(level_with_sets());
	// Each of these statements runs in a child process, so the exit it provokes leaves this level
	// usable for the next one. With three units, 3 is the first index refused.
	EXPECT_EXIT(object_set::num_object_set_names_for_unit(*level, 3), testing::ExitedWithCode(1),
	            "Assertion failed: unit_index < level_resource.num_units\n\n");
	// An index out of range is reported here too, not answered with false as for a unit that is in
	// no set.
	EXPECT_EXIT(object_set::is_unit_in_object_set(*level, 3, IdString32("a")), testing::ExitedWithCode(1),
	            "Assertion failed: unit_index < level_resource.num_units\n\n");
	EXPECT_EXIT(object_set::object_set_names_for_particle_effect(*level, 1), testing::ExitedWithCode(1),
	            "Assertion failed: effect_index < level_resource.num_particle_effects\n\n");
	// Trigger 0 exists and answers 0; index 1 is the first past the single record.
	EXPECT_EXIT(object_set::num_object_set_names_for_trigger(*level, 1), testing::ExitedWithCode(1),
	            "Assertion failed: trigger_index < level_resource.num_triggers\n\n");
	// The expected text is a regular expression, hence the escaped parentheses.
	EXPECT_EXIT(object_set::object_set_name(*level, 2), testing::ExitedWithCode(1),
	            "Assertion failed: object_set_name_index < num_object_set_names\\(level_resource\\)\n\n");
	// A scape section names no sources yet: every index is past them.
	EXPECT_EXIT(object_set::num_object_set_names_for_sound_scape_source(*level, 0), testing::ExitedWithCode(1),
	            "Assertion failed: sound_scape_source_index < num_sound_scape_sources\n\n");
}

}  // namespace kelvaron
