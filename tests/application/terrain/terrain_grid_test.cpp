#include "application/terrain/terrain_grid.h"

#include "foundation/memory/trace_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

using namespace kelvaron;

namespace terrain_grid_test_internal {

// Vertices loaded per triangle through a first-in first-out cache.
double acmr(const std::vector<uint16_t>& indices, unsigned cache_size)
{
	std::deque<uint16_t> cache;
	unsigned misses = 0;
	for (uint16_t i : indices) {
		if (std::find(cache.begin(), cache.end(), i) != cache.end())
			continue;
		++misses;
		cache.push_back(i);
		if (cache.size() > cache_size)
			cache.pop_front();
	}
	return double(misses) / double(indices.size() / 3);
}

}  // namespace terrain_grid_test_internal

using namespace terrain_grid_test_internal;

TEST(TerrainGrid, the_patch_has_1089_vertices_and_6210_cache_ordered_indices)
{
	TraceAllocator a("grid", memory_globals::default_allocator(), true);
	Array<char> vertices(a), indices(a);
	terrain_grid::generate_patch(vertices, indices);
	ASSERT_EQ(1089u * 8, vertices.size());
	ASSERT_EQ(6210u * 2, indices.size());
	std::vector<uint16_t> list(6210);
	memcpy(list.data(), indices.begin(), indices.size());
	EXPECT_EQ(1088, *std::max_element(list.begin(), list.end()));
	// 22 degenerate triangles bring the first row of the left strip in.
	for (unsigned t = 0; t < 22; ++t) {
		EXPECT_EQ(t, list[3 * t]);
		EXPECT_EQ(t, list[3 * t + 1]);
		EXPECT_EQ(t + 1, list[3 * t + 2]);
	}
	// Then the first quad of the strip: (a, b, a + 1), (a + 1, b, b + 1).
	EXPECT_EQ((std::vector<uint16_t>{0, 33, 1, 1, 33, 34}), std::vector<uint16_t>(list.begin() + 66, list.begin() + 72));
	// The right strip starts at the shared column 22 without prefetch.
	const size_t right = 66 + 32 * 22 * 6;
	EXPECT_EQ((std::vector<uint16_t>{22, 55, 23, 23, 55, 56}),
	          std::vector<uint16_t>(list.begin() + right, list.begin() + right + 6));
	// Every quad's two triangles are there once.
	std::vector<unsigned> quads(32 * 32, 0);
	for (size_t t = 66; t < list.size(); t += 6)
		++quads[(list[t] / 33) * 32 + list[t] % 33];
	EXPECT_TRUE(std::all_of(quads.begin(), quads.end(), [](unsigned n) { return n == 1; }));

	float uv[2];
	memcpy(uv, vertices.begin() + 33 * 8, 8);
	EXPECT_EQ(0.0f, uv[0]);
	EXPECT_FLOAT_EQ(1.0f / 32.0f, uv[1]);
	memcpy(uv, vertices.begin() + 1088 * 8, 8);
	EXPECT_NEAR(1.0f, uv[0], 1e-5f);
	EXPECT_NEAR(1.0f, uv[1], 1e-5f);

	// The order pays: a 24-entry cache loads far fewer vertices than row order.
	std::vector<uint16_t> rows;
	for (unsigned y = 0; y < 32; ++y)
		for (unsigned x = 0; x < 32; ++x) {
			const uint16_t q = uint16_t(y * 33 + x), b = uint16_t(q + 33);
			rows.insert(rows.end(), {q, b, uint16_t(q + 1), uint16_t(q + 1), b, uint16_t(b + 1)});
		}
	EXPECT_LT(acmr(list, 24), 0.6);
	EXPECT_GT(acmr(rows, 24), 0.9);
}

TEST(TerrainGrid, narrow_ranges_are_neither_split_nor_prefetched)
{
	TraceAllocator a("grid", memory_globals::default_allocator(), true);
	Array<uint16_t> list(a);
	// Two columns fit twice over in a cache of 24: no degenerate triangles.
	terrain_grid::generate_cache_optimal_grid_index_buffer(list, 0, 2, 0, 1, 2, 24);
	EXPECT_EQ((std::vector<uint16_t>{0, 3, 1, 1, 3, 4, 1, 4, 2, 2, 4, 5}), std::vector<uint16_t>(list.begin(), list.end()));
	// A cache too small to split by makes no endless split.
	list.resize(0);
	terrain_grid::generate_cache_optimal_grid_index_buffer(list, 0, 4, 0, 1, 4, 2);
	EXPECT_EQ(4u * 3 + 4u * 6, list.size());
}
