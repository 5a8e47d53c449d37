#include "application/level/level.h"

#include "tests/application/level/scatter_test_support.h"

#include <gtest/gtest.h>

namespace kelvaron {

// A level's scatter goes where the level stands, without the placements that
// go with its unit records not spawned; the level takes them with it.
TEST(LevelScatter, a_level_scatters_at_its_pose_and_takes_its_scatter_with_it)
{
	test::ScatterWorld f;
	datagen::ScatterBrushRecord b;
	b.unit = datagen::id64("units/pebble");
	b.placements = {{{1, 0, 0}, 0}, {{2, 0, 0}, 1}, {{3, 0, 0}}};
	datagen::LevelRecord record;
	// A unit record the sets leave unspawned.
	record.units.resize(1);
	record.units[0].type = datagen::id64("units/pebble");
	record.units[0].object_sets = {"off"};
	record.object_set_names = {"off"};
	record.has_scatter = true;
	record.scatter = {b};
	test::LoadedLevel resource(record);
	f.scatter.make_observer({102, 0, 0}, quaternion_identity());
	const HashSet<IdString32, idstring_hash> none(memory_globals::default_allocator());
	Level* level = f.w->load_level_with_object_sets(resource.resource, test::translation_matrix(100, 0, 0),
	                                                IdString64("level"), none, none);
	EXPECT_EQ(0u, level->scatter());
	HashSet<unsigned> unspawned(memory_globals::default_allocator());
	unspawned.insert(7);
	level->get_unspawned_unit_indices(unspawned);
	EXPECT_EQ(1u, unspawned.size());
	EXPECT_TRUE(unspawned.has(0));
	f.update();
	EXPECT_EQ((std::vector<Vector3>{{102, 0, 0}, {103, 0, 0}}), f.positions());
	f.w->destroy_level(*level);
	EXPECT_EQ(0u, f.num_units());

	// A level without a scatter section has none.
	test::LoadedLevel plain{datagen::LevelRecord()};
	EXPECT_EQ(Level::NONE, f.w->load_level(plain.resource, matrix4x4_identity(), IdString64("plain"))->scatter());
}

}  // namespace kelvaron
