#pragma once
// Tile caches: navigation meshes that change at run time. A "rozu_tilecache"
// resource holds, per tile, the walkable layers of a level (uncompressed);
// Detour's tile cache keeps them and our obstacles rebuild the tiles that
// cylinder obstacles touch, into the dtNavMesh the cache fills.

#include "foundation/math/vector3.h"
#include "rozu/rozu_header.h"
#include "rozu/tile_cache_obstacles.h"

#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourTileCache.h>
#include <DetourTileCacheBuilder.h>

#include <cstdint>

namespace kelvaron {

class Allocator;
class LineObject;
class LineObjectDrawer;
class World;

// The tile set block: its header, the mesh's and the cache's parameters, then
// n tile offsets (from the data part), n tile reference slots and the tiles.
struct RozuCompressedTileSet {
	RozuHeader header;
	dtNavMeshParams navmesh_params;
	dtTileCacheParams tilecache_params;
	int32_t tile_width;
	int32_t tile_height;
	uint32_t num_compressed_tiles;
};
static_assert(sizeof(RozuCompressedTileSet) == 104);

// The off-mesh connection block: its header and count, then the arrays.
struct RozuOffmeshConnections {
	RozuHeader header;
	int32_t num_offmesh_connections;
};
static_assert(sizeof(RozuOffmeshConnections) == 16);

// The unpacked view of the off-mesh block: all zero without connections.
struct RozuOffmeshConnectionData {
	int num_connections = 0;
	const float* rays = nullptr;
	const float* vertices = nullptr;
	const float* radiuses = nullptr;
	const uint8_t* directions = nullptr;
	const uint8_t* areas = nullptr;
	const uint16_t* flags = nullptr;
	const uint32_t* ids = nullptr;
};
RozuOffmeshConnectionData rozu_offmeshconnection_data(const RozuOffmeshConnections& block);

struct RozuCompressedTileSetHelper {
	explicit RozuCompressedTileSetHelper(RozuCompressedTileSet& set);
	uint32_t num_compressed_tiles() const { return compressed_tileset.num_compressed_tiles; }
	// The tile's size field; its layer follows it.
	unsigned char* compressed_tile(uint32_t i) const { return data_part + jump_links[i]; }

	RozuCompressedTileSet& compressed_tileset;
	uint32_t* jump_links;
	uint32_t* compressed_tilereferences;
	unsigned char* data_part;
};

// The working memory of tile builds: one buffer, handed out in order and
// taken back all at once at the start of each build.
struct RozuLinearAllocator : public dtTileCacheAlloc {
	explicit RozuLinearAllocator(Allocator& a) : allocator(a) {}
	~RozuLinearAllocator() override;
	void init(int num_bytes);
	void reset() override { top = 0; }
	// Blocks are aligned to 16: the builders store pointers and counters in them.
	void* alloc(const size_t size) override;
	void free(void*) override {}

	Allocator& allocator;
	char* buffer = nullptr;
	int capacity = 0;
	int top = 0;
};

// Layers are stored uncompressed; our decompression copies them itself.
struct RozuNoCompressor : public dtTileCacheCompressor {
	int maxCompressedSize(const int buffer_size) override { return int(buffer_size * 1.05f); }
	dtStatus compress(const unsigned char*, const int, unsigned char*, const int, int*) override { return DT_SUCCESS; }
	dtStatus decompress(const unsigned char*, const int, unsigned char*, const int, int*) override
	{
		return DT_SUCCESS;
	}
};

// Turns area types into polygon flags (ground: WALK, barrier: WALK | BARRIER)
// and hands every tile the level's off-mesh connections.
struct RozuMeshProcessor : public dtTileCacheMeshProcess {
	explicit RozuMeshProcessor(const RozuOffmeshConnectionData& data) : offmesh_connection_data(data) {}
	void process(dtNavMeshCreateParams* params, unsigned char* poly_areas, unsigned short* poly_flags) override;
	RozuOffmeshConnectionData offmesh_connection_data;
};

constexpr int ROZU_TILECACHE_MAX_OBSTACLES = 256;
constexpr int ROZU_TILECACHE_BUILD_BYTES = 32768;

// The cache reads the resource in place and writes into it (the tile
// references, the obstacle limit): the resource stays loaded, and backs one
// cache at a time, for as long as the cache exists.
struct RozuTileCache {
	RozuTileCache(Allocator& a, RozuCompressedTileSet& set, const RozuOffmeshConnections& offmesh, World* w);
	~RozuTileCache();
	bool init();
	void step_build();
	bool build_complete() const { return compressed_build_index == compressed_tileset_helper.num_compressed_tiles(); }
	void build_all();

	Allocator& allocator;
	RozuCompressedTileSet& compressed_tileset;
	RozuCompressedTileSetHelper compressed_tileset_helper;
	RozuLinearAllocator linear_allocator;
	uint32_t* compressed_tilereferences;
	uint32_t compressed_build_index = 0;
	World* world;
	// The world's, and a line object of it; none without a world.
	LineObjectDrawer* line_drawer;
	LineObject* lines = nullptr;
	bool debug_rendering_enabled = false;
	char debug_rendering_mode[8] = "flag";
	short debug_rendering_include_flag = 0;
	short debug_rendering_exclude_flags = 0;
	RozuNoCompressor rozu_compressor;
	RozuMeshProcessor rozu_meshprocessor;
	dtTileCache detour_tilecache;
	rozu::TileCacheObstacles obstacles;
	dtNavMesh detour_navmesh;
};

// A cache over the resource's size bytes, made on "rozu_tilecache" with every
// tile built; null when a block header does not match (asserted), when the
// bytes are not a whole resource (every count, offset and size is checked
// against them) or Detour refuses the parameters.
RozuTileCache* rozu_tilecache_create(World* w, void* resource_data, uint32_t size);
void rozu_tilecache_destroy(RozuTileCache* cache);
// The world went first, and its line objects with it: the cache draws nothing
// from now on.
void rozu_tilecache_forget_world(RozuTileCache* cache);
dtNavMesh* rozu_tilecache_navmesh(RozuTileCache* cache);
// Draws the mesh while debug drawing is on; obstacle requests made since the
// last update take effect here.
void rozu_tilecache_update(RozuTileCache* cache, float dt);
// A cylinder standing on position (engine axes); area 0 cuts a hole, 2 makes
// barrier polygons, 63 ground. The handle is 0 when the request is refused.
bool rozu_tilecache_add_cylinder_obstacle(RozuTileCache* cache, const Vector3& position, float radius, float height,
                                          uint8_t hollow, uint8_t area, uint32_t& obstacle_handle);
void rozu_tilecache_remove_obstacle(RozuTileCache* cache, uint32_t obstacle_handle);
// The removal of a handle other than 0 needs a request slot until the next update.
bool rozu_tilecache_requests_full(const RozuTileCache* cache);
void getStats(RozuTileCache* cache, int& obstacleCount, int& maxRequests, int& obstacleLimit, int& requestLimit);
// Marks DISABLED every polygon that no link path from start_ref reaches; a
// start that is no polygon of the mesh changes nothing.
void rozu_tilecache_flood_fill_disable(RozuTileCache* cache, uint32_t start_ref);
void rozu_tilecache_set_debug_rendering_enabled(RozuTileCache* cache, bool enabled);
void rozu_tilecache_set_debug_rendering_mode(RozuTileCache* cache, const char* mode, short include_flags,
                                             short exclude_flags);

// The process-wide navigation dirty flag: set by every tile a tile cache builds
// with polygons, so that scripts learn to mark the mesh again.
bool rozu_tilecache_poll_dirty();
void rozu_tilecache_set_dirty(bool dirty);

}  // namespace kelvaron
