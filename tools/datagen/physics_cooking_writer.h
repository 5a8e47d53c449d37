#pragma once
// The physics kit's cooked objects, written as the kit's readers take them
// (little-endian): a 12-byte header (magic, version 1, size of the whole
// object), then
//   triangle mesh "KVTM": u32 flags (1: 16-bit indices, 2: materials), u32
//     vertex count, u32 triangle count, the vertices (3 f32 each), the indices,
//     a u16 material per triangle when flagged;
//   convex hull "KVCX": u32 vertex count, u32 polygon count, u32 index count,
//     the vertices, per polygon the plane (normal, d; outward) and u16 vertex
//     count, u16 index base, then the u8 indices;
//   height field "KVHF": u32 rows, u32 columns, f32 thickness, f32 convex edge
//     threshold, u32 flags, then rows x columns samples of i16 height, u8 first
//     material with the tessellation flag in bit 7, u8 second material.

#include "tools/datagen/bytes.h"

#include <vector>

namespace datagen {

struct CookedVertex {
	float x, y, z;
};

// 16-bit indices unless a vertex index needs more, or `wide_indices`.
Bytes cooked_triangle_mesh(const std::vector<CookedVertex>& vertices, const std::vector<uint32_t>& indices,
                           const std::vector<uint16_t>& materials = {}, bool wide_indices = false);

// The hull of the given polygons (vertex indices of each face, either way
// round); the planes are computed here, their normals pointing away from the
// vertices' centre.
Bytes cooked_convex_hull(const std::vector<CookedVertex>& vertices, const std::vector<std::vector<uint8_t>>& polygons);
// A box of the given half extents centred on the origin: 8 vertices, 6 quads.
Bytes cooked_box_hull(float hx, float hy, float hz);

struct CookedHeightSample {
	int16_t height;
	uint8_t material0;
	uint8_t material1;
	// The cell's diagonal runs from (r, c) to (r + 1, c + 1).
	bool tess_flag;
};

// Samples row after row, rows x columns of them.
Bytes cooked_height_field(uint32_t rows, uint32_t columns, const std::vector<CookedHeightSample>& samples,
                          float thickness = -1.0f, float convex_edge_threshold = 0.0f, uint32_t flags = 0);
// The samples alone, 4 bytes each, as a height-field description points at them.
Bytes height_field_samples(const std::vector<CookedHeightSample>& samples);

}  // namespace datagen
