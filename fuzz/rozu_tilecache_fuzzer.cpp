// "rozu_tilecache" resources and their stored layers from outside. With the
// first byte 'L' the rest is one stored layer, read as a tile build reads it
// and built into regions, contours and polygons; otherwise the input is the
// resource itself or, with its first byte odd, edits of a small one from our
// writer. An accepted resource makes a cache: every tile is built, an obstacle
// is added and removed, and a flood fill runs from a polygon of it.

#include "foundation/thread/threads.h"
#include "fuzz/fuzz_support.h"
#include "rozu/rozu_tilecache.h"
#include "rozu/setup.h"
#include "rozu/tile_cache_layer.h"
#include "tools/datagen/rozu_writer.h"

#include <DetourTileCacheBuilder.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

const std::vector<uint8_t>& small_cache()
{
	static const std::vector<uint8_t> bytes = [] {
		datagen::NavLevel level;
		std::string error;
		datagen::parse_nav_level("box 0 0 -0.2 8 4 0\nbox 3 1 0 4 2 2\nbox 10 0 -0.2 12 4 0\nlink 1 1 0 7 3 0 0.5\n",
		                         level, error);
		return datagen::rozu_tilecache(level, datagen::NavBakeSettings{});
	}();
	return bytes;
}

void set_up_once()
{
	static bool done = false;
	if (!done) {
		// Returning reports, and the file services with this thread's error contexts.
		fuzz::init_returning_once();
		error_internal::set_console_wait_time(0.0f);
		rozu_setup(fuzz::resource_manager_without_data(), *threads::_thread_manager);
		done = true;
	}
}

void build_layer(const uint8_t* data, size_t size)
{
	RozuLinearAllocator alloc(rozu_tilecache_allocator());
	alloc.init(ROZU_TILECACHE_BUILD_BYTES);
	std::vector<uint8_t> bytes(data, data + size);
	dtTileCacheLayer* layer = nullptr;
	if (dtStatusFailed(rozu::decompress_tile_cache_layer(&alloc, bytes.data(), int(bytes.size()), &layer)))
		return;
	const float orig[3] = {0, 0, 0}, pos[3] = {2, 0, 2};
	rozu::mark_cylinder_area(*layer, orig, 0.25f, 0.1f, pos, 1.0f, 2.0f, 1, 0);
	if (dtStatusFailed(dtBuildTileCacheRegions(&alloc, *layer, 4)))
		return;
	dtTileCacheContourSet* contours = dtAllocTileCacheContourSet(&alloc);
	if (!contours || dtStatusFailed(dtBuildTileCacheContours(&alloc, *layer, 4, 1.3f, *contours)))
		return;
	if (dtTileCachePolyMesh* mesh = dtAllocTileCachePolyMesh(&alloc))
		dtBuildTileCachePolyMesh(&alloc, *contours, *mesh);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	fuzz::init_once();
	const std::vector<uint8_t>& cache = small_cache();
	std::vector<uint8_t> layer = {'L'};
	uint32_t n = datagen::rozu_tilecache_tile_count(cache);
	if (n) {
		size_t at = 12 + 104 + 8 * n;
		uint32_t tile_size;
		memcpy(&tile_size, cache.data() + at, 4);
		layer.insert(layer.end(), cache.begin() + at + 4, cache.begin() + at + 4 + tile_size);
	}
	fuzz::write_seeds(*argc, *argv, {cache, layer});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	set_up_once();
	if (size > 0 && data[0] == 'L') {
		build_layer(data + 1, size - 1);
		return 0;
	}
	std::vector<uint8_t> bytes = fuzz::edited_or_raw(data, size, small_cache());
	void* block = std::aligned_alloc(16, (bytes.size() + 16) & ~size_t(15));
	if (!bytes.empty())
		memcpy(block, bytes.data(), bytes.size());
	RozuTileCache* cache = rozu_tilecache_create(nullptr, block, uint32_t(bytes.size()));
	if (cache) {
		uint32_t handle = 0;
		rozu_tilecache_add_cylinder_obstacle(cache, {2, 2, -0.5f}, 1.0f, 2.0f, 1, 0, handle);
		rozu_tilecache_update(cache, 0.1f);
		rozu_tilecache_remove_obstacle(cache, handle);
		rozu_tilecache_update(cache, 0.1f);
		const dtNavMesh& mesh = *rozu_tilecache_navmesh(cache);
		for (int i = 0; i < mesh.getMaxTiles(); ++i) {
			const dtMeshTile* t = mesh.getTile(i);
			if (t && t->header && t->header->polyCount) {
				rozu_tilecache_flood_fill_disable(cache, mesh.getPolyRefBase(t));
				break;
			}
		}
		rozu_tilecache_destroy(cache);
	}
	std::free(block);
	return 0;
}
