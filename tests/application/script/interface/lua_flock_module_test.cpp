// The Lua "Flock" module in a started application: agents added, ordered,
// stepped on the application's job manager and read back, paths, a mesh to
// keep to, and indices outside the flock refused.

#include "engine/ai/navigation_mesh.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/engine/ai/navigation_test_meshes.h"
#include "tests/support/default_allocator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kelvaron {
namespace lua_flock_module_test {

class LuaFlock : public test::LuaApplication {
protected:
	void SetUp() override
	{
		start(test::lua_game({}, test::lua_settings(), ""));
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
	// at its edge.
	const navigation_test_meshes::SourceMesh row({{{0, 1, 2, 3}, {0xFFFF, 1}},
	                                              {{4, 5, 6, 7}, {0xFFFF, 2, 0xFFFF, 0}},
	                                              {{8, 9, 10, 11}, {0xFFFF, 0xFFFF, 0xFFFF, 1}}},
	                                             [] {
		                                             std::vector<Vector3> v;
		                                             for (int i = 0; i < 3; ++i)
			                                             for (const Vector3& p : navigation_test_meshes::square(float(i), 0))
				                                             v.push_back(p);
		                                             return v;
	                                             }());
	navigation_test_meshes::WalkableMesh mesh(A(), row);
	lua_pushlightuserdata(lua->L, &*mesh);
	lua_setglobal(lua->L, "mesh");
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
	};
	for (const auto& c : cases)
		EXPECT_NE(std::string::npos, run(c.lua).find(c.message)) << c.lua << ": " << run(c.lua);
	// Nothing was changed by the refused calls: the agent still holds.
	ASSERT_EQ("", run("f:update(0.1)"));
	EXPECT_EQ("true", eval("f:agent_speed(0) < 1"));
}

}  // namespace lua_flock_module_test
}  // namespace kelvaron
