#include "application/level/scatter_grids.h"

#include "foundation/memory/memory_globals.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kelvaron {

namespace scatter_grids_test_file {

using scatter::Grid;
using scatter::Grids;
using scatter::ScatterUnits;

// Placements of brush `brush` at the given points, each with spawn distance d.
struct Placements {
	explicit Placements(Allocator& a) : units(a) {}
	unsigned add(const Vector3& p, float d, unsigned brush = 0)
	{
		const unsigned id = units.allocate();
		units[id] = scatter::ScatterUnit{brush, p, quaternion_identity(), d * d, scatter::NONE};
		return id;
	}
	ScatterUnits units;
};

std::vector<unsigned> sorted(const Array<unsigned>& a)
{
	std::vector<unsigned> v(a.begin(), a.end());
	std::sort(v.begin(), v.end());
	return v;
}

}  // namespace scatter_grids_test_file

using namespace scatter_grids_test_file;

// A brush reuses the grid above its spawn distance when that is less than
// 1.26 times as large; a new grid is at least 1.25 times the one below.
TEST(ScatterGrids, brushes_choose_or_make_the_grid_of_their_spawn_distance)
{
	Grids grids(memory_globals::default_allocator());
	struct Case {
		float spawn_distance;
		unsigned grid;
		float max;
	} cases[] = {{10, 0, 10}, {12, 1, 12.5f}, {11, 1, 12.5f}, {9, 0, 10},
	             {10, 0, 10}, {20, 2, 20},    {16, 2, 20},    {14, 3, 15.625f}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.spawn_distance);
		const unsigned g = grids.make(c.spawn_distance);
		EXPECT_EQ(c.grid, g);
		EXPECT_FLOAT_EQ(c.max, grids[g]->max_spawn_distance());
	}
	EXPECT_EQ(4u, grids.size());
}

// Each observer keeps the scan state of 32 grids: a 33rd is refused.
TEST(ScatterGrids, a_thirty_third_grid_is_refused)
{
	Grids grids(memory_globals::default_allocator());
	float d = 1.0f;
	for (unsigned i = 0; i < 32; ++i, d *= 2.0f)
		ASSERT_EQ(i, grids.make(d));
	test::ScopedConsole console;
	EXPECT_EQ(scatter::NONE, grids.make(d));
	ASSERT_EQ(1u, test::ConsoleRecorder::messages.size());
	EXPECT_EQ("error|ScatterSystem|Too many grids in scatter system. 33 grids created, maximum is 32",
	          test::ConsoleRecorder::messages[0]);
	// A spawn distance an existing grid serves still finds it.
	EXPECT_EQ(31u, grids.make(d / 2.0f * 0.9f));
	EXPECT_EQ(32u, grids.size());
}

// Cells are floor(x / g) by floor(y / g), the row's low 16 bits above the
// column's; z plays no part.
TEST(ScatterGrids, cell_keys_take_the_low_bits_of_the_floored_cell)
{
	Grid grid(memory_globals::default_allocator(), 10.0f);
	const float g = grid.grid_size();
	ASSERT_EQ(20.0f, g);
	const float nan = std::numeric_limits<float>::quiet_NaN();
	struct Case {
		Vector3 p;
		unsigned key;
	} cases[] = {
	    {{-0.5f * g, 0.5f * g, 0}, 0x0000FFFFu},
	    {{0, 0, 0}, 0},
	    {{g, 0, 0}, 0x00000001u},           // on the border: the positive side
	    {{g * 0.9999f, 0, 0}, 0},
	    {{0, -g, 0}, 0xFFFF0000u},
	    {{0, -0.001f, 0}, 0xFFFF0000u},
	    {{3 * g, 2 * g, -500}, 0x00020003u},
	    {{65536 * g + 5, 0, 0}, 0},           // 65536 cells away: the same key
	    {{nan, 5, 0}, 0},
	    {{1e30f, -1e30f, 0}, 0x0000FFFFu},    // saturated: column 2^31 - 1, row -2^31
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::to_string(c.p.x) + ", " + std::to_string(c.p.y));
		EXPECT_EQ(c.key, grid.hash(c.p));
	}
}

// A placement is listed in every cell nearer to it than its spawn distance.
TEST(ScatterGrids, placements_are_listed_in_the_cells_within_their_reach)
{
	Grid grid(memory_globals::default_allocator(), 10.0f);
	struct Case {
		Vector3 p;
		float r;
		unsigned cells;
	} cases[] = {
	    {{10, 10, 0}, 9.0f, 1},    // the middle of a cell, below half its edge
	    {{10, 10, 0}, 10.0f, 1},   // exactly at the edges: not nearer
	    {{1, 10, 0}, 5.0f, 2},     // near the left edge
	    {{1, 1, 0}, 2.0f, 4},      // near a corner
	    {{0, 0, 0}, 10.0f, 4},     // on a corner, at the grid's maximum
	    {{7, 7, 0}, 10.0f, 4},     // the corner cell is nearer than 10 (9.9)
	    {{5, 5, 0}, 6.0f, 3},      // the corner cell (7.07 away) is not
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::to_string(c.p.x) + ", " + std::to_string(c.r));
		EXPECT_EQ(c.cells, grid.neighborhood(c.p, c.r).size);
	}
	Placements p(memory_globals::default_allocator());
	grid.insert(p.add({1, 1, 0}, 2), {1, 1, 0}, 2);
	EXPECT_EQ(4u, grid.num_cells());
	for (unsigned key : {0x00000000u, 0x0000FFFFu, 0xFFFF0000u, 0xFFFFFFFFu})
		EXPECT_EQ(1u, grid.cell(key)->units.size());
	grid.remove(0, {1, 1, 0}, 2);
	for (unsigned key : {0x00000000u, 0x0000FFFFu, 0xFFFF0000u, 0xFFFFFFFFu})
		EXPECT_EQ(0u, grid.cell(key)->units.size());
}

// The scan walks the observer's cell in proportion to its movement, a
// quarter of the grid's maximum being one pass, and takes the unspawned
// placements strictly nearer than their spawn distance.
TEST(ScatterGrids, the_scan_walks_the_cell_in_proportion_to_the_movement)
{
	Allocator& a = memory_globals::default_allocator();
	Grid grid(a, 10.0f);
	Placements p(a);
	// Eight placements in cell 0, the observer at (10, 10): at distances 2, 4, ... 9, 10 (not
	// nearer), one above it, one spawned already; the last one a cell 65536 cells away lists too.
	std::vector<unsigned> ids;
	const float xs[] = {12, 14, 16, 18, 19, 20};
	for (float x : xs)
		ids.push_back(p.add({x, 10, 0}, 10));
	ids.push_back(p.add({10, 10, 500}, 10));
	const unsigned spawned = p.add({11, 10, 0}, 10);
	p.units.set_spawned(spawned, 7);
	ids.push_back(spawned);
	const unsigned far = p.add({65536 * 20 + 12, 10, 0}, 10);
	ids.push_back(far);
	for (unsigned id : ids)
		grid.insert(id, p.units[id].pos, 10);
	const unsigned n = grid.cell(0)->units.size();
	ASSERT_EQ(9u, n);

	const Vector3 observer{10, 10, 0};
	struct Step {
		float moved;
		unsigned scanned;
	} steps[] = {{0, 0}, {2.5f / 9.0f, 1}, {1.25f, 4}, {1.25f, 5}, {2.5f, 9}, {1000, 9}};
	unsigned iter = 0;
	float acc = 0.0f;
	for (const Step& s : steps) {
		SCOPED_TRACE(s.moved);
		Array<unsigned> found(a);
		const unsigned before = iter;
		grid.units_to_spawn(observer, s.moved, iter, acc, p.units, found);
		EXPECT_EQ(s.scanned % n, (iter + n - before) % n);
	}
	// A full pass finds the ones strictly within reach, not the spawned or the far one.
	Array<unsigned> found(a);
	float full = 0.0f;
	grid.units_to_spawn(observer, 1000, iter, full, p.units, found);
	EXPECT_EQ((std::vector<unsigned>{ids[0], ids[1], ids[2], ids[3], ids[4], ids[6]}), sorted(found));
	// A cell never made leaves the scan state alone.
	unsigned untouched = 3;
	float still = 0.5f;
	grid.units_to_spawn({-500, -500, 0}, 1000, untouched, still, p.units, found);
	EXPECT_EQ(3u, untouched);
	EXPECT_EQ(0.5f, still);
}

TEST(ScatterGrids, removing_a_brush_leaves_the_others_listed)
{
	Allocator& a = memory_globals::default_allocator();
	Grid grid(a, 10.0f);
	Placements p(a);
	for (unsigned i = 0; i < 6; ++i) {
		const unsigned id = p.add({1.0f + i, 1, 0}, 2, i % 2);
		grid.insert(id, p.units[id].pos, 2);
	}
	grid.remove_all_from_brush(0, p.units);
	Array<unsigned> found(a);
	unsigned iter = 0;
	float acc = 0.0f;
	grid.units_to_spawn({3, 1, 0}, 1000, iter, acc, p.units, found);
	EXPECT_EQ((std::vector<unsigned>{1, 3}), sorted(found));
	EXPECT_EQ(3u, grid.cell(0)->units.size());
}

}  // namespace kelvaron
