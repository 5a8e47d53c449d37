#include "application/particle/collision.h"

#include "application/world/world.h"
#include "engine/scene/line_object.h"
#include "foundation/collection/murmur_hash.h"
#include "foundation/memory/memory_globals.h"
#include "tests/application/world/world_test_support.h"
#include "tests/engine/physics/test_actors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kelvaron {

namespace particle_collision_test_file {

// A grid record and room for its heights, 8-byte aligned.
struct GridBlock {
	explicit GridBlock(unsigned cells) : words(3 + 1 + cells * cells + 2) {}
	CollisionGrid& grid() { return *reinterpret_cast<CollisionGrid*>(words.data()); }
	std::vector<uint64_t> words;
};

void fill(CollisionGrid& g, std::initializer_list<float> heights)
{
	unsigned i = 0;
	for (float h : heights)
		collision_grid::set_height(g, i++, h);
}

unsigned key_of(int x, int y, int z, int c)
{
	const int32_t w[4] = {x, y, z, c};
	return murmur_hash(w, 16, 0);
}

QueryResult plane(float offset, bool hit = true) { return {hit, {0, 0, 1}, offset}; }

}  // namespace particle_collision_test_file

using namespace particle_collision_test_file;

TEST(ParticleCollisionGrid, a_grid_is_laid_out_about_its_centre_and_samples_every_point)
{
	test::WorldServices services;
	test::TestWorld w(services);
	PhysicsWorld& physics = *w->physics_world();
	// A ball of 0.525 (skin included) at the origin.
	ASSERT_NE(nullptr, test::make_test_actor(physics, nullptr, nullptr, IdString32("ball")));
	w->update(0.1f, 0.1f);
	auto on_ball = [](float x, float y) { return std::sqrt(0.525f * 0.525f - x * x - y * y); };
	{
		// Two cells a side: only the corners, all on the ball.
		GridBlock b(2);
		CollisionGrid& g = b.grid();
		initialize(g, 0.0f, 0.0f, 0.4f, 2);
		EXPECT_EQ(-0.2f, g.min_x);
		EXPECT_EQ(-0.2f, g.min_y);
		EXPECT_FLOAT_EQ(0.4f, g.cell_size);
		EXPECT_EQ(reinterpret_cast<float*>(&g + 1), g.z);
		for (unsigned i = 0; i < 4; ++i)
			EXPECT_EQ(-10000.0f, collision_grid::height(g, i));
		sample(g, physics, 5.0f);
		for (unsigned i = 0; i < 4; ++i)
			EXPECT_NEAR(on_ball(0.2f, 0.2f), collision_grid::height(g, i), 2e-3f) << i;
	}
	{
		// Three: the corners, the midpoints of the sides and the centre.
		GridBlock b(3);
		CollisionGrid& g = b.grid();
		initialize(g, 0.0f, 0.0f, 0.4f, 3);
		sample(g, physics, 5.0f);
		const float want[9] = {on_ball(0.2f, 0.2f), on_ball(0.2f, 0), on_ball(0.2f, 0.2f), on_ball(0.2f, 0), 0.525f,
		                       on_ball(0.2f, 0), on_ball(0.2f, 0.2f), on_ball(0.2f, 0), on_ball(0.2f, 0.2f)};
		for (unsigned i = 0; i < 9; ++i)
			EXPECT_NEAR(want[i], collision_grid::height(g, i), 2e-3f) << i;
		LineObject lines(memory_globals::default_allocator(), 1);
		debug_draw(g, lines);
		ASSERT_EQ(12u, lines.line_segments().size());
		EXPECT_NEAR(0.525f, lines.line_segments()[8].p0.z, 2e-3f);
		EXPECT_EQ(0xFFFFFFFFu, lines.line_segments()[0].c);
	}
	{
		// Points that miss, also from below the ball, are empty; the grid is
		// centred on (cx, cy).
		GridBlock b(3);
		CollisionGrid& g = b.grid();
		initialize(g, 10.0f, -4.0f, 4.0f, 3);
		EXPECT_EQ(8.0f, g.min_x);
		EXPECT_EQ(-6.0f, g.min_y);
		fill(g, {1, 1, 1, 1, 1, 1, 1, 1, 1});
		sample(g, physics, 5.0f);
		for (unsigned i = 0; i < 9; ++i)
			EXPECT_EQ(-10000.0f, collision_grid::height(g, i));
		GridBlock c(2);
		initialize(c.grid(), 0.0f, 0.0f, 0.1f, 2);
		sample(c.grid(), physics, -1.0f);
		EXPECT_EQ(-10000.0f, collision_grid::height(c.grid(), 0));
	}
}

TEST(ParticleCollisionGrid, the_ground_between_the_points_is_bilinear_and_empty_outside)
{
	GridBlock b(3);
	CollisionGrid& g = b.grid();
	initialize(g, 0.0f, 0.0f, 4.0f, 3);  // points at -2, 0, 2
	// A slope rising 1 a metre along x.
	fill(g, {-2, 0, 2, -2, 0, 2, -2, 0, 2});
	struct Row {
		float x, y;
		float z;
		Vector3 normal;
	};
	const float n = 1.0f / std::sqrt(2.0f);
	const Row rows[] = {
	    {0.0f, 0.0f, 0.0f, {-n, 0, n}},
	    {-1.0f, 1.5f, -1.0f, {-n, 0, n}},
	    {1.9f, -1.9f, 1.9f, {-n, 0, n}},
	    // Less than a cell below the grid truncates into its first cell.
	    {-2.5f, 0.0f, -2.5f, {-n, 0, n}},
	    // Past the last row or column, far away or NaN: empty and up.
	    {2.0f, 0.0f, -10000.0f, {0, 0, 1}},
	    {0.0f, 2.5f, -10000.0f, {0, 0, 1}},
	    {-4.5f, 0.0f, -10000.0f, {0, 0, 1}},
	    {1e30f, 0.0f, -10000.0f, {0, 0, 1}},
	    {NAN, 0.0f, -10000.0f, {0, 0, 1}},
	};
	for (const Row& r : rows) {
		SCOPED_TRACE(testing::Message() << r.x << ", " << r.y);
		const CollisionPoint p = sample(g, r.x, r.y);
		EXPECT_NEAR(r.z, p.z, 1e-5f);
		EXPECT_NEAR(r.normal.x, p.normal.x, 1e-6f);
		EXPECT_NEAR(r.normal.y, p.normal.y, 1e-6f);
		EXPECT_NEAR(r.normal.z, p.normal.z, 1e-6f);
	}
	// Flat ground faces straight up.
	fill(g, {1, 1, 1, 1, 1, 1, 1, 1, 1});
	EXPECT_EQ((Vector3{0, 0, 1}), sample(g, 0.5f, 0.5f).normal);
	EXPECT_EQ(1.0f, sample(g, 0.5f, 0.5f).z);
}

TEST(ParticleCollisionCache, keys_are_three_metre_cells_and_a_main_direction)
{
	// Truncation toward zero: the cell around 0 is twice as wide.
	EXPECT_EQ(key_of(0, 0, 0, 0), make_cache_key({-2.9f, 2.9f, 0.5f}, {0, 0, 0}));
	EXPECT_EQ(key_of(1, -1, 0, 0), make_cache_key({3.0f, -3.0f, 0}, {0, 0, 0}));
	EXPECT_EQ(key_of(33, -2, 0, 0), make_cache_key({100.0f, -8.9f, 0}, {0, 0, 0}));
	// Far positions and NaN go through the processor's conversion.
	EXPECT_EQ(key_of(INT32_MIN, INT32_MIN, 0, 0), make_cache_key({1e30f, NAN, 0}, {0, 0, 0}));
	struct Row {
		Vector3 vel;
		int c;
	};
	const Row rows[] = {
	    {{0, 0, 0}, 0},        {{0, 0, 0.00001f}, 0},  {{1, 0, 0.4f}, 3},   {{1, 1, 3}, 1},
	    {{5, -5, 8}, 1},       {{0, 0, -1}, 2},        {{-1, 0, 0.5f}, 4},  {{0.1f, 1, 0}, 5},
	    {{0, -2, 0.1f}, 6},    {{0.5f, 0.5f, 0.5f}, 1}, {{0.6f, 0.6f, 0.6f}, 1}, {{1, 0.5f, 0.5f}, 3},
	    {{1, 2, 2}, 1},        {{1, 1, 0}, 3},          {{-1, 1, 0}, 4},     {{0.1f, 0.1f, 0.1f}, 1},
	};
	for (const Row& r : rows)
		EXPECT_EQ(key_of(0, 0, 0, r.c), make_cache_key({0, 0, 0}, r.vel)) << r.vel.x << " " << r.vel.y << " " << r.vel.z;
}

TEST(ParticleCollisionCache, answers_live_two_generations_of_a_thousand)
{
	CollisionCache* cache = make_collision_cache(memory_globals::default_allocator());
	const Vector3 down{0, 0, -1};
	auto at = [](unsigned i) { return Vector3{3.0f * static_cast<float>(i + 1), 0, 0}; };
	EXPECT_FALSE(query_cache(*cache, at(0), down).hit);
	update_cache(*cache, at(0), down, plane(1));
	EXPECT_TRUE(query_cache(*cache, at(0), down).hit);
	EXPECT_EQ(1.0f, query_cache(*cache, at(0), down).offset);
	// The same cell but another direction is another key.
	EXPECT_FALSE(query_cache(*cache, at(0), {1, 0, 0}).hit);
	// A newer answer of a key replaces the older one.
	update_cache(*cache, at(0) + Vector3{1, 0, 0}, down, plane(2));
	EXPECT_EQ(2.0f, query_cache(*cache, at(0), down).offset);
	for (unsigned i = 1; i < 999; ++i)
		update_cache(*cache, at(i), down, plane(float(i)));
	EXPECT_EQ(0u, cache->current);
	EXPECT_EQ(999u, cache->generations[0].count);
	// The 1000th key switches: the full generation becomes the older one.
	update_cache(*cache, at(999), down, plane(999));
	EXPECT_EQ(1u, cache->current);
	EXPECT_EQ(0u, cache->generations[1].count);
	EXPECT_EQ(2.0f, query_cache(*cache, at(0), down).offset);
	// A miss stored in the current generation does not hide the older hit.
	update_cache(*cache, at(0), down, plane(7, false));
	EXPECT_TRUE(query_cache(*cache, at(0), down).hit);
	EXPECT_EQ(2.0f, query_cache(*cache, at(0), down).offset);
	// A thousand more switch again: what lived only in the cleared generation
	// is gone, and the thousand just stored are found.
	for (unsigned i = 1000; i < 1999; ++i)
		update_cache(*cache, at(i), down, plane(float(i)));
	EXPECT_EQ(0u, cache->current);
	EXPECT_EQ(0u, cache->generations[0].count);
	EXPECT_FALSE(query_cache(*cache, at(5), down).hit);
	EXPECT_FALSE(query_cache(*cache, at(0), down).hit);
	for (unsigned i = 1000; i < 1999; ++i)
		ASSERT_EQ(float(i), query_cache(*cache, at(i), down).offset) << i;
	destroy_collision_cache(memory_globals::default_allocator(), *cache);
}

}  // namespace kelvaron
