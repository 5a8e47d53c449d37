/*
 * Builds a unit grid as raw vertex bytes and a cache-ordered index list, which generate_patch
 * joins into one mesh. The vertex builder counts vertices per row while the index builder's width
 * counts quads, so the patch passes N + 1 to one and N to the other. Index values must fit 16
 * bits; 33 x 33 vertices need at most 1088.
 */
#include "application/terrain/terrain_grid.h"

#include "application/terrain/terrain_data.h"

#include <cstring>

namespace kelvaron::terrain_grid {

void generate_grid_vertex_buffer(Array<char>& vertices, unsigned width, unsigned height)
{
	vertices.resize(width * height * 8);
	// A single column or row gets step 0, which avoids dividing by zero.
	const float du = width > 1 ? 1.0f / static_cast<float>(width - 1) : 0.0f;
	const float dv = height > 1 ? 1.0f / static_cast<float>(height - 1) : 0.0f;
	char* p = vertices.begin();
	float v = 0.0f;
	for (unsigned y = 0; y < height; ++y) {
		float u = 0.0f;
		for (unsigned x = 0; x < width; ++x) {
			memcpy(p, &u, 4);
			memcpy(p + 4, &v, 4);
			p += 8;
			u += du;
		}
		v += dv;
	}
}

void generate_cache_optimal_grid_index_buffer(Array<uint16_t>& indices, unsigned x0, unsigned x1, unsigned y0,
                                              unsigned y1, unsigned width, unsigned cache_size)
{
	// A cache of two or fewer entries would split without making progress.
	if (cache_size > 2 && x1 - x0 + 1 >= cache_size) {
		// Both halves include column x0 + cache_size - 2. For columns 0..32 and a cache of 24 the
		// strips are 0..22 and 22..32.
		generate_cache_optimal_grid_index_buffer(indices, x0, x0 + cache_size - 2, y0, y1, width, cache_size);
		generate_cache_optimal_grid_index_buffer(indices, x0 + cache_size - 2, x1, y0, y1, width, cache_size);
		return;
	}
	// Of those strips, 0..22 gives 45 > 24 and is preloaded, while 22..32 gives 21 and is not.
	if ((x1 - x0) * 2 + 1 > cache_size) {
		for (unsigned x = x0; x < x1; ++x) {
			indices.push_back(static_cast<uint16_t>(x));
			indices.push_back(static_cast<uint16_t>(x));
			indices.push_back(static_cast<uint16_t>(x + 1));
		}
	}
	for (unsigned y = y0; y < y1; ++y) {
		for (unsigned x = x0; x < x1; ++x) {
			const unsigned a = y * (width + 1) + x;
			const unsigned b = (y + 1) * (width + 1) + x;
			const uint16_t tri[6] = {uint16_t(a), uint16_t(b), uint16_t(a + 1), uint16_t(a + 1), uint16_t(b),
			                         uint16_t(b + 1)};
			for (uint16_t i : tri)
				indices.push_back(i);
		}
	}
}

void generate_patch(Array<char>& vertices, Array<char>& indices)
{
	constexpr unsigned N = TerrainData::PATCH_SIZE;
	generate_grid_vertex_buffer(vertices, N + 1, N + 1);
	Array<uint16_t> list(indices.allocator());
	generate_cache_optimal_grid_index_buffer(list, 0, N, 0, N, N, 24);
	indices.resize(list.size() * 2);
	memcpy(indices.begin(), list.begin(), list.size() * 2);
}

}  // namespace kelvaron::terrain_grid
