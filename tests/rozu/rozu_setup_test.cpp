/*
 * Checks what rozu_setup and rozu_shutdown do to Detour's global hooks: allocations go through the
 * engine's counted allocators while a RozuLayer lives, and Detour's own functions are back once it
 * is gone. Meshes must be freed before the layer ends, or shutdown reports them and exits, which
 * the death tests provoke in a child process.
 */
#include "foundation/memory/allocator_registry.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "rozu/setup.h"
#include "tests/rozu/rozu_test_support.h"

#include <DetourAlloc.h>
#include <DetourAssert.h>
#include <DetourNavMesh.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace kelvaron;

namespace {

TraceAllocator& detour_trace() { return static_cast<TraceAllocator&>(recast_detour_allocator()); }

// The zeroed rest puts the origin at 0. With 32-bit references, 64 tiles take 6 bits and 256
// polygons 8, leaving 18 for the salt; dtNavMesh::init refuses fewer than 10.
dtNavMeshParams small_params()
{
	dtNavMeshParams p;
	memset(&p, 0, sizeof p);
	p.tileWidth = 4.0f;
	p.tileHeight = 4.0f;
	p.maxTiles = 64;
	p.maxPolys = 256;
	return p;
}

TEST(RozuSetup, EveryDetourBlockIsCountedUnderItsNamedAllocator)
{
	rozu_test::RozuLayer layer;
	EXPECT_STREQ("rozu_allocator", rozu_allocator().name());
	EXPECT_STREQ("recast_detour_allocator", recast_detour_allocator().name());
	EXPECT_STREQ("rozu_tilecache", rozu_tilecache_allocator().name());

	EXPECT_EQ(0u, detour_trace().allocations());
	dtNavMesh* mesh = dtAllocNavMesh();
	dtNavMeshParams params = small_params();
	ASSERT_TRUE(dtStatusSucceed(mesh->init(&params)));
	// The mesh object, its tile table and its lookup.
	EXPECT_GE(detour_trace().allocations(), 3u);
	// init allocates one dtMeshTile per possible tile at once, so the table alone accounts for 64
	// of them, and the mesh object and lookup come on top.
	EXPECT_GT(detour_trace().total_allocated(), 64 * sizeof(dtMeshTile));
	dtFreeNavMesh(mesh);
	EXPECT_EQ(0u, detour_trace().allocations());
	EXPECT_EQ(0u, detour_trace().total_allocated());
}

TEST(RozuSetup, DetourBlocksAreAlignedForTheFieldsDetourStores)
{
	rozu_test::RozuLayer layer;
	void* blocks[8];
	for (int i = 0; i < 8; ++i) {
		// The sizes run 1, 14, 27 up to 92, none a multiple of 16, so alignment can't come from
		// the sizes themselves.
		blocks[i] = dtAlloc(size_t(1 + 13 * i), i % 2 ? DT_ALLOC_TEMP : DT_ALLOC_PERM);
		EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(blocks[i]) % 16) << i;
	}
	for (void* b : blocks)
		dtFree(b);
	EXPECT_EQ(0u, detour_trace().allocations());
}

TEST(RozuSetup, ShutdownHandsDetourBackItsOwnHooks)
{
	{
		rozu_test::RozuLayer layer;
		EXPECT_TRUE(rozu_is_setup());
		EXPECT_NE(nullptr, dtAssertFailGetCustom());
	}
	// The layer's destructor has run at the closing brace above.
	EXPECT_FALSE(rozu_is_setup());
	EXPECT_EQ(nullptr, dtAssertFailGetCustom());
	// Detour's own allocator again: no deleted allocator is reached.
	dtNavMesh* mesh = dtAllocNavMesh();
	dtNavMeshParams params = small_params();
	EXPECT_TRUE(dtStatusSucceed(mesh->init(&params)));
	dtFreeNavMesh(mesh);
	rozu_update(0.016f);
}

TEST(RozuSetupDeathTest, AMeshAliveAtShutdownIsReportedAsALeak)
{
	// The layer is destroyed at the end of the block, after the mesh was left unfreed; shutdown
	// has to end the child with code 1 itself.
	EXPECT_EXIT(
	    {
		    rozu_test::RozuLayer layer;
		    dtNavMesh* mesh = dtAllocNavMesh();
		    dtNavMeshParams params = small_params();
		    mesh->init(&params);
	    },
	    testing::ExitedWithCode(1), "Trace allocator not empty on shutdown recast_detour_allocator [0-9]+ [0-9]+");
}

TEST(RozuSetupDeathTest, DetourAssertionsReportThroughTheEngine)
{
	EXPECT_EXIT(
	    {
		    rozu_test::RozuLayer layer;
		    dtAssertFailGetCustom()("ntiles < maxTiles", "DetourNavMesh.cpp", 42);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: ntiles < maxTiles\n\nDETOUR ASSERT!");
}

}  // namespace
