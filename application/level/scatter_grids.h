#pragma once
// The planar hash grids that find the placements an observer should spawn.
// A grid serves one class of spawn distances with square cells twice as wide
// as the largest of them; a placement is listed in every cell that comes
// nearer to it than its spawn distance, so an observer only ever scans the
// cell it stands in, a part of it each update in proportion to how far it
// moved. Brushes of similar spawn distances share a grid.

#include "application/level/scatter_types.h"
#include "foundation/collection/hash_map.h"

namespace kelvaron::scatter {

class Grid {
public:
	// A cell lists its placements with the planar position and reach the scan
	// tests, so that a scan reads the cell in order and looks a placement up
	// only when it is within reach.
	struct GridCell {
		struct Entry {
			unsigned id;
			float x, y;
			float spawn_distance_sq;
		};
		explicit GridCell(Allocator& a) : units(a) {}
		Array<Entry> units;
	};
	struct Neighborhood {
		static constexpr unsigned MAX_CELLS = 4;
		unsigned size;
		unsigned cells[MAX_CELLS];
	};

	Grid(Allocator& a, float max_spawn_distance);
	~Grid();

	void insert(unsigned id, const Vector3& pos, float spawn_distance);
	// With the position and radius of the matching insert.
	void remove(unsigned id, const Vector3& pos, float spawn_distance);
	void remove_all_from_brush(unsigned brush, const ScatterUnits& units);
	// Appends the ids of unspawned placements strictly nearer to `pos` than
	// their spawn distance, scanning `moved_distance` / (a quarter of the
	// largest spawn distance) passes of the cell, one at most.
	void units_to_spawn(const Vector3& pos, float moved_distance, unsigned& iter, float& update_accumulator,
	                    const ScatterUnits& units, Array<unsigned>& to_spawn) const;

	float max_spawn_distance() const { return _max_spawn_distance; }
	float grid_size() const { return _grid_size; }
	// floor(v / cell edge), saturated to the 32-bit range (a NaN to 0).
	int quantize(float v) const;
	// The low 16 bits of the row above the low 16 bits of the column.
	static unsigned hash(int ix, int iy) { return (static_cast<unsigned>(iy) & 0xFFFFu) << 16 | (static_cast<unsigned>(ix) & 0xFFFFu); }
	unsigned hash(const Vector3& pos) const { return hash(quantize(pos.x), quantize(pos.y)); }
	// The cells nearer to `pos` than r.
	Neighborhood neighborhood(const Vector3& pos, float r) const;
	// Null when the cell was never made.
	const GridCell* cell(unsigned hash) const;
	unsigned num_cells() const;

	Grid(const Grid&) = delete;
	Grid& operator=(const Grid&) = delete;

private:
	GridCell* make_cell(unsigned hash);
	float grid_distance_sq(int ix, int iy, const Vector3& pos) const;

	Allocator& _allocator;
	float _grid_size;
	float _max_spawn_distance;
	HashMap<unsigned, GridCell*> _cells;
};

class Grids {
public:
	explicit Grids(Allocator& a) : _allocator(a), _grids(a) {}
	~Grids() { clear(); }

	// The grid for a brush of this spawn distance, reused or made; NONE, after
	// an error, when `max_grids` exist and a new one would be needed.
	unsigned make(float spawn_distance, unsigned max_grids = Observer::MAX_GRIDS);
	unsigned make_new(float max_spawn_distance);
	Grid* operator[](unsigned id) { return _grids[id]; }
	const Grid* operator[](unsigned id) const { return _grids[id]; }
	unsigned size() const { return _grids.size(); }
	// Each grid's scan in index order with its own iterator and accumulator;
	// `count` is the number of slots the observer has.
	void units_to_spawn(const Vector3& pos, float moved_distance, unsigned* iterators, float* update_accumulators,
	                    unsigned count, const ScatterUnits& units, Array<unsigned>& to_spawn) const;
	void clear();

	Grids(const Grids&) = delete;
	Grids& operator=(const Grids&) = delete;

private:
	Allocator& _allocator;
	Array<Grid*> _grids;
};

}  // namespace kelvaron::scatter
