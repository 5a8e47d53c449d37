// The Lua "Flock" module in a started application: agents added, ordered,
// stepped on the application's job manager and read back, paths, a mesh to
// keep to, and indices outside the flock refused.

#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/application/script/interface/lua_unit_fixture.h"
#include "tools/datagen/level_writer.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/navigation_mesh_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kelvaron {
namespace lua_flock_module_test {

// "levels/row": a level whose navigation mesh is three unit squares in a row
// along x, each the neighbour of the next.
std::string row_level()
{
	datagen::LevelRecord level;
	level.navmesh = datagen::navigation_mesh_blob(datagen::strip_navigation_mesh(3));
	return test::lua_unit_fixture_internal::text(datagen::level_blob(level));
}

class LuaFlock : public test::LuaApplication {
protected:
	void SetUp() override
	{
		const std::string material =
		    test::lua_unit_fixture_internal::text(datagen::material_resource({}));
		start(test::lua_game({{"levels/row.level", row_level()},
		                      {"core/editor_slave/prototype.material", material},
		                      {"core/editor_slave/volume.material", material}},
		                     test::lua_settings(),
		                     "level levels/row\nmaterial core/editor_slave/prototype\nmaterial core/editor_slave/volume\n"));
		ASSERT_NE(nullptr, app);
		ASSERT_EQ("", run("f = Flock() "
		                  "function xy(v) return string.format('%.2f %.2f %.2f', Vector3.x(v), Vector3.y(v), Vector3.z(v)) end"));
	}
};

TEST_F(LuaFlock, agents_keep_their_indices_and_move_only_in_updates)
{
	EXPECT_EQ("0 1", eval("Flock.add_agent(f, Vector3(0, 0, 0), 0.5, 2) .. ' ' .. f:add_agent(Vector3(20, 0, 0), 0.5, 2)"));
	ASSERT_EQ("", run("f:remove_agent(0)"));
	EXPECT_EQ("2", eval("f:num_agents()"));
	EXPECT_EQ("2", eval("f:add_agent(Vector3(-20, 0, 0), 0.5, 2)"));
	EXPECT_EQ("0 0.5", eval("f:agent_speed(1) .. ' ' .. f:agent_radius(1)"));
	ASSERT_EQ("", run("f:go_to(1, Vector3(30, 0, 0))"));
	EXPECT_EQ("20.00 0.00 0.00", eval("xy(f:agent_position(1))"));
	ASSERT_EQ("", run("for i = 1, 10 do f:update(0.1) end"));
	EXPECT_EQ("true", eval("Vector3.x(f:agent_position(1)) > 21"));
	EXPECT_EQ("true", eval("f:agent_speed(1) > 1"));
	EXPECT_EQ("true", eval("Script.type_name(f:agent_rotation(1)) == 'Quaternion'"));
	EXPECT_EQ("true", eval("Script.type_name(f:nearby(1, 5)) == 'Vector3'"));
	// Following: the follower closes in on its leader.
	ASSERT_EQ("", run("f:hold(1) gap = Vector3.length(f:agent_position(2) - f:agent_position(1)) "
	                  "f:follow(2, 1) for i = 1, 50 do f:update(0.1) end"));
	EXPECT_EQ("true", eval("gap - Vector3.length(f:agent_position(2) - f:agent_position(1)) > 5"));
}

TEST_F(LuaFlock, paths_are_walked_point_by_point_then_held)
{
	// Agent 0's slots name itself, so it never settles: the walker is agent 1.
	ASSERT_EQ("", run("f:add_agent(Vector3(-50, -50, 0), 0.5, 3) a = f:add_agent(Vector3(0, 0, 0), 0.5, 3) p = f:add_path() "
	                  "f:add_path_point(p, Vector3(4, 0, 0), 0.5) Flock.add_path_point(f, p, Vector3(4, 4, 0), 0.5) "
	                  "f:follow_path(a, p) for i = 1, 60 do f:update(0.1) end"));
	EXPECT_EQ("0", eval("p"));
	EXPECT_EQ("true", eval("Vector3.length(f:agent_position(a) - Vector3(4, 4, 0)) < 1"));
	ASSERT_EQ("", run("f:hold(a)"));
}

TEST_F(LuaFlock, a_mesh_keeps_agents_on_it)
{
	// Three unit squares in a row; an agent sent beyond the row's end stops
	// at its edge. The mesh is a level's, as scripts get one.
	ASSERT_EQ("", run("w = Application.new_world() row = World.load_level(w, 'levels/row') "
	                  "mesh = Level.navigation_mesh(row)"));
	// Agent 0 (which never settles) is pulled onto the row too and may push
	// the walker sideways, so only the walker's x and height are exact.
	ASSERT_EQ("", run("f:add_agent(Vector3(-50, -50, 0), 0.2, 2) f:set_navigation_mesh(mesh) "
	                  "a = f:add_agent(Vector3(0.5, 0.5, 2), 0.2, 2) "
	                  "f:go_to(a, Vector3(9, 0.5, 0)) for i = 1, 60 do f:update(0.1) end "
	                  "p = f:agent_position(a)"));
	EXPECT_EQ("3.00 0.00 true", eval("string.format('%.2f %.2f ', Vector3.x(p), Vector3.z(p)) .. "
	                                 "tostring(Vector3.y(p) >= 0 and Vector3.y(p) <= 1)"));
	EXPECT_NE(std::string::npos, run("f:set_navigation_mesh(nil)").find("NavigationMesh"));
	EXPECT_NE(std::string::npos, run("f:set_navigation_mesh(f)").find("NavigationMesh"));
	// A mesh whose level has gone is let go, and said so; the flock walks on.
	ASSERT_EQ("", run("World.destroy_level(w, row)"));
	EXPECT_NE(std::string::npos, run("f:update(0.1)").find("The flock's navigation mesh has been released"));
	ASSERT_EQ("", run("f:update(0.1)"));
	EXPECT_EQ("0.00", eval("string.format('%.2f', Vector3.z(f:agent_position(a)))"));
	EXPECT_NE(std::string::npos, run("f:set_navigation_mesh(mesh)").find("NavigationMesh has been released"));
	ASSERT_EQ("", run("f = nil collectgarbage()"));
}

TEST_F(LuaFlock, indices_outside_the_flock_raise_errors)
{
	ASSERT_EQ("", run("f:add_agent(Vector3(0, 0, 0), 0.5, 2) p = f:add_path()"));
	const struct {
		const char* lua;
		const char* message;
	} cases[] = {
	    {"f:go_to(1, Vector3(1, 0, 0))", "Agent index 1 out of range: the flock has 1 agents."},
	    {"f:agent_position(-1)", "Agent index -1 out of range"},
	    {"f:follow(0, 7)", "Agent index 7 out of range"},
	    {"f:nearby(0, 6)", "Neighbour slot 6 out of range: slots run from 0 to 5."},
	    {"f:add_path_point(3, Vector3(0, 0, 0), 1)", "Path index 3 out of range: the flock has 1 paths."},
	    {"f:follow_path(0, 2)", "Path index 2 out of range"},
	    {"f:follow_path(0, p)", "Path 0 has no points to follow."},
	    {"Flock.update({}, 0.1)", "Flock expected"},
	    {"f:add_agent(0, 0.5, 2)", "bad argument"},
	    // What the steering cannot take: values that are not finite, sizes
	    // and speeds below zero, a step of no end, an index that is no number.
	    {"f:add_agent(Vector3(0 / 0, 0, 0), 0.5, 2)", "(finite Vector3 expected, got (nan, 0, 0))"},
	    {"f:add_agent(Vector3(0, 0, 0), -0.5, 2)", "(non-negative finite number expected, got -0.5)"},
	    {"f:add_agent(Vector3(0, 0, 0), 0.5, 1 / 0)", "(non-negative finite number expected, got inf)"},
	    {"f:go_to(0, Vector3(1, 0 / 0, 0))", "(finite Vector3 expected, got (1, nan, 0))"},
	    {"f:go_to(0 / 0, Vector3(1, 0, 0))", "(integer from -2147483648 to 2147483647 expected, got nan)"},
	    {"f:add_path_point(p, Vector3(0, 0, 0), -1)", "(non-negative finite number expected, got -1)"},
	    {"f:update(math.huge)", "(time step from 0 to 1000000 seconds expected, got inf)"},
	    {"f:update(-0.1)", "(time step from 0 to 1000000 seconds expected, got -0.1)"},
	};
	for (const auto& c : cases)
		EXPECT_NE(std::string::npos, run(c.lua).find(c.message)) << c.lua << ": " << run(c.lua);
	// Nothing was changed by the refused calls: the agent still holds.
	EXPECT_EQ("1", eval("f:num_agents()"));
	ASSERT_EQ("", run("f:update(0.1)"));
	EXPECT_EQ("true", eval("f:agent_speed(0) < 1"));
}

}  // namespace lua_flock_module_test
}  // namespace kelvaron
