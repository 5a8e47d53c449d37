#include "application/level/scatter_pools.h"

#include "tests/application/level/scatter_test_support.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <memory>

namespace kelvaron {

namespace scatter_pools_test_file {

using scatter::NONE;
using scatter::Pool;
using scatter::Pools;

scatter::ScatterUnit placement(const Vector3& p)
{
	return scatter::ScatterUnit{0, p, quaternion_identity(), 0.0f, NONE};
}

struct PoolWorld : test::ScatterWorld {
	std::unique_ptr<Pool> make(const ScatterSystem::ScatterBrushConfiguration& conf)
	{
		return std::make_unique<Pool>(memory_globals::default_allocator(), *w, conf);
	}
	// The root of the unit an item holds.
	Vector3 root(unsigned index) { return w->unit(static_cast<int>(index))->scene_graph().local(0).pos; }
	float scale(unsigned index) { return w->unit(static_cast<int>(index))->scene_graph().local(0).scale.x; }
};

}  // namespace scatter_pools_test_file

using namespace scatter_pools_test_file;

// Each update a pool examines a thirtieth of its table, plus one, walking on
// from where the last check stopped.
TEST(ScatterPools, the_unspawn_check_examines_a_thirtieth_of_the_pool_a_frame)
{
	PoolWorld f;
	struct Case {
		unsigned size;
		unsigned examined;
	} cases[] = {{1, 1}, {29, 1}, {30, 2}, {59, 2}, {60, 3}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.size);
		auto pool = f.make(test::pebble_brush(10, 10));
		for (unsigned i = 0; i < c.size; ++i)
			pool->spawn(i, placement({0, 0, 0}), true);
		// Without observers every unit is far.
		Array<unsigned> far(memory_globals::default_allocator());
		pool->units_to_unspawn(nullptr, 0, far);
		EXPECT_EQ(c.examined, far.size());
		pool->units_to_unspawn(nullptr, 0, far);
		ASSERT_EQ(2 * c.examined, far.size());
		EXPECT_EQ(c.size > 1 ? 1u : 0u, far[1]);
	}
	// Near an observer, or exactly at the unspawn distance from it.
	auto pool = f.make(test::pebble_brush(10, 10));
	pool->spawn(0, placement({9.9f, 0, 50}), true);
	pool->spawn(1, placement({10, 0, 0}), true);
	const Vector3 observer{0, 0, 0};
	Array<unsigned> far(memory_globals::default_allocator());
	pool->units_to_unspawn(&observer, 1, far);
	pool->units_to_unspawn(&observer, 1, far);
	ASSERT_EQ(1u, far.size());
	EXPECT_EQ(1u, far[0]);
}

// A slide from -2 to 0 along the unit's own z axis over 10 units of observer
// movement, then back down from where the unit stands; the fade-out ends
// with the unit detached into the pool.
TEST(ScatterPools, slide_fades_move_the_unit_along_its_z_axis)
{
	PoolWorld f;
	auto pool = f.make(test::sliding_pebbles(10));
	// Turned a quarter about x: the unit's own z axis is the world's -y.
	scatter::ScatterUnit u = placement({5, 0, 0});
	u.rot = quaternion(Vector3{1, 0, 0}, 1.5707964f);
	const unsigned item = pool->spawn(0, u, false);
	ASSERT_EQ(0u, item);
	EXPECT_NEAR(2.0f, f.root(0).y, 1e-5f);
	struct Step {
		float moved;
		bool unspawn;
		float y;
		unsigned fades;
		unsigned units;
	} steps[] = {
	    {0, false, 2, 1, 1},     // nobody moved: the fade holds still
	    {2.5f, false, 1.5f, 1, 1},
	    {2.5f, false, 1, 1, 1},  // halfway in: the fade-out starts from here
	    {0, true, 1, 1, 1},
	    {5, false, 2, 1, 1},
	    {5, false, 3, 0, 0},     // ended: detached
	};
	for (const Step& s : steps) {
		SCOPED_TRACE(s.y);
		if (s.unspawn)
			pool->unspawn(item, false);
		pool->update_fades(&s.moved, 1);
		EXPECT_EQ(s.fades, pool->num_fades());
		ASSERT_EQ(s.units, f.num_units());
		if (s.units)
			EXPECT_NEAR(s.y, f.root(0).y, 1e-5f);
	}
	EXPECT_EQ(1u, pool->num_detached());
	EXPECT_EQ(0u, pool->count());
}

// A scale fade's value is the unit's scale; a fade range of 0 ends a fade at
// the first step in which an observer moved.
TEST(ScatterPools, scale_fades_and_an_empty_fade_range)
{
	PoolWorld f;
	ScatterSystem::ScatterBrushConfiguration conf = test::pebble_brush(10, 10, ScatterSystem::SCALE);
	conf.fade_range = 4;
	auto scaled = f.make(conf);
	scaled->spawn(0, placement({1, 2, 3}), false);
	EXPECT_EQ(0.0f, f.scale(0));
	const float one = 1.0f;
	scaled->update_fades(&one, 1);
	EXPECT_EQ(0.25f, f.scale(0));
	EXPECT_EQ(1.0f, f.root(0).x);

	conf.fade_range = 0;
	auto sudden = f.make(conf);
	sudden->spawn(1, placement({0, 0, 0}), false);
	EXPECT_EQ(0.0f, f.scale(1));
	const float none = 0.0f, little = 0.001f;
	sudden->update_fades(&none, 1);
	EXPECT_EQ(1u, sudden->num_fades());
	sudden->update_fades(&little, 1);
	EXPECT_EQ(0u, sudden->num_fades());
	EXPECT_EQ(1.0f, f.scale(1));
}

// A unit detached at once while its fade-in runs loses the fade: recycled for
// another placement, nothing moves it any more.
TEST(ScatterPools, a_unit_detached_at_once_leaves_its_fades_behind)
{
	PoolWorld f;
	auto pool = f.make(test::sliding_pebbles(10));
	const unsigned first = pool->spawn(0, placement({1, 0, 0}), false);
	EXPECT_EQ(1u, pool->num_fades());
	pool->unspawn(first, true);
	EXPECT_EQ(0u, pool->num_fades());
	EXPECT_EQ(1u, pool->num_detached());
	pool->spawn(1, placement({7, 0, 0}), true);
	EXPECT_EQ(0u, pool->num_detached());
	const float moved = 5.0f;
	pool->update_fades(&moved, 1);
	EXPECT_EQ((std::vector<Vector3>{{7, 0, 0}}), f.positions());
}

// A full pool answers NONE; units fading out no longer count.
TEST(ScatterPools, the_pool_size_bounds_the_spawned_placements)
{
	PoolWorld f;
	ScatterSystem::ScatterBrushConfiguration conf = test::pebble_brush(10, 10, ScatterSystem::SCALE);
	conf.pool_size = 0;
	EXPECT_EQ(NONE, f.make(conf)->spawn(0, placement({0, 0, 0}), true));
	conf.pool_size = 2;
	auto pool = f.make(conf);
	const unsigned a = pool->spawn(0, placement({0, 0, 0}), true);
	EXPECT_NE(NONE, pool->spawn(1, placement({1, 0, 0}), true));
	EXPECT_EQ(NONE, pool->spawn(2, placement({2, 0, 0}), true));
	pool->unspawn(a, false);
	EXPECT_EQ(1u, pool->num_fades());
	EXPECT_NE(NONE, pool->spawn(2, placement({2, 0, 0}), true));
	EXPECT_EQ(3u, f.num_units());
}

// A preheated pool of N spawns its first N units by recycling; an unbounded one preheats nothing.
TEST(ScatterPools, a_preheated_pool_recycles_its_first_units)
{
	PoolWorld f;
	ScatterSystem::ScatterBrushConfiguration conf = test::pebble_brush(10, 10);
	conf.preheat_pool = true;
	EXPECT_EQ(0u, f.make(conf)->num_detached());
	conf.pool_size = 3;
	auto pool = f.make(conf);
	EXPECT_EQ(3u, pool->num_detached());
	EXPECT_EQ(0u, f.num_units());
	for (unsigned i = 0; i < 3; ++i)
		pool->spawn(i, placement({float(i), 0, 0}), true);
	EXPECT_EQ(0u, pool->num_detached());
	EXPECT_EQ((std::vector<Vector3>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}), f.positions());
}

// A brush may name a unit that is not loaded, or no longer: its pool makes no
// unit, preheated or spawned, and its placements stay where they were.
TEST(ScatterPools, a_pool_of_a_unit_that_is_not_loaded_makes_no_units)
{
	PoolWorld f;
	ScatterSystem::ScatterBrushConfiguration conf = test::pebble_brush(10, 10);
	conf.unit = IdString64("units/not_loaded");
	conf.pool_size = 3;
	conf.preheat_pool = true;
	auto pool = f.make(conf);
	EXPECT_EQ(0u, pool->num_detached());
	EXPECT_EQ(NONE, pool->spawn(0, placement({0, 0, 0}), true));
	EXPECT_EQ(0u, pool->count());
	EXPECT_EQ(0u, f.num_units());
}

// Units destroyed by someone else are let go: the entry is freed, the fade
// ends, and the pool's destruction destroys its fading units at once.
TEST(ScatterPools, units_destroyed_elsewhere_and_the_pools_own_destruction)
{
	PoolWorld f;
	ScatterSystem::ScatterBrushConfiguration conf = test::pebble_brush(10, 10, ScatterSystem::SCALE);
	auto pool = f.make(conf);
	const unsigned a = pool->spawn(0, placement({0, 0, 0}), false);
	pool->spawn(1, placement({1, 0, 0}), true);
	const unsigned c = pool->spawn(2, placement({2, 0, 0}), true);
	f.w->destroy_unit(*f.w->unit(0));
	pool->unspawn(a, true);
	EXPECT_EQ(0u, pool->num_detached());
	const float moved = 0.5f;
	pool->update_fades(&moved, 1);
	EXPECT_EQ(0u, pool->num_fades());
	pool->unspawn(c, false);
	EXPECT_EQ(2u, f.num_units());
	pool.reset();
	EXPECT_EQ(0u, f.num_units());
}

// A SpawnId packs the pool above 22 bits of item: pools past 1024 are refused.
TEST(ScatterPools, pools_past_the_spawn_id_limits_are_refused)
{
	PoolWorld f;
	EXPECT_EQ((3u << 22) + 5, Pools::join(3, 5));
	EXPECT_EQ(3u, Pools::split((3u << 22) + 5).pool);
	EXPECT_EQ(5u, Pools::split((3u << 22) + 5).item);
	Pools pools(memory_globals::default_allocator(), *f.w);
	for (unsigned i = 0; i < Pools::MAX_POOLS; ++i)
		ASSERT_EQ(i, pools.add(test::pebble_brush(10, 10)));
	test::ScopedConsole console;
	EXPECT_EQ(NONE, pools.add(test::pebble_brush(10, 10)));
	EXPECT_EQ((std::vector<std::string>{"error|ScatterSystem|PoolId too high 1024"}), test::ConsoleRecorder::messages);
	pools.remove(7);
	EXPECT_EQ(7u, pools.add(test::pebble_brush(10, 10)));
}

TEST(ScatterPoolsDeathTest, ids_past_the_packing_and_unspawned_items_are_reported)
{
	EXPECT_EXIT(Pools::join(1024, 0), testing::ExitedWithCode(1), "PoolId too high 1024");
	EXPECT_EXIT(Pools::join(0, 1u << 22), testing::ExitedWithCode(1), "PoolItemId too high 4194304");
	PoolWorld f;
	auto pool = f.make(test::pebble_brush(10, 10));
	const unsigned item = pool->spawn(0, placement({0, 0, 0}), true);
	pool->unspawn(item, true);
	EXPECT_EXIT(pool->unspawn(item, true), testing::ExitedWithCode(1), "Assertion failed: e.used\n\n");
}

}  // namespace kelvaron
