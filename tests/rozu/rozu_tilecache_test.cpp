/*
 * Runs the tile cache against the sample level and looks at the result through a navigation query.
 * Obstacles are only queued when added or removed; rozu_tilecache_update then rebuilds the tiles
 * they touch, which replaces those tiles in the mesh and gives them new references. Tests
 * therefore look polygons up again after an update instead of keeping old references. The later
 * tests outside the fixture feed in damaged resources: sizes and values that do not fit return
 * null, while wrong headers and tiles the library rejects end the process with an assertion.
 */
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/statistics.h"
#include "rozu/rozu_navmesh_query.h"
#include "rozu/rozu_tilecache.h"
#include "rozu/setup.h"
#include "tests/rozu/rozu_test_support.h"
#include "tools/datagen/rozu_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <vector>

using namespace kelvaron;

namespace {

const uint16_t WALK = RozuNavmeshPolyFlags::WALK;
const uint16_t DISABLED = RozuNavmeshPolyFlags::DISABLED;

// The tile cache of the sample level (see the query tests for its layout) and a
// query over its mesh.
class RozuTileCacheTest : public testing::Test {
protected:
	// The dirty flag belongs to no single cache and outlasts one, so it is cleared first; a flag
	// set afterwards comes from the creation below.
	RozuTileCacheTest() : bytes(rozu_test::sample_tilecache())
	{
		rozu_tilecache_set_dirty(false);
		cache = rozu_tilecache_create(nullptr, bytes.data(), bytes.size());
		EXPECT_NE(nullptr, cache);
		query = rozu_navmesh_query_create(rozu_allocator());
		rozu_navmesh_query_init(query, rozu_tilecache_navmesh(cache), 2048);
	}
	// The query works on the cache's mesh, so it goes first. Both go before the members are
	// destroyed, because the layer's shutdown reports Detour blocks still alive.
	~RozuTileCacheTest() override
	{
		rozu_navmesh_query_destroy(query);
		rozu_tilecache_destroy(cache);
	}

	dtNavMesh& mesh() { return *rozu_tilecache_navmesh(cache); }
	// Returns 0 when no polygon lies within the box around p. The reference goes stale once an
	// update rebuilds the polygon's tile.
	uint32_t polygon_at(const Vector3& p)
	{
		uint32_t ref = 0;
		rozu_navmesh_query_closest_polygon_info(query, p, {1, 1, 2}, &ref, nullptr, nullptr);
		return ref;
	}
	uint16_t flags_of(uint32_t ref)
	{
		uint16_t flags = 0;
		EXPECT_TRUE(dtStatusSucceed(mesh().getPolyFlags(ref, &flags)));
		return flags;
	}
	// Counts the corners of the straight path with both ends included: 2 means nothing is in the
	// way, 0 that no path was found.
	size_t path_points(const Vector3& a, const Vector3& b)
	{
		Array<Vector3> path(rozu_allocator());
		if (!rozu_navmesh_query_find_straight_path(query, a, b, path))
			return 0;
		return path.size();
	}
	// How far the nearest point of the mesh lies from p, across the floor.
	float distance_to_mesh(const Vector3& p)
	{
		Vector3 on;
		// Finding no polygon counts as very far away, so a check for a small distance fails
		// instead of reading an unset point.
		if (!rozu_navmesh_query_constrain_to_polygon(query, p, on))
			return 1e9f;
		return std::sqrt((on.x - p.x) * (on.x - p.x) + (on.y - p.y) * (on.y - p.y));
	}
	// Only queues the obstacle; the mesh stays as it is until the next update. p is the middle of
	// the cylinder's base, which is always 3 high here.
	uint32_t add(const Vector3& p, float radius, uint8_t area, uint8_t hollow = 0)
	{
		uint32_t handle = 0;
		EXPECT_TRUE(rozu_tilecache_add_cylinder_obstacle(cache, p, radius, 3.0f, hollow, area, handle));
		return handle;
	}
	// Every tile of the mesh by its place, with its reference: a rebuilt tile
	// comes back under a new one.
	std::map<std::tuple<int, int, int>, dtTileRef> tiles()
	{
		// The layer is part of the key because tiles at the same x and y can lie above each other.
		std::map<std::tuple<int, int, int>, dtTileRef> out;
		const dtNavMesh& m = mesh();
		for (int i = 0; i < m.getMaxTiles(); ++i) {
			const dtMeshTile* t = m.getTile(i);
			if (t && t->header)
				out[{t->header->x, t->header->y, t->header->layer}] = m.getTileRef(t);
		}
		return out;
	}
	// Polygons by their flags' DISABLED bit: the floor's (at 5, 5) and the island's.
	void expect_disabled(bool floor, bool island)
	{
		// Two points on each piece show that a whole connected piece has changed and not just the
		// polygon where a fill began. A point without a polygon fails inside flags_of.
		EXPECT_EQ(floor, (flags_of(polygon_at({5, 5, 0})) & DISABLED) != 0);
		EXPECT_EQ(floor, (flags_of(polygon_at({16, 23, 2})) & DISABLED) != 0);
		EXPECT_EQ(island, (flags_of(polygon_at({33, 3, -0.7f})) & DISABLED) != 0);
		EXPECT_EQ(island, (flags_of(polygon_at({31, 5, -0.7f})) & DISABLED) != 0);
	}

	// Members are built in this order and destroyed in reverse, so the services are up before the
	// constructor body creates the cache and shut down last.
	rozu_test::RozuLayer layer;
	// A private copy of the sample: the cache writes tile references and the obstacle limit into
	// it, and one test spoils a layer, none of which may reach the shared static bytes.
	rozu_test::ResourceBytes bytes;
	RozuTileCache* cache = nullptr;
	RozuNavmeshQuery* query = nullptr;
};

TEST_F(RozuTileCacheTest, CreationBuildsEveryTileFromTheResource)
{
	EXPECT_TRUE(rozu_tilecache_poll_dirty());
	// The cache and the query share one flag. Polling doesn't clear it, as this second poll shows,
	// and clearing it through the query clears it for the cache as well.
	EXPECT_TRUE(rozu_navmesh_query_poll_dirty());
	rozu_navmesh_query_set_dirty(false);
	EXPECT_FALSE(rozu_tilecache_poll_dirty());

	uint32_t n = datagen::rozu_tilecache_tile_count(rozu_test::sample_tilecache());
	EXPECT_GE(tiles().size(), 30u);
	// A stored layer needn't end up as a mesh tile, so n is only an upper bound.
	EXPECT_LE(tiles().size(), n);
	// The tile references are written into the resource; the obstacle limit too.
	RozuCompressedTileSet set;
	memcpy(&set, bytes.data() + 12, sizeof set);
	EXPECT_EQ(ROZU_TILECACHE_MAX_OBSTACLES, set.tilecache_params.maxObstacles);
	uint32_t first_ref = 0;
	// Behind the 12-byte game data header and the 104-byte set come n offsets of 4 bytes, then the
	// n references. With 36 tiles the first reference would be at 12 + 104 + 144 = 260.
	memcpy(&first_ref, bytes.data() + 12 + 104 + 4 * n, 4);
	EXPECT_NE(0u, first_ref);

	// Ground is walkable area 63 with WALK.
	uint32_t floor = polygon_at({5, 5, 0});
	ASSERT_NE(0u, floor);
	EXPECT_EQ(WALK, flags_of(floor));
	unsigned char area = 0;
	mesh().getPolyArea(floor, &area);
	EXPECT_EQ(DT_TILECACHE_WALKABLE_AREA, area);
	EXPECT_TRUE(rozu_navmesh_query_points_connected(query, {5, 5, 0}, {16, 23, 2}, nullptr));
	EXPECT_FALSE(rozu_navmesh_query_points_connected(query, {5, 5, 0}, {33, 3, -0.7f}, nullptr));
}

TEST_F(RozuTileCacheTest, ObstacleRequestsStopAtTwoHundredAndFiftySix)
{
	int count, max_requests, obstacle_limit, request_limit;
	getStats(cache, count, max_requests, obstacle_limit, request_limit);
	// The resource asks for 10 obstacles; the cache keeps 256.
	EXPECT_EQ(256, obstacle_limit);
	EXPECT_EQ(256, request_limit);
	EXPECT_EQ(0, max_requests);

	// Passed straight to the obstacle code, so in Detour's axes, and far from any tile: these
	// obstacles use up slots and requests but rebuild nothing.
	const float far[3] = {-500, 0, 500};
	std::set<uint32_t> refs;
	for (int i = 0; i < 256; ++i) {
		dtObstacleRef ref = 0;
		ASSERT_EQ(DT_SUCCESS, cache->obstacles.add_obstacle(far, 1, 1, 0, 0, &ref)) << i;
		refs.insert(ref);
	}
	EXPECT_EQ(256u, refs.size());
	// Slot i with salt 1.
	EXPECT_EQ(1u, refs.count(0x10000u));
	EXPECT_EQ(1u, refs.count(0x100FFu));
	dtObstacleRef ref = 77;
	// Slots and requests have both run out here, and the full request queue is what gets reported.
	// Removing needs a request too, so it fails the same way.
	EXPECT_EQ(DT_FAILURE | DT_BUFFER_TOO_SMALL, cache->obstacles.add_obstacle(far, 1, 1, 0, 0, &ref));
	EXPECT_EQ(DT_FAILURE | DT_BUFFER_TOO_SMALL, cache->obstacles.remove_obstacle(0x10000u));
	uint32_t handle = 5;
	EXPECT_FALSE(rozu_tilecache_add_cylinder_obstacle(cache, {1, 1, 0}, 1, 1, 0, 0, handle));
	// A refused obstacle leaves 0 in the handle, not the caller's old value.
	EXPECT_EQ(0u, handle);

	rozu_tilecache_update(cache, 0.1f);
	getStats(cache, count, max_requests, obstacle_limit, request_limit);
	EXPECT_EQ(256, count);
	// The queue is empty again by now, so this is the most requests seen and not the number
	// waiting.
	EXPECT_EQ(256, max_requests);
	// The requests are gone; every slot is taken.
	EXPECT_EQ(DT_FAILURE | DT_OUT_OF_MEMORY, cache->obstacles.add_obstacle(far, 1, 1, 0, 0, &ref));
	// Removing handle 0 succeeds and queues nothing.
	EXPECT_EQ(DT_SUCCESS, cache->obstacles.remove_obstacle(0));
}

TEST_F(RozuTileCacheTest, AnAreaZeroObstacleCutsAHoleUntilItIsRemoved)
{
	const Vector3 a = {2, 17, 0}, b = {8, 17, 0}, centre = {5, 17, 0};
	ASSERT_EQ(2u, path_points(a, b));
	// Flags a script set: a rebuilt tile no longer carries them.
	uint32_t marked = polygon_at({5, 17, 0});
	// The flags live in the mesh tile only, and the rebuild makes that tile afresh.
	mesh().setPolyFlags(marked, WALK | RozuNavmeshPolyFlags::ICE);
	// Cleared so that the poll after the update proves the update itself set it.
	rozu_tilecache_set_dirty(false);

	// The base sits half a metre under the floor, so the cylinder reaches from -0.5 to 2.5 and
	// takes in the floor's height.
	uint32_t handle = add({5, 17, -0.5f}, 1.5f, 0);
	EXPECT_EQ(0x10000u, handle);
	// Nothing changes before the update.
	EXPECT_LT(distance_to_mesh(centre), 0.01f);
	rozu_tilecache_update(cache, 0.1f);
	EXPECT_TRUE(rozu_tilecache_poll_dirty());
	// The hole's edge follows cells and simplified outlines rather than the exact circle, hence
	// 1.4 for a radius of 1.5.
	EXPECT_GT(distance_to_mesh(centre), 1.4f);
	Array<Vector3> path(rozu_allocator());
	ASSERT_TRUE(rozu_navmesh_query_find_straight_path(query, a, b, path));
	// Start, end and at least one corner on the way round.
	ASSERT_GE(path.size(), 3u);
	for (const Vector3& p : path) {
		float dx = p.x - centre.x, dy = p.y - centre.y;
		EXPECT_GE(dx * dx + dy * dy, 1.4f * 1.4f) << p.x << " " << p.y;
	}

	// Removal is queued as well, and the hole closes in the update that follows.
	rozu_tilecache_remove_obstacle(cache, handle);
	rozu_tilecache_update(cache, 0.1f);
	EXPECT_LT(distance_to_mesh(centre), 0.01f);
	EXPECT_EQ(2u, path_points(a, b));
	// ICE is gone with the old tile; the rebuilt floor carries plain WALK.
	EXPECT_EQ(WALK, flags_of(polygon_at({5, 17, 0})));
	// The slot comes back with the next salt.
	EXPECT_EQ(0x20000u, add({5, 17, -0.5f}, 1.5f, 0));
}

TEST_F(RozuTileCacheTest, AnAreaTwoObstacleMakesBarrierPolygons)
{
	// Area 0 takes the covered cells out of the mesh, while another area keeps them as polygons of
	// their own. That is why polygon_at still finds one in the middle.
	add({5, 17, -0.5f}, 1.5f, RozuNavmeshPolyAreas::BARRIER);
	rozu_tilecache_update(cache, 0.1f);
	uint32_t ref = polygon_at({5, 17, 0});
	ASSERT_NE(0u, ref);
	EXPECT_EQ(17, flags_of(ref));
	unsigned char area = 0;
	mesh().getPolyArea(ref, &area);
	EXPECT_EQ(RozuNavmeshPolyAreas::BARRIER, area);
	EXPECT_EQ(WALK, flags_of(polygon_at({5, 12, 0})));
}

TEST_F(RozuTileCacheTest, AHollowObstacleLeavesItsInsideWalkableButShutIn)
{
	const Vector3 centre = {5, 17, 0};
	// Only a ring is cut: the centre keeps its polygon but has no link to the floor outside,
	// whereas two outside points still reach each other.
	add({5, 17, -0.5f}, 2.0f, 0, 1);
	rozu_tilecache_update(cache, 0.1f);
	EXPECT_TRUE(rozu_navmesh_query_valid_position(query, centre));
	EXPECT_FALSE(rozu_navmesh_query_points_connected(query, centre, {2, 12, 0}, nullptr));
	EXPECT_TRUE(rozu_navmesh_query_points_connected(query, {2, 12, 0}, {8, 12, 0}, nullptr));
}

TEST_F(RozuTileCacheTest, OneUpdateRebuildsEveryTouchedTile)
{
	int count, max_requests, obstacle_limit, request_limit;
	auto before = tiles();
	// Thirty small obstacles on a grid of 4 m, from (2, 2) to (22, 18), all waiting for the same
	// update.
	for (int x = 0; x < 6; ++x)
		for (int y = 0; y < 5; ++y)
			add({2.0f + 4 * x, 2.0f + 4 * y, -0.5f}, 0.5f, 0);
	getStats(cache, count, max_requests, obstacle_limit, request_limit);
	// Obstacles count from the moment they are queued.
	EXPECT_EQ(30, count);
	std::set<dtCompressedTileRef> touched;
	rozu_tilecache_update(cache, 0.1f);
	for (int i = 0; i < cache->obstacles.obstacle_limit(); ++i) {
		const rozu::TileCacheObstacle* o = cache->obstacles.obstacle(i);
		if (o->state == DT_OBSTACLE_EMPTY)
			continue;
		EXPECT_EQ(DT_OBSTACLE_PROCESSED, o->state);
		EXPECT_EQ(0, o->npending);
		// Obstacles can share a tile; the set keeps each tile once.
		touched.insert(o->touched, o->touched + o->ntouched);
	}
	auto after = tiles();
	size_t rebuilt = 0;
	for (auto& [place, ref] : after)
		rebuilt += before.count(place) && before[place] != ref ? 1 : 0;
	EXPECT_GE(touched.size(), 30u);
	// Equal numbers mean each touched tile was rebuilt and no untouched one was, since an extra
	// rebuild would raise the right side.
	EXPECT_EQ(touched.size(), rebuilt);
	getStats(cache, count, max_requests, obstacle_limit, request_limit);
	EXPECT_EQ(30, count);
	EXPECT_EQ(30, max_requests);
}

TEST_F(RozuTileCacheTest, AFailedBuildLeavesTheRestQueuedAndObstaclesBeingRemovedAreNotCounted)
{
	// On the border of two floor tiles (engine x = 4).
	uint32_t handle = add({4, 18, -0.5f}, 1.0f, 0);
	rozu_tilecache_update(cache, 0.1f);
	const rozu::TileCacheObstacle* o = cache->obstacles.obstacle(0);
	// A radius of 1 around x = 4 reaches from 3 to 5, so a tile on either side is touched and one
	// of them can fail while the other waits.
	ASSERT_EQ(2, o->ntouched);
	// The cache reads its layers in place: spoil the first touched one's magic.
	const dtCompressedTile* first = cache->detour_tilecache.getTileByRef(o->touched[0]);
	ASSERT_NE(nullptr, first);
	// The header points into the fixture's resource bytes. Flipping the same bit again further
	// down restores it.
	int* magic = reinterpret_cast<int*>(first->header);
	*magic ^= 1;
	rozu_tilecache_remove_obstacle(cache, handle);
	// Called directly to get a single step and its status, where rozu_tilecache_update carries on
	// until the work is done.
	dtStatus status = cache->obstacles.update(0.1f, &mesh());
	EXPECT_EQ(DT_FAILURE | DT_WRONG_MAGIC, status);
	EXPECT_EQ(DT_OBSTACLE_REMOVING, o->state);
	// One of the two tiles is still waiting, and the slot can't be freed before none is.
	EXPECT_EQ(1, o->npending);
	int count, max_requests, obstacle_limit, request_limit;
	getStats(cache, count, max_requests, obstacle_limit, request_limit);
	EXPECT_EQ(0, count);
	// The next update builds what waited before it looks at new requests.
	*magic ^= 1;
	uint32_t second = add({5, 5, -0.5f}, 1.0f, 0);
	EXPECT_EQ(DT_SUCCESS, cache->obstacles.update(0.1f, &mesh()));
	EXPECT_EQ(DT_OBSTACLE_EMPTY, o->state);
	// The low 16 bits of a handle are the slot and the high 16 its salt.
	EXPECT_EQ(DT_OBSTACLE_PROCESSING, cache->obstacles.obstacle(second & 0xFFFF)->state);
	rozu_tilecache_update(cache, 0.1f);
	EXPECT_EQ(DT_OBSTACLE_PROCESSED, cache->obstacles.obstacle(second & 0xFFFF)->state);
}

TEST_F(RozuTileCacheTest, FloodFillsDisableWhatTheirStartDoesNotReach)
{
	expect_disabled(false, false);
	// Sets DISABLED on the polygons that can't be reached from the start. The floor and the island
	// aren't linked, so a fill from one disables the other.
	rozu_tilecache_flood_fill_disable(cache, polygon_at({5, 5, 0}));
	expect_disabled(false, true);
	EXPECT_EQ(WALK, flags_of(polygon_at({5, 5, 0})));
	// A fill never clears DISABLED: the island's fill leaves the floor's on too.
	rozu_tilecache_flood_fill_disable(cache, polygon_at({33, 3, -0.7f}));
	expect_disabled(true, true);
}

TEST_F(RozuTileCacheTest, AFloodFillFromNoPolygonChangesNothing)
{
	// No polygon, an impossible reference, and a real one with its salt changed. Treating any of
	// them as a start that reaches nothing would disable the whole mesh.
	for (uint32_t start : {0u, 0xFFFFFFFFu, polygon_at({5, 5, 0}) + 0x10000000u})
		rozu_tilecache_flood_fill_disable(cache, start);
	expect_disabled(false, false);
}

TEST_F(RozuTileCacheTest, ObstaclesThatAreNotNumbersAreRefused)
{
	uint32_t handle = 9;
	EXPECT_FALSE(rozu_tilecache_add_cylinder_obstacle(cache, {NAN, 1, 0}, 1, 1, 0, 0, handle));
	EXPECT_EQ(0u, handle);
	EXPECT_FALSE(rozu_tilecache_add_cylinder_obstacle(cache, {1, 1, 0}, INFINITY, 1, 0, 0, handle));
	EXPECT_FALSE(rozu_tilecache_add_cylinder_obstacle(cache, {1, 1, 0}, 1, -1, 0, 0, handle));
	int count, max_requests, obstacle_limit, request_limit;
	getStats(cache, count, max_requests, obstacle_limit, request_limit);
	// The refusals came before anything was queued.
	EXPECT_EQ(0, max_requests);
}

TEST_F(RozuTileCacheTest, ObstaclesOverNoTileStillComeAndGo)
{
	const float far[3] = {-500, 0, 500};
	dtObstacleRef ref = 0;
	ASSERT_EQ(DT_SUCCESS, cache->obstacles.add_obstacle(far, 1, 1, 0, 0, &ref));
	rozu_tilecache_update(cache, 0.1f);
	// An obstacle over no tile has nothing to wait for, yet it must still leave the PROCESSING
	// state, or its slot could never be freed.
	EXPECT_EQ(DT_OBSTACLE_PROCESSED, cache->obstacles.obstacle(0)->state);
	// Removing a free slot's reference leaves the free list alone.
	cache->obstacles.remove_obstacle(0x10001u);
	cache->obstacles.remove_obstacle(ref);
	rozu_tilecache_update(cache, 0.1f);
	EXPECT_EQ(DT_OBSTACLE_EMPTY, cache->obstacles.obstacle(0)->state);
	std::set<dtObstacleRef> refs;
	for (int i = 0; i < 256; ++i) {
		ASSERT_EQ(DT_SUCCESS, cache->obstacles.add_obstacle(far, 1, 1, 0, 0, &ref)) << i;
		// Slot 0 comes back with a higher salt, so only the slot part is compared. A slot freed
		// twice would turn up twice here, and a lost one would make an add fail.
		refs.insert(ref & 0xFFFF);
	}
	EXPECT_EQ(256u, refs.size());
}

TEST_F(RozuTileCacheTest, ASaltSkipsZeroWhenItWraps)
{
	const float far[3] = {-500, 0, 500};
	dtObstacleRef ref = 0;
	// One update takes both the add and the removal, so slot 0 is free again for the next round
	// with its salt one higher.
	for (unsigned salt = 1; salt <= 0xFFFF; ++salt) {
		cache->obstacles.add_obstacle(far, 1, 1, 0, 0, &ref);
		ASSERT_EQ((salt << 16) | 0u, ref);
		cache->obstacles.remove_obstacle(ref);
		cache->obstacles.update(0.0f, &mesh());
	}
	cache->obstacles.add_obstacle(far, 1, 1, 0, 0, &ref);
	// After 0xFFFF a 16-bit salt would become 0, and slot 0 with salt 0 would make the handle 0,
	// which stands for no obstacle. So the salt goes on at 1.
	EXPECT_EQ(0x10000u, ref);
}

TEST_F(RozuTileCacheTest, TheNumberOfObstaclesIsRecordedAfterEachUpdate)
{
	Profiler profiler{memory_globals::debug_allocator(), layer.world.thread_manager()};
	Statistics statistics{memory_globals::default_allocator(), profiler};
	// Set up before the update so that the value recorded on this thread has somewhere to go; each
	// submit_statistics then makes the latest one readable. The matching delete comes before the
	// statistics themselves are destroyed.
	statistics::make_thread_statistics(memory_globals::default_allocator(), statistics);
	uint32_t a = add({5, 17, -0.5f}, 1, 0);
	add({5, 5, -0.5f}, 1, 0);
	rozu_tilecache_update(cache, 0.1f);
	submit_statistics();
	EXPECT_EQ(2.0f, statistics.data(statistics.find("rozu.num_of_obstacles")).value);
	rozu_tilecache_remove_obstacle(cache, a);
	rozu_tilecache_update(cache, 0.1f);
	submit_statistics();
	EXPECT_EQ(1.0f, statistics.data(statistics.find("rozu.num_of_obstacles")).value);
	statistics::delete_thread_statistics(memory_globals::default_allocator());
}

TEST_F(RozuTileCacheTest, DebugModesShorterThanSevenCharactersAreTaken)
{
	EXPECT_STREQ("flag", cache->debug_rendering_mode);
	// Exactly seven characters is already too long, and the old mode stays.
	rozu_tilecache_set_debug_rendering_mode(cache, "sevenCh", 1, 2);
	EXPECT_STREQ("flag", cache->debug_rendering_mode);
	rozu_tilecache_set_debug_rendering_mode(cache, "region", 3, 4);
	EXPECT_STREQ("region", cache->debug_rendering_mode);
	EXPECT_EQ(3, cache->debug_rendering_include_flag);
	EXPECT_EQ(4, cache->debug_rendering_exclude_flags);
	// A null mode changes nothing at all: the flags passed with it are dropped too.
	rozu_tilecache_set_debug_rendering_mode(cache, nullptr, 5, 6);
	EXPECT_EQ(3, cache->debug_rendering_include_flag);
	rozu_tilecache_set_debug_rendering_enabled(cache, true);
	EXPECT_TRUE(cache->debug_rendering_enabled);
}

TEST(RozuTileCache, AResourceWithoutTilesIsAnEmptyMesh)
{
	rozu_test::RozuLayer layer;
	datagen::TileCacheFaults faults;
	faults.num_tiles_field = 0;
	// With no tiles the offsets that follow are read as the data part: only the
	// count is changed, the rest stays where the writer put it.
	datagen::Bytes b = datagen::rozu_tilecache(rozu_test::sample_level(), {}, faults);
	rozu_test::ResourceBytes bytes(b);
	RozuTileCache* cache = rozu_tilecache_create(nullptr, bytes.data(), bytes.size());
	ASSERT_NE(nullptr, cache);
	const dtNavMesh& m = *rozu_tilecache_navmesh(cache);
	for (int i = 0; i < m.getMaxTiles(); ++i)
		EXPECT_EQ(nullptr, m.getTile(i)->header);
	rozu_tilecache_destroy(cache);
	// The cache and its Detour mesh come from different allocators, so each is checked for
	// leftovers.
	EXPECT_EQ(0u, static_cast<TraceAllocator&>(rozu_tilecache_allocator()).allocations());
	EXPECT_EQ(0u, static_cast<TraceAllocator&>(recast_detour_allocator()).allocations());
}

TEST(RozuTileCache, ResourcesWhoseSizesDoNotFitTheirBytesAreRefused)
{
	rozu_test::RozuLayer layer;
	const datagen::Bytes& good = rozu_test::sample_tilecache();
	auto with = [](datagen::TileCacheFaults f) { return datagen::rozu_tilecache(rozu_test::sample_level(), {}, f); };
	auto f = [] { return datagen::TileCacheFaults{}; };
	auto tiles = [&](int64_t n) { auto x = f(); x.num_tiles_field = n; return with(x); };
	auto link = [&](int64_t v) { auto x = f(); x.jump_link_field = v; return with(x); };
	auto size = [&](int64_t v) { auto x = f(); x.tile_size_field = v; return with(x); };
	// Overwrites four bytes of a good resource, for fields that have no fault setting of their
	// own; floats go in as bit patterns.
	auto patched = [&](size_t at, int32_t v) {
		datagen::Bytes b = good;
		memcpy(b.data() + at, &v, 4);
		return b;
	};
	uint32_t n = datagen::rozu_tilecache_tile_count(good);
	// The header, the set, n offsets with n references (8 * n) and four more bytes lie before the
	// first layer.
	const size_t first_layer = 12 + 104 + 8 * n + 4;
	datagen::Bytes bad_connection = good;
	// A connection of the first cell leading out of the grid (to x - 1).
	bad_connection[first_layer + 56 + 2 * good[first_layer + 48] * good[first_layer + 49]] |= 1;
	// Bytes 48 and 49 of a layer's header are its width and height, and the grids follow at 56 in
	// the order heights, areas, connections. For 16 by 16 cells the areas would start at 56 + 256
	// = 312 and the connections at 568.
	datagen::Bytes bad_area = good;
	bad_area[first_layer + 56 + good[first_layer + 48] * good[first_layer + 49]] = 7;
	// The set opens with its own 12-byte header and the 28 bytes of dtNavMeshParams. So 12 + 12 +
	// 20 is the mesh's maxTiles, and 12 + 40 + 12 is the cell size in the tile cache parameters
	// behind them. The last two cases reach into the final 84 bytes of the resource.
	struct Case {
		const char* name;
		datagen::Bytes bytes;
	} cases[] = {
	    {"more tiles than offsets", tiles(n + 1)},
	    {"a tile count past any size", tiles(0x40000000)},
	    {"an offset past the block", link(good.size())},
	    {"an offset between tiles", link(2)},
	    {"a tile size past the block", size(good.size())},
	    {"a tile size the grids do not make", size(56 + 3 * 16 * 16 - 4)},
	    {"a negative tile size", size(0x80000000ll)},
	    {"the set's size past the bytes", patched(20, int32_t(good.size()))},
	    {"the set's size cutting its offsets", patched(20, 104)},
	    {"cut inside the off-mesh block", datagen::Bytes(good.begin(), good.end() - 4)},
	    {"cut inside the first header", datagen::Bytes(good.begin(), good.begin() + 8)},
	    {"a connection out of the grid", bad_connection},
	    {"an area the processor does not know", bad_area},
	    {"no cell size", patched(12 + 40 + 12, 0)},
	    {"cells too small for a tile of a metre", patched(12 + 40 + 12, 0x3C23D70A)},
	    {"a tile table Detour cannot hold", patched(12 + 12 + 20, 1 << 30)},
	    {"a layer bound that is not a number", patched(first_layer + 20, 0x7FC00000)},
	    {"a link end far beyond any mesh", patched(good.size() - 84 + 48 + 4, 0x7F000000)},
	    {"a negative link radius", patched(good.size() - 84 + 72, int32_t(0xBF800000))},
	};
	for (const Case& c : cases) {
		rozu_test::ResourceBytes bytes(c.bytes);
		EXPECT_EQ(nullptr, rozu_tilecache_create(nullptr, bytes.data(), bytes.size())) << c.name;
		// Bad layers and links may only be noticed once a mesh exists, so refusing has to undo
		// that as well.
		EXPECT_EQ(0u, static_cast<TraceAllocator&>(recast_detour_allocator()).allocations()) << c.name;
	}
}

// One process per case, so that each stays short.
void expect_creation_asserts(const datagen::TileCacheFaults& faults, const char* text)
{
	datagen::Bytes b = datagen::rozu_tilecache(rozu_test::sample_level(), {}, faults);
	// `text` is a regular expression, which is why the callers escape brackets and stars. The
	// layer is created inside the block so that it exists only in the child process.
	EXPECT_EXIT(
	    {
		    rozu_test::RozuLayer layer;
		    rozu_test::ResourceBytes bytes(b);
		    rozu_tilecache_create(nullptr, bytes.data(), bytes.size());
	    },
	    testing::ExitedWithCode(1), text);
}

TEST(RozuTileCacheDeathTest, AMismatchedGameDataHeaderIsAsserted)
{
	expect_creation_asserts({0x11111111},
	                        "rozu_check_header\\(\\*\\(RozuHeader\\*\\)p, CANEGAMEDATATILECACHE_MAGIC, "
	                        "CANEGAMEDATATILECACHE_VERSION\\)");
}

TEST(RozuTileCacheDeathTest, AMismatchedTileSetHeaderIsAsserted)
{
	// The faults are filled in field order. The first value keeps the game data header valid, so
	// its check passes and the tile set's check is the one that fails.
	expect_creation_asserts({0x47445443, 0x11111111},
	                        "rozu_check_header\\(compressed_tileset.header, CANECOMPRESSEDTILESET_MAGIC, "
	                        "CANECOMPRESSEDTILESET_VERSION\\)");
}

TEST(RozuTileCacheDeathTest, AMismatchedOffMeshHeaderIsAsserted)
{
	// Both earlier headers are valid here, for the same reason.
	expect_creation_asserts({0x47445443, 0x43435453, 0x11111111},
	                        "rozu_check_header\\(offmesh_connections.header, CANEOFFMESHCONNECTION_MAGIC, "
	                        "CANEOFFMESHCONNECTION_VERSION\\)");
}

TEST(RozuTileCacheDeathTest, ATileTheLibraryRefusesIsAsserted)
{
	datagen::TileCacheFaults faults;
	// All three headers pass this time, and the damage shows only when the tile is handed to the
	// tile cache.
	faults.layer_magic = 0x12345678;
	expect_creation_asserts(faults, "Assertion failed: !add_tiles_failed");
}

}  // namespace
