/*
 * Exercises the tile cache's layer functions on a hand-made grid, without a resource or a
 * RozuLayer: marking cylinders in the areas, storing a layer and reading it back, and the linear
 * buffer used for builds. Grid supplies an entirely walkable layer, and Heap supplies the memory
 * that decompressed layers live in.
 */
#include "foundation/memory/memory_globals.h"
#include "rozu/rozu_tilecache.h"
#include "rozu/tile_cache_layer.h"

#include <DetourTileCacheBuilder.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace kelvaron;

namespace {

// A flat 32 by 32 layer, all of it walkable. `layer` points into the object's own arrays, so a
// copy of a Grid would still refer to the original's cells.
struct Grid {
	static constexpr int W = 32;
	dtTileCacheLayerHeader header{};
	unsigned char heights[W * W] = {};
	unsigned char areas[W * W];
	unsigned char cons[W * W] = {};
	unsigned char regs[W * W] = {};
	dtTileCacheLayer layer{};
	Grid()
	{
		header.magic = DT_TILECACHE_MAGIC;
		header.version = DT_TILECACHE_VERSION;
		header.width = W;
		header.height = W;
		memset(areas, DT_TILECACHE_WALKABLE_AREA, sizeof areas);
		layer.header = &header;
		layer.heights = heights;
		layer.areas = areas;
		layer.cons = cons;
		layer.regs = regs;
	}
};

// A cylinder of radius 4 on cells of 0.5 centred on the corner of cell (16, 16):
// cell centres lie (x + 0.5 - 16, z + 0.5 - 16) cells from it.
TEST(RozuTileCacheLayer, ACylinderMarksTheCellsWithinItsRadiusAndAHollowOneItsRingOnly)
{
	const float orig[3] = {0, 0, 0}, pos[3] = {8, 0, 8};
	for (uint8_t hollow : {0, 1}) {
		Grid g;
		// Above the cylinder's top (3 / 0.1 = 30 cells): never marked.
		g.heights[16 + 25 * Grid::W] = 40;
		ASSERT_EQ(DT_SUCCESS, rozu::mark_cylinder_area(g.layer, orig, 0.5f, 0.1f, pos, 4.0f, 3.0f, hollow, 0));
		for (int z = 0; z < Grid::W; ++z)
			for (int x = 0; x < Grid::W; ++x) {
				float dx = x + 0.5f - 16, dz = z + 0.5f - 16, d2 = dx * dx + dz * dz;
				// In cells the radius is 4 / 0.5 = 8, and the limit lies half a cell further out.
				// The hollow form also leaves everything within 6.5 cells. Cell (23, 16) has d2 =
				// 7.5 * 7.5 + 0.5 * 0.5 = 56.5, between 42.25 and 72.25, so both forms mark it;
				// cell (16, 16) with d2 = 0.5 is marked by the solid form only.
				bool inside = d2 <= 8.5f * 8.5f && (!hollow || d2 > 6.5f * 6.5f);
				if (x == 16 && z == 25)
					inside = false;
				EXPECT_EQ(inside ? 0 : DT_TILECACHE_WALKABLE_AREA, g.areas[x + z * Grid::W])
				    << "hollow " << int(hollow) << " cell " << x << ", " << z;
			}
	}
}

TEST(RozuTileCacheLayer, ACylinderOutsideTheGridMarksNothing)
{
	Grid g;
	// The first centre lies 100 cells left of the grid. The second has coordinates that no int can
	// hold, so they must not reach a plain conversion to cell indices.
	const float orig[3] = {0, 0, 0}, pos[3] = {-50, 0, 8}, nan_pos[3] = {NAN, 0, 1e30f};
	rozu::mark_cylinder_area(g.layer, orig, 0.5f, 0.1f, pos, 4.0f, 3.0f, 0, 0);
	rozu::mark_cylinder_area(g.layer, orig, 0.5f, 0.1f, nan_pos, 4.0f, 3.0f, 0, 0);
	for (unsigned char a : g.areas)
		ASSERT_EQ(DT_TILECACHE_WALKABLE_AREA, a);
}

// Blocks live until the Heap is destroyed, so layers read into it stay valid although free does
// nothing. Growing the outer vector moves the inner ones without moving their buffers.
struct Heap : dtTileCacheAlloc {
	std::vector<std::vector<unsigned char>> blocks;
	void* alloc(const size_t size) override
	{
		blocks.emplace_back(size + 16);
		return blocks.back().data();
	}
	void free(void*) override {}
};

TEST(RozuTileCacheLayer, StoredLayersReadBackAndRefuseWhatDoesNotFit)
{
	Grid g;
	for (int i = 0; i < Grid::W * Grid::W; ++i)
		g.heights[i] = uint8_t(i * 7);
	// Cell (1, 1) has a neighbour on every side, so all four connection bits are allowed here; on
	// the border some would lead out of the grid.
	g.cons[Grid::W + 1] = 0xF;
	unsigned char* stored = nullptr;
	int size = 0;
	ASSERT_EQ(DT_SUCCESS, rozu::build_tile_cache_layer(g.header, g.heights, g.areas, g.cons, &stored, &size));
	// The 56-byte header is followed by heights, areas and connections, one byte per cell each: 56
	// + 3 * 1024 = 3128. Regions aren't stored and read back as 0.
	EXPECT_EQ(56 + 3 * 32 * 32, size);
	std::vector<unsigned char> bytes(stored, stored + size);
	dtFree(stored);

	Heap heap;
	dtTileCacheLayer* layer = nullptr;
	ASSERT_EQ(DT_SUCCESS, rozu::decompress_tile_cache_layer(&heap, bytes.data(), size, &layer));
	EXPECT_EQ(0, memcmp(layer->heights, g.heights, sizeof g.heights));
	EXPECT_EQ(0xF, layer->cons[Grid::W + 1]);
	EXPECT_EQ(0, layer->regs[5]);
	EXPECT_EQ(32, layer->header->width);

	auto refused = [&](std::vector<unsigned char> b, int n) {
		// Starting from a non-null value proves that a refusal writes null to the output.
		dtTileCacheLayer* out = reinterpret_cast<dtTileCacheLayer*>(1);
		dtStatus s = rozu::decompress_tile_cache_layer(&heap, b.data(), n, &out);
		EXPECT_EQ(nullptr, out);
		return s;
	};
	EXPECT_EQ(DT_FAILURE | DT_INVALID_PARAM, refused(bytes, size - 1));
	EXPECT_EQ(DT_FAILURE | DT_INVALID_PARAM, refused(bytes, 20));
	std::vector<unsigned char> b = bytes;
	b[0] ^= 1;
	EXPECT_EQ(DT_FAILURE | DT_WRONG_MAGIC, refused(b, size));
	b = bytes;
	// The version follows the 4-byte magic.
	b[4] = 2;
	EXPECT_EQ(DT_FAILURE | DT_WRONG_VERSION, refused(b, size));
	b = bytes;
	b[56 + 2 * 32 * 32 + 31] = 4;  // the last cell of the first row leads to x + 1
	EXPECT_EQ(DT_FAILURE | DT_INVALID_PARAM, refused(b, size));
	EXPECT_EQ(DT_FAILURE | DT_INVALID_PARAM, rozu::decompress_tile_cache_layer(&heap, nullptr, size, &layer));
}

TEST(RozuTileCacheLayer, TheBuildBufferHandsOutAlignedBlocksUntilItIsFullAndAgainAfterAReset)
{
	RozuLinearAllocator a(memory_globals::default_allocator());
	a.init(64);
	char* first = static_cast<char*>(a.alloc(3));
	char* second = static_cast<char*>(a.alloc(5));
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(first) % 16);
	// Each request is rounded up to 16 bytes: 3 and 5 take 16 each, and the 32 below fill the 64
	// exactly.
	EXPECT_EQ(first + 16, second);
	EXPECT_NE(nullptr, a.alloc(32));
	a.reset();
	EXPECT_EQ(first, a.alloc(64));
}

TEST(RozuTileCacheLayerDeathTest, ABuildNeedingMoreThanTheBufferIsAsserted)
{
	// 40 rounds up to 48 and leaves 16, too few for 20, although 40 + 20 is below 64.
	EXPECT_EXIT(
	    {
		    RozuLinearAllocator a(memory_globals::default_allocator());
		    a.init(64);
		    a.alloc(40);
		    a.alloc(20);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: \\[RozuLinearAllocator\\] Allocation request failed!");
}

}  // namespace
