/*
 * Drives the navigation layer's Lua modules with short scripts and compares the text of their
 * results or errors with what is expected. Where a result is not visible from Lua, a test takes
 * the C++ object behind a global and reads its fields directly. The first fixture gives each test
 * a world w, a mesh set m from the sample level and a query q on it, all kept as Lua globals that
 * scripts share from one call to the next. The second fixture starts with damaged resources
 * instead.
 */
#include "application/world/world_render_interface.h"
#include "engine/renderer/state_reflection_stream.h"
#include "engine/scene/line_object_drawer.h"
#include "rozu/debug.h"
#include "rozu/rozu_crowd.h"
#include "rozu/rozu_tilecache.h"
#include "tests/rozu/rozu_lua_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

using namespace kelvaron;

namespace {

// The sample level (engine axes): a floor of 24 by 20 at height 0 with a wall
// from (10, 0) to (10, 14); a platform at height 2 beyond y = 20; an island at
// x 30..36, y 0..6, height -0.7.
class RozuLuaModules : public rozu_test::RozuLua {
protected:
	void SetUp() override
	{
		start();
		ASSERT_EQ("", run("w = Application.new_world() m = RozuNavmesh.create(w, 'level') "
		                  "q = RozuNavmeshQuery.create(RozuNavmesh.navmesh(m))"));
	}
	// Objects go in the reverse of their making: the query, the mesh it reads, then the world the
	// mesh was made in. A test that releases q itself must set it to nil, or it would be released
	// twice here.
	void TearDown() override
	{
		run("if q then RozuNavmeshQuery.release(q) end RozuNavmesh.release(m) Application.release_world(w)");
	}
};

// Running this text makes a fresh global table named agent, which the crowd tests then alter field
// by field. The keys are spelled as the module reads them.
const char* const AGENT = R"(agent = { radius = 0.5, height = 2, max_acceleration = 8, max_speed = 3.5,
	collision_query_range = 6, path_opt_range = 15, seperation_weight = 2, avoidance_type = 0, agent_type = 0 })";

// Whole key sets are compared, so a function that is added, renamed or dropped fails the test as
// surely as a missing one.
TEST_F(RozuLuaModules, TheTablesHoldTheirFunctionsAndTheRozuNumbers)
{
	using Keys = std::set<std::string>;
	// A module's table also holds its name and its metatable's fields.
	auto functions = [this](const char* table) {
		Keys keys = test::global_table_keys(lua->L, table);
		for (const char* own : {"_name", "__index", "__metatable"})
			keys.erase(own);
		return keys;
	};
	EXPECT_EQ((Keys{"create", "release", "render", "navmesh"}), functions("RozuNavmesh"));
	EXPECT_EQ((Keys{"create", "release", "set_include_flags", "set_exclude_flags", "find_straight_path",
	                "valid_position", "constrain_to_polygon", "get_closest_polygon_info", "polygon_flag_at_position",
	                "mark_polygons_in_oobb", "add_polygon_flags", "remove_polygon_flags", "is_flag_set",
	                "prepare_water_areatypes", "query_polygon_area", "set_area_type", "query_polygon_area_at_position",
	                "polygons_around_circle", "polygons_around_cone", "points_connected", "raycast_closest_position",
	                "poll_dirty", "clear_dirty", "REMOVE_FLAGS", "ADD_FLAGS", "OVERWRITE_FLAGS"}),
	          functions("RozuNavmeshQuery"));
	EXPECT_EQ((Keys{"create", "release", "update", "navmesh", "flood_fill_disable", "set_debug_rendering_enabled",
	                "set_debug_rendering_mode", "add_cylinder_obstacle", "remove_obstacle", "get_stats"}),
	          functions("RozuTileCache"));
	EXPECT_EQ((Keys{"create", "release", "update", "set_query_include_flags", "set_query_exclude_flags", "add_agent",
	                "add_agent_unit", "remove_agent", "agent_active", "agent_position", "agent_force_position",
	                "agent_goto", "agent_adjust", "agent_set_manual_velocity", "agent_halt", "agent_deadstop",
	                "agent_information", "set_obstacleavoidance_params", "set_agent_speed", "agent_set_agent_type",
	                "set_debug_agent_index"}),
	          functions("RozuCrowd"));
	// POLYFLAG_ALL is the sum of the eight flags from 1 to 128, which is 255; POLYFLAG_DISABLED,
	// at 256, lies outside it.
	const std::map<std::string, std::string> numbers = {
	    {"Rozu.POLYFLAG_INVALID", "0"},       {"Rozu.POLYFLAG_WALK", "1"},
	    {"Rozu.POLYFLAG_ICE", "128"},         {"Rozu.POLYFLAG_NOTELEPORT", "4"},
	    {"Rozu.POLYFLAG_BLOCK", "8"},         {"Rozu.POLYFLAG_DISABLED", "256"},
	    {"Rozu.POLYFLAG_BARRIER", "16"},      {"Rozu.POLYFLAG_SHALLOW_WATER", "32"},
	    {"Rozu.POLYFLAG_MID_DEEP_WATER", "64"}, {"Rozu.POLYFLAG_DEEP_WATER", "2"},
	    {"Rozu.POLYFLAG_ALL", "255"},         {"RozuNavmeshQuery.REMOVE_FLAGS", "0"},
	    {"RozuNavmeshQuery.ADD_FLAGS", "1"},  {"RozuNavmeshQuery.OVERWRITE_FLAGS", "2"},
	};
	for (const auto& [name, value] : numbers)
		EXPECT_EQ(value, eval(name)) << name;
	// The map above names eleven entries of the Rozu table, so this count rules out a further one
	// that is not listed.
	EXPECT_EQ(11u, functions("Rozu").size());
}

TEST_F(RozuLuaModules, NavigationMeshSetsAreMadeFromLoadedResourcesOnly)
{
	// select('#') counts results, which tells returning nothing at all from returning nil. A
	// resource that is not there gives nothing.
	EXPECT_EQ("0", eval("select('#', RozuNavmesh.create(w, 'missing'))"));
	EXPECT_EQ("userdata", eval("type(m)"));
	EXPECT_EQ("true", eval("RozuNavmesh.navmesh(m) ~= m and type(RozuNavmesh.navmesh(m)) == 'userdata'"));
	// One set backs one mesh at a time: Detour writes into its bytes.
	EXPECT_NE(std::string::npos, run("RozuNavmesh.create(w, 'level')").find("already backs a live object"));
	ASSERT_EQ("", run("m2 = RozuNavmesh.create(w, 'two') RozuNavmesh.render(m2) RozuNavmesh.release(m2)"));
	// Released objects, and the meshes of released sets, are refused.
	EXPECT_NE(std::string::npos, run("RozuNavmesh.render(m2)").find("RozuNavmesh has been released"));
	EXPECT_NE(std::string::npos, run("RozuNavmesh.navmesh(m2)").find("RozuNavmesh has been released"));
	// The set's release lets 'two' back a new mesh, and mesh2 is kept past this second release on
	// purpose for the two checks that follow.
	EXPECT_EQ("", run("m2 = RozuNavmesh.create(w, 'two') mesh2 = RozuNavmesh.navmesh(m2) RozuNavmesh.release(m2)"));
	// The mesh handle is a different userdata from the set's, yet it dies with the set, and the
	// error names the mesh's own type.
	EXPECT_NE(std::string::npos, run("RozuNavmeshQuery.create(mesh2)").find("dtNavMesh has been released"));
	EXPECT_NE(std::string::npos, run("RozuCrowd.create(mesh2, 4, 0.5)").find("dtNavMesh has been released"));
	EXPECT_NE(std::string::npos, run("RozuNavmeshQuery.create(nil)").find("userdata expected"));
	EXPECT_NE(std::string::npos, run("RozuNavmesh.render(1)").find("userdata expected"));
}

TEST_F(RozuLuaModules, FlagMasksAndFlagTests)
{
	// Each call returns the mask it replaces, and the flags given are combined; none at all means
	// 0. So the include mask goes 65535, 0, 1 | 128 = 129, 65535, and the exclude mask 0, 256, 0.
	EXPECT_EQ("65535", eval("RozuNavmeshQuery.set_include_flags(q)"));
	EXPECT_EQ("0", eval("RozuNavmeshQuery.set_include_flags(q, Rozu.POLYFLAG_WALK, Rozu.POLYFLAG_ICE)"));
	EXPECT_EQ("129", eval("RozuNavmeshQuery.set_include_flags(q, 65535)"));
	EXPECT_EQ("0", eval("RozuNavmeshQuery.set_exclude_flags(q, Rozu.POLYFLAG_DISABLED)"));
	EXPECT_EQ("256", eval("RozuNavmeshQuery.set_exclude_flags(q)"));
	struct Case {
		const char* arguments;
		const char* set;
	};
	// Only the low eight bits take part in the test. 257 is 256 + 1, so it has flag 1 set, but
	// asking it for 256 gives false.
	for (Case c : {Case{"256, 256", "false"}, Case{"257, 256", "false"}, Case{"257, 1", "true"}, Case{"3, 2", "true"},
	               Case{"1, 2", "false"}, Case{"255, 128", "true"}})
		EXPECT_EQ(c.set, eval(std::string("RozuNavmeshQuery.is_flag_set(") + c.arguments + ")")) << c.arguments;
}

TEST_F(RozuLuaModules, MarkingPolygonsInABoxCountsThePolygonsChanged)
{
	// The box is centred on (5, 5, 0) and given by half extents, so it covers 3 to 7 in x and y
	// and -1 to 1 in height.
	ASSERT_EQ("", run("pose = Matrix4x4.from_translation(Vector3(5, 5, 0)) half = Vector3(2, 2, 1)"));
	// search_filter picks polygons by the flags they have and replace_filter lists the flags to
	// apply. The floor's flag 1 with 128 added reads back as 129 below.
	const std::string add =
	    eval("RozuNavmeshQuery.mark_polygons_in_oobb(q, pose, half, RozuNavmeshQuery.ADD_FLAGS, 'search_filter', "
	         "Rozu.POLYFLAG_WALK, 'replace_filter', Rozu.POLYFLAG_ICE)");
	ASSERT_NE("nil", add);
	EXPECT_GT(std::stoi(add), 0);
	EXPECT_EQ("129", eval("RozuNavmeshQuery.polygon_flag_at_position(q, Vector3(5, 5, 0), Vector3(1, 1, 1))"));
	// The lists in either order, a list given twice.
	EXPECT_EQ(add, eval("RozuNavmeshQuery.mark_polygons_in_oobb(q, pose, half, RozuNavmeshQuery.REMOVE_FLAGS, "
	                    "'replace_filter', Rozu.POLYFLAG_ICE, 'search_filter', 1, 'search_filter', 128)"));
	// Taking 128 from 129 leaves 1, the flags the floor started with, so the overwrite below finds
	// the same polygons and gives the same count.
	EXPECT_EQ("1", eval("RozuNavmeshQuery.polygon_flag_at_position(q, Vector3(5, 5, 0), Vector3(1, 1, 1))"));
	// Overwriting puts the replace list in place of the old flags: 1 | 8 = 9. Walk has to be
	// listed again to be kept.
	EXPECT_EQ(add, eval("RozuNavmeshQuery.mark_polygons_in_oobb(q, pose, half, RozuNavmeshQuery.OVERWRITE_FLAGS, "
	                    "'search_filter', Rozu.POLYFLAG_WALK, 'replace_filter', Rozu.POLYFLAG_WALK, Rozu.POLYFLAG_BLOCK)"));
	EXPECT_EQ("9", eval("RozuNavmeshQuery.polygon_flag_at_position(q, Vector3(5, 5, 0), Vector3(1, 1, 1))"));
	// A negative half extent gives nil, whereas an option name or an operation the call does not
	// know raises an error.
	EXPECT_EQ("nil", eval("RozuNavmeshQuery.mark_polygons_in_oobb(q, pose, Vector3(2, -1, 1), 1, 'search_filter', 1)"));
	EXPECT_NE(std::string::npos, run("RozuNavmeshQuery.mark_polygons_in_oobb(q, pose, half, 1, 'filter', 1)")
	                                 .find("Unknown option 'filter'"));
	// The operations are 0, 1 and 2, so 3 is the first number past them.
	EXPECT_NE(std::string::npos, run("RozuNavmeshQuery.mark_polygons_in_oobb(q, pose, half, 3)").find("flag operation"));
}

TEST_F(RozuLuaModules, PolygonFlagsAndAreasByReference)
{
	// The third result is the polygon's reference. It is stored in the global ref, which the
	// scripts in the rest of this test use.
	ASSERT_EQ("", run("_, _, ref = RozuNavmeshQuery.get_closest_polygon_info(q, Vector3(5, 5, 0), Vector3(1, 1, 1))"));
	ASSERT_NE("0", eval("ref"));
	// 12345 names no polygon of this mesh. It is passed over without an error and the valid
	// reference beside it is still changed, to 1 + 256 = 257.
	ASSERT_EQ("", run("RozuNavmeshQuery.add_polygon_flags(q, {ref, 12345}, Rozu.POLYFLAG_DISABLED)"));
	EXPECT_EQ("257", eval("RozuNavmeshQuery.polygon_flag_at_position(q, Vector3(5, 5, 0), Vector3(1, 1, 1))"));
	// Removing any flag takes the flags to their low eight bits.
	ASSERT_EQ("", run("RozuNavmeshQuery.remove_polygon_flags(q, {ref}, Rozu.POLYFLAG_WALK)"));
	// A polygon without flags passes no filter: it is read from the mesh.
	const dtPolyRef ref = dtPolyRef(std::stoul(eval("ref")));
	// Starts with all bits set, so the 0 found below must have been written by the mesh. It is 0
	// because 257 without flag 1 is 256, and the cut to eight bits drops that too.
	unsigned short flags = 0xFFFF;
	ASSERT_TRUE(dtStatusSucceed(pointer<RozuNavMesh>("m")->detour_navmesh.getPolyFlags(ref, &flags)));
	EXPECT_EQ(0, flags);
	// Working by reference needs no filter to find the polygon, so a polygon left without flags
	// can still be given some.
	ASSERT_EQ("", run("RozuNavmeshQuery.add_polygon_flags(q, {ref}, Rozu.POLYFLAG_WALK)"));
	EXPECT_EQ("1", eval("RozuNavmeshQuery.polygon_flag_at_position(q, Vector3(5, 5, 0), Vector3(1, 1, 1))"));

	EXPECT_EQ("0", eval("RozuNavmeshQuery.query_polygon_area(q, ref)"));
	ASSERT_EQ("", run("RozuNavmeshQuery.set_area_type(q, ref, 5)"));
	EXPECT_EQ("5", eval("RozuNavmeshQuery.query_polygon_area(q, ref)"));
	// With several references the last one decides, and one that names no polygon counts as area
	// 0: (12345, ref) gives 5 while (ref, 12345) gives 0.
	EXPECT_EQ("5", eval("RozuNavmeshQuery.query_polygon_area(q, 12345, ref)"));
	EXPECT_EQ("0", eval("RozuNavmeshQuery.query_polygon_area(q, ref, 12345)"));
	EXPECT_EQ("5", eval("RozuNavmeshQuery.query_polygon_area_at_position(q, Vector3(5, 5, 0))"));
	// Left out, the area is 0, which brings the polygon back to where it began.
	ASSERT_EQ("", run("RozuNavmeshQuery.set_area_type(q, ref)"));
	EXPECT_EQ("0", eval("RozuNavmeshQuery.query_polygon_area(q, ref)"));
	// No polygon near the position gives nil, which a caller can tell from area 0.
	EXPECT_EQ("nil", eval("RozuNavmeshQuery.query_polygon_area_at_position(q, Vector3(100, 100, 0))"));

	// The water marking from its defaults: the sunken island is under water, the floor not.
	EXPECT_EQ("true", eval("RozuNavmeshQuery.prepare_water_areatypes(q)"));
	// 63 is the largest area Detour can store, since an area has six bits.
	EXPECT_EQ("63", eval("RozuNavmeshQuery.query_polygon_area_at_position(q, Vector3(33, 3, -0.7))"));
	EXPECT_EQ("0", eval("RozuNavmeshQuery.query_polygon_area_at_position(q, Vector3(5, 5, 0))"));
}

TEST_F(RozuLuaModules, PolygonsAroundACircleAreAtMost256)
{
	// The two lists run in parallel: flags[i] belongs to refs[i], which is why their lengths are
	// compared.
	ASSERT_EQ("", run("refs, flags = RozuNavmeshQuery.polygons_around_circle(q, Vector3(5, 5, 0), 2)"));
	const int near = std::stoi(eval("#refs"));
	EXPECT_GT(near, 0);
	EXPECT_EQ(std::to_string(near), eval("#flags"));
	EXPECT_EQ("1", eval("flags[1]"));
	// A radius far beyond the level collects more polygons than the small circle did, without
	// reaching the limit tested below.
	ASSERT_EQ("", run("refs, flags = RozuNavmeshQuery.polygons_around_circle(q, Vector3(5, 5, 0), 1000)"));
	EXPECT_GT(std::stoi(eval("#refs")), near);
	// A mesh of more polygons than the list holds.
	ASSERT_EQ("", run("many = RozuNavmesh.create(w, 'many') mq = RozuNavmeshQuery.create(RozuNavmesh.navmesh(many)) "
	                  "refs, flags = RozuNavmeshQuery.polygons_around_circle(mq, Vector3(16, 16, 0), 1000)"));
	// The list is cut at 256 entries without an error, so a caller cannot tell from it that
	// further polygons were in range.
	EXPECT_EQ("256", eval("#refs"));
	EXPECT_EQ("256", eval("#flags"));
	EXPECT_EQ("", run("RozuNavmeshQuery.release(mq) RozuNavmesh.release(many)"));
	// A centre that finds no polygon gives nil, not an empty list.
	EXPECT_EQ("nil", eval("RozuNavmeshQuery.polygons_around_circle(q, Vector3(100, 100, 50), 1)"));
	ASSERT_EQ("", run("refs, flags = RozuNavmeshQuery.polygons_around_cone(q, Vector3(5, 5, 0), Vector3(8, 7, 0), "
	                  "Vector3(8, 3, 0), 10)"));
	EXPECT_GT(std::stoi(eval("#refs")), 0);
}

TEST_F(RozuLuaModules, PathsPointsAndWalks)
{
	// The wall at x = 10 runs from y = 0 to 14 and cuts the direct line at y = 5, so the path
	// needs at least one corner between its two ends.
	ASSERT_EQ("", run("path = RozuNavmeshQuery.find_straight_path(q, Vector3(5, 5, 0), Vector3(15, 5, 0))"));
	EXPECT_GT(std::stoi(eval("#path")), 2);
	EXPECT_EQ("true", eval("Vector3.distance(path[1], Vector3(5, 5, 0)) < 0.1"));
	EXPECT_EQ("true", eval("RozuNavmeshQuery.valid_position(q, Vector3(5, 5, 0))"));
	EXPECT_EQ("false", eval("RozuNavmeshQuery.valid_position(q, Vector3(100, 5, 0))"));
	EXPECT_EQ("nil", eval("RozuNavmeshQuery.constrain_to_polygon(q, Vector3(100, 5, 0))"));
	// The island has polygons of its own but no link to the floor, so both ends are found and the
	// answer is still false.
	ASSERT_EQ("", run("ok, at = RozuNavmeshQuery.points_connected(q, Vector3(5, 5, 0), Vector3(33, 3, -0.7))"));
	EXPECT_EQ("false", eval("ok"));
	ASSERT_EQ("", run("ok, at = RozuNavmeshQuery.points_connected(q, Vector3(5, 5, 0), Vector3(15, 5, 0))"));
	EXPECT_EQ("true", eval("ok and Vector3.distance(at, Vector3(15, 5, 0)) < 0.5"));
	// With an end off the mesh the call gives false and a zero vector. The expression below is
	// false only when both hold.
	ASSERT_EQ("", run("ok, at = RozuNavmeshQuery.points_connected(q, Vector3(5, 5, 0), Vector3(100, 5, 0))"));
	EXPECT_EQ("false", eval("ok or Vector3.length(at) ~= 0"));

	// A walk into the wall stops at it; a walk from no polygon gets nowhere.
	ASSERT_EQ("", run("_, _, ref = RozuNavmeshQuery.get_closest_polygon_info(q, Vector3(5, 5, 0), Vector3(1, 1, 1))"));
	ASSERT_EQ("", run("hit, at, at_ref = RozuNavmeshQuery.raycast_closest_position(q, ref, Vector3(5, 5, 0), "
	                  "Vector3(15, 5, 0))"));
	// The mesh ends short of the wall, so the walk stops somewhere before x = 10 and not exactly
	// at it.
	EXPECT_EQ("true", eval("hit and at.x < 10 and at.x > 8"));
	ASSERT_EQ("", run("hit, at, at_ref = RozuNavmeshQuery.raycast_closest_position(q, 0, Vector3(5, 5, 0), "
	                  "Vector3(15, 5, 0))"));
	// Reference 0 is no polygon. The walk then reports no hit, the start position unchanged and
	// reference 0, so hit alone does not say that the target was reached.
	EXPECT_EQ("false true 0", eval("tostring(hit) .. ' ' .. tostring(Vector3.distance(at, Vector3(5, 5, 0)) == 0) .. "
	                              "' ' .. at_ref"));
	// The dirty mark is read and cleared without naming a query: it is one mark shared by all of
	// them.
	EXPECT_EQ("", run("RozuNavmeshQuery.clear_dirty()"));
	EXPECT_EQ("false", eval("RozuNavmeshQuery.poll_dirty()"));

	// Numbers no query can take are Lua errors.
	for (const char* bad : {"RozuNavmeshQuery.find_straight_path(q, Vector3(0/0, 5, 0), Vector3(15, 5, 0))",
	                        "RozuNavmeshQuery.valid_position(q, Vector3(1/0, 5, 0))",
	                        "RozuNavmeshQuery.get_closest_polygon_info(q, Vector3(5, 5, 0), Vector3(0/0, 1, 1))",
	                        "RozuNavmeshQuery.polygons_around_circle(q, Vector3(5, 5, 0), 0/0)",
	                        "RozuNavmeshQuery.polygons_around_circle(q, Vector3(5, 5, 0), -1)",
	                        "RozuNavmeshQuery.points_connected(q, Vector3(5, 5, 0), Vector3(5, -1/0, 0))",
	                        "RozuNavmeshQuery.raycast_closest_position(q, ref, Vector3(5, 5, 0), Vector3(0/0, 5, 0))",
	                        "RozuNavmeshQuery.mark_polygons_in_oobb(q, Matrix4x4.identity(), Vector3(0/0, 1, 1), 0)",
	                        "RozuNavmeshQuery.prepare_water_areatypes(q, 63, false, 0/0)"})
		EXPECT_NE(std::string::npos, run(bad).find("finite")) << bad << ": " << run(bad);

	ASSERT_EQ("", run("RozuNavmeshQuery.release(q)"));
	EXPECT_NE(std::string::npos, run("RozuNavmeshQuery.valid_position(q, Vector3(5, 5, 0))")
	                                 .find("RozuNavmeshQuery has been released"));
	// Clears the released query so that TearDown does not release it again.
	run("q = nil");
	// A query on a mesh that is gone is refused.
	ASSERT_EQ("", run("m2 = RozuNavmesh.create(w, 'two') q2 = RozuNavmeshQuery.create(RozuNavmesh.navmesh(m2), 64) "
	                  "RozuNavmesh.release(m2)"));
	// The query object itself is still alive here. The error names the mesh, which is checked on
	// use, and releasing the query afterwards must still work.
	EXPECT_NE(std::string::npos,
	          run("RozuNavmeshQuery.valid_position(q2, Vector3(0, 0, 0))").find("dtNavMesh has been released"));
	EXPECT_EQ("", run("RozuNavmeshQuery.release(q2)"));
	// Detour numbers a query's search nodes with 16 bits, which puts the upper limit at 65535. The
	// 64 used above is an ordinary small size.
	EXPECT_NE(std::string::npos, run("RozuNavmeshQuery.create(RozuNavmesh.navmesh(m), 70000)").find("1 to 65535"));
}

TEST_F(RozuLuaModules, TileCacheObstaclesFromLua)
{
	// The set m already uses a resource named 'level'. The tile cache of that name is a resource
	// of another type, so both can be live together.
	ASSERT_EQ("", run("c = RozuTileCache.create(w, 'level')"));
	RozuTileCache* cache = pointer<RozuTileCache>("c");
	ASSERT_NE(nullptr, cache);
	EXPECT_EQ("0", eval("select('#', RozuTileCache.create(w, 'missing'))"));
	EXPECT_NE(std::string::npos, run("RozuTileCache.create(w, 'level')").find("already backs a live object"));
	// This query looks at the cache's own mesh, the one obstacles are cut from. The fixture's q
	// reads a separate mesh and would not see them.
	ASSERT_EQ("", run("cq = RozuNavmeshQuery.create(RozuTileCache.navmesh(c))"));
	// How far the mesh is from the obstacle's centre.
	auto away = [this] {
		// The query moves the point to the nearest place on the mesh. The distance is near 0 while
		// the floor is whole and close to the obstacle's radius once a hole has been cut.
		return std::stof(eval("Vector3.distance(RozuNavmeshQuery.constrain_to_polygon(cq, Vector3(5, 17, 0)), "
		                      "Vector3(5, 17, 0))"));
	};
	EXPECT_LT(away(), 0.2f);
	// Four arguments: 2 high and area 0, standing from 1 below the point.
	ASSERT_EQ("", run("h = RozuTileCache.add_cylinder_obstacle(c, Vector3(5, 17, 0), 2, 0)"));
	ASSERT_EQ("number", eval("type(h)"));
	// The low 16 bits of a handle are the obstacle's index; the bits above are masked off before
	// the lookup.
	const uint32_t handle = uint32_t(std::stoul(eval("h")));
	const rozu::TileCacheObstacle* o = cache->obstacles.obstacle(int(handle & 0xFFFF));
	EXPECT_FLOAT_EQ(2.0f, o->height);
	EXPECT_EQ(0, o->area);
	EXPECT_EQ(0, o->hollow);
	// Detour keeps the height in pos[1], and the base stands 1 below the given point. Engine (5,
	// 17, 0) thus becomes (-5, -1, 17), with x negated.
	EXPECT_FLOAT_EQ(-1.0f, o->pos[1]);
	EXPECT_FLOAT_EQ(-5.0f, o->pos[0]);
	EXPECT_FLOAT_EQ(17.0f, o->pos[2]);
	// In full the arguments are position, radius, hollow, height and area. The area is kept as one
	// byte, so 258 is stored as 258 - 256 = 2.
	ASSERT_EQ("", run("h2 = RozuTileCache.add_cylinder_obstacle(c, Vector3(5, 5, 0), 1, 1, 3, 258)"));
	const rozu::TileCacheObstacle* o2 = cache->obstacles.obstacle(int(std::stoul(eval("h2")) & 0xFFFF));
	EXPECT_EQ(1, o2->hollow);
	EXPECT_EQ(2, o2->area);
	EXPECT_FLOAT_EQ(3.0f, o2->height);
	// Inside a concatenation select yields just its first value, so this reads the first and third
	// results: the number of obstacles and 256. Both obstacles are counted before any update has
	// run.
	EXPECT_EQ("2 256", eval("select(1, RozuTileCache.get_stats(c)) .. ' ' .. select(3, RozuTileCache.get_stats(c))"));
	ASSERT_EQ("", run("RozuTileCache.update(c, 0.1)"));
	// One update is enough to cut the hole. The radius is 2, and 1.9 leaves room for the
	// coarseness of the rebuilt mesh.
	EXPECT_GT(away(), 1.9f);
	ASSERT_EQ("", run("RozuTileCache.remove_obstacle(c, h) RozuTileCache.update(c, 0.1)"));
	EXPECT_LT(away(), 0.2f);

	// Numbers the cache cannot take, and a removal with every request slot of
	// the frame taken, are Lua errors that queue nothing.
	for (const char* bad : {"RozuTileCache.add_cylinder_obstacle(c, Vector3(0/0, 17, 0), 2, 0)",
	                        "RozuTileCache.add_cylinder_obstacle(c, Vector3(5, 17, 0), -2, 0)",
	                        "RozuTileCache.add_cylinder_obstacle(c, Vector3(5, 17, 0), 2, 0, 0/0)",
	                        "RozuTileCache.update(c, 0/0)"})
		EXPECT_NE(std::string::npos, run(bad).find("finite")) << bad;
	// Only h2 remains after h was removed, so the refused calls above added no obstacle.
	EXPECT_EQ("1", eval("RozuTileCache.get_stats(c)"));
	// Each removal takes one of the frame's 256 request slots, even when it repeats the same
	// handle. The next one is refused until an update has emptied them.
	ASSERT_EQ("", run("for i = 1, 256 do RozuTileCache.remove_obstacle(c, h2) end"));
	EXPECT_NE(std::string::npos, run("RozuTileCache.remove_obstacle(c, h2)").find("every obstacle request of this frame is taken"));
	// Handle 0 needs no slot and is accepted while they are all taken. After the update slots are
	// free again, and removing h2 once more, although it is gone by then, is no error.
	EXPECT_EQ("", run("RozuTileCache.remove_obstacle(c, 0) RozuTileCache.update(c, 0.1) RozuTileCache.remove_obstacle(c, h2)"));
	EXPECT_EQ("", run("RozuTileCache.update(c, 0.1)"));

	// The flags are kept in 16 bits, so 65536 + 3 is stored as 3.
	ASSERT_EQ("", run("RozuTileCache.set_debug_rendering_mode(c, 'none', 65536 + 3, 5)"));
	EXPECT_STREQ("none", cache->debug_rendering_mode);
	EXPECT_EQ(3, cache->debug_rendering_include_flag);
	EXPECT_EQ(5, cache->debug_rendering_exclude_flags);
	// Flags left out are reset to 0 and do not keep their values from the call before.
	ASSERT_EQ("", run("RozuTileCache.set_debug_rendering_mode(c, 'flag')"));
	EXPECT_EQ(0, cache->debug_rendering_include_flag);
	ASSERT_EQ("", run("RozuTileCache.set_debug_rendering_enabled(c, true) RozuTileCache.update(c, 0.1)"));
	EXPECT_TRUE(cache->debug_rendering_enabled);
	// The drawing is sent off within update, which leaves the line object empty for the next
	// frame.
	EXPECT_EQ(0u, cache->lines->line_segments().size());

	// The query goes first because the mesh it reads belongs to the cache.
	EXPECT_EQ("", run("RozuNavmeshQuery.release(cq) RozuTileCache.release(c)"));
	EXPECT_NE(std::string::npos, run("RozuTileCache.update(c, 0.1)").find("RozuTileCache has been released"));
	EXPECT_EQ("", run("c = RozuTileCache.create(w, 'level') RozuTileCache.release(c)"));
}

TEST_F(RozuLuaModules, CrowdsFromLua)
{
	ASSERT_EQ("", run(AGENT));
	// A size the crowd cannot take gives nil here, not an error.
	EXPECT_EQ("nil", eval("RozuCrowd.create(RozuNavmesh.navmesh(m), 129, 0.6)"));
	// Room for three agents only, so that the fourth one added below finds the crowd full.
	ASSERT_EQ("", run("crowd = RozuCrowd.create(RozuNavmesh.navmesh(m), 3, 0.6)"));
	RozuCrowd* crowd = pointer<RozuCrowd>("crowd");
	ASSERT_NE(nullptr, crowd);
	EXPECT_EQ("0", eval("RozuCrowd.add_agent(crowd, Vector3(5, 5, 0), agent)"));
	// 31 is the sum of Detour's five update flags. Separation, worth 4, is on only when the weight
	// is above 0.1: exactly 0.1 gives 27 and 0.11 gives 31 again.
	EXPECT_EQ(31, crowd->detour_crowd.getAgent(0)->params.updateFlags);
	ASSERT_EQ("", run("agent.seperation_weight = 0.1 agent.agent_type = 3"));
	EXPECT_EQ("1", eval("RozuCrowd.add_agent(crowd, Vector3(6, 5, 0), agent)"));
	EXPECT_EQ(27, crowd->detour_crowd.getAgent(1)->params.updateFlags);
	EXPECT_EQ(3, crowd->rozu_agents[1].agent_type);
	ASSERT_EQ("", run("agent.seperation_weight = 0.11"));
	EXPECT_EQ("2", eval("RozuCrowd.add_agent(crowd, Vector3(7, 5, 0), agent)"));
	EXPECT_EQ(31, crowd->detour_crowd.getAgent(2)->params.updateFlags);
	// A full crowd prints a line and returns nil, so standard output has to be captured around the
	// call.
	testing::internal::CaptureStdout();
	EXPECT_EQ("nil", eval("RozuCrowd.add_agent(crowd, Vector3(8, 5, 0), agent)"));
	EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Failed to add agent to crowd!"));

	// Each agent type has its own masks, and a call returns the one it replaces. For type 2 the
	// include mask goes 65535, 0, 1 | 4 = 5. The type is cut to a byte, so 256 + 2 reaches type 2
	// as well.
	EXPECT_EQ("65535", eval("RozuCrowd.set_query_include_flags(crowd, 2)"));
	EXPECT_EQ("0", eval("RozuCrowd.set_query_include_flags(crowd, 2, 1, 4)"));
	EXPECT_EQ("5", eval("RozuCrowd.set_query_include_flags(crowd, 256 + 2, 1)"));
	EXPECT_EQ("0", eval("RozuCrowd.set_query_exclude_flags(crowd, 2, 256)"));

	EXPECT_EQ("true", eval("RozuCrowd.agent_goto(crowd, 0, Vector3(15, 5, 0))"));
	// The third argument may be absent, an empty table or nil, and all three must be accepted.
	EXPECT_EQ("", run("RozuCrowd.update(crowd, 0.1) RozuCrowd.update(crowd, 0.1, {}) RozuCrowd.update(crowd, 0.1, nil)"));
	ASSERT_EQ("", run("v, s, dv = RozuCrowd.agent_information(crowd, 0)"));
	// dv is not zero because the agent was just sent to (15, 5, 0) and two updates have run.
	EXPECT_EQ("true", eval("Vector3.length(dv) > 0 and s >= 0 and s <= 1 and Vector3.length(v) >= 0"));
	EXPECT_EQ("true", eval("RozuCrowd.agent_active(crowd, 0)"));
	ASSERT_EQ("", run("RozuCrowd.agent_force_position(crowd, 1, Vector3(6, 6, 0))"));
	EXPECT_EQ("true", eval("Vector3.distance(RozuCrowd.agent_position(crowd, 1), Vector3(6, 6, 0)) < 1e-5"));
	// Halting is marked by switching the agent to type 7. The next agent_adjust puts back type 0,
	// the one it was added with.
	EXPECT_EQ("true", eval("RozuCrowd.agent_halt(crowd, 0)"));
	EXPECT_EQ(7, crowd->rozu_agents[0].agent_type);
	EXPECT_EQ("true", eval("RozuCrowd.agent_adjust(crowd, 0, Vector3(15, 5, 0))"));
	EXPECT_EQ(0, crowd->rozu_agents[0].agent_type);
	EXPECT_EQ("true", eval("RozuCrowd.agent_deadstop(crowd, 0)"));
	// 256 + 4 is cut to a byte and gives type 4, which becomes the index of the query filter
	// Detour uses for the agent.
	ASSERT_EQ("", run("RozuCrowd.set_agent_speed(crowd, 0, 1.5) RozuCrowd.agent_set_agent_type(crowd, 0, 256 + 4) "
	                  "RozuCrowd.set_debug_agent_index(crowd, 0)"));
	EXPECT_FLOAT_EQ(1.5f, crowd->detour_crowd.getAgent(0)->params.maxSpeed);
	EXPECT_EQ(4, crowd->detour_crowd.getAgent(0)->params.queryFilterType);

	// Detour's crowd keeps eight avoidance settings, so the ninth entry has no place and is passed
	// over without an error. Lua's list[2] lands at index 1, and a grid size of 256 + 20 is cut to
	// a byte, giving 20.
	ASSERT_EQ("", run(R"(avoid = { velocity_bias = 0.5, weight_des_vel = 2, weight_cur_vel = 1, weight_side = 1,
		weight_toi = 2, horiz_time = 3, grid_size = 256 + 20, adaptive_divs = 5, adaptive_rings = 3, adaptive_depth = 2 }
		list = {} for i = 1, 9 do list[i] = avoid end
		list[2] = { velocity_bias = 0.25, weight_des_vel = 2, weight_cur_vel = 1, weight_side = 1, weight_toi = 2,
			horiz_time = 3, grid_size = 7, adaptive_divs = 5, adaptive_rings = 3, adaptive_depth = 2 }
		RozuCrowd.set_obstacleavoidance_params(crowd, list))"));
	EXPECT_EQ(20, crowd->detour_crowd.getObstacleAvoidanceParams(0)->gridSize);
	EXPECT_FLOAT_EQ(0.25f, crowd->detour_crowd.getObstacleAvoidanceParams(1)->velBias);
	EXPECT_EQ(7, crowd->detour_crowd.getObstacleAvoidanceParams(1)->gridSize);
	EXPECT_FLOAT_EQ(3.0f, crowd->detour_crowd.getObstacleAvoidanceParams(7)->horizTime);

	// Removing an agent frees its index, and the next agent added is given index 2 again. An index
	// held by a script can therefore come to mean another agent.
	ASSERT_EQ("", run("RozuCrowd.remove_agent(crowd, 2)"));
	EXPECT_EQ("false", eval("RozuCrowd.agent_active(crowd, 2)"));
	EXPECT_EQ("2", eval("RozuCrowd.add_agent(crowd, Vector3(7, 5, 0), agent)"));
	EXPECT_EQ("", run("RozuCrowd.release(crowd)"));
	EXPECT_NE(std::string::npos, run("RozuCrowd.update(crowd, 0.1)").find("RozuCrowd has been released"));
}

// What the crowd asserts, reached from a script, is a Lua error before anything changes.
TEST_F(RozuLuaModules, BadCrowdArgumentsAreLuaErrors)
{
	ASSERT_EQ("", run(AGENT));
	ASSERT_EQ("", run("crowd = RozuCrowd.create(RozuNavmesh.navmesh(m), 4, 0.6) RozuCrowd.add_agent(crowd, "
	                  "Vector3(5, 5, 0), agent)"));
	RozuCrowd* crowd = pointer<RozuCrowd>("crowd");
	struct Case {
		const char* script;
		const char* error;
	};
	// The crowd has four places, so index 4 is the first one out of range. Index 3 is in range but
	// was never filled, and draws other messages.
	const char* const index = "is not in the crowd: its agents are 0 to 3";
	const char* const type = "Invalid agent type (16): agent types are 0 to 15";
	// The cases share one crowd and one agent table and run in this order. A case that spoils a
	// field leaves it spoiled, and a later one puts it right before spoiling another, so cases
	// cannot be moved or dropped singly.
	for (Case c : {
	         Case{"RozuCrowd.agent_position(crowd, 4)", index},
	         Case{"RozuCrowd.agent_goto(crowd, -1, Vector3(1, 1, 0))", index},
	         Case{"RozuCrowd.agent_halt(crowd, 100)", index},
	         Case{"RozuCrowd.agent_information(crowd, 4)", index},
	         Case{"RozuCrowd.set_agent_speed(crowd, 4, 1)", index},
	         Case{"RozuCrowd.agent_goto(crowd, 3, Vector3(1, 1, 0))", "Agent 3 was never added to the crowd"},
	         Case{"RozuCrowd.remove_agent(crowd, 3)", "Agent 3 is not active in the crowd"},
	         Case{"RozuCrowd.agent_set_agent_type(crowd, 0, 16)", type},
	         Case{"RozuCrowd.set_query_include_flags(crowd, 16, 1)", type},
	         Case{"agent.agent_type = 16 RozuCrowd.add_agent(crowd, Vector3(5, 5, 0), agent)", type},
	         Case{"agent.agent_type = 0 agent.avoidance_type = 8 RozuCrowd.add_agent(crowd, Vector3(5, 5, 0), agent)",
	              "Invalid avoidance type (8): avoidance types are 0 to 7"},
	         Case{"agent.avoidance_type = 0 agent.radius = nil RozuCrowd.add_agent(crowd, Vector3(5, 5, 0), agent)",
	              "number expected"},
	         Case{"RozuCrowd.add_agent(crowd, Vector3(5, 5, 0), 3)", "table expected"},
	         Case{"RozuCrowd.set_obstacleavoidance_params(crowd, 3)", "table expected"},
	         // The deprecated order, and numbers the crowd cannot take.
	         Case{"RozuCrowd.agent_set_manual_velocity(crowd, 0, Vector3(1, 0, 0))",
	              "[rozu_crowd] set manual velocity is deprecated."},
	         Case{"RozuCrowd.agent_set_manual_velocity(crowd, 0, Vector3(1, 0, 0), 2)",
	              "[rozu_crowd] set manual velocity is deprecated."},
	         Case{"RozuCrowd.add_agent(crowd, Vector3(0/0, 5, 0), agent)", "finite Vector3 expected, got (nan, 5, 0)"},
	         Case{"RozuCrowd.agent_goto(crowd, 0, Vector3(1/0, 1, 0))", "finite Vector3 expected, got (inf, 1, 0)"},
	         Case{"RozuCrowd.agent_force_position(crowd, 0, Vector3(0, 0/0, 0))", "finite Vector3 expected"},
	         Case{"RozuCrowd.agent_adjust(crowd, 0, Vector3(0, 0, -1/0))", "finite Vector3 expected"},
	         Case{"RozuCrowd.update(crowd, 0/0)", "non-negative finite number expected, got nan"},
	         Case{"RozuCrowd.update(crowd, -1)", "non-negative finite number expected, got -1"},
	         Case{"RozuCrowd.set_agent_speed(crowd, 0, 0/0)", "non-negative finite number expected, got nan"},
	         Case{"agent.radius = 0/0 RozuCrowd.add_agent(crowd, Vector3(5, 5, 0), agent)",
	              "Field 'radius': positive finite number expected, got nan"},
	         Case{"agent.radius = 0.5 agent.height = -2 RozuCrowd.add_agent(crowd, Vector3(5, 5, 0), agent)",
	              "Field 'height': positive finite number expected, got -2"},
	         Case{"agent.height = 2 agent.max_speed = 1/0 RozuCrowd.add_agent(crowd, Vector3(5, 5, 0), agent)",
	              "Field 'max_speed': non-negative finite number expected, got inf"},
	         Case{"agent.max_speed = 3.5 agent.radius = 1e30 RozuCrowd.add_agent(crowd, Vector3(5, 5, 0), agent)",
	              "is larger than the crowd's largest"},
	         Case{"agent.radius = 0.5 agent.collision_query_range = 1e30 RozuCrowd.add_agent(crowd, Vector3(5, 5, 0), agent)",
	              "collision query range"},
	         Case{"agent.collision_query_range = 6 RozuCrowd.set_obstacleavoidance_params(crowd, {{ velocity_bias = 0.5, "
	              "weight_des_vel = 2, weight_cur_vel = 1, weight_side = 1, weight_toi = 2, horiz_time = 0, grid_size = 3, "
	              "adaptive_divs = 5, adaptive_rings = 3, adaptive_depth = 2 }})",
	              "Field 'horiz_time': positive finite number expected, got 0"},
	         Case{"RozuCrowd.create(RozuNavmesh.navmesh(m), 4, 0/0)", "positive finite number expected, got nan"},
	     }) {
		// The second run of the script is part of the failure message and takes place only when
		// the check fails.
		EXPECT_NE(std::string::npos, run(c.script).find(c.error)) << c.script << ": " << run(c.script);
		// Exactly one agent stays active after every case: a refused add has filled no place and a
		// refused removal has emptied none.
		EXPECT_EQ(1, crowd->rozu_agents[0].active + crowd->rozu_agents[1].active + crowd->rozu_agents[2].active +
		                 crowd->rozu_agents[3].active)
		    << c.script;
		EXPECT_EQ(0, crowd->rozu_agents[0].agent_type) << c.script;
		// The deprecated velocity order must fail before it switches the agent into its manual
		// state.
		EXPECT_EQ(0, crowd->rozu_agents[0].state & CANEAGENT_STATE_MANUAL) << c.script;
	}
	// 2.5 is the value Detour gives a new crowd, so the refused list with horiz_time = 0 changed
	// nothing.
	EXPECT_FLOAT_EQ(2.5f, crowd->detour_crowd.getObstacleAvoidanceParams(0)->horizTime);
	EXPECT_EQ("", run("RozuCrowd.release(crowd)"));
}

TEST_F(RozuLuaModules, RenderingATwoPolygonMeshDispatchesItsLines)
{
	ASSERT_EQ("", run("two = RozuNavmesh.create(w, 'two')"));
	World* w = world("w");
	ASSERT_NE(nullptr, w);
	RenderPackageStream& rps = w->render_interface().srs()->render_package_stream(0);
	RenderPackageStream::MessageHeader* h;
	void* data;
	// Empties the stream of messages from before the rendering, so that the loop further down
	// counts only what RozuNavmesh.render sends.
	while (rps.get_message(&h, &data)) {
	}
	ASSERT_EQ("", run("RozuNavmesh.render(two)"));
	std::map<uint32_t, int> colours;
	int dispatches = 0;
	while (rps.get_message(&h, &data)) {
		LineObjectDrawer::DispatchLinesPackage p;
		memcpy(&p, data, sizeof p);
		// The world's stream carries messages of other kinds and for other objects. Only line
		// dispatches addressed to this world's own drawer count.
		if (h->type != LineObjectDrawer::DISPATCH_LINES || p.header.handle != w->line_object_drawer()->render_handle)
			continue;
		++dispatches;
		// The segments lie in the same message, lines_offset bytes from its start and packed one
		// after another. Each is copied out, so their alignment there does not matter.
		for (unsigned i = 0; i < p.n_lines; ++i) {
			LineSegment s;
			memcpy(&s, static_cast<const char*>(data) + p.lines_offset + i * sizeof s, sizeof s);
			++colours[s.c];
		}
	}
	EXPECT_EQ(1, dispatches);
	// The same 52 segments as a plain drawing made straight into a line object, here after the way
	// through Lua, the world's drawer and the stream.
	const std::map<uint32_t, int> expected = {
	    {rozu_debug::VERTEX_COLOR, 40},       {rozu_debug::GROUND_POLYGON_COLOR, 3}, {0x403F3F7Eu, 3},
	    {rozu_debug::INNER_BOUNDARY_COLOR, 2}, {rozu_debug::OUTER_BOUNDARY_COLOR, 4},
	};
	EXPECT_EQ(expected, colours);
	EXPECT_EQ("", run("RozuNavmesh.release(two)"));
}

}  // namespace

namespace {

// A set or tile cache draws into the world it was made in: once that world is
// released before it, every use is a Lua error, and release still frees it
// without reaching the world's lines.
TEST_F(RozuLuaModules, MeshesAndTileCachesWhoseWorldWentFirstRaiseAndAreStillReleased)
{
	// Both objects have drawn into w2 before it goes, so they are released after having really
	// used its lines. The cache's drawing has to be switched on for that.
	ASSERT_EQ("", run("w2 = Application.new_world() m2 = RozuNavmesh.create(w2, 'two') "
	                  "c2 = RozuTileCache.create(w2, 'level') RozuTileCache.set_debug_rendering_enabled(c2, true) "
	                  "RozuTileCache.update(c2, 0.1) RozuNavmesh.render(m2) Application.release_world(w2)"));
	// Every use is refused, even navmesh(), which draws nothing. The error names the world and not
	// the object, which has not been released yet.
	for (const char* use : {"RozuNavmesh.render(m2)", "RozuNavmesh.navmesh(m2)", "RozuTileCache.update(c2, 0.1)",
	                        "RozuTileCache.navmesh(c2)", "RozuTileCache.set_debug_rendering_enabled(c2, false)"})
		EXPECT_NE(std::string::npos, run(use).find("World has been released")) << use;
	ASSERT_EQ("", run("RozuNavmesh.release(m2) RozuTileCache.release(c2)"));
	// Once the object itself is released, its own message takes the place of the one about the
	// world.
	EXPECT_NE(std::string::npos, run("RozuNavmesh.render(m2)").find("RozuNavmesh has been released"));
	EXPECT_NE(std::string::npos, run("RozuTileCache.update(c2, 0.1)").find("RozuTileCache has been released"));
	// The resources back new objects, in a world that lives.
	ASSERT_EQ("", run("m2 = RozuNavmesh.create(w, 'two') RozuNavmesh.render(m2) RozuNavmesh.release(m2) "
	                  "c2 = RozuTileCache.create(w, 'level') RozuTileCache.update(c2, 0.1) RozuTileCache.release(c2)"));
}

}  // namespace

namespace {

// Navigation resources whose bytes Detour cannot take: a set whose tile count
// is negative, and a tile cache cut short inside its off-mesh connections.
class RozuLuaBrokenResources : public rozu_test::RozuLua {
protected:
	void SetUp() override
	{
		// A copy, so overwriting its bytes leaves the shared sample as it is for other tests.
		datagen::Bytes set = rozu_test::sample_navmesh_set();
		const int32_t negative = -1;
		// The tile count is the four bytes at offset 12.
		memcpy(set.data() + 12, &negative, 4);
		// Only the last byte is left off below. That is enough, since the data ends with the
		// off-mesh connections and the last of them is then incomplete.
		const datagen::Bytes& cache = rozu_test::sample_tilecache();
		start({{"broken.rozu", rozu_test::as_text(set)},
		       {"broken.rozu_tilecache", rozu_test::as_text(datagen::Bytes(cache.begin(), cache.end() - 1))}},
		      "rozu broken\nrozu_tilecache broken\n");
		ASSERT_EQ("", run("w = Application.new_world()"));
	}
	void TearDown() override { run("Application.release_world(w)"); }
};

TEST_F(RozuLuaBrokenResources, ResourcesDetourCannotTakeGiveNilAndAnErrorLineNamingThem)
{
	struct Case {
		const char* create;
		std::string line;
	} cases[] = {
	    {"RozuNavmesh.create(w, 'broken')", std::string("[Rozu] Navigation mesh set ") + IdString64("broken").to_id_hex() +
	                                            " is refused: its data is no navigation mesh set Detour can take"},
	    {"RozuTileCache.create(w, 'broken')",
	     std::string("[Rozu] Tile cache ") + IdString64("broken").to_id_hex() +
	         " is refused: its data is no tile cache Detour can take"},
	};
	for (const Case& c : cases) {
		// Output is captured for each case on its own, so the line printed by one cannot satisfy
		// the check of the other.
		testing::internal::CaptureStdout();
		// The creation runs twice, once to count its results and once to show them. "1 nil" means
		// a single nil, unlike a resource that is not there, which gives no result at all.
		const std::string result = eval(std::string("select('#', ") + c.create + ") .. ' ' .. tostring(" + c.create + ")");
		const std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ("1 nil", result) << c.create;
		EXPECT_NE(std::string::npos, out.find(c.line)) << c.create << "\n" << out;
	}
}

}  // namespace
