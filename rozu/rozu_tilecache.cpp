/*
 * Turns the bytes of a resource into a navigation mesh that obstacles can change at run time.
 * rozu_tilecache_create checks headers, offsets and sizes first, then lets a RozuTileCache point
 * straight into those bytes. The cache's init hands the stored layers to Detour, build_all turns
 * them into mesh tiles, and rozu_tilecache_update later applies obstacle changes. Tile builds
 * share one linear buffer and raise a process-wide dirty flag, because rebuilt polygons lose the
 * DISABLED marks of a flood fill.
 */
#include "rozu/rozu_tilecache.h"

#include "foundation/collection/array.h"
#include "foundation/collection/set.h"
#include "foundation/error/error.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"
#include "application/world/world.h"
#include "engine/scene/line_object_drawer.h"
#include "rozu/axes.h"
#include "rozu/debug.h"
#include "rozu/navmesh_tile_check.h"
#include "rozu/rozu_navmesh_query.h"
#include "rozu/setup.h"
#include "rozu/tile_cache_layer.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace kelvaron {

namespace rozu_tilecache_internal {

// Shared by all caches in the process. Reading it through rozu_tilecache_poll_dirty does not clear
// it; the reader has to pass false to rozu_tilecache_set_dirty.
bool navigation_dirty = false;

constexpr int64_t MAX_TILES = 1 << 16;

bool finite_non_negative(float f) { return std::isfinite(f) && f >= 0.0f; }
// Sizes of cells and agents: coordinates made from them stay far inside the
// range Detour's distances can square.
bool small_non_negative(float f) { return finite_non_negative(f) && f <= 1000.0f; }
bool small_positive(float f) { return small_non_negative(f) && f > 0.0f; }

// Tests run left to right and stop at the first failure, so p.ch is known to be positive before
// walkableClimb is divided by it. A side of 48 cells of 0.3 measures 14.4 and passes; 64 cells of
// 0.01 measure 0.64 and fail.
bool tilecache_params_valid(const dtTileCacheParams& p)
{
	if (!rozu::position_valid(p.orig))
		return false;
	// Obstacles look up every tile their bounds overlap: tiles smaller than a
	// metre would make that walk endless.
	return small_positive(p.cs) && small_positive(p.ch) && p.width >= 1 && p.width <= 1024 && p.height >= 1 &&
	       p.height <= 1024 && p.width * p.cs >= 1.0f && p.height * p.cs >= 1.0f && small_non_negative(p.walkableHeight) &&
	       small_non_negative(p.walkableRadius) && small_non_negative(p.walkableClimb) && p.walkableClimb / p.ch < 1e6f &&
	       finite_non_negative(p.maxSimplificationError) && p.maxTiles > 0 && p.maxTiles <= MAX_TILES;
}

// A stored layer whose grids are the size its header says, whose connections
// stay inside its grid and whose areas are ones the mesh processor knows.
bool layer_valid(const unsigned char* layer, int32_t size)
{
	if (size < rozu::TILE_CACHE_LAYER_HEADER_SIZE)
		return false;
	dtTileCacheLayerHeader h;
	memcpy(&h, layer, sizeof h);
	// Demanding the exact size for this width and height keeps the grids read below inside the
	// layer's bytes.
	if (size != rozu::stored_layer_size(h.width, h.height) || !rozu::position_valid(h.bmin) ||
	    !rozu::position_valid(h.bmax))
		return false;
	const int cells = h.width * h.height;
	// The grids follow the header as heights, areas and connections, one byte per cell. For 4 by 3
	// cells, areas start 12 bytes after the header and connections 24.
	const unsigned char* areas = layer + rozu::TILE_CACHE_LAYER_HEADER_SIZE + cells;
	for (int i = 0; i < cells; ++i)
		if (areas[i] != DT_TILECACHE_NULL_AREA && areas[i] != DT_TILECACHE_WALKABLE_AREA &&
		    areas[i] != RozuNavmeshPolyAreas::BARRIER)
			return false;
	return rozu::layer_connections_inside(areas + cells, h.width, h.height);
}

// Every block, count, offset and size of the resource inside its bytes.
bool resource_valid(unsigned char* p, uint32_t size, RozuCompressedTileSet*& set, RozuOffmeshConnections*& offmesh)
{
	RozuCompressedTileSet s;
	memcpy(&s, p + sizeof(RozuHeader), sizeof s);
	const int64_t n = s.num_compressed_tiles;
	const int64_t block = s.header.data_size;
	// data_size runs from the set's own header to the end of its tiles, so it must cover at least
	// the struct and both 4-byte tables: 104 + 24 = 128 bytes for 3 tiles. The off-mesh block
	// starts right behind, hence the multiple of 4.
	if (n > MAX_TILES || block < int64_t(sizeof s) + 8 * n || block % 4 != 0 ||
	    int64_t(sizeof(RozuHeader)) + block + int64_t(sizeof(RozuOffmeshConnections)) > size)
		return false;
	if (!rozu::navmesh_params_valid(s.navmesh_params) || !tilecache_params_valid(s.tilecache_params))
		return false;
	unsigned char* start = p + sizeof(RozuHeader);
	const int64_t data_part = int64_t(sizeof s) + 8 * n;
	for (int64_t i = 0; i < n; ++i) {
		uint32_t link;
		memcpy(&link, start + sizeof s + 4 * i, 4);
		// Links count from the data part. With 3 tiles, link 40 means byte 168 of the block, where
		// the tile's 4-byte size stands; a size of 500 then needs a block of at least 672 bytes.
		const int64_t at = data_part + link;
		if (at % 4 != 0 || at + 4 > block)
			return false;
		int32_t tile_size;
		memcpy(&tile_size, start + at, 4);
		if (tile_size < 0 || at + 4 + tile_size > block || !layer_valid(start + at + 4, tile_size))
			return false;
	}
	set = reinterpret_cast<RozuCompressedTileSet*>(start);
	offmesh = reinterpret_cast<RozuOffmeshConnections*>(start + block);
	return true;
}

bool offmesh_valid(const RozuOffmeshConnections& block, int64_t available)
{
	const int64_t n = block.num_offmesh_connections;
	// One connection takes 84 bytes across the arrays: 48 of rays, 24 of vertices, 4 each of
	// radius and id, 2 of flags, 1 each of direction and area.
	if (n < 0 || n > MAX_TILES || int64_t(sizeof block) + 84 * n > available)
		return false;
	RozuOffmeshConnectionData d = rozu_offmeshconnection_data(block);
	for (int64_t i = 0; i < n; ++i) {
		float v[7];
		memcpy(v, d.vertices + 6 * i, 24);
		memcpy(v + 6, d.radiuses + i, 4);
		if (!rozu::position_valid(v) || !rozu::position_valid(v + 3) || !small_non_negative(v[6]))
			return false;
	}
	return true;
}

}  // namespace rozu_tilecache_internal

using namespace rozu_tilecache_internal;

// The arrays lie back to back, so an array starts where the sizes before it add up to. With 2
// connections, counted from the end of the struct, vertices start at 96, radiuses at 144,
// directions at 152, areas at 154, flags at 156 and ids at 160. The result points into the block,
// which must outlive it.
RozuOffmeshConnectionData rozu_offmeshconnection_data(const RozuOffmeshConnections& block)
{
	RozuOffmeshConnectionData d;
	const int n = block.num_offmesh_connections;
	if (n <= 0)
		return d;
	const unsigned char* p = reinterpret_cast<const unsigned char*>(&block) + sizeof block;
	d.num_connections = n;
	d.rays = reinterpret_cast<const float*>(p);
	d.vertices = reinterpret_cast<const float*>(p + 48 * n);
	d.radiuses = reinterpret_cast<const float*>(p + 72 * n);
	d.directions = p + 76 * n;
	d.areas = p + 77 * n;
	d.flags = reinterpret_cast<const uint16_t*>(p + 78 * n);
	d.ids = reinterpret_cast<const uint32_t*>(p + 80 * n);
	return d;
}

// Follows the layout resource_valid checks, and the two must change together. For 3 tiles the
// links start at byte 104, the reference slots at 116 and the data part at 128.
RozuCompressedTileSetHelper::RozuCompressedTileSetHelper(RozuCompressedTileSet& set) : compressed_tileset(set)
{
	unsigned char* p = reinterpret_cast<unsigned char*>(&set) + sizeof set;
	const uint32_t n = set.num_compressed_tiles;
	jump_links = reinterpret_cast<uint32_t*>(p);
	compressed_tilereferences = reinterpret_cast<uint32_t*>(p + 4 * n);
	data_part = p + 8 * n;
}

RozuLinearAllocator::~RozuLinearAllocator() { allocator.deallocate(buffer); }

void RozuLinearAllocator::init(int num_bytes)
{
	buffer = static_cast<char*>(allocator.allocate(num_bytes, 16));
	capacity = buffer ? num_bytes : 0;
	top = 0;
}

// Rounds top up to a multiple of 16, then moves it past the new block: with top at 20, a request
// for 10 bytes starts at 32 and leaves top at 42. A request that does not fit leaves top alone.
// Blocks hold their contents until reset lets the next build write over them.
void* RozuLinearAllocator::alloc(const size_t size)
{
	const int64_t start = (int64_t(top) + 15) & ~int64_t(15);
	if (start + int64_t(size) > capacity) {
		KV_ASSERT_TEXT(false, "[RozuLinearAllocator] Allocation request failed!", "");
		return nullptr;
	}
	top = int(start + int64_t(size));
	return buffer + start;
}

void RozuMeshProcessor::process(dtNavMeshCreateParams* params, unsigned char* poly_areas, unsigned short* poly_flags)
{
	for (int i = 0; i < params->polyCount; ++i) {
		// Stored layers mark ground with Detour's walkable value, which is folded to 0 before the
		// comparison with the area types used here.
		unsigned char area = poly_areas[i] == DT_TILECACHE_WALKABLE_AREA ? 0 : poly_areas[i];
		if (area == RozuNavmeshPolyAreas::GROUND)
			poly_flags[i] = RozuNavmeshPolyFlags::WALK;
		else if (area == RozuNavmeshPolyAreas::BARRIER)
			poly_flags[i] = RozuNavmeshPolyFlags::WALK | RozuNavmeshPolyFlags::BARRIER;
		else
			KV_ASSERT_TEXT(false, "[RozuMeshProcessor] Unknown area type!", "");
	}
	// The pointers reach into the resource, so nothing is copied or freed here. Detour's mesh
	// builder picks out the connections that start inside the tile.
	const RozuOffmeshConnectionData& d = offmesh_connection_data;
	params->offMeshConCount = d.num_connections;
	params->offMeshConVerts = d.vertices;
	params->offMeshConRad = d.radiuses;
	params->offMeshConDir = d.directions;
	params->offMeshConAreas = d.areas;
	params->offMeshConFlags = d.flags;
	params->offMeshConUserID = d.ids;
	rozu_tilecache_set_dirty(true);
}

RozuTileCache::RozuTileCache(Allocator& a, RozuCompressedTileSet& set, const RozuOffmeshConnections& offmesh, World* w)
    : allocator(a), compressed_tileset(set), compressed_tileset_helper(set), linear_allocator(a),
      compressed_tilereferences(compressed_tileset_helper.compressed_tilereferences), world(w),
      line_drawer(w ? w->line_object_drawer() : nullptr), rozu_meshprocessor(rozu_offmeshconnection_data(offmesh))
{
	// The slots live in the resource and may still hold references from an earlier cache, which
	// mean nothing to this one.
	memset(compressed_tilereferences, 0, sizeof(uint32_t) * set.num_compressed_tiles);
	if (line_drawer)
		lines = line_drawer->new_line_object();
}

RozuTileCache::~RozuTileCache()
{
	if (lines)
		line_drawer->release_line_object(*lines);
}

// Must succeed before step_build runs. The linear allocator gets its buffer first because the tile
// cache works from it, and the obstacles need a tile cache that is already initialised.
bool RozuTileCache::init()
{
	linear_allocator.init(ROZU_TILECACHE_BUILD_BYTES);
	if (dtStatusFailed(detour_navmesh.init(&compressed_tileset.navmesh_params)))
		return false;
	compressed_tileset.tilecache_params.maxObstacles = ROZU_TILECACHE_MAX_OBSTACLES;
	if (dtStatusFailed(detour_tilecache.init(&compressed_tileset.tilecache_params, &linear_allocator, &rozu_compressor,
	                                         &rozu_meshprocessor)))
		return false;
	if (dtStatusFailed(obstacles.init(detour_tilecache, ROZU_TILECACHE_MAX_OBSTACLES, &rozu_meshprocessor)))
		return false;
	bool add_tiles_failed = false;
	for (uint32_t i = 0; i < compressed_tileset_helper.num_compressed_tiles(); ++i) {
		unsigned char* tile = compressed_tileset_helper.compressed_tile(i);
		int32_t size;
		memcpy(&size, tile, 4);
		// The flags are 0, without DT_COMPRESSEDTILE_FREE_DATA, because the layer bytes belong to
		// the resource and Detour must not free them.
		dtStatus status = detour_tilecache.addTile(tile + 4, size, 0, &compressed_tilereferences[i]);
		if (dtStatusFailed(status))
			add_tiles_failed = true;
	}
	KV_ASSERT(!add_tiles_failed, "");
	return true;
}

void RozuTileCache::step_build()
{
	KV_ASSERT(!build_complete(), "");
	dtStatus status_build =
	    obstacles.build_navmesh_tile(compressed_tilereferences[compressed_build_index], &detour_navmesh);
	KV_ASSERT(dtStatusSucceed(status_build), "");
	// Advances even when the build failed, so build_all ends after one step per tile.
	++compressed_build_index;
}

void RozuTileCache::build_all()
{
	while (!build_complete())
		step_build();
}

RozuTileCache* rozu_tilecache_create(World* w, void* resource_data, uint32_t size)
{
	unsigned char* p = static_cast<unsigned char*>(resource_data);
	// The size test covers the reads of both headers and the set struct; the address test is
	// needed for the later casts to structs with 4-byte fields.
	if (!p || size < sizeof(RozuHeader) + sizeof(RozuCompressedTileSet) || reinterpret_cast<uintptr_t>(p) % 4 != 0)
		return nullptr;
	if (!rozu_check_header(rozu_read_header(p), CANEGAMEDATATILECACHE_MAGIC, CANEGAMEDATATILECACHE_VERSION)) {
		KV_ASSERT_TEXT(false,
		               "rozu_check_header(*(RozuHeader*)p, CANEGAMEDATATILECACHE_MAGIC, CANEGAMEDATATILECACHE_VERSION)",
		               "");
		return nullptr;
	}
	if (!rozu_check_header(rozu_read_header(p + sizeof(RozuHeader)), CANECOMPRESSEDTILESET_MAGIC,
	                       CANECOMPRESSEDTILESET_VERSION)) {
		KV_ASSERT_TEXT(false,
		               "rozu_check_header(compressed_tileset.header, CANECOMPRESSEDTILESET_MAGIC, "
		               "CANECOMPRESSEDTILESET_VERSION)",
		               "");
		return nullptr;
	}
	RozuCompressedTileSet* set = nullptr;
	RozuOffmeshConnections* offmesh = nullptr;
	if (!resource_valid(p, size, set, offmesh))
		return nullptr;
	// This header's position depends on data_size, so it can be read only after resource_valid has
	// placed it inside the bytes.
	if (!rozu_check_header(offmesh->header, CANEOFFMESHCONNECTION_MAGIC, CANEOFFMESHCONNECTION_VERSION)) {
		KV_ASSERT_TEXT(false,
		               "rozu_check_header(offmesh_connections.header, CANEOFFMESHCONNECTION_MAGIC, "
		               "CANEOFFMESHCONNECTION_VERSION)",
		               "");
		return nullptr;
	}
	if (!offmesh_valid(*offmesh, p + size - reinterpret_cast<unsigned char*>(offmesh)))
		return nullptr;
	Allocator& a = rozu_tilecache_allocator();
	RozuTileCache* cache = a.make_new<RozuTileCache>(a, *set, *offmesh, w);
	if (!cache)
		return nullptr;
	if (!cache->init()) {
		a.make_delete(cache);
		return nullptr;
	}
	cache->build_all();
	return cache;
}

void rozu_tilecache_destroy(RozuTileCache* cache)
{
	if (cache)
		cache->allocator.make_delete(cache);
}

// The three go together: update takes a non-null lines as the sign that world and drawer exist,
// and the destructor takes it as a line object still to be released.
void rozu_tilecache_forget_world(RozuTileCache* cache)
{
	cache->world = nullptr;
	cache->line_drawer = nullptr;
	cache->lines = nullptr;
}

dtNavMesh* rozu_tilecache_navmesh(RozuTileCache* cache) { return &cache->detour_navmesh; }

void rozu_tilecache_update(RozuTileCache* cache, float dt)
{
	// Drawing comes first, so the picture shows the mesh as it stood before this call's obstacle
	// changes.
	if (cache->debug_rendering_enabled && cache->lines)
		rozu_debug_draw_detour_navmesh(cache->detour_navmesh, *cache->world, *cache->line_drawer, *cache->lines,
		                               cache->debug_rendering_mode, cache->debug_rendering_include_flag,
		                               cache->debug_rendering_exclude_flags);
	cache->obstacles.update(dt, &cache->detour_navmesh);
}

bool rozu_tilecache_add_cylinder_obstacle(RozuTileCache* cache, const Vector3& position, float radius, float height,
                                          uint8_t hollow, uint8_t area, uint32_t& obstacle_handle)
{
	obstacle_handle = 0;
	float pos[3];
	rozu::to_detour(position, pos);
	if (!rozu::position_valid(pos) || !small_non_negative(radius) || !small_non_negative(height))
		return false;
	return dtStatusSucceed(cache->obstacles.add_obstacle(pos, radius, height, hollow, area, &obstacle_handle));
}

void rozu_tilecache_remove_obstacle(RozuTileCache* cache, uint32_t obstacle_handle)
{
	dtStatus status_remove = cache->obstacles.remove_obstacle(obstacle_handle);
	KV_ASSERT(dtStatusSucceed(status_remove), "");
}

bool rozu_tilecache_requests_full(const RozuTileCache* cache) { return cache->obstacles.requests_full(); }

void getStats(RozuTileCache* cache, int& obstacleCount, int& maxRequests, int& obstacleLimit, int& requestLimit)
{
	cache->obstacles.get_stats(&obstacleCount, &maxRequests, &obstacleLimit, &requestLimit);
}

void rozu_tilecache_flood_fill_disable(RozuTileCache* cache, uint32_t start_ref)
{
	Profile profile("rozu_tilecache::flood_fill_disable");
	dtNavMesh& mesh = cache->detour_navmesh;
	const dtMeshTile* tile = nullptr;
	const dtPoly* poly = nullptr;
	// The checked lookup vets the caller's reference. The loop can use the unchecked one, because
	// later references come from the mesh's own links.
	if (dtStatusFailed(mesh.getTileAndPolyByRef(start_ref, &tile, &poly)))
		return;
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	Set<uint32_t> seen(ta);
	Array<uint32_t> stack(ta);
	stack.push_back(start_ref);
	while (!stack.empty()) {
		uint32_t ref = stack.back();
		stack.pop_back();
		mesh.getTileAndPolyByRefUnsafe(ref, &tile, &poly);
		for (unsigned i = poly->firstLink; i != DT_NULL_LINK; i = tile->links[i].next) {
			uint32_t neighbour = tile->links[i].ref;
			if (neighbour && !seen.has(neighbour)) {
				// Marked when pushed, not when popped, so a polygon with several links leading to
				// it is not stacked once for each.
				seen.insert(neighbour);
				stack.push_back(neighbour);
			}
		}
	}
	for (int i = 0; i < mesh.getMaxTiles(); ++i) {
		const dtMeshTile* t = static_cast<const dtNavMesh&>(mesh).getTile(i);
		if (!t || !t->header)
			continue;
		const dtPolyRef base = mesh.getPolyRefBase(t);
		for (int j = 0; j < t->header->polyCount; ++j) {
			// The polygon index occupies the lowest bits of a reference, so the tile's base
			// combined with j names its polygon j.
			const dtPolyRef ref = base | dtPolyRef(j);
			if (seen.has(ref))
				continue;
			unsigned short flags = 0;
			mesh.getPolyFlags(ref, &flags);
			// The other flags stay. The mark is lost when the tile is rebuilt, since process
			// writes the flags afresh.
			mesh.setPolyFlags(ref, flags | RozuNavmeshPolyFlags::DISABLED);
		}
	}
}

void rozu_tilecache_set_debug_rendering_enabled(RozuTileCache* cache, bool enabled)
{
	cache->debug_rendering_enabled = enabled;
}

void rozu_tilecache_set_debug_rendering_mode(RozuTileCache* cache, const char* mode, short include_flags,
                                             short exclude_flags)
{
	// At most 6 characters pass, taking 7 of the buffer's 8 bytes with the terminator. A refused
	// mode leaves both flag masks unchanged too.
	if (!mode || strlen(mode) >= 7)
		return;
	strcpy(cache->debug_rendering_mode, mode);
	cache->debug_rendering_include_flag = include_flags;
	cache->debug_rendering_exclude_flags = exclude_flags;
}

bool rozu_tilecache_poll_dirty() { return navigation_dirty; }
void rozu_tilecache_set_dirty(bool dirty) { navigation_dirty = dirty; }

}  // namespace kelvaron
