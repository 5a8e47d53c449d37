// The Lua "Unit" module over units spawned in a started application's world:
// nodes and their transforms, scene-graph links, and the refusals of bad
// arguments and destroyed units.

#include "engine/physics/actor_connector.h"
#include "engine/scene/line_object.h"
#include "tests/application/script/interface/lua_unit_fixture.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/bones_resource_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace kelvaron {
namespace lua_unit_module_test {

using LuaUnit = test::LuaUnitFixture;

// Refusal messages and debug_name() show a unit's resource as the text of its 64-bit id, so the
// expected strings are built with the same to_string() instead of spelling out the path.
const std::string THING = IdString64("units/thing").to_string();
const std::string BARE = IdString64("units/bare").to_string();

// The names of the nodes and transforms, render objects and surfaces, actor,
// animation, data and identity groups, with the constant; nothing else.
TEST_F(LuaUnit, TheModuleHoldsTheFunctionsOfItsGroups)
{
	// The keys are collected into a set, so the order of registration does not matter, while a
	// missing key and an extra key both fail the comparison.
	const std::set<std::string> names = test::global_table_keys(lua->L, "Unit");
	const std::set<std::string> expected = {
	    "_name", "__index", "__metatable", "ANIMATION_OVERRIDE_PERCENT_SYNC",
	    // Nodes and transforms.
	    "has_node", "node", "local_position", "local_rotation", "local_scale", "local_pose", "local_forward",
	    "set_local_position", "set_local_rotation", "set_local_scale", "set_local_pose", "local_rotation_and_scale",
	    "set_local_rotation_and_scale", "teleport_local_position", "teleport_local_rotation", "teleport_local_scale",
	    "teleport_local_pose", "teleport_local_rotation_and_scale", "level", "world", "world_position",
	    "world_rotation", "world_pose", "world_forward", "num_scene_graph_items", "scene_graph_parent",
	    "scene_graph_link", "bones", "copy_scene_graph_local_from", "set_moving", "draw_tree", "get_parent",
	    // Render objects, visibility, materials, decals and boxes.
	    "num_cameras", "has_camera", "camera", "num_meshes", "has_mesh", "mesh", "num_lod_objects",
	    "has_lod_object", "lod_object", "num_lights", "has_light", "light", "num_terrains", "has_terrain", "terrain",
	    "terrain_update_height_field", "num_landscapes", "landscape", "set_material_variation", "set_light_material",
	    "has_visibility_group", "set_visibility", "set_mesh_visibility", "set_unit_visibility", "box", "aabb",
	    "project_decal", "set_decal_custom_params", "remove_decal", "query_material", "query_material_with_meshes",
	    "material_id",
	    // Actors, movers, joints, vehicles and the physics switches.
	    "num_actors", "find_actor", "actor", "create_actor", "destroy_actor", "num_movers", "find_mover", "set_mover",
	    "mover_fits_at", "mover", "destroy_mover", "create_custom_joint", "create_joint", "destroy_joint", "create_vehicle", "destroy_vehicle", "vehicle", "disable_physics",
	    "enable_physics", "apply_initial_actor_velocities",
	    // Animation.
	    "play_simple_animation", "stop_simple_animation", "crossfade_animation", "crossfade_animation_set_time",
	    "crossfade_animation_set_speed", "is_crossfading_animation", "has_animation_state_machine",
	    "has_animation_event", "animation_event", "animation_find_variable", "animation_get_variable",
	    "animation_set_variable", "animation_find_constraint_target", "animation_get_constraint_target",
	    "animation_set_constraint_target", "animation_root_mode", "set_animation_root_mode",
	    "animation_wanted_root_pose", "disable_animation_state_machine", "enable_animation_state_machine",
	    "set_animation_state_machine",
	    "set_animation_logging", "animation_get_state", "animation_set_state", "set_animation_merge_options",
	    "set_bones_lod", "animation_layer_info", "set_timescale",
	    // Script data, names, identity, flow and properties.
	    "set_data", "get_data", "has_data", "debug_name", "name_hash", "resource_name_hash", "alive", "set_id", "id",
	    "is_a", "flow_event", "flow_variable", "set_flow_variable", "trigger_flow_unit_spawned", "set_property",
	    "get_property"};
	// Adding, renaming or removing a function of the module means changing the expected list with
	// it, since the two sets must be equal.
	EXPECT_EQ(expected, names);
}

// has_node() answers false for an unknown name, while node() raises an error that names the
// resource. Indices count from 0: "units/thing" has nodes 0 to 2, so 3 is the first index refused,
// and -1 is refused by the same bounds message.
TEST_F(LuaUnit, NodesAreFoundByNameOrIndexAndOtherNodesAreRefused)
{
	// Two kinds of refusal show here. A whole number outside the graph gives the bounds message
	// with the unit's resource, while nan, 0.5 and a string fail earlier, as argument errors that
	// name the position and the function.
	expect_cases({
	    {"return Unit.has_node(unit, 'arm'), Unit.has_node(unit, 'elbow')", "true, false"},
	    {"return Unit.node(unit, 'root'), Unit.node(unit, 'hand')", "0, 2"},
	    {"return Unit.num_scene_graph_items(unit), Unit.num_scene_graph_items(bare)", "3, 1"},
	    {"return Unit.node(unit, 'elbow')", "error: Node not found elbow in unit " + THING},
	    {"return Unit.node(bare, 'arm')", "error: Node not found arm in unit " + BARE},
	    {"return Unit.local_position(unit, 3)", "error: Node index 3 out of bounds in Unit " + THING},
	    {"return Unit.local_position(unit, -1)", "error: Node index -1 out of bounds in Unit " + THING},
	    {"return Unit.world_pose(bare, 1)", "error: Node index 1 out of bounds in Unit " + BARE},
	    // An index that is no whole number names no node: it is not read as 0.
	    {"local p = Unit.local_position(unit, 0 / 0)",
	     "error: bad argument #2 to 'local_position' (integer from -2147483648 to 2147483647 expected, got nan)"},
	    {"local p = Unit.world_pose(unit, 0.5)",
	     "error: bad argument #2 to 'world_pose' (integer from -2147483648 to 2147483647 expected, got 0.5)"},
	    {"local p = Unit.local_position(unit, 'arm')",
	     "error: bad argument #2 to 'local_position' (number expected, got string)"},
	    {"local h = Unit.has_node(unit)", "error: bad argument #2 to 'has_node' (string expected, got no value)"},
	});
}

// Every function that takes a node refuses one past the last before it
// reads, or changes, anything else.
TEST_F(LuaUnit, EveryNodeFunctionRefusesAnIndexPastTheLastNode)
{
	// The other arguments are well formed, so the node index is the reason for the refusal. For
	// scene_graph_link(unit, 3, 0) this also fixes the order of checks: the answer is the bounds
	// message and not "Bad link.".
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
	// A plain return is enough here because the bounds message carries no function name, so the
	// tail call loses nothing.
	for (const std::string& call : calls)
		EXPECT_EQ("error: Node index 3 out of bounds in Unit " + THING, shows("return Unit." + call)) << call;
}

// The node argument may be left out, which means the root. That is told from an explicit nil by
// whether an argument was given, so passing a variable that happens to be nil is an error and does
// not fall back to the root.
TEST_F(LuaUnit, ForwardNodeIsTheRootANameOrAnIndexAndNothingElse)
{
	// A quarter turn about z takes the hand's y axis from (0, 1, 0) to (-1, 0, 0), and the scale
	// of 2 makes it (-2, 0, 0) in the world. The step is needed because world_forward() reads the
	// world pose, which a local write does not change until an update. A snippet that returns
	// nothing shows as the empty string.
	ASSERT_EQ("", shows("Unit.set_local_rotation(unit, 2, Quaternion(Vector3(0, 0, 1), math.pi / 2)) "
	                    "Unit.set_local_scale(unit, 2, Vector3(2, 2, 2)) step_world()"));
	// A name and an index lead to the same node, so 'hand' and 2 must give the same axis. Values
	// of other types are refused with their Lua type name, also for math values such as Vector3.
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
	// The cases run in order on the same unit, so the ones that write begin with the reset, which
	// puts the arm back at x = 1 without rotation or scale. A pose shows as its x, y and z axes
	// and then its translation. With the quarter turn the arm's y axis is (-1, 0, 0), so the hand
	// lands at 1 - 2 = -1 on x; with scale (2, 3, 4) it lands at y = 2 * 3 = 6.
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

// A transform that is not finite would reach the unit's world poses, its
// actors and its render objects: it is refused, and the node keeps its own.
TEST_F(LuaUnit, LocalTransformsThatAreNotFiniteAreRefusedAndChangeNothing)
{
	// These are globals because the snippets below run as separate chunks and would not see locals
	// of this one. Lua numbers are floating point, so dividing by zero gives nan and infinity and
	// raises no error.
	ASSERT_EQ("", run("nan = 0 / 0 inf = 1 / 0"));
	// The pose is kept as shown text, which makes the later comparison independent of what the
	// arm's transform is at this point.
	const std::string before = shows("return Unit.local_pose(other, 1)");
	// The bad element moves between positions, signs and functions, so a check of only the first
	// element would not pass. Matrix4x4 takes 12 numbers but the message prints all 16. In the
	// last case the rotation is valid and the scale is not, so the error is about argument 4; '?'
	// is what Lua's argument error prints when it has no name for the called function.
	expect_cases({
	    {"local r = Unit.set_local_position(other, 1, Vector3(nan, 0, 0))",
	     "error: bad argument #3 to 'set_local_position' (finite Vector3 expected, got (nan, 0, 0))"},
	    {"local r = Unit.teleport_local_position(other, 1, Vector3(0, -inf, 0))",
	     "error: bad argument #3 to 'teleport_local_position' (finite Vector3 expected, got (0, -inf, 0))"},
	    {"local r = Unit.set_local_rotation(other, 1, Quaternion.from_elements(nan, 0, 0, 1))",
	     "error: bad argument #3 to 'set_local_rotation' (finite Quaternion expected, got (nan, 0, 0, 1))"},
	    {"local r = Unit.teleport_local_scale(other, 1, Vector3(1, 1, inf))",
	     "error: bad argument #3 to 'teleport_local_scale' (finite Vector3 expected, got (1, 1, inf))"},
	    {"local r = Unit.set_local_pose(other, 1, Matrix4x4(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, nan, 0))",
	     "error: bad argument #3 to 'set_local_pose' (finite Matrix4x4 expected, got (1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, "
	     "0, 0, nan, 0, 1))"},
	    {"local r = Unit.set_local_rotation_and_scale(other, 1, Quaternion.identity(), Vector3(nan, 1, 1))",
	     "error: bad argument #4 to '?' (finite Vector3 expected, got (nan, 1, 1))"},
	});
	// One comparison after all the refused writes is enough: a nan or an infinity that got through
	// would still be in the node's pose and would change the text.
	EXPECT_EQ(before, shows("return Unit.local_pose(other, 1)"));
}

// Links inside a unit keep the node where it is; a parent must come before
// its child, and a refused link changes nothing.
TEST_F(LuaUnit, SceneGraphLinksKeepPosesAndRefuseAParentAfterTheChild)
{
	// The cases build on one another: the hand is unlinked, linked to the root, unlinked by -1 and
	// linked back to the arm. Its world position stays (11, 2, 0), so its local position becomes
	// (1, 2, 0) under the root and (0, 2, 0) under the arm. A node without a parent returns no
	// value: alone that shows as "", but before another expression Lua adjusts it to one value,
	// which shows as "nil".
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

// A teleport flags the kinematic actors of the unit and of every unit linked
// below it, at any depth, once each; dynamic actors and plain writes flag none.
TEST_F(LuaUnit, TeleportsFlagKinematicActorsDownTheLinkedUnits)
{
	// The crates form a chain: crates[0] on top, crates[1] linked to it and crates[2] linked to
	// crates[1]. A teleport of the top therefore has to pass through two links to reach the last
	// one.
	Unit* crates[3];
	// The loop variable is a reference to the pointer, so that the spawned unit is stored in the
	// array and not in a copy.
	for (Unit*& c : crates) {
		c = world->spawn_unit(IdString64("units/crate"), matrix4x4_identity());
		// The rest of the test relies on the actor order of the resource, actor 0 being the
		// kinematic "lift" and actor 1 the dynamic "box". Checking it here stops the test before a
		// missing actor would be dereferenced.
		ASSERT_TRUE(c && c->num_actors() == 2u && c->actor(0) && c->actor(1));
		ASSERT_TRUE(c->actor(0)->is_kinematic() && !c->actor(1)->is_kinematic());
	}
	// The unit that is linked comes first and the one it hangs from second, each followed by its
	// node index.
	world->link(*crates[1], 0, *crates[0], 0);
	world->link(*crates[2], 0, *crates[1], 0);
	// Only the two crates that the snippets address need a Lua name; the bottom one is watched
	// from C++ alone.
	set_unit_global("top", *crates[0]);
	set_unit_global("middle", *crates[1]);
	// Which actors wait to be placed at their nodes after each line.
	struct TeleportCase {
		// The snippet runs through shows(), so one that raises an error is still a usable case.
		const char* lua;
		// The expected pending flag of actor 0 in crates[0], crates[1] and crates[2]. A teleport
		// of the middle crate gives false, true, true: flags travel down the links and not up.
		bool top, middle, bottom;
	} cases[] = {
	    {"Unit.set_local_position(top, 0, Vector3(1, 0, 0))", false, false, false},
	    {"Unit.teleport_local_position(top, 0, Vector3(1, 0, 0))", true, true, true},
	    {"Unit.teleport_local_rotation(middle, 0, Quaternion.identity())", false, true, true},
	    {"Unit.teleport_local_scale(top, 0, Vector3(1, 1, 1))", true, true, true},
	    {"Unit.teleport_local_pose(top, 0, Matrix4x4.identity())", true, true, true},
	    {"Unit.teleport_local_position(top, 1, Vector3(1, 0, 0))", false, false, false},
	};
	// Flags left by one case would hide a missing flag in the next, so the pending teleports are
	// ended first, by reading the actor's transform.
	for (const TeleportCase& c : cases) {
		// Placing an actor at its node ends its pending teleport.
		for (Unit* crate : crates)
			for (int a = 0; a < 2; ++a)
				if (crate->actor(a)->is_teleport_pending())
					crate->actor(a)->read_tm();
		// The result is dropped on purpose. The last case names node 1 of a crate that has only
		// node 0, so it shows an error, and what counts is that the refused teleport flagged no
		// actor.
		shows(c.lua);
		// The flags are read before any world update, right after the call, while the teleport is
		// still waiting.
		EXPECT_EQ(c.top, crates[0]->actor(0)->is_teleport_pending()) << c.lua;
		EXPECT_EQ(c.middle, crates[1]->actor(0)->is_teleport_pending()) << c.lua;
		EXPECT_EQ(c.bottom, crates[2]->actor(0)->is_teleport_pending()) << c.lua;
		// The dynamic actor must stay unflagged in all three crates, whichever crate the snippet
		// moved.
		for (Unit* crate : crates)
			EXPECT_FALSE(crate->actor(1)->is_teleport_pending()) << c.lua;
	}
}

// level() gives a real nil for a unit outside a level, shown as "nil", while get_parent() of an
// unlinked unit returns no value at all, shown as the empty string. Scripts that count results can
// tell the two apart.
TEST_F(LuaUnit, LevelWorldAndParentOfAUnit)
{
	// The root of `bare` hangs from the arm of `unit`. This is a link between units, which
	// get_parent() reports and scene_graph_parent() does not.
	world->link(*bare, 0, *unit, 1);
	// rawequal() bypasses any __eq metamethod, so it shows that Unit.world() hands out the very
	// same Lua value as the global `world`, not merely one that compares equal.
	expect_cases({
	    {"return Unit.level(unit)", "nil"},
	    {"return Unit.world(unit), Unit.world(unit) == world, rawequal(Unit.world(bare), world)", "World, true, true"},
	    {"return Unit.get_parent(unit)", ""},
	    {"return Unit.get_parent(bare) == unit", "true"},
	    // A root linked to another unit has no parent inside its own graph.
	    {"return Unit.scene_graph_parent(bare, 0)", ""},
	});
}

// The first half fixes the binary layout that the writer produces, and the second half reads such
// a resource back through Lua. A change to the layout has to keep both sides in step.
TEST_F(LuaUnit, BonesAreTheNamesOfTheBonesResourceInOrder)
{
	// The resource as written: counts, the engine's id of each name, the bone
	// count per LOD level, the names.
	auto id_hex = [](const char* name) {
		// Writes the id with the writer's own put_u32(), so the expected text has the byte order
		// of the resource.
		datagen::Bytes b;
		datagen::put_u32(b, IdString32(name).id());
		return datagen::hex(b);
	};
	// Numbers are 32 bits with the lowest byte first: two bones give 02000000 and one LOD level
	// gives 01000000. After the two ids comes the single LOD count, again 2. Each name ends with a
	// zero byte, so "ab" is 616200 and "c" is 6300.
	EXPECT_EQ("02000000"
	          "01000000" +
	              id_hex("ab") + id_hex("c") +
	              "02000000"
	              "616200"
	              "6300",
	          datagen::hex(datagen::bones_resource({"ab", "c"}, {2})));
	// The Lua table starts at 1 while node indices start at 0, so b[1] is "root", which is node 0.
	// The package lists bones for "units/thing" only, which is why asking `bare` for its bones is
	// a resource error and not an empty table.
	expect_cases({
	    {"local b = Unit.bones(unit) return #b, b[1], b[2], b[3]", "3, root, arm, hand"},
	    {"local b = Unit.bones(bare)",
	     "error: Resource not loaded, type: `" + std::string(IdString64("bones").to_string()) + "`, name: `" + BARE +
	         "`"},
	});
}

using LuaBonesDeathTest = test::LuaApplication;

// Bones whose last name runs past the data are refused when the boot package
// loads them (the report is the loader's); where reports return, the unit
// shows no bones instead of names read past the data.
TEST_F(LuaBonesDeathTest, BonesPastTheirDataAreRefusedWhenLoaded)
{
	using namespace test::lua_unit_fixture_internal;
	// One LOD level that uses all three bones. "hand" is written last, so the end of the data is
	// the end of that name.
	datagen::Bytes bones = datagen::bones_resource({"root", "arm", "hand"}, {3});
	// Drops the zero byte that ends "hand"; a reader looking for the end of the name would run
	// past the buffer.
	bones.pop_back();
	const std::vector<datagen::SourceFile> files =
	    test::lua_game({{"units/thing.unit", thing_unit()},
	                    {"units/thing.material", paint_material()},
	                    {"units/thing.bones", text(bones)}},
	                   test::lua_settings(), "unit units/thing\nmaterial units/thing\nbones units/thing\n");
	// This body runs in the child process of the death test. The application is started there and
	// not in the parent, because loading the damaged bones is the step under test.
	auto shown_bones = [&] {
		// Must exist before start(), since the refusal is reported during loading. With reports
		// that return, the child goes on and can show what the unit has left.
		test::ScopedReturningReports reports;
		error_internal::set_console_wait_time(0.0f);
		start(files);
		// One expression creates the world, spawns the unit and takes the length of its bones
		// table, so a single number comes back as text; 0 means that no name was read.
		const std::string shown = eval("#Unit.bones(World.spawn_unit(Application.new_world(), 'units/thing'))");
		// A death test matches its pattern against the child's stderr, so the result has to go
		// there. stderr is not fully buffered, which matters because _exit() does not flush stdio.
		fprintf(stderr, "bones: %s\n", shown.c_str());
		// _exit() ends the child without running destructors or exit handlers, so tear-down after
		// the damaged load cannot alter the exit code.
		_exit(shown == "0" ? 0 : 1);
	};
	// The pattern may match anywhere in the output and would also accept "bones: 0" followed by
	// more text. The exit code closes that gap, as it is 0 only when the shown text is exactly
	// "0".
	EXPECT_EXIT(shown_bones(), testing::ExitedWithCode(0), "bones: 0");
}

// The copy goes from the second unit into the first. The root is left out, so the receiving unit
// keeps its own place while the nodes below take the other's local transforms.
TEST_F(LuaUnit, CopyingLocalTransformsLeavesTheRootAndNeedsEqualGraphs)
{
	// The cases build on one another. `unit` keeps its root at x = 10 and takes the arm's x = 7,
	// yet the arm's world x stays 11 through an update. Once the unit is set moving it becomes 10
	// + 7 = 17, and the hand follows to (17, 2, 0). Copying a unit onto itself is allowed and
	// changes nothing.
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
	// A later set_moving() replaces the count and does not keep the larger one: 10 followed by 2
	// leaves 2. Without a count the unit moves for 1 update, and a local write gives 5 even when
	// it writes the position the node already has.
	struct MovingCase {
		const char* lua;
		// The number of updates after which the movement flag is still set. A count of 1 means set
		// after the first update and clear after the second.
		unsigned moving_updates;
	} cases[] = {
	    {"Unit.set_moving(bare)", 1},
	    {"Unit.set_moving(bare, 10)", 10},
	    {"Unit.set_moving(bare, 10) Unit.set_moving(bare, 2)", 2},
	    {"Unit.set_local_position(bare, 0, Vector3(0, 0, 0))", 5},
	};
	for (const MovingCase& c : cases) {
		// Lets the movement left by spawning or by the previous case run out. The longest count,
		// 10, is clear after 11 updates, so 12 are enough.
		for (int i = 0; i < 12; ++i)
			world->update(1.0f / 30.0f, 1.0f / 30.0f);
		// Compares the whole movement value with 0 and not only the animation bit, so a case
		// starts from a unit that is fully at rest.
		ASSERT_EQ(0u, bare->check_movement()) << c.lua;
		ASSERT_EQ("", shows(c.lua));
		unsigned moving = 0;
		// The flag is tested before the first update too, so a call that did not set the unit
		// moving counts 0. The limit of 12 ends the loop if the flag stays set, and leaves room
		// for the 11 updates that a count of 10 needs.
		for (int i = 0; i < 12 && (bare->check_movement() & Unit::ANIM_MOVEMENT); ++i) {
			world->update(1.0f / 30.0f, 1.0f / 30.0f);
			// Counts after the update, so the update that clears the flag is not included.
			moving += (bare->check_movement() & Unit::ANIM_MOVEMENT) ? 1 : 0;
		}
		EXPECT_EQ(c.moving_updates, moving) << c.lua;
	}
	// A count below zero is refused and not wrapped to a huge unsigned number, which would keep
	// the unit moving almost without end.
	expect_cases({
	    {"local m = Unit.set_moving(bare, 'x')", "error: bad argument #2 to 'set_moving' (number expected, got string)"},
	    {"local m = Unit.set_moving(bare, -1)",
	     "error: bad argument #2 to 'set_moving' (integer from 0 to 2147483647 expected, got -1)"},
	});
}

// A unit of n nodes in one tree has n - 1 internal links, so "units/thing" draws two lines and the
// single node of "units/bare" draws none.
TEST_F(LuaUnit, DrawTreeDrawsALinePerInternalLink)
{
	// The line object belongs to the world, so it is emptied first to make the count below that of
	// the two calls alone.
	world->frame_lines()->reset();
	ASSERT_EQ("", shows("Unit.draw_tree(unit) Unit.draw_tree(bare)"));
	const auto& lines = world->frame_lines()->line_segments();
	ASSERT_EQ(2u, lines.size());
	// A line runs from the child to its parent, in world positions. The first is the arm's, from
	// (11, 0, 0) to (10, 0, 0).
	EXPECT_EQ(translation(unit->scene_graph().world(1)), lines[0].p0);
	EXPECT_EQ(translation(unit->scene_graph().world(0)), lines[0].p1);
}

// The combined rotation and scale functions still work, and each call writes one warning that
// names the replacements.
TEST_F(LuaUnit, DeprecatedTransformNamesWarnAndAnswerLikeTheirReplacements)
{
	// Must be in place before the snippets run, because the warnings are written while they are
	// called.
	test::ScopedConsole console;
	// The quarter turn comes back as (0, 0, -0.7071, -0.7071), the negated form of the quaternion
	// that was set. Both stand for the same rotation, so a comparison by elements has to expect
	// the sign that the conversion gives.
	expect_cases({
	    {"Unit.set_local_rotation_and_scale(other, 1, Quaternion(Vector3(0, 0, 1), math.pi / 2), Vector3(2, 2, 2)) "
	     "return Unit.local_rotation_and_scale(other, 1)",
	     "(0 0 -0.7071 -0.7071), (2 2 2)"},
	    {"Unit.teleport_local_rotation_and_scale(other, 1, Quaternion.identity(), Vector3(3, 3, 3)) "
	     "return Unit.local_rotation(other, 1), Unit.local_scale(other, 1)",
	     "(0 0 0 -1), (3 3 3)"},
	});
	// The whole list is compared, so the order of the calls matters, and so does the silence of
	// local_rotation() and local_scale(), which the second snippet also calls.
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

// The last argument of set_data() is the value and those between it and the unit are the key path.
// Writing nil removes the entry, so has_data() then answers false.
TEST_F(LuaUnit, ScriptDataLivesWithEachUnitUnderItsKeyPath)
{
	// Later cases rely on earlier writes: 5 is stored on `unit`, is not visible on `other`, and is
	// then removed. Storing under 't', 'x' makes 't' a table, and reading 't' itself is an error
	// so that scripts go through the single fields.
	expect_cases({
	    {"return Unit.get_data(unit, 'a', 'b'), Unit.has_data(unit, 'a', 'b')", "nil, false"},
	    {"Unit.set_data(unit, 'a', 'b', 5) "
	     "return Unit.get_data(unit, 'a', 'b'), Unit.has_data(unit, 'a', 'b'), Unit.has_data(unit, 'a', 'c')",
	     "5, true, false"},
	    {"return Unit.get_data(other, 'a', 'b')", "nil"},
	    {"Unit.set_data(unit, 'a', 'b', nil) return Unit.get_data(unit, 'a', 'b'), Unit.has_data(unit, 'a', 'b')",
	     "nil, false"},
	    {"Unit.set_data(unit, 'v', Vector3(1, 2, 3)) Unit.set_data(unit, 'u', bare) Unit.set_data(unit, 's', 'x') "
	     "return Unit.get_data(unit, 'v'), Unit.get_data(unit, 'u') == bare, Unit.get_data(unit, 's')",
	     "(1 2 3), true, x"},
	    {"Unit.set_data(unit, 't', 'x', 1) local t = Unit.get_data(unit, 't')",
	     "error: Cannot access a whole table with get_data(), access the individual fields instead."},
	    {"Unit.set_data(gone, 'a', 1)", "error: Accessing a deleted unit."},
	});
}

// The name hash belongs to the resource and not to the spawned unit, so `unit` and `other` share
// one while `bare` has another.
TEST_F(LuaUnit, NamesHashesAndTypeTests)
{
	// The hash is a Lua string of 8 raw bytes. is_a() takes it or the plain name with the same
	// answer. A number is not refused, as Lua's string arguments accept numbers; it names no
	// matching resource, so the answer is false.
	expect_cases({
	    {"return Unit.debug_name(unit), Unit.debug_name(bare)", THING + ", " + BARE},
	    {"local h = Unit.name_hash(unit) return #h, h == Unit.resource_name_hash('units/thing'), "
	     "h == Unit.name_hash(other), h == Unit.name_hash(bare)",
	     "8, true, true, false"},
	    // The hash string stands for the name wherever a resource name goes.
	    {"return Unit.is_a(unit, Unit.name_hash(unit)), Unit.is_a(unit, 'units/thing'), Unit.is_a(unit, 'units/bare')",
	     "true, true, false"},
	    {"return Unit.is_a(bare, Unit.resource_name_hash('units/bare'))", "true"},
	    {"local h = Unit.resource_name_hash()",
	     "error: bad argument #1 to 'resource_name_hash' (string expected, got no value)"},
	    {"return Unit.is_a(unit, 5)", "false"},
	});
	// The bytes are the id's pre-image, least significant first.
	const unsigned long long key = IdString64("units/thing").pre_image();
	std::string hex_key;
	// Byte i is taken by shifting right by 8 * i bits, so a key of 0x0102030405060708 gives
	// "0807060504030201". The buffer holds two hex digits and the terminating zero.
	for (unsigned i = 0; i < 8; ++i) {
		char byte[3];
		snprintf(byte, sizeof(byte), "%02x", static_cast<unsigned>((key >> (8 * i)) & 0xff));
		hex_key += byte;
	}
	// The raw bytes may include zeros or unprintable characters, so Lua turns them into hex as
	// well and two plain texts are compared.
	EXPECT_EQ(hex_key, shows("local h = Unit.name_hash(unit) local t = {} "
	                         "for i = 1, #h do t[i] = string.format('%02x', h:byte(i)) end return table.concat(t)"));
}

// alive() is the one query here that takes nil or a destroyed unit without an error, so that
// scripts can test a stored reference before using it. Leaving the argument out is still an error,
// unlike passing nil.
TEST_F(LuaUnit, AliveAnswersForNilAndDestroyedUnitsAndRefusesOtherValues)
{
	expect_cases({
	    {"return Unit.alive(unit), Unit.alive(nil), Unit.alive(gone)", "true, false, false"},
	    {"local a = Unit.alive(5)", "error: bad argument #1 to 'alive' (Unit expected, got number)"},
	    {"local a = Unit.alive()", "error: bad argument #1 to 'alive' (Unit expected, got no value)"},
	});
}

TEST_F(LuaUnit, AUnitTakesAnIdOnceAndLuaSeesItsLow31Bits)
{
	// The mask keeps bits 0 to 30, so the largest value is 2147483647 and the number Lua gets fits
	// a signed 32-bit integer without turning negative.
	const unsigned long long id = IdString64("spawn_point").id() & 0x7fffffffull;
	// The id is formatted with %d inside the snippet because plain numbers are shown with four
	// significant digits: 1234567 would come out as 1.235e+06, and different ids could look the
	// same.
	expect_cases({
	    {"return Unit.id(unit)", "nil"},
	    {"Unit.set_id(unit, 'spawn_point') return string.format('%d', Unit.id(unit))", std::to_string(id)},
	    {"Unit.set_id(unit, 'elsewhere')",
	     std::string("error: Unit ") + IdString64("units/thing").to_string() + " already has an id: a unit takes one id, once"},
	    {"return string.format('%d', Unit.id(unit)), Unit.id(other)", std::to_string(id) + ", nil"},
	    {"local i = Unit.set_id(bare, 5 > 4)", "error: bad argument #2 to 'set_id' (string expected, got boolean)"},
	});
	// The unit itself keeps the full 64-bit id; only the number handed to Lua is cut. It is also
	// still the first id, so the refused second call did not replace it.
	EXPECT_EQ(IdString64("spawn_point"), unit->id());
	// The refused boolean must leave the unit without an id, free to take one later.
	EXPECT_FALSE(bare->has_id());
}

// The unit's flow gets its external events while the world's flow is on;
// a variable the flow lacks reads as nothing and takes no value.
TEST_F(LuaUnit, FlowEventsReachTheUnitsFlowAndMissingVariablesAreNoError)
{
	// The units with a flow print one line per event, and `bare`, which has no flow, takes the
	// same calls without an error and prints none.
	struct FlowCase {
		const char* lua;
		std::vector<std::string> lines;
	} cases[] = {
	    {"Unit.flow_event(unit, 'open')", {"thing open"}},
	    {"Unit.flow_event(bare, 'open')", {}},
	    {"Unit.trigger_flow_unit_spawned(unit)", {"thing unit_spawned"}},
	    {"Unit.trigger_flow_unit_spawned(bare)", {}},
	};
	for (const FlowCase& c : cases) {
		// A new log for each case, created before the snippet, so that the lines compared are the
		// ones this call caused.
		test::FlowLog flow;
		ASSERT_EQ("", shows(c.lua));
		EXPECT_EQ(c.lines, flow.lines) << c.lua;
	}
	// With the world's flow off, both ways of sending an event still return without an error, but
	// no line may be printed.
	world->set_flow_enabled(false);
	test::FlowLog off;
	ASSERT_EQ("", shows("Unit.flow_event(unit, 'open') Unit.trigger_flow_unit_spawned(unit)"));
	EXPECT_TRUE(off.lines.empty());
	// Turned on again so that the variable cases below meet a running flow and test the missing
	// variable alone.
	world->set_flow_enabled(true);
	expect_cases({
	    {"Unit.set_flow_variable(unit, 'speed', 5) return Unit.flow_variable(unit, 'speed')", ""},
	    {"return Unit.flow_variable(bare, 'speed')", ""},
	    {"local v = Unit.flow_variable(unit)",
	     "error: bad argument #2 to 'flow_variable' (string expected, got no value)"},
	    {"local e = Unit.flow_event(unit, {})", "error: bad argument #2 to 'flow_event' (string expected, got table)"},
	});
}

// The arguments after the unit are names that lead to a property, and set_property() takes the
// last one as the value. A path that leads nowhere reads as no value and swallows a write without
// an error.
TEST_F(LuaUnit, PropertiesAreReadAndWrittenByPathsOfUpToEightNames)
{
	// The intensity set to 3 in the first case is read again after the write to an unknown light
	// and after the refused values, to show that it is unchanged. The letters a to i make nine
	// names, one too many, while lights, lamp, intensity and a to e make exactly eight. The unit
	// is argument 1, so a value after three names is argument 5; with no names and no value the
	// error points at argument 2.
	expect_cases({
	    {"Unit.set_property(unit, 'lights', 'lamp', 'intensity', 3) "
	     "return Unit.get_property(unit, 'lights', 'lamp', 'intensity')",
	     "3"},
	    {"Unit.set_property(unit, 'lights', 'lamp', 'color', 'y', 0.5) "
	     "return Unit.get_property(unit, 'lights', 'lamp', 'color', 'x'), "
	     "Unit.get_property(unit, 'lights', 'lamp', 'color', 'y')",
	     "1, 0.5"},
	    {"return Unit.get_property(unit, 'cameras', 'eye', 'far_range')", "1000"},
	    {"return Unit.get_property(unit, 'lights', 'nobody', 'intensity')", ""},
	    {"return Unit.get_property(bare, 'lights', 'lamp', 'intensity')", ""},
	    {"Unit.set_property(unit, 'lights', 'nobody', 'intensity', 7) "
	     "return Unit.get_property(unit, 'lights', 'lamp', 'intensity')",
	     "3"},
	    {"Unit.set_property(unit, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 1)", "error: Too many property keys"},
	    {"return Unit.get_property(unit, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i')", "error: Too many property keys"},
	    // Eight names are allowed; the unit layer stops reading at the property.
	    {"return Unit.get_property(unit, 'lights', 'lamp', 'intensity', 'a', 'b', 'c', 'd', 'e')", "3"},
	    // A refused value leaves the property as it was.
	    {"local p = Unit.set_property(unit, 'lights', 'lamp', 'intensity', 'bright')",
	     "error: bad argument #5 to 'set_property' (number expected, got string)"},
	    {"local p = Unit.set_property(unit)", "error: bad argument #2 to 'set_property' (number expected, got no value)"},
	    {"local p = Unit.set_property(unit, 'lights', 'lamp', 'intensity', 0 / 0)",
	     "error: bad argument #5 to 'set_property' (finite number expected, got nan)"},
	    {"return Unit.get_property(unit, 'lights', 'lamp', 'intensity')", "3"},
	});
}

// A Lua reference outlives its unit, so the functions must notice that the unit is gone before
// they use it.
TEST_F(LuaUnit, ADestroyedUnitIsRefusedByEveryFunction)
{
	// The list holds reading and writing functions, and copy_scene_graph_local_from() twice,
	// because a destroyed unit must be refused as the source as well as the target. A function
	// with a second unit argument needs both forms.
	const std::vector<std::string> calls = {
	    "has_node(gone, 'root')", "node(gone, 'root')", "local_position(gone, 0)", "local_forward(gone)",
	    "set_local_position(gone, 0, Vector3(1, 2, 3))", "teleport_local_pose(gone, 0, Matrix4x4.identity())",
	    "level(gone)", "world(gone)", "world_pose(gone, 0)", "world_forward(gone)", "num_scene_graph_items(gone)",
	    "scene_graph_parent(gone, 0)", "scene_graph_link(gone, 0, nil)", "bones(gone)",
	    "copy_scene_graph_local_from(gone, bare)", "copy_scene_graph_local_from(bare, gone)", "set_moving(gone)",
	    "draw_tree(gone)", "get_parent(gone)", "get_data(gone, 'a')", "has_data(gone, 'a')", "debug_name(gone)",
	    "name_hash(gone)", "set_id(gone, 'x')", "id(gone)", "is_a(gone, 'units/bare')", "flow_event(gone, 'e')",
	    "flow_variable(gone, 'v')", "set_flow_variable(gone, 'v', 1)", "trigger_flow_unit_spawned(gone)",
	    "set_property(gone, 'lights', 'lamp', 'intensity', 1)", "get_property(gone, 'lights')",
	};
	for (const std::string& call : calls)
		EXPECT_EQ("error: Accessing a deleted unit.", shows("return Unit." + call)) << call;
	// A value that is no unit gets an argument error that names its type, apart from the message
	// for destroyed units. nil belongs here too, since only a reference to a unit can be a deleted
	// one.
	expect_cases({
	    {"local n = Unit.node('root')", "error: bad argument #1 to 'node' (Unit expected, got string)"},
	    {"local p = Unit.world_pose(nil, 0)", "error: bad argument #1 to 'world_pose' (Unit expected, got nil)"},
	    {"local p = Unit.get_parent(world)", "error: bad argument #1 to 'get_parent' (Unit expected, got World)"},
	});
}

}  // namespace lua_unit_module_test
}  // namespace kelvaron
