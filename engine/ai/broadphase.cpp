/*
 * Finds the spheres that overlap a query sphere by filing each item under a single grid cell, the
 * one that holds the low x and y corner of its bounding box. Cells are wrapped to the grid's size
 * and looked up in a hash map that leads to a bucket of item ids; emptied buckets and removed ids
 * go on free lists for reuse. An item's cell is not stored but worked out again from its position
 * and radius, so the stored position may change only after the item has left its old bucket. A
 * query visits the cells an overlapping item could be filed under and then tests true distances in
 * three dimensions.
 */
#include "engine/ai/broadphase.h"

#include "foundation/error/error.h"
#include "foundation/error/log.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kelvaron {

namespace broadphase_internal {

const char* const SYSTEM = "Broadphase";

// floor(v) as an int, saturated: a huge or non-finite coordinate would make
// the plain conversion undefined. Saturated items all share the edge cell,
// and the distance test still tells them apart.
int64_t cell_index(float v)
{
	if (std::isnan(v))
		return 0;
	const float f = floorf(v);
	// INT32_MAX has no exact float, so the upper test is against 2^31 itself; -2^31 is exact and
	// still converts. The result is 64 bits wide so that query can step one cell past either limit
	// without overflow.
	if (f >= 2147483648.0f)
		return INT32_MAX;
	if (f < -2147483648.0f)
		return INT32_MIN;
	return static_cast<int32_t>(f);
}

int wrap(int64_t i, int n)
{
	// The remainder takes the sign of i, so a negative one is lifted into range: for n = 8, -1
	// gives -1 and then 7. n must be positive, which grid_size_for ensures.
	int64_t r = i % n;
	if (r < 0)
		r += n;
	return static_cast<int>(r);
}

bool finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace broadphase_internal

int broadphase::grid_size_for(int expected_objects)
{
	// A negative count would take the power of a negative number (NaN).
	const float n = powf(static_cast<float>(expected_objects) / 10.0f, 0.77f);
	// 1000 objects give 100^0.77, about 34.7, and so 34 cells a side. Zero objects give 0, and NaN
	// fails the comparison, so both end at 1.
	return n >= 1.0f ? static_cast<int>(n) : 1;
}

Broadphase::Broadphase(Allocator& a, float cell_radius, int expected_objects)
    : _cell_size(cell_radius + cell_radius), _grid_size(broadphase::grid_size_for(expected_objects)),
      _items(a), _free_items(a), _buckets(a), _free_buckets(a), _grid(a), _live(a)
{
}

Broadphase::~Broadphase() {}

Broadphase::GridCoordinate Broadphase::grid_coordinate(const Vector3& q) const
{
	using namespace broadphase_internal;
	return {wrap(cell_index(q.x / _cell_size), _grid_size), wrap(cell_index(q.y / _cell_size), _grid_size)};
}

// Returns the cell's bucket, making one if the cell has none. A reused bucket is already empty, as
// leave_bucket frees it only then.
unsigned Broadphase::bucket_of(const GridCoordinate& g)
{
	const unsigned none = 0xFFFFFFFFu;
	const unsigned found = _grid.get(g, none);
	if (found != none)
		return found;
	unsigned b;
	if (!_free_buckets.empty()) {
		b = static_cast<unsigned>(_free_buckets.back());
		_free_buckets.pop_back();
	} else {
		b = _buckets.size();
		_buckets.extend();
	}
	_grid[g] = b;
	return b;
}

// g must be the cell the item was filed under. An emptied cell leaves the map, so that the map
// holds occupied cells only.
void Broadphase::leave_bucket(unsigned item, const GridCoordinate& g)
{
	const unsigned b = _grid[g];
	_buckets[b].items.erase(item);
	if (_buckets[b].items.empty()) {
		_grid.erase(g);
		_free_buckets.push_back(static_cast<int>(b));
	}
}

unsigned Broadphase::add(void* data, const Vector3& where, float radius)
{
	using namespace broadphase_internal;
	if (!finite(where) || !std::isfinite(radius)) {
		logging::error(SYSTEM, "Refused an item at a position or with a radius that is not finite.");
		return INVALID_ID;
	}
	// A query looks just one cell below its own lowest, so an item wider than a cell could overlap
	// it from a cell that is not visited.
	KV_ASSERT_TEXT(radius * 2 <= _cell_size, "radius*2 <= _cell_size", "Added item too big for broadphase.");
	const Vector3 r{radius, radius, radius};
	const unsigned b = bucket_of(grid_coordinate(where - r));
	unsigned id;
	if (!_free_items.empty()) {
		id = static_cast<unsigned>(_free_items.back());
		_free_items.pop_back();
	} else {
		// _items and _live grow together, so that one id indexes both.
		id = _items.size();
		_items.extend();
		_live.push_back(static_cast<unsigned char>(0));
	}
	_items[id] = GridItem{data, where, radius};
	_live[id] = 1;
	_buckets[b].items.push_back(id);
	return id;
}

void Broadphase::move(unsigned item, const Vector3& where)
{
	using namespace broadphase_internal;
	if (!is_live(item)) {
		logging::error(SYSTEM, "Cannot move item %u: no such item.", item);
		return;
	}
	if (!finite(where)) {
		logging::error(SYSTEM, "Cannot move item %u to a position that is not finite.", item);
		return;
	}
	GridItem& g = _items[item];
	const Vector3 r{g.radius, g.radius, g.radius};
	const GridCoordinate g1 = grid_coordinate(g.p - r);
	const GridCoordinate g2 = grid_coordinate(where - r);
	if (g1 != g2) {
		// Leaving comes first, so that a bucket emptied here can be taken again at once for the
		// new cell.
		leave_bucket(item, g1);
		_buckets[bucket_of(g2)].items.push_back(item);
	}
	g.p = where;
}

void Broadphase::remove(unsigned item)
{
	if (!is_live(item)) {
		logging::error(broadphase_internal::SYSTEM, "Cannot remove item %u: no such item.", item);
		return;
	}
	const GridItem& g = _items[item];
	const Vector3 r{g.radius, g.radius, g.radius};
	leave_bucket(item, grid_coordinate(g.p - r));
	_live[item] = 0;
	_free_items.push_back(static_cast<int>(item));
}

void Broadphase::query(const Vector3& where, float radius, Vector<GridItem>& matches) const
{
	using namespace broadphase_internal;
	if (!finite(where) || !std::isfinite(radius))
		return;
	KV_ASSERT_TEXT(radius * 2 <= _cell_size, "radius*2 <= _cell_size", "Search radius too big for broadphase.");
	if (!(radius * 2 <= _cell_size))
		return;
	// The extra cell below is for items whose corner lies one cell lower but which reach into the
	// query. The upper bound is exclusive. With cells of 10, a query at x = 12 with radius 3 gives
	// -1 and 2, and so visits cells -1, 0 and 1.
	const int64_t lox = cell_index((where.x - radius) / _cell_size) - 1;
	const int64_t hix = cell_index((where.x + radius) / _cell_size) + 1;
	const int64_t loy = cell_index((where.y - radius) / _cell_size) - 1;
	const int64_t hiy = cell_index((where.y + radius) / _cell_size) + 1;
	// No more steps than the grid has cells: going round the wrap would visit a bucket twice and
	// report its items twice.
	const int64_t xsteps = std::min<int64_t>(hix - lox, _grid_size);
	const int64_t ysteps = std::min<int64_t>(hiy - loy, _grid_size);
	const GridCoordinate g1{wrap(lox, _grid_size), wrap(loy, _grid_size)};
	KV_DEBUG_ASSERT(g1.x >= 0 && g1.y >= 0, "");
	const unsigned none = 0xFFFFFFFFu;
	for (int64_t x = 0; x < xsteps; ++x) {
		for (int64_t y = 0; y < ysteps; ++y) {
			const GridCoordinate c{wrap(g1.x + x, _grid_size), wrap(g1.y + y, _grid_size)};
			const unsigned b = _grid.get(c, none);
			if (b == none)
				continue;
			for (unsigned id : _buckets[b].items) {
				const GridItem& g = _items[id];
				// Wrapping puts far apart places in one bucket, and this test sorts them out.
				// Spheres that merely touch do not match.
				if (radius + g.radius > length(where - g.p))
					matches.push_back(g);
			}
		}
	}
}

void Broadphase::all(Vector<GridItem>& matches)
{
	// The sort is kept: the next add then reuses the largest removed id.
	std::sort(_free_items.begin(), _free_items.end());
	for (unsigned i = 0; i < _items.size(); ++i) {
		if (_live[i])
			matches.push_back(_items[i]);
	}
}

}  // namespace kelvaron
