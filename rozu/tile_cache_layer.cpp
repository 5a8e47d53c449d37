/*
 * Writes and reads uncompressed tile cache layers and stamps cylinders into their area grids.
 * build_tile_cache_layer packs a header and three byte grids into one block;
 * decompress_tile_cache_layer checks such a block and unpacks it into working memory with an extra
 * region grid. mark_cylinder_area then changes the areas of that working copy, so the stored layer
 * stays as it was.
 */
#include "rozu/tile_cache_layer.h"

#include <DetourAlloc.h>
#include <DetourAssert.h>

#include <cmath>
#include <cstring>

namespace kelvaron::rozu {

namespace tile_cache_layer_internal {

// Connection bits 0..3 lead to the cell at these offsets.
const int DIR_X[4] = {-1, 0, 1, 0};
const int DIR_Y[4] = {0, 1, 0, -1};

}  // namespace tile_cache_layer_internal

using namespace tile_cache_layer_internal;

// Refuses a grid in which a connection leads off the edge, since code following it would index
// outside the arrays. In a grid 4 wide, bit 2 set at x = 3 leads to x = 4 and fails.
bool layer_connections_inside(const unsigned char* cons, int w, int h)
{
	for (int y = 0; y < h; ++y)
		for (int x = 0; x < w; ++x) {
			// Detour keeps portal flags in the upper four bits. They point to neighbouring tiles,
			// so border cells may have them set.
			unsigned c = cons[x + y * w] & 0xF;
			for (int d = 0; d < 4; ++d) {
				if (!(c & (1u << d)))
					continue;
				int nx = x + DIR_X[d], ny = y + DIR_Y[d];
				if (nx < 0 || ny < 0 || nx >= w || ny >= h)
					return false;
			}
		}
	return true;
}

namespace tile_cache_layer_internal {

// floor(v) as a cell index; positions far outside any grid (or not numbers)
// land far outside it instead of overflowing the conversion.
int cell(float v)
{
	// Written as a negation so that NaN, which fails every comparison, also takes the replacement
	// value. Both limits fit in an int.
	if (!(v > -1e9f))
		v = -1e9f;
	if (!(v < 1e9f))
		v = 1e9f;
	// Flooring matters below zero: -0.3 becomes -1, outside the grid, where a plain conversion
	// would give cell 0.
	return int(std::floor(v));
}

}  // namespace tile_cache_layer_internal

using namespace tile_cache_layer_internal;

// On success the caller owns the block, which comes from dtAlloc and goes back through dtFree. On
// failure the two outputs are not written.
dtStatus build_tile_cache_layer(const dtTileCacheLayerHeader& header, const unsigned char* heights,
                                const unsigned char* areas, const unsigned char* cons, unsigned char** out_data,
                                int* out_size)
{
	const int cells = header.width * header.height;
	const int size = stored_layer_size(header.width, header.height);
	unsigned char* data = static_cast<unsigned char*>(dtAlloc(size, DT_ALLOC_PERM));
	if (!data)
		return DT_FAILURE | DT_OUT_OF_MEMORY;
	memset(data, 0, size);
	memcpy(data, &header, TILE_CACHE_LAYER_HEADER_SIZE);
	memcpy(data + TILE_CACHE_LAYER_HEADER_SIZE, heights, cells);
	memcpy(data + TILE_CACHE_LAYER_HEADER_SIZE + cells, areas, cells);
	memcpy(data + TILE_CACHE_LAYER_HEADER_SIZE + 2 * cells, cons, cells);
	*out_data = data;
	*out_size = size;
	return DT_SUCCESS;
}

dtStatus decompress_tile_cache_layer(dtTileCacheAlloc* alloc, const unsigned char* compressed, int size,
                                     dtTileCacheLayer** layer_out)
{
	dtAssert(alloc);
	if (!layer_out || !compressed)
		return DT_FAILURE | DT_INVALID_PARAM;
	*layer_out = nullptr;
	if (size < TILE_CACHE_LAYER_HEADER_SIZE)
		return DT_FAILURE | DT_INVALID_PARAM;
	dtTileCacheLayerHeader header;
	memcpy(&header, compressed, sizeof header);
	if (header.magic != DT_TILECACHE_MAGIC)
		return DT_FAILURE | DT_WRONG_MAGIC;
	if (header.version != DT_TILECACHE_VERSION)
		return DT_FAILURE | DT_WRONG_VERSION;
	const int w = header.width, h = header.height, cells = w * h;
	if (size != stored_layer_size(w, h))
		return DT_FAILURE | DT_INVALID_PARAM;
	const unsigned char* grids = compressed + TILE_CACHE_LAYER_HEADER_SIZE;
	if (!layer_connections_inside(grids + 2 * cells, w, h))
		return DT_FAILURE | DT_INVALID_PARAM;

	// Both struct sizes are rounded up to 16 so that the parts behind them stay aligned: 56 would
	// become 64. The single block holds layer, header and four grids, and lives as long as alloc
	// keeps it.
	const int layer_size = (int(sizeof(dtTileCacheLayer)) + 15) & ~15;
	const int header_size = (int(sizeof(dtTileCacheLayerHeader)) + 15) & ~15;
	unsigned char* block = static_cast<unsigned char*>(alloc->alloc(layer_size + header_size + 4 * cells));
	if (!block)
		return DT_FAILURE | DT_OUT_OF_MEMORY;
	memset(block, 0, layer_size + header_size + 4 * cells);
	dtTileCacheLayer* layer = reinterpret_cast<dtTileCacheLayer*>(block);
	layer->header = reinterpret_cast<dtTileCacheLayerHeader*>(block + layer_size);
	memcpy(layer->header, &header, sizeof header);
	unsigned char* g = block + layer_size + header_size;
	layer->heights = g;
	layer->areas = g + cells;
	layer->cons = g + 2 * cells;
	layer->regs = g + 3 * cells;
	// Three grids are copied in their stored order; the fourth, regs, keeps the zeros from the
	// memset.
	memcpy(g, grids, 3 * size_t(cells));
	*layer_out = layer;
	return DT_SUCCESS;
}

dtStatus mark_cylinder_area(dtTileCacheLayer& layer, const float* orig, float cs, float ch, const float* pos,
                            float radius, float height, uint8_t hollow, uint8_t area_id)
{
	const float bmin[3] = {pos[0] - radius, pos[1], pos[2] - radius};
	const float bmax[3] = {pos[0] + radius, pos[1] + height, pos[2] + radius};
	// Distances are squared and in cells, with half a cell added to the radius. Radius 1 with
	// cells of 0.5 gives 2.5 squared, 6.25; the hollow core, at three quarters of the radius,
	// gives 2 squared, 4. A cell centre with d2 = 5 is marked either way, one with d2 = 3 only
	// when the cylinder is solid.
	const float r2 = std::pow(radius / cs + 0.5f, 2.0f);
	const float r2_inner = std::pow(0.75f * radius / cs + 0.5f, 2.0f);
	const int w = layer.header->width, h = layer.header->height;
	const float px = (pos[0] - orig[0]) / cs;
	const float pz = (pos[2] - orig[2]) / cs;
	int minx = cell(((bmin[0] - orig[0]) / cs));
	const int miny = cell(((bmin[1] - orig[1]) / ch));
	int minz = cell(((bmin[2] - orig[2]) / cs));
	int maxx = cell(((bmax[0] - orig[0]) / cs));
	const int maxy = cell(((bmax[1] - orig[1]) / ch));
	int maxz = cell(((bmax[2] - orig[2]) / cs));
	// A cylinder wholly beside this tile counts as success, with nothing to mark.
	if (maxx < 0 || minx >= w || maxz < 0 || minz >= h)
		return DT_SUCCESS;
	minx = minx < 0 ? 0 : minx;
	minz = minz < 0 ? 0 : minz;
	maxx = maxx > w - 1 ? w - 1 : maxx;
	maxz = maxz > h - 1 ? h - 1 : maxz;
	for (int z = minz; z <= maxz; ++z)
		for (int x = minx; x <= maxx; ++x) {
			const float dx = x + 0.5f - px;
			const float dz = z + 0.5f - pz;
			const float d2 = dx * dx + dz * dz;
			if (d2 > r2)
				continue;
			const int y = layer.heights[x + z * w];
			// Both ends are included. With the base 1 above the origin, height 1 and ch 0.5,
			// levels 2 to 4 are marked; a height of 0 still matches one level.
			if (y < miny || y > maxy)
				continue;
			if (hollow && d2 <= r2_inner)
				continue;
			layer.areas[x + z * w] = area_id;
		}
	return DT_SUCCESS;
}

}  // namespace kelvaron::rozu
