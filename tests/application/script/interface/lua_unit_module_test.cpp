// The Lua "Unit" module over units spawned in a started application's world:
// nodes and their transforms, scene-graph links, and the refusals of bad
// arguments and destroyed units.

#include "engine/scene/line_object.h"
#include "tests/application/script/interface/lua_unit_fixture.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/bones_resource_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron {
namespace lua_unit_module_test {

using LuaUnit = test::LuaUnitFixture;

const std::string THING = IdString64("units/thing").to_string();
const std::string BARE = IdString64("units/bare").to_string();

TEST_F(LuaUnit, NodesAreFoundByNameOrIndexAndOtherNodesAreRefused)
{
	expect_cases({
	    {"return Unit.has_node(unit, 'arm'), Unit.has_node(unit, 'elbow')", "true, false"},
	    {"return Unit.node(unit, 'root'), Unit.node(unit, 'hand')", "0, 2"},
	    {"return Unit.num_scene_graph_items(unit), Unit.num_scene_graph_items(bare)", "3, 1"},
	    {"return Unit.node(unit, 'elbow')", "error: Node not found elbow in unit " + THING},
	    {"return Unit.node(bare, 'arm')", "error: Node not found arm in unit " + BARE},
	    {"return Unit.local_position(unit, 3)", "error: Node index 3 out of bounds in Unit " + THING},
	    {"return Unit.local_position(unit, -1)", "error: Node index -1 out of bounds in Unit " + THING},
	    {"return Unit.world_pose(bare, 1)", "error: Node index 1 out of bounds in Unit " + BARE},
	    {"local p = Unit.local_position(unit, 'arm')",
	     "error: bad argument #2 to 'local_position' (number expected, got string)"},
	    {"local h = Unit.has_node(unit)", "error: bad argument #2 to 'has_node' (string expected, got no value)"},
	});
}

// Every function that takes a node refuses one past the last before it
// reads, or changes, anything else.
TEST_F(LuaUnit, EveryNodeFunctionRefusesAnIndexPastTheLastNode)
{
	const std::vector<std::string> calls = {
	    "local_position(unit, 3)",
	    "local_rotation(unit, 3)",
	    "local_scale(unit, 3)",
	    "local_pose(unit, 3)",
	    "local_forward(unit, 3)",
	    "set_local_position(unit, 3, Vector3(1, 2, 3))",
	    "set_local_rotation(unit, 3, Quaternion.identity())",
	    "set_local_scale(unit, 3, Vector3(1, 2, 3))",
	    "set_local_pose(unit, 3, Matrix4x4.identity())",
	    "teleport_local_position(unit, 3, Vector3(1, 2, 3))",
	    "teleport_local_rotation(unit, 3, Quaternion.identity())",
	    "teleport_local_scale(unit, 3, Vector3(1, 2, 3))",
	    "teleport_local_pose(unit, 3, Matrix4x4.identity())",
	    "world_position(unit, 3)",
	    "world_rotation(unit, 3)",
	    "world_pose(unit, 3)",
	    "world_forward(unit, 3)",
	    "scene_graph_parent(unit, 3)",
	    "scene_graph_link(unit, 3, 0)",
	};
	for (const std::string& call : calls)
		EXPECT_EQ("error: Node index 3 out of bounds in Unit " + THING, shows("return Unit." + call)) << call;
}

TEST_F(LuaUnit, ForwardNodeIsTheRootANameOrAnIndexAndNothingElse)
{
	ASSERT_EQ("", shows("Unit.set_local_rotation(unit, 2, Quaternion(Vector3(0, 0, 1), math.pi / 2)) "
	                    "Unit.set_local_scale(unit, 2, Vector3(2, 2, 2)) step_world()"));
	expect_cases({
	    {"return Unit.local_forward(unit)", "(0 1 0)"},
	    {"return Unit.local_forward(unit, 'hand')", "(-1 0 0)"},
	    {"return Unit.local_forward(unit, 2)", "(-1 0 0)"},
	    // The world axis carries the world scale; the local one does not.
	    {"return Unit.world_forward(unit, 'hand')", "(-2 0 0)"},
	    {"return Unit.world_forward(unit)", "(0 1 0)"},
	    {"return Unit.local_forward(unit, 'elbow')", "error: Node not found elbow in unit " + THING},
	    {"return Unit.world_forward(unit, 7)", "error: Node index 7 out of bounds in Unit " + THING},
	    {"return Unit.local_forward(unit, true)", "error: Node must be an index or a name, got boolean"},
	    {"return Unit.world_forward(unit, Vector3(0, 0, 0))", "error: Node must be an index or a name, got Vector3"},
	    // An explicit nil is an argument given.
	    {"return Unit.world_forward(unit, nil)", "error: Node must be an index or a name, got nil"},
	});
}

// Each form of local write reaches the node's world pose after the next
// world update, and the nodes below it follow.
TEST_F(LuaUnit, EachLocalPoseFormReachesTheWorldPoseAfterAnUpdate)
{
	// `other` stands at the origin: the arm at x = 1, the hand at y = 2 below it.
	const std::string reset = "Unit.set_local_pose(other, 1, Matrix4x4.from_translation(Vector3(1, 0, 0))) ";
	expect_cases({
	    {"return Unit.world_pose(other, 2)", "(1 0 0 0 1 0 0 0 1 1 2 0)"},
	    {reset + "Unit.set_local_position(other, 1, Vector3(0, 3, 0)) step_world() "
	             "return Unit.world_pose(other, 1), Unit.world_position(other, 2)",
	     "(1 0 0 0 1 0 0 0 1 0 3 0), (0 5 0)"},
	    // A quaternion of length 2 turns like its unit form.
	    {reset + "Unit.set_local_rotation(other, 1, Quaternion.from_elements(0, 0, math.sqrt(2), math.sqrt(2))) "
	             "step_world() return Unit.world_pose(other, 1), Unit.world_position(other, 2)",
	     "(0 1 0 -1 0 0 0 0 1 1 0 0), (-1 0 0)"},
	    {reset + "Unit.set_local_scale(other, 1, Vector3(2, 3, 4)) step_world() "
	             "return Unit.world_pose(other, 1), Unit.world_position(other, 2)",
	     "(2 0 0 0 3 0 0 0 4 1 0 0), (1 6 0)"},
	    {reset + "Unit.set_local_pose(other, 1, Matrix4x4(0, 2, 0, -2, 0, 0, 0, 0, 2, 5, 6, 7)) step_world() "
	             "return Unit.world_pose(other, 1), Unit.local_scale(other, 1), Unit.local_position(other, 1)",
	     "(0 2 0 -2 0 0 0 0 2 5 6 7), (2 2 2), (5 6 7)"},
	    {reset + "Unit.teleport_local_position(other, 1, Vector3(0, 0, 9)) step_world() "
	             "return Unit.world_pose(other, 1)",
	     "(1 0 0 0 1 0 0 0 1 0 0 9)"},
	    {reset + "Unit.teleport_local_rotation(other, 1, Quaternion(Vector3(0, 0, 1), math.pi)) step_world() "
	             "return Unit.world_pose(other, 1)",
	     "(-1 0 0 0 -1 0 0 0 1 1 0 0)"},
	    {reset + "Unit.teleport_local_scale(other, 1, Vector3(3, 3, 3)) step_world() "
	             "return Unit.world_pose(other, 1)",
	     "(3 0 0 0 3 0 0 0 3 1 0 0)"},
	    {reset + "Unit.teleport_local_pose(other, 1, Matrix4x4.from_translation(Vector3(4, 4, 4))) step_world() "
	             "return Unit.world_pose(other, 1)",
	     "(1 0 0 0 1 0 0 0 1 4 4 4)"},
	    // A local write is seen locally at once, in the world only after an update.
	    {reset + "step_world() Unit.set_local_position(other, 1, Vector3(8, 0, 0)) "
	             "return Unit.local_position(other, 1), Unit.world_position(other, 1)",
	     "(8 0 0), (1 0 0)"},
	    // The matrix conversion gives the identity rotation with w = -1.
	    {"return Unit.world_rotation(unit, 0), Unit.world_position(unit, 0)", "(0 0 0 -1), (10 0 0)"},
	});
}

// Links inside a unit keep the node where it is; a parent must come before
// its child, and a refused link changes nothing.
TEST_F(LuaUnit, SceneGraphLinksKeepPosesAndRefuseAParentAfterTheChild)
{
	expect_cases({
	    {"return Unit.scene_graph_parent(unit, 0)", ""},
	    {"return Unit.scene_graph_parent(unit, 1), Unit.scene_graph_parent(unit, 2)", "0, 1"},
	    {"Unit.scene_graph_link(unit, 2, nil) step_world() "
	     "return Unit.scene_graph_parent(unit, 2), Unit.world_position(unit, 2)",
	     "nil, (11 2 0)"},
	    {"Unit.scene_graph_link(unit, 2, 0) step_world() "
	     "return Unit.scene_graph_parent(unit, 2), Unit.world_position(unit, 2), Unit.local_position(unit, 2)",
	     "0, (11 2 0), (1 2 0)"},
	    {"Unit.scene_graph_link(unit, 2, -1) return Unit.scene_graph_parent(unit, 2)", ""},
	    {"Unit.scene_graph_link(unit, 2, 1) return Unit.scene_graph_parent(unit, 2), Unit.local_position(unit, 2)",
	     "1, (0 2 0)"},
	    {"Unit.scene_graph_link(unit, 1, 2)", "error: Bad link."},
	    {"Unit.scene_graph_link(unit, 1, 1)", "error: Bad link."},
	    {"Unit.scene_graph_link(unit, 0, 0)", "error: Bad link."},
	    {"return Unit.scene_graph_parent(unit, 1), Unit.scene_graph_parent(unit, 2)", "0, 1"},
	    {"local l = Unit.scene_graph_link(unit, 2, 'arm')",
	     "error: bad argument #3 to 'scene_graph_link' (number expected, got string)"},
	});
}

TEST_F(LuaUnit, LevelWorldAndParentOfAUnit)
{
	world->link(*bare, 0, *unit, 1);
	expect_cases({
	    {"return Unit.level(unit)", "nil"},
	    {"return Unit.world(unit), Unit.world(unit) == world, rawequal(Unit.world(bare), world)", "World, true, true"},
	    {"return Unit.get_parent(unit)", ""},
	    {"return Unit.get_parent(bare) == unit", "true"},
	    // A root linked to another unit has no parent inside its own graph.
	    {"return Unit.scene_graph_parent(bare, 0)", ""},
	});
}

TEST_F(LuaUnit, BonesAreTheNamesOfTheBonesResourceInOrder)
{
	// The resource as written: counts, the engine's id of each name, the bone
	// count per LOD level, the names.
	auto id_hex = [](const char* name) {
		datagen::Bytes b;
		datagen::put_u32(b, IdString32(name).id());
		return datagen::hex(b);
	};
	EXPECT_EQ("02000000"
	          "01000000" +
	              id_hex("ab") + id_hex("c") +
	              "02000000"
	              "616200"
	              "6300",
	          datagen::hex(datagen::bones_resource({"ab", "c"}, {2})));
	expect_cases({
	    {"local b = Unit.bones(unit) return #b, b[1], b[2], b[3]", "3, root, arm, hand"},
	    {"local b = Unit.bones(bare)",
	     "error: Resource not loaded, type: `" + std::string(IdString64("bones").to_string()) + "`, name: `" + BARE +
	         "`"},
	});
}

TEST_F(LuaUnit, CopyingLocalTransformsLeavesTheRootAndNeedsEqualGraphs)
{
	expect_cases({
	    {"Unit.set_local_position(other, 0, Vector3(0, 0, 5)) Unit.set_local_position(other, 1, Vector3(7, 0, 0)) "
	     "Unit.set_local_scale(other, 2, Vector3(2, 2, 2)) Unit.copy_scene_graph_local_from(unit, other) "
	     "return Unit.local_position(unit, 0), Unit.local_position(unit, 1), Unit.local_scale(unit, 2)",
	     "(10 0 0), (7 0 0), (2 2 2)"},
	    // The copy does not set the unit moving: the world poses follow once it moves.
	    {"step_world() return Unit.world_position(unit, 1)", "(11 0 0)"},
	    {"Unit.set_moving(unit) step_world() return Unit.world_position(unit, 1), Unit.world_position(unit, 2)",
	     "(17 0 0), (17 2 0)"},
	    {"Unit.copy_scene_graph_local_from(unit, bare)", "error: Scene graphs must be same size"},
	    {"Unit.copy_scene_graph_local_from(unit, unit) return Unit.local_position(unit, 1)", "(7 0 0)"},
	    {"local c = Unit.copy_scene_graph_local_from(unit, 'other')",
	     "error: bad argument #2 to 'copy_scene_graph_local_from' (Unit expected, got string)"},
	});
}

// How many world updates a unit counts as moving after set_moving.
TEST_F(LuaUnit, SetMovingKeepsAUnitMovingForItsCountOfUpdates)
{
	struct MovingCase {
		const char* lua;
		unsigned moving_updates;
	} cases[] = {
	    {"Unit.set_moving(bare)", 1},
	    {"Unit.set_moving(bare, 10)", 10},
	    {"Unit.set_moving(bare, 10) Unit.set_moving(bare, 2)", 2},
	    {"Unit.set_local_position(bare, 0, Vector3(0, 0, 0))", 5},
	};
	for (const MovingCase& c : cases) {
		for (int i = 0; i < 12; ++i)
			world->update(1.0f / 30.0f, 1.0f / 30.0f);
		ASSERT_EQ(0u, bare->check_movement()) << c.lua;
		ASSERT_EQ("", shows(c.lua));
		unsigned moving = 0;
		for (int i = 0; i < 12 && (bare->check_movement() & Unit::ANIM_MOVEMENT); ++i) {
			world->update(1.0f / 30.0f, 1.0f / 30.0f);
			moving += (bare->check_movement() & Unit::ANIM_MOVEMENT) ? 1 : 0;
		}
		EXPECT_EQ(c.moving_updates, moving) << c.lua;
	}
	expect_cases({{"local m = Unit.set_moving(bare, 'x')",
	               "error: bad argument #2 to 'set_moving' (number expected, got string)"}});
}

TEST_F(LuaUnit, DrawTreeDrawsALinePerInternalLink)
{
	world->frame_lines()->reset();
	ASSERT_EQ("", shows("Unit.draw_tree(unit) Unit.draw_tree(bare)"));
	const auto& lines = world->frame_lines()->line_segments();
	ASSERT_EQ(2u, lines.size());
	EXPECT_EQ(translation(unit->scene_graph().world(1)), lines[0].p0);
	EXPECT_EQ(translation(unit->scene_graph().world(0)), lines[0].p1);
}

TEST_F(LuaUnit, DeprecatedTransformNamesWarnAndAnswerLikeTheirReplacements)
{
	test::ScopedConsole console;
	expect_cases({
	    {"Unit.set_local_rotation_and_scale(other, 1, Quaternion(Vector3(0, 0, 1), math.pi / 2), Vector3(2, 2, 2)) "
	     "return Unit.local_rotation_and_scale(other, 1)",
	     "(0 0 -0.7071 -0.7071), (2 2 2)"},
	    {"Unit.teleport_local_rotation_and_scale(other, 1, Quaternion.identity(), Vector3(3, 3, 3)) "
	     "return Unit.local_rotation(other, 1), Unit.local_scale(other, 1)",
	     "(0 0 0 -1), (3 3 3)"},
	});
	EXPECT_EQ(std::vector<std::string>({
	              "warning|Lua|2012-08-16: Use set_local_rotation() and set_local_scale() instead of "
	              "set_local_rotation_and_scale().",
	              "warning|Lua|2012-08-16: Use local_rotation() and local_scale() instead of local_rotation_and_scale().",
	              "warning|Lua|2012-10-19: Use teleport_local_rotation() and teleport_local_scale() instead of "
	              "teleport_local_rotation_and_scale().",
	          }),
	          test::ConsoleRecorder::messages);
	EXPECT_EQ("0", eval("Unit.ANIMATION_OVERRIDE_PERCENT_SYNC"));
}

TEST_F(LuaUnit, ADestroyedUnitIsRefusedByEveryFunction)
{
	const std::vector<std::string> calls = {
	    "has_node(gone, 'root')", "node(gone, 'root')", "local_position(gone, 0)", "local_forward(gone)",
	    "set_local_position(gone, 0, Vector3(1, 2, 3))", "teleport_local_pose(gone, 0, Matrix4x4.identity())",
	    "level(gone)", "world(gone)", "world_pose(gone, 0)", "world_forward(gone)", "num_scene_graph_items(gone)",
	    "scene_graph_parent(gone, 0)", "scene_graph_link(gone, 0, nil)", "bones(gone)",
	    "copy_scene_graph_local_from(gone, bare)", "copy_scene_graph_local_from(bare, gone)", "set_moving(gone)",
	    "draw_tree(gone)", "get_parent(gone)",
	};
	for (const std::string& call : calls)
		EXPECT_EQ("error: Accessing a deleted unit.", shows("return Unit." + call)) << call;
	expect_cases({
	    {"local n = Unit.node('root')", "error: bad argument #1 to 'node' (Unit expected, got string)"},
	    {"local p = Unit.world_pose(nil, 0)", "error: bad argument #1 to 'world_pose' (Unit expected, got nil)"},
	    {"local p = Unit.get_parent(world)", "error: bad argument #1 to 'get_parent' (Unit expected, got userdata)"},
	});
}

}  // namespace lua_unit_module_test
}  // namespace kelvaron
