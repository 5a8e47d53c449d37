// The Lua "NavigationMesh" module over the meshes of spawned levels: points
// found and kept on the mesh, polygons read and obstructed, full and partial
// searches, the portals of a path, merged meshes and their destruction, and
// the refusal of bad meshes and indices.

#include "application/world/world.h"
#include "tests/application/script/interface/lua_unit_fixture.h"
#include "tools/datagen/level_writer.h"
#include "tools/datagen/navigation_mesh_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvaron {
namespace lua_navigation_mesh_module_test {

using test::lua_unit_fixture_internal::text;

// A strip of five unit squares along x (polygons 0 to 4: square i has the
// vertices i, i + 1, 7 + i and 6 + i, its right neighbour across slot 1 and
// its left one across slot 3), the triangle 5 on its own at x 10 to 11, and
// the square 6 on top of square 3, across its slot 2.
datagen::NavMesh strip()
{
	datagen::NavMesh m;
	for (int row = 0; row < 2; ++row)
		for (int i = 0; i <= 5; ++i)
			m.vertices.insert(m.vertices.end(), {float(i), float(row), 0});
	for (uint16_t i = 0; i < 5; ++i) {
		datagen::NavMeshPolygon p;
		p.vertices = {i, uint16_t(i + 1), uint16_t(7 + i), uint16_t(6 + i)};
		p.neighbors = {0xFFFF, uint16_t(i < 4 ? i + 1 : 0xFFFF), 0xFFFF, uint16_t(i > 0 ? i - 1 : 0xFFFF)};
		m.polygons.push_back(p);
	}
	m.polygons[3].neighbors[2] = 6;
	m.vertices.insert(m.vertices.end(), {10, 0, 0, 11, 0, 0, 10, 1, 0, 4, 2, 0, 3, 2, 0});
	m.polygons.push_back({{12, 13, 14}, {}});
	m.polygons.push_back({{9, 10, 15, 16}, {3}});
	return m;
}

// `m` is the strip of a level at the origin, `moved` the same strip of a
// level at (5, 0, 0); `lines` is a line object of the world.
class LuaNavigationMesh : public test::LuaSnippetCases {
protected:
	void SetUp() override
	{
		datagen::LevelRecord level;
		level.navmesh = datagen::navigation_mesh_blob(strip());
		const std::string material = text(datagen::material_resource({}));
		start(test::lua_game({{"levels/strip.level", text(datagen::level_blob(level))},
		                      {"core/editor_slave/prototype.material", material},
		                      {"core/editor_slave/volume.material", material}},
		                     test::lua_settings(),
		                     "level levels/strip\nmaterial core/editor_slave/prototype\nmaterial core/editor_slave/volume\n"));
		ASSERT_NE(nullptr, app);
		ASSERT_EQ("", run(test::lua_unit_fixture_internal::LUA_SHOW));
		ASSERT_EQ("", run("world = Application.new_world() "
		                  "level = World.load_level(world, 'levels/strip') "
		                  "m = Level.navigation_mesh(level) "
		                  "moved = Level.navigation_mesh(World.load_level(world, 'levels/strip', Vector3(5, 0, 0))) "
		                  "lines = World.create_line_object(world) "
		                  "function v(x, y, z) return Vector3(x, y, z or 0) end "
		                  "function list(t) local s = {} for i = 1, #t do s[i] = tostring(t[i]) end "
		                  "return '{' .. table.concat(s, ' ') .. '}' end"));
		world = app->worlds()[0];
	}

	World* world = nullptr;
};

TEST_F(LuaNavigationMesh, points_are_found_kept_and_placed_on_the_mesh)
{
	expect_cases({
	    {"return NavigationMesh.find_polygon(m, v(2.5, 0.5))", "2"},
	    // Off the mesh: no value at all, not a nil.
	    {"return select('#', NavigationMesh.find_polygon(m, v(2.5, 5)))", "0"},
	    {"return NavigationMesh.find_nearest_polygon(m, v(2.5, -5))", "2"},
	    {"return NavigationMesh.find_nearest_polygon(m, v(3.5, 5))", "6"},
	    {"return NavigationMesh.find_nearest_polygon(m, v(30, 0.5))", "5"},
	    // World space: the moved level's squares start at x 5.
	    {"return NavigationMesh.find_polygon(moved, v(5.5, 0.5))", "0"},
	    {"return NavigationMesh.vertex(moved, 0)", "(5 0 0)"},
	    {"return NavigationMesh.constrain_to_polygon(m, v(1.5, 0.5), 0)", "(1 0.5 0), true"},
	    {"return NavigationMesh.constrain_to_polygon(m, v(0.5, 0.5), 0)", "(0.5 0.5 0), false"},
	    {"return NavigationMesh.project_to_polygon(m, v(0.5, 0.5, 2), 0)", "(0.5 0.5 0)"},
	    // Followed into the neighbour and dropped onto it; clamped at the border.
	    {"return NavigationMesh.update_polygon(m, v(1.5, 0.5, 0.3), 0)", "(1.5 0.5 0), (0 0 1), 1, false"},
	    {"return NavigationMesh.update_polygon(m, v(1.5, 1.5), 1)", "(1.5 1 0), (0 0 1), 1, true"},
	    {"return NavigationMesh.num_polygons(m), NavigationMesh.num_vertices(m)", "7, 17"},
	    {"return NavigationMesh.polygon_vertices(m, 1)", "1, 2, 8, 7"},
	    {"return NavigationMesh.polygon_neighbors(m, 1)", "nil, 2, nil, 0"},
	    {"return NavigationMesh.polygon_neighbors(m, 5)", "nil, nil, nil"},
	});
}

TEST_F(LuaNavigationMesh, searches_find_whole_paths_and_partial_ones)
{
	expect_cases({
	    {"return list(NavigationMesh.search(m, 0, 4))", "{0 1 2 3 4}"},
	    {"return list(NavigationMesh.search(m, 2, 2))", "{2}"},
	    {"return list(NavigationMesh.search(m, 1, v(1.2, 0.5), 3, v(3.8, 0.5)))", "{1 2 3}"},
	    {"return list(NavigationMesh.search(m, v(0.5, 0.5), v(2.5, 0.5)))", "{0 1 2}"},
	    // A point off the mesh: nothing searched, whatever options follow.
	    {"return list(NavigationMesh.search(m, v(0.5, 7), v(2.5, 0.5), 1.1, 100))", "{}"},
	    {"return list(NavigationMesh.search(m, 0, 5))", "{}"},
	    // One node: the full search fails, the partial one keeps the start.
	    {"return list(NavigationMesh.search(m, 0, 4, 1.1, 1))", "{}"},
	    {"return list(NavigationMesh.partial_search(m, 0, v(4.5, 0.5), 1.1, 1))", "{0}"},
	    {"return list(NavigationMesh.partial_search(m, v(0.5, 0.5), v(4.5, 0.5)))", "{0 1 2 3 4}"},
	    // Towards a point off the mesh: up to the nearest polygon reached.
	    {"return list(NavigationMesh.partial_search(m, 0, v(7, 0.5)))", "{0 1 2 3 4}"},
	    {"return list(NavigationMesh.partial_search(m, v(0.5, 9), v(4.5, 0.5)))", "{}"},
	    // A cost limit below the first step.
	    {"return list(NavigationMesh.search(m, 0, 4, 1.1, 100, 0.5))", "{}"},
	});
	// An obstruction splits the strip.
	ASSERT_EQ("", run("NavigationMesh.set_obstructed(m, 2, true)"));
	expect_cases({
	    {"return NavigationMesh.is_obstructed(m, 2), NavigationMesh.is_obstructed(m, 1)", "true, false"},
	    {"return list(NavigationMesh.search(m, 0, 4))", "{}"},
	    {"return list(NavigationMesh.partial_search(m, 0, v(4.5, 0.5)))", "{0 1}"},
	    {"return NavigationMesh.update_polygon(m, v(2.5, 0.5), 1)", "(2 0.5 0), (0 0 1), 1, true"},
	});
	ASSERT_EQ("", run("NavigationMesh.set_obstructed(m, 2, false)"));
	EXPECT_EQ("{0 1 2 3 4}", eval("list(NavigationMesh.search(m, 0, 4))"));
	// The last search is drawn.
	ASSERT_EQ("", run("NavigationMesh.visualize_last_search(m, lines)"));
}

TEST_F(LuaNavigationMesh, the_funnel_lists_the_portals_of_adjacent_steps)
{
	expect_cases({
	    {"local l, r = NavigationMesh.funnel(m, {0, 1, 2}) return list(l), list(r)", "{7 8}, {1 2}"},
	    {"local l, r = NavigationMesh.funnel(m, {3, 2}) return list(l), list(r)", "{3}, {9}"},
	    // Into the square on top: across slot 2, from vertex slot 2 on the
	    // right to slot 3 on the left.
	    {"local l, r = NavigationMesh.funnel(m, {2, 3, 6}) return list(l), list(r)", "{9 9}, {3 10}"},
	    {"local l, r = NavigationMesh.funnel(m, {6, 3}) return list(l), list(r)", "{10}, {9}"},
	    {"local l, r = NavigationMesh.funnel(m, {4}) return list(l), list(r)", "{}, {}"},
	    {"return select('#', NavigationMesh.funnel(m, {0, 2}))", "0"},
	    {"return select('#', NavigationMesh.funnel(m, {}))", "0"},
	});
}

TEST_F(LuaNavigationMesh, merged_meshes_join_their_seams_and_belong_to_the_world)
{
	ASSERT_EQ("", run("merged = NavigationMesh.merge(world, {m, moved}, 0.1)"));
	ASSERT_EQ(1u, world->num_navigation_meshes());
	expect_cases({
	    {"return NavigationMesh.num_polygons(merged)", "14"},
	    // Square 4 of the first strip meets square 0 of the second.
	    {"return list(NavigationMesh.search(merged, v(0.5, 0.5), v(9.5, 0.5)))", "{0 1 2 3 4 7 8 9 10 11}"},
	    {"local x = NavigationMesh.destroy(world, m)", "error: Navigation mesh not found"},
	    {"local x = NavigationMesh.merge(world, {m, 'm'}, 0.1)", "error: Entry 2 of the meshes to merge is not a NavigationMesh."},
	    {"local x = NavigationMesh.merge(world, {m})", "error: bad argument #3 to 'merge' (number expected, got no value)"},
	    {"local x = NavigationMesh.merge(m, {m}, 0.1)", "error: bad argument #1 to 'merge' (World expected, got userdata)"},
	});
	ASSERT_EQ("", run("NavigationMesh.destroy(world, merged)"));
	EXPECT_EQ(0u, world->num_navigation_meshes());
	EXPECT_EQ("error: NavigationMesh has been released", shows("local x = NavigationMesh.destroy(world, merged)"));
}

TEST_F(LuaNavigationMesh, bad_meshes_and_indices_are_lua_errors)
{
	ASSERT_EQ("", run("long = {} for i = 1, 70000 do long[i] = 0 end"));
	expect_cases({
	    {"local x = NavigationMesh.polygon_vertices(m, 7)", "error: Polygon index out of range"},
	    {"local x = NavigationMesh.polygon_neighbors(m, -1)", "error: Polygon index out of range"},
	    {"local x = NavigationMesh.vertex(m, 17)", "error: Vertex index out of range"},
	    {"local x = NavigationMesh.is_obstructed(m, 7)", "error: Polygon index out of range"},
	    {"NavigationMesh.set_obstructed(m, 99, true)", "error: Polygon index out of range"},
	    {"local x = NavigationMesh.constrain_to_polygon(m, v(0, 0), 7)", "error: Polygon index out of range"},
	    {"local x = NavigationMesh.update_polygon(m, v(0, 0), 7)", "error: Polygon index out of range"},
	    {"local x = NavigationMesh.search(m, 0, 7)", "error: Polygon index out of range"},
	    {"local x = NavigationMesh.partial_search(m, 7, v(0, 0))", "error: Polygon index out of range"},
	    {"local x = NavigationMesh.funnel(m, {0, 1, 99})", "error: Polygon index out of range"},
	    {"local x = NavigationMesh.funnel(m, long)", "error: Funnel path of 70000 polygons is longer than 65535."},
	    // A light userdata that is no mesh is refused unread.
	    {"local x = NavigationMesh.num_polygons(lines)", "error: bad argument #1 to 'num_polygons' (NavigationMesh expected, got LineObject)"},
	    {"local x = NavigationMesh.find_polygon(v(0, 0), v(0, 0))", "error: bad argument #1 to 'find_polygon' (NavigationMesh expected, got Vector3)"},
	    // Points that are not finite and counts that are no numbers.
	    {"local x = NavigationMesh.find_polygon(m, v(0 / 0, 0))",
	     "error: bad argument #2 to 'find_polygon' (finite Vector3 expected, got (nan, 0, 0))"},
	    {"local x = NavigationMesh.update_polygon(m, v(1 / 0, 0), 0)",
	     "error: bad argument #2 to 'update_polygon' (finite Vector3 expected, got (inf, 0, 0))"},
	    {"local x = NavigationMesh.search(m, v(0.5, 0.5), v(3.5, 0.5), 0 / 0)",
	     "error: bad argument #4 to 'search' (non-negative finite number expected, got nan)"},
	    {"local x = NavigationMesh.search(m, 0, 3, 1, -5)",
	     "error: bad argument #5 to 'search' (integer from 0 to 2147483647 expected, got -5)"},
	    // Options go by position: a nil in the place of one is no number, not its default.
	    {"local x = NavigationMesh.search(m, 0, 4, nil, nil, 0.5)",
	     "error: bad argument #4 to 'search' (number expected, got nil)"},
	    {"local x = NavigationMesh.search(m, v(0.5, 0.5), v(3.5, 0.5), 1.1, nil)",
	     "error: bad argument #5 to 'search' (number expected, got nil)"},
	    {"local x = NavigationMesh.partial_search(m, 0, v(4.5, 0.5), 1.1, 100, nil)",
	     "error: bad argument #6 to 'partial_search' (number expected, got nil)"},
	    // Obstruction is a boolean, as every switch is.
	    {"NavigationMesh.set_obstructed(m, 2, nil)",
	     "error: bad argument #3 to 'set_obstructed' (boolean expected, got nil)"},
	    {"NavigationMesh.set_obstructed(m, 2, 1)",
	     "error: bad argument #3 to 'set_obstructed' (boolean expected, got number)"},
	    {"NavigationMesh.set_obstructed(m, 2)",
	     "error: bad argument #3 to 'set_obstructed' (boolean expected, got no value)"},
	    {"return NavigationMesh.is_obstructed(m, 2)", "false"},
	    {"local x = NavigationMesh.is_obstructed(m, 0 / 0)",
	     "error: bad argument #2 to 'is_obstructed' (integer from -2147483648 to 2147483647 expected, got nan)"},
	    {"local x = NavigationMesh.merge(world, {m}, -1)",
	     "error: bad argument #3 to 'merge' (non-negative finite number expected, got -1)"},
	});
	// A level's mesh goes with its level: a value kept past it is refused unread.
	ASSERT_EQ("", run("World.destroy_level(world, level)"));
	expect_cases({{"local x = NavigationMesh.num_polygons(m)", "error: NavigationMesh has been released"}});
}

}  // namespace lua_navigation_mesh_module_test
}  // namespace kelvaron
