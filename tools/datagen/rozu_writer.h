#pragma once
// Writer of the navigation layer's resources, baked with Recast from a small
// level of boxes and ramps:
// - "rozu" navigation mesh sets: a 12-byte header {i32 magic, i32 version,
//   i32 size}, i32 tile count, Detour's mesh parameters (f32 origin[3], f32 tile
//   width, f32 tile depth, i32 max tiles, i32 max polygons), then per tile
//   {u32 baked tile reference, i32 size, the Detour mesh tile};
// - "rozu_tilecache" resources: a "CTDG" header, the "STCC" tile set block
//   {header, mesh parameters, the tile cache's parameters (52 bytes), i32 tile
//   width and depth in cells, u32 tile count n, u32 offset of each tile in the
//   data part [n], u32 reference space [n], the data part: per tile i32 size
//   and the uncompressed layer (56-byte layer header, heights, areas and
//   connections, width x height bytes each)}, then the "CMOC" off-mesh block
//   {header, i32 n, f32 rays[12n], f32 vertices[6n], f32 radii[n], u8
//   directions[n], u8 areas[n], u16 flags[n], u32 ids[n]}.
// All positions inside are in Detour's axes (y up): an engine point (x, y, z)
// is written as (-x, z, y).

#include "tools/datagen/bytes.h"

#include <string>
#include <string_view>
#include <vector>

namespace datagen {

// Triangles in the engine's axes, and one-way off-mesh connections.
struct NavLevel {
	std::vector<float> vertices;  // x, y, z per vertex
	std::vector<int> triangles;   // three vertex indices each
	struct Link {
		float from[3];
		float to[3];
		float radius;
	};
	std::vector<Link> links;
	// The top of every box and ramp: x0 <= x1, y0 <= y1, the height z0 along
	// y = y0 rising linearly to z1 along y = y1. What the engine's own
	// navigation mesh is cut from.
	struct Surface {
		float x0, y0, x1, y1;
		float z0, z1;
	};
	std::vector<Surface> surfaces;
};

// Parses the text of a level: lines "box x0 y0 z0 x1 y1 z1", "ramp x0 x1 y0 z0
// y1 z1" and "link x y z x y z radius"; '#' starts a comment. False with a
// message naming the line for anything else.
bool parse_nav_level(std::string_view text, NavLevel& out, std::string& error);
// The level of samples/navigation/sample_level.txt under the source root.
bool load_sample_nav_level(const std::string& source_root, NavLevel& out, std::string& error);
// A flat floor of tiles_x by tiles_y tiles with a few boxes on it, for benchmarks.
NavLevel generated_nav_level(int tiles_x, int tiles_y, float tile_size);

struct NavBakeSettings {
	float cell_size = 0.25f;
	float cell_height = 0.1f;
	int tile_cells = 16;
	float agent_height = 2.0f;
	float agent_radius = 0.5f;
	float agent_climb = 0.4f;
	float max_slope_degrees = 45.0f;
	int max_polys = 256;
	// Written into the tile cache's parameters; the engine raises it to 256.
	int max_obstacles = 10;
};

struct NavSetFaults {
	int64_t num_tiles_field = -1;     // written in place of the tile count
	int64_t tile_size_field = -1;     // written in place of the first tile's size
	int32_t magic = 0x47445443;       // the header the reader does not test
};

Bytes rozu_navmesh_set(const NavLevel& level, const NavBakeSettings& settings, const NavSetFaults& faults = {});

struct TileCacheFaults {
	int32_t game_data_magic = 0x47445443;
	int32_t tile_set_magic = 0x43435453;
	int32_t off_mesh_magic = 0x434F4D43;
	int64_t num_tiles_field = -1;   // in place of n
	int64_t jump_link_field = -1;   // in place of the last tile's offset
	int64_t tile_size_field = -1;   // in place of the first tile's size
	int layer_magic = 0x44544C52;   // of the first tile's layer
};

Bytes rozu_tilecache(const NavLevel& level, const NavBakeSettings& settings, const TileCacheFaults& faults = {});

// The number of tiles (layers) of a written tile cache resource.
uint32_t rozu_tilecache_tile_count(const Bytes& resource);

}  // namespace datagen
