#pragma once
// The constant patch every terrain draws instanced: a grid of (u, v) vertices
// from 0 to 1 and a 16-bit triangle list ordered for a small vertex cache.

#include "foundation/collection/array.h"

#include <cstdint>

namespace kelvaron::terrain_grid {

// width x height vertices of two floats each, row by row; u and v grow by
// repeated addition of 1 / (width - 1) and 1 / (height - 1).
void generate_grid_vertex_buffer(Array<char>& vertices, unsigned width, unsigned height);

// Triangles of the quads of columns x0..x1 and rows y0..y1 of a grid with
// width + 1 vertices a row, appended as 16-bit indices. Column ranges too wide
// for the cache are split into strips sharing their edge column; strips
// whose two rows do not fit the cache first touch their top row with
// degenerate triangles.
void generate_cache_optimal_grid_index_buffer(Array<uint16_t>& indices, unsigned x0, unsigned x1, unsigned y0,
                                              unsigned y1, unsigned width, unsigned cache_size);

// The grid patch of terrains: 33 x 33 vertices, indices for a cache of 24.
void generate_patch(Array<char>& vertices, Array<char>& indices);

}  // namespace kelvaron::terrain_grid
