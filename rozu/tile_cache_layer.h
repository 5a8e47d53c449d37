#pragma once
// The tile cache's stored layers and their marking. Layers are stored
// uncompressed (the 56-byte layer header, then the height, area and connection
// grids of width x height bytes each) and read from there into one block of the
// build allocator. These have names of their own: a definition with one of
// Detour's exported names would replace the library's for every user of it.

#include <DetourTileCacheBuilder.h>

#include <cstdint>

namespace kelvaron::rozu {

constexpr int TILE_CACHE_LAYER_HEADER_SIZE = 56;
static_assert(sizeof(dtTileCacheLayerHeader) == TILE_CACHE_LAYER_HEADER_SIZE);

// The stored size of a layer of w x h cells.
inline int stored_layer_size(int w, int h) { return TILE_CACHE_LAYER_HEADER_SIZE + 3 * w * h; }

// Writes header and grids into one block from Detour's allocator (out).
dtStatus build_tile_cache_layer(const dtTileCacheLayerHeader& header, const unsigned char* heights,
                                const unsigned char* areas, const unsigned char* cons, unsigned char** out_data,
                                int* out_size);

// A layer read from size stored bytes into one block of alloc, regions cleared.
// Refused: a wrong magic (DT_WRONG_MAGIC) or version (DT_WRONG_VERSION), a size
// other than the header's grids make, or a connection leading out of the grid
// (DT_INVALID_PARAM), which the region and contour builders would follow.
dtStatus decompress_tile_cache_layer(dtTileCacheAlloc* alloc, const unsigned char* compressed, int size,
                                     dtTileCacheLayer** layer_out);

// True when no connection of the w x h grid cons leads out of it.
bool layer_connections_inside(const unsigned char* cons, int w, int h);

// Writes area_id into the cells of the layer that a cylinder standing on pos
// covers, within its height; a hollow one marks only its outer ring.
dtStatus mark_cylinder_area(dtTileCacheLayer& layer, const float* orig, float cs, float ch, const float* pos,
                            float radius, float height, uint8_t hollow, uint8_t area_id);

}  // namespace kelvaron::rozu
