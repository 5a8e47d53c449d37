/*
 * Feeds baked navigation mesh sets to rozu_navmesh_create, whole or with one field damaged, and
 * checks what the resulting Detour mesh holds. baked_tiles walks a set by plain offsets, so its
 * references and sizes are a measure independent of the loader. Each test sets up a RozuLayer
 * first, and the set's bytes have to outlive the mesh, whose tiles point into them. Refused sets
 * must give null, and the table of bad sizes also checks that no Detour block stays behind.
 */
#include "foundation/memory/trace_allocator.h"
#include "rozu/rozu.h"
#include "rozu/setup.h"
#include "tests/rozu/rozu_test_support.h"
#include "tools/datagen/rozu_writer.h"

#include <DetourNavMesh.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace kelvaron;
using rozu_test::ResourceBytes;

namespace {

size_t detour_blocks() { return static_cast<TraceAllocator&>(recast_detour_allocator()).allocations(); }

struct BakedTile {
	uint32_t ref;
	int32_t size;
};

// The tile list as the writer laid it out, read here by offsets alone.
std::vector<BakedTile> baked_tiles(const datagen::Bytes& set)
{
	std::vector<BakedTile> tiles;
	int32_t n;
	memcpy(&n, set.data() + 12, 4);
	// Tiles start after 12 bytes of header, the 4-byte count and the 28 bytes of dtNavMeshParams:
	// 12 + 4 + 28 = 44.
	size_t at = 44;
	for (int32_t i = 0; i < n; ++i) {
		BakedTile t;
		memcpy(&t.ref, set.data() + at, 4);
		memcpy(&t.size, set.data() + at + 4, 4);
		tiles.push_back(t);
		// A record is a 4-byte reference, a 4-byte size and the tile itself, so a first tile of
		// 1000 bytes puts the second record at 44 + 8 + 1000 = 1052.
		at += 8 + t.size;
	}
	// Ending anywhere but on the last byte means the walk lost step or the set has a tail.
	EXPECT_EQ(set.size(), at);
	return tiles;
}

int live_tiles(const dtNavMesh& mesh)
{
	int n = 0;
	for (int i = 0; i < mesh.getMaxTiles(); ++i) {
		// getMaxTiles counts slots, not loaded tiles; a free slot has a null header.
		const dtMeshTile* t = mesh.getTile(i);
		n += t && t->header ? 1 : 0;
	}
	return n;
}

TEST(RozuNavmesh, TheSampleSetLoadsEveryTileWithItsBakedReference)
{
	rozu_test::RozuLayer layer;
	const datagen::Bytes& set = rozu_test::sample_navmesh_set();
	std::vector<BakedTile> tiles = baked_tiles(set);
	ASSERT_GE(tiles.size(), 30u);
	// Tiles of different sizes follow each other without gaps.
	bool sizes_differ = false;
	for (const BakedTile& t : tiles)
		sizes_differ |= t.size != tiles[0].size;
	EXPECT_TRUE(sizes_differ);

	ResourceBytes bytes(set);
	RozuNavMesh* navmesh = rozu_navmesh_create(rozu_allocator(), nullptr, bytes.data(), bytes.size());
	ASSERT_NE(nullptr, navmesh);
	rozu_navmesh_init(navmesh);
	dtNavMesh& mesh = *rozu_navmesh_navmesh(navmesh);
	EXPECT_EQ(int(tiles.size()), live_tiles(mesh));
	for (const BakedTile& t : tiles) {
		// The lookup compares the salt inside the reference, so a tile is found only if it was
		// added under its baked reference and not under a fresh one.
		const dtMeshTile* tile = mesh.getTileByRef(t.ref);
		ASSERT_NE(nullptr, tile) << t.ref;
		EXPECT_EQ(t.ref, mesh.getTileRef(tile));
		EXPECT_EQ(t.size, tile->dataSize);
		// Read in place: the mesh does not own (nor copy) the set's bytes.
		EXPECT_GT(tile->data, bytes.data());
		EXPECT_LT(tile->data, bytes.data() + bytes.size());
	}
	rozu_navmesh_destroy(navmesh);
	EXPECT_EQ(0u, detour_blocks());
}

TEST(RozuNavmesh, ASetWithoutTilesIsAValidEmptyMesh)
{
	rozu_test::RozuLayer layer;
	datagen::NavSetFaults faults;
	faults.num_tiles_field = 0;
	datagen::Bytes set = datagen::rozu_navmesh_set(rozu_test::sample_level(), {}, faults);
	ResourceBytes bytes(set);
	RozuNavMesh* navmesh = rozu_navmesh_create(rozu_allocator(), nullptr, bytes.data(), bytes.size());
	ASSERT_NE(nullptr, navmesh);
	rozu_navmesh_init(navmesh);
	EXPECT_EQ(0, live_tiles(*rozu_navmesh_navmesh(navmesh)));
	rozu_navmesh_destroy(navmesh);
}

TEST(RozuNavmesh, TheHeaderIsNotTested)
{
	rozu_test::RozuLayer layer;
	datagen::NavSetFaults faults;
	faults.magic = 0x12345678;
	datagen::Bytes set = datagen::rozu_navmesh_set(rozu_test::sample_level(), {}, faults);
	ResourceBytes bytes(set);
	RozuNavMesh* navmesh = rozu_navmesh_create(rozu_allocator(), nullptr, bytes.data(), bytes.size());
	ASSERT_NE(nullptr, navmesh);
	rozu_navmesh_init(navmesh);
	EXPECT_GT(live_tiles(*rozu_navmesh_navmesh(navmesh)), 0);
	rozu_navmesh_destroy(navmesh);
}

TEST(RozuNavmesh, SetsWhoseSizesDoNotFitTheirBytesAreRefused)
{
	rozu_test::RozuLayer layer;
	const datagen::Bytes& good = rozu_test::sample_navmesh_set();
	auto with = [](datagen::NavSetFaults f) { return datagen::rozu_navmesh_set(rozu_test::sample_level(), {}, f); };
	auto patched = [&](size_t at, int32_t v) {
		datagen::Bytes b = good;
		memcpy(b.data() + at, &v, 4);
		return b;
	};
	std::vector<BakedTile> tiles = baked_tiles(good);
	// The first tile's polygon count, inside its Detour header.
	const size_t first_poly_count = 44 + 8 + 24;
	// The patched offsets count from the start of the set: 12 is the tile count, 28 and 32 the
	// tile width and height, 36 maxTiles, and 44 + 8 the first tile's own header. Floats are given
	// as their bit patterns because `patched` writes an int32_t.
	struct Case {
		const char* name;
		datagen::Bytes bytes;
	} cases[] = {
	    {"one tile more than written", with({int64_t(tiles.size() + 1), -1})},
	    {"a negative tile count", patched(12, -1)},
	    {"a tile larger than the rest", with({-1, int64_t(good.size())})},
	    {"a negative tile size", with({-1, 0x80000000ll})},
	    {"cut inside the last tile", datagen::Bytes(good.begin(), good.end() - 9)},
	    {"cut inside the parameters", datagen::Bytes(good.begin(), good.begin() + 40)},
	    {"a tile's polygon count past its bytes", patched(first_poly_count, 100000)},
	    {"a tile table Detour cannot hold", patched(36, 1 << 30)},
	    {"no tile width", patched(28, 0)},
	    {"tiles of a hundredth of a metre", patched(32, 0x3C23D70A)},
	    {"a tile that is no Detour tile", patched(44 + 8, 0x11111111)},
	    // The first vertex's x, not a number and far beyond any mesh.
	    {"a vertex that is not a number", patched(44 + 8 + ((sizeof(dtMeshHeader) + 3) & ~size_t(3)), 0x7FC00000)},
	    {"a vertex far beyond any mesh", patched(44 + 8 + ((sizeof(dtMeshHeader) + 3) & ~size_t(3)), 0x7F000000)},
	};
	for (const Case& c : cases) {
		ResourceBytes bytes(c.bytes);
		EXPECT_EQ(nullptr, rozu_navmesh_create(rozu_allocator(), nullptr, bytes.data(), bytes.size())) << c.name;
		// A refusal may come after Detour has allocated something, so the failing path has to
		// release that too.
		EXPECT_EQ(0u, detour_blocks()) << c.name;
	}
}

TEST(RozuNavmesh, ATileWhosePolygonsPointPastItsVerticesIsRefused)
{
	rozu_test::RozuLayer layer;
	datagen::Bytes b = rozu_test::sample_navmesh_set();
	unsigned char* tile = b.data() + 44 + 8;
	dtMeshHeader h;
	memcpy(&h, tile, sizeof h);
	// The first polygon's first vertex index.
	size_t at = 44 + 8 + ((sizeof(dtMeshHeader) + 3) & ~size_t(3)) + ((12 * h.vertCount + 3) & ~3) + 4;
	// Valid indices run from 0 to vertCount - 1, so vertCount is the smallest bad one. The offset
	// skips the header, 12 bytes per vertex and the polygon's 4-byte firstLink.
	uint16_t bad = uint16_t(h.vertCount);
	memcpy(b.data() + at, &bad, 2);
	ResourceBytes bytes(b);
	EXPECT_EQ(nullptr, rozu_navmesh_create(rozu_allocator(), nullptr, bytes.data(), bytes.size()));
}

}  // namespace
