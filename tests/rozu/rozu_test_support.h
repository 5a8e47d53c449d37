#pragma once
// The navigation layer set up as the game sets it up, and the sample level's
// navigation data baked by our writer, for the navigation tests.

#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/thread_manager.h"
#include "rozu/setup.h"
#include "tests/foundation/resource/resource_world.h"
#include "tools/datagen/rozu_writer.h"

#include <DetourAlloc.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace kelvaron::rozu_test {

// rozu_setup on the services the game hands it; rozu_shutdown at the end, which
// reports any Detour block still alive.
struct RozuLayer {
	resource_test::ResourceWorld world{false};
	ResourceLoader loader{world.thread_manager(), nullptr};
	ResourceManager resources{loader};
	RozuLayer() { rozu_setup(resources, world.thread_manager()); }
	~RozuLayer() { rozu_shutdown(); }
};

inline const datagen::NavLevel& sample_level()
{
	static datagen::NavLevel level = [] {
		datagen::NavLevel l;
		std::string error;
		const char* root = getenv("KV_SOURCE_DIR");
		bool ok = datagen::load_sample_nav_level(root ? root : ".", l, error);
		EXPECT_TRUE(ok) << error;
		return l;
	}();
	return level;
}

// Resource bytes in a block aligned as the resource manager aligns them.
class ResourceBytes {
public:
	explicit ResourceBytes(const datagen::Bytes& b) : _size(uint32_t(b.size()))
	{
		_data = static_cast<unsigned char*>(std::aligned_alloc(16, (b.size() + 15) / 16 * 16 + 16));
		if (!b.empty())
			memcpy(_data, b.data(), b.size());
	}
	~ResourceBytes() { std::free(_data); }
	ResourceBytes(const ResourceBytes&) = delete;
	ResourceBytes& operator=(const ResourceBytes&) = delete;
	unsigned char* data() const { return _data; }
	uint32_t size() const { return _size; }

private:
	unsigned char* _data;
	uint32_t _size;
};

inline const datagen::Bytes& sample_navmesh_set()
{
	static datagen::Bytes bytes = datagen::rozu_navmesh_set(sample_level(), datagen::NavBakeSettings{});
	return bytes;
}

inline const datagen::Bytes& sample_tilecache()
{
	static datagen::Bytes bytes = datagen::rozu_tilecache(sample_level(), datagen::NavBakeSettings{});
	return bytes;
}

// A generated floor of 32 by 32 m with pillars, baked in tiles of 2 m: more
// than 256 polygons, more than a query's polygon list holds.
inline const datagen::Bytes& many_polygon_navmesh_set()
{
	static datagen::Bytes bytes = [] {
		datagen::NavBakeSettings settings;
		settings.tile_cells = 8;
		return datagen::rozu_navmesh_set(datagen::generated_nav_level(8, 8, 4.0f), settings);
	}();
	return bytes;
}

// One Detour mesh tile of two triangles over the square from (0, 0, 0) to (2, 0, 2)
// of Detour's axes (engine x from 0 to -2, y from 0 to 2), split along its
// diagonal: the first polygon of area 0 and flags 1, the second of area
// `second_area` and flags 2. Detour triangulates the detail mesh itself.
inline datagen::Bytes two_polygon_tile(unsigned char second_area = 1)
{
	const unsigned short verts[] = {0, 0, 0, 4, 0, 0, 4, 0, 4, 0, 0, 4};
	const unsigned short none = 0xFFFF;
	const unsigned short polys[] = {0, 1, 2, none, none, 1, 0, 2, 3, 0, none, none};
	const unsigned short flags[] = {1, 2};
	const unsigned char areas[] = {0, second_area};
	dtNavMeshCreateParams params;
	memset(&params, 0, sizeof params);
	params.verts = verts;
	params.vertCount = 4;
	params.polys = polys;
	params.polyFlags = flags;
	params.polyAreas = areas;
	params.polyCount = 2;
	params.nvp = 3;
	params.walkableHeight = 2.0f;
	params.walkableRadius = 0.5f;
	params.walkableClimb = 0.4f;
	params.bmin[0] = params.bmin[1] = params.bmin[2] = 0.0f;
	params.bmax[0] = 2.0f;
	params.bmax[1] = 1.0f;
	params.bmax[2] = 2.0f;
	params.cs = 0.5f;
	params.ch = 0.1f;
	params.buildBvTree = true;
	unsigned char* data = nullptr;
	int size = 0;
	EXPECT_TRUE(dtCreateNavMeshData(&params, &data, &size));
	datagen::Bytes tile(data, data + size);
	dtFree(data);
	return tile;
}

// A "rozu" navigation mesh set of that one tile.
inline datagen::Bytes two_polygon_navmesh_set(unsigned char second_area = 1)
{
	const datagen::Bytes tile = two_polygon_tile(second_area);
	datagen::Bytes set;
	auto put = [&set](const void* p, size_t n) {
		const uint8_t* b = static_cast<const uint8_t*>(p);
		set.insert(set.end(), b, b + n);
	};
	const int32_t header[3] = {0x47445443, 1, 0};
	const int32_t num_tiles = 1;
	dtNavMeshParams params;
	memset(&params, 0, sizeof params);
	params.tileWidth = 2.0f;
	params.tileHeight = 2.0f;
	params.maxTiles = 4;
	params.maxPolys = 2;
	put(header, sizeof header);
	put(&num_tiles, sizeof num_tiles);
	put(&params, sizeof params);
	const uint32_t tile_ref = 0;
	const int32_t tile_size = int32_t(tile.size());
	put(&tile_ref, sizeof tile_ref);
	put(&tile_size, sizeof tile_size);
	put(tile.data(), tile.size());
	return set;
}

}  // namespace kelvaron::rozu_test
