/*
 * Finds the scatter units that should appear around a moving observer. Grids sorts units by spawn
 * distance into grids of matching cell size, and a Grid files each unit in the cells its spawn
 * circle overlaps, so a query needs only the observer's own cell. That cell is scanned a slice at
 * a time, in proportion to the distance moved. The caller keeps one iterator and one accumulator
 * per grid between queries. A unit must be removed with the position and distance it was inserted
 * with, or other cells are searched.
 */
#include "application/level/scatter_grids.h"

#include "foundation/error/log.h"
#include "foundation/memory/allocator.h"

#include <cmath>
#include <cstdint>

namespace kelvaron::scatter {

// Cells are twice the largest spawn distance wide, so a spawn circle spans at most two cells on
// each axis. The distance must be above zero because quantize divides by the cell size.
Grid::Grid(Allocator& a, float max_spawn_distance)
    : _allocator(a), _grid_size(2.0f * max_spawn_distance), _max_spawn_distance(max_spawn_distance), _cells(a)
{
}

Grid::~Grid()
{
	for (auto& c : _cells)
		_allocator.make_delete(c.second);
}

// Positions come from scripts and data: a NaN or a coordinate beyond the
// 32-bit cell range must still give a cell, never an undefined conversion.
int Grid::quantize(float v) const
{
	// floor, not truncation: with a cell size of 20, -0.5 belongs to cell -1. NaN fails the first
	// comparison and, not being below zero, lands in cell 0.
	const double f = std::floor(static_cast<double>(v) / static_cast<double>(_grid_size));
	if (!(f >= static_cast<double>(INT32_MIN)))
		return f < 0.0 ? INT32_MIN : 0;
	if (f > static_cast<double>(INT32_MAX))
		return INT32_MAX;
	return static_cast<int>(f);
}

float Grid::grid_distance_sq(int ix, int iy, const Vector3& pos) const
{
	const float g = _grid_size;
	// How far d lies outside the span 0 to g, zero within it. For g = 20, 23 gives 3 and -2 gives
	// -2; the sign vanishes when squared.
	const auto axis = [g](float d) { return d > g ? d - g : (d > 0.0f ? 0.0f : d); };
	const float dx = axis(pos.x - static_cast<float>(ix) * g);
	const float dy = axis(pos.y - static_cast<float>(iy) * g);
	return dx * dx + dy * dy;
}

Grid::Neighborhood Grid::neighborhood(const Vector3& pos, float r) const
{
	Neighborhood n;
	n.size = 0;
	// Pulls the upper edge in slightly, so a circle that only touches the next cell is not filed
	// there: at x = 10 with r = 10 and a cell size of 20, the edge falls at 19.999, in cell 0.
	const float e = r * 0.0001f;
	// 64-bit counters, since quantize can return INT32_MAX and stepping an int past that would
	// overflow.
	const int64_t x0 = quantize(pos.x - r), x1 = quantize(pos.x + r - e);
	const int64_t y0 = quantize(pos.y - r), y1 = quantize(pos.y + r - e);
	// r never exceeds the grid's maximum, so the spans cover two cells at most;
	// rounding of far-off coordinates must still not write past the four.
	for (int64_t x = x0; x <= x1 && n.size < Neighborhood::MAX_CELLS; ++x)
		for (int64_t y = y0; y <= y1 && n.size < Neighborhood::MAX_CELLS; ++y)
			if (r * r > grid_distance_sq(static_cast<int>(x), static_cast<int>(y), pos))
				n.cells[n.size++] = hash(static_cast<int>(x), static_cast<int>(y));
	return n;
}

const Grid::GridCell* Grid::cell(unsigned hash) const { return _cells.get(hash, nullptr); }

unsigned Grid::num_cells() const { return _cells.size(); }

Grid::GridCell* Grid::make_cell(unsigned hash)
{
	// A reference to the map's slot, so the new cell is stored by the assignment below.
	GridCell*& c = _cells[hash];
	if (!c)
		c = _allocator.make_new<GridCell>(_allocator);
	return c;
}

void Grid::insert(unsigned id, const Vector3& pos, float spawn_distance)
{
	const Neighborhood n = neighborhood(pos, spawn_distance);
	const GridCell::Entry e{id, pos.x, pos.y, spawn_distance * spawn_distance};
	for (unsigned i = 0; i < n.size; ++i)
		make_cell(n.cells[i])->units.push_back(e);
}

// Visits the cells insert chose and takes one entry from each. The last entry fills the gap, so
// the order within a cell is not kept.
void Grid::remove(unsigned id, const Vector3& pos, float spawn_distance)
{
	const Neighborhood n = neighborhood(pos, spawn_distance);
	for (unsigned i = 0; i < n.size; ++i) {
		GridCell* c = _cells.get(n.cells[i], nullptr);
		if (!c)
			continue;
		Array<GridCell::Entry>& units = c->units;
		for (unsigned k = 0; k < units.size(); ++k) {
			if (units[k].id != id)
				continue;
			units[k] = units.back();
			units.pop_back();
			break;
		}
	}
}

void Grid::remove_all_from_brush(unsigned brush, const ScatterUnits& units)
{
	for (auto& c : _cells) {
		Array<GridCell::Entry>& ids = c.second->units;
		for (unsigned k = 0; k < ids.size();) {
			if (units[ids[k].id].brush == brush) {
				// k stays put after the swap, because the entry moved in has not been examined
				// yet.
				ids[k] = ids.back();
				ids.pop_back();
			} else {
				++k;
			}
		}
	}
}

void Grid::units_to_spawn(const Vector3& pos, float moved_distance, unsigned& iter, float& update_accumulator,
                          const ScatterUnits& units, Array<unsigned>& to_spawn) const
{
	const GridCell* c = cell(hash(pos));
	if (!c)
		return;
	const unsigned n = c->units.size();
	// Moving a quarter of the maximum distance pays for a full pass. With a maximum of 40, a move
	// of 2 and 50 entries, 2 / 10 · 50 adds 10 entries to the scan.
	update_accumulator += moved_distance / (0.25f * _max_spawn_distance) * static_cast<float>(n);
	// A NaN movement (a script placed the observer nowhere) scans one pass too.
	if (!(update_accumulator <= static_cast<float>(n)))
		update_accumulator = static_cast<float>(n);
	const unsigned k = static_cast<unsigned>(update_accumulator);
	// The fraction is carried over, so many small moves still add up to a scan.
	update_accumulator -= static_cast<float>(k);
	// Every candidate is written and kept only when it qualifies: about a
	// quarter of a cell is within reach, a branch on it would be a guess.
	const GridCell::Entry* entries = c->units.begin();
	const unsigned base = to_spawn.size();
	to_spawn.resize(base + k);
	unsigned* out = to_spawn.begin() + base;
	unsigned found = 0, at = iter;
	const float px = pos.x, py = pos.y;
	for (unsigned i = 0; i < k; ++i) {
		// The iterator may come from a larger cell: with n = 5 and at = 12, the modulo gives 3. In
		// an empty cell k is 0 and this line is not reached.
		at = at + 1 < n ? at + 1 : (at + 1) % n;
		const GridCell::Entry& e = entries[at];
		const float dx = e.x - px, dy = e.y - py;
		out[found] = e.id;
		// The plain & evaluates both sides without a branch. found never exceeds i, so the write
		// above stays within the k slots.
		found += (e.spawn_distance_sq > dx * dx + dy * dy) & !units.is_spawned(e.id);
	}
	iter = at;
	to_spawn.resize(base + found);
}

unsigned Grids::make_new(float max_spawn_distance)
{
	_grids.push_back(_allocator.make_new<Grid>(_allocator, max_spawn_distance));
	return _grids.size() - 1;
}

unsigned Grids::make(float d, unsigned max_grids)
{
	unsigned lower = NONE, upper = NONE;
	for (unsigned i = 0; i < _grids.size(); ++i) {
		const float m = _grids[i]->max_spawn_distance();
		if (m <= d && (lower == NONE || m > _grids[lower]->max_spawn_distance()))
			lower = i;
		if (m >= d && (upper == NONE || m < _grids[upper]->max_spawn_distance()))
			upper = i;
	}
	// Reuses the smallest grid that is large enough, unless it is too coarse: a grid of 12.5
	// serves d = 10, but one of 20 does not.
	if (upper != NONE && d * 1.26f > _grids[upper]->max_spawn_distance())
		return upper;
	// Each observer keeps the scan state of this many grids and no more.
	if (_grids.size() >= max_grids) {
		logging::error("ScatterSystem", "Too many grids in scatter system. %i grids created, maximum is %i",
		               static_cast<int>(_grids.size() + 1), static_cast<int>(max_grids));
		return NONE;
	}
	// Steps at least 1.25 beyond the next smaller grid, so close distances share one: with a grid
	// of 10, d = 11 makes a grid of 12.5.
	float max = d;
	if (lower != NONE && _grids[lower]->max_spawn_distance() * 1.25f > max)
		max = _grids[lower]->max_spawn_distance() * 1.25f;
	return make_new(max);
}

void Grids::units_to_spawn(const Vector3& pos, float moved_distance, unsigned* iterators, float* update_accumulators,
                           unsigned count, const ScatterUnits& units, Array<unsigned>& to_spawn) const
{
	// The caller's arrays hold `count` entries, so grids beyond that are not scanned.
	const unsigned n = _grids.size() < count ? _grids.size() : count;
	for (unsigned i = 0; i < n; ++i)
		_grids[i]->units_to_spawn(pos, moved_distance, iterators[i], update_accumulators[i], units, to_spawn);
}

// Indices handed out by make no longer refer to anything after this.
void Grids::clear()
{
	for (Grid* g : _grids)
		_allocator.make_delete(g);
	_grids.resize(0);
}

}  // namespace kelvaron::scatter
