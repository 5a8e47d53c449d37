// The World module over a started application: spawning at each pose form,
// the fallback spawn, destroying and listing units, linking, stepping and the
// clocks, script data, equality, and the errors scripts get instead of a
// stopped program.

#include "application/rendering/shading_environment.h"
#include "application/world/unit.h"
#include "application/world/unit_reference.h"
#include "application/world/world.h"
#include "engine/animation/animation_player.h"
#include "engine/scene/scene_graph.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/application/world/unit_test_support.h"
#include "tests/application/world/unit_mesh_test_support.h"
#include "tests/engine/animation/animation_test_support.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/unit_resource_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kelvaron {
namespace {

// Runs short Lua chunks against a started application and checks them from both sides: the text a
// chunk returns or fails with, and the C++ World and Unit objects it acted on. The helpers below
// build unit resources in memory, and the fixture's set-up feeds them to the application, then
// creates the globals `w` and `w2`. Tests share state with their scripts through Lua globals, so a
// unit a chunk stores as `u` is read back with unit("u"). Refusals go through expect_errors,
// usually followed by a check that the refused call changed nothing.
std::string world_bytes_text(const datagen::Bytes& b)
{
	// The size is passed explicitly because resource bytes may contain zeros; building the string
	// from the pointer alone would cut it at the first one.
	return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Many refusals print a resource as its hashed id in hex. Expected texts are derived through the
// same hash, so no test has to spell out an id. The hash takes the name alone, without a type.
std::string world_id_text(const char* name) { return IdString64(name).to_id_hex(); }

// "units/car": the shared four-wheel car.
std::string car_unit() { return world_bytes_text(datagen::unit_resource(test::four_wheel_car_unit())); }

// "units/lamp": the three nodes and a light drawn with the material "glow".
std::string lamp_unit()
{
	// Starts from the plain three-node unit and replaces only its light list, so the material the
	// light asks for is what sets this unit apart when a spawn overrides materials.
	datagen::UnitResourceDesc d = test::three_node_unit();
	datagen::LightRecord lamp;
	lamp.name = datagen::id32("lamp");
	lamp.material = datagen::id32("glow");
	d.lights = {lamp};
	return world_bytes_text(datagen::unit_resource(d));
}

// "units/body": the three nodes and a mesh "body" drawn with the material "paint".
std::string body_unit()
{
	// The refusal test relies on both names here: its expected message quotes the mesh 'body' and
	// the material 'paint' that the triangle geometry draws with.
	datagen::UnitResourceDesc d = test::three_node_unit();
	d.mesh_geometries = {datagen::mesh_geometry_record(test::triangle_geometry())};
	d.mesh_objects = {datagen::mesh_object_record(datagen::id32("body"), 0, 1, 0, 1)};
	return world_bytes_text(datagen::unit_resource(d));
}

// "units/box" and the stand-in "units/default", both of three nodes, "units/car",
// "units/lamp", "units/body", and the material "units/paint", which holds no
// material; the scripts' world `w` and a second world `w2`.
class LuaWorldModule : public test::LuaApplication {
protected:
	// A fatal assertion here makes GoogleTest skip the test body, so the tests can use `app`,
	// `world`, `w` and `w2` without checking them again.
	void SetUp() override
	{
		const std::string unit = world_bytes_text(datagen::unit_resource(test::three_node_unit()));
		// Day and night share one text as well; what distinguishes them later is the address of
		// the loaded data, not its content.
		const std::string environment = test::shading_environment_text();
		start(test::lua_game({{"units/box.unit", unit},
		                      {"units/default.unit", unit},
		                      {"units/car.unit", car_unit()},
		                      {"units/lamp.unit", lamp_unit()},
		                      {"units/body.unit", body_unit()},
		                      {"units/paint.material", world_bytes_text(datagen::material_resource({}))},
		                      {"env/day.shading_environment", environment},
		                      {"env/night.shading_environment", environment},
		                      {"default.render_config", "ps4_caps = {}\ndefault_shading_environment = \"env/day\"\n"}},
		                     test::lua_settings("error_levels = { missing_resources = { unit = { fallback_resource = "
		                                        "\"units/default\" } } }\n"),
		                     "unit units/box\nunit units/default\nunit units/car\nunit units/lamp\nunit units/body\n"
		                     "material units/paint\n"
		                     "shading_environment env/day\nshading_environment env/night\n"));
		ASSERT_NE(nullptr, app);
		// `w` has to be created first: the next line takes entry 0 of the application's list as
		// the C++ side of `w`, and most checks below compare the two.
		ASSERT_EQ("", run("w = Application.new_world() w2 = Application.new_world()"));
		world = app->worlds()[0];
	}

	// The unit a global of the scripts names.
	Unit* unit(const char* global)
	{
		// The pointer is read while the value is still on top of the stack, and the pop then
		// restores the height, so the helper can be called repeatedly in one test without growing
		// the stack.
		LuaStack s(lua->L);
		lua_getglobal(lua->L, global);
		Unit* u = s.get_unit_pointer(-1);
		lua_pop(lua->L, 1);
		return u;
	}

	// Each chunk fails with exactly this message after its position prefix (the
	// traceback that follows aside).
	struct Refusal {
		std::string chunk;
		// The tail of the message's first line. It may leave out the start, as in "boolean
		// expected, got string)", but it has to run to the very end of that line.
		std::string error;
	};
	// A chunk that succeeds yields an empty message, in which the error is not found, so an
	// unexpected success fails the check too. The failure text quotes the chunk, since many
	// refusals share one call.
	void expect_errors(const std::vector<Refusal>& refusals)
	{
		for (const Refusal& r : refusals) {
			const std::string got = run(r.chunk);
			// Without a newline, find gives npos and substr keeps the whole text, so messages with
			// and without a traceback are handled alike.
			const std::string message = got.substr(0, got.find('\n'));
			const std::size_t at = message.find(r.error);
			// Position plus length must equal the message length. An error of 12 characters found
			// at 20 passes only if the message has 32; anything printed after it fails.
			EXPECT_TRUE(at != std::string::npos && at + r.error.size() == message.size())
			    << r.chunk << " gave \"" << message << "\"";
		}
	}

	// Borrowed from the application, not owned here. It is the world behind `w`, so a test that
	// releases `w` must not read it afterwards.
	World* world = nullptr;
};

TEST_F(LuaWorldModule, TheModuleHoldsItsFunctions)
{
	// The comparison is of whole sets, so a function added to the World table fails the test just
	// as a missing one does. Whoever changes the module has to change this list with it; the order
	// of names does not matter.
	const std::set<std::string> names = test::global_table_keys(lua->L, "World");
	const std::set<std::string> expected = {
	    "_name",        "__index",     "__metatable", "update",      "update_animations", "update_animations_with_callback",
	    "update_scene", "time",        "delta_time",  "spawn_unit",        "destroy_unit",
	    "destroy_unit_actor", "destroy_unit_physics", "num_units", "units", "link_unit",
	    "unlink_unit",  "update_unit", "set_data",    "get_data",          "has_data",
	    "create_shading_environment", "set_shading_environment", "destroy_shading_environment",
	    "spawn_unit_with_fallback", "__eq", "create_line_object", "destroy_line_object", "clear_permanent_lines",
	    "scatter_system", "load_level", "load_level_with_object_sets", "destroy_level", "num_levels", "levels",
	    "level", "storyteller", "create_screen_gui", "create_world_gui", "destroy_gui", "create_video_player",
	    "destroy_video_player", "set_flow_callback_object",
	    "play_sound", "stop_sound", "set_listener", "set_sound_position", "set_sound_range", "set_sound_volume",
	    "set_mixer_volume", "set_sound_environment", "link_sound", "zozazed_world", "debug_camera_pose",
	    "set_flow_enabled", "set_editor_flow_enabled", "set_frustum_inspector_camera", "replay",
	    "physics_world", "vector_field", "create_particles", "destroy_particles", "stop_spawning_particles",
	    "are_particles_playing", "move_particles", "link_particles", "find_particles_variable",
	    "set_particles_variable", "num_particles", "advance_particles_time"};
	EXPECT_EQ(expected, names);
}

TEST_F(LuaWorldModule, EachPoseFormPlacesTheUnit)
{
	// A quarter turn about z: x goes to y, y to -x.
	const Matrix4x4 turned = {{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
	// Translation sits in elements 12 to 14, the last row, as the 4, 5, 6 of `scaled` below show.
	// Setting it leaves the rotation in the first three rows as it was.
	Matrix4x4 turned_at = turned;
	translation(turned_at) = {1, 2, 3};
	Matrix4x4 at = matrix4x4_identity();
	translation(at) = {1, 2, 3};
	const Matrix4x4 scaled = {{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 4, 5, 6, 1}};
	// After the unit name come an optional pose, then an optional material, then an optional flag.
	// Quaternion (0, 0, 3, 3) normalises to about (0, 0, 0.707, 0.707), whose half angle is 45
	// degrees, hence the quarter turn. The zero quaternion has no direction to normalise and is
	// expected to give the identity.
	const struct {
		const char* arguments;
		Matrix4x4 pose;
	} cases[] = {
	    {"", matrix4x4_identity()},
	    {", Vector3(1, 2, 3)", at},
	    // Not normalised: the rotation is that of the normalised quaternion.
	    {", Quaternion.from_elements(0, 0, 3, 3)", turned},
	    {", Vector3(1, 2, 3), Quaternion.from_elements(0, 0, 1, 1)", turned_at},
	    {", Quaternion.from_elements(0, 0, 0, 0)", matrix4x4_identity()},
	    // A matrix is taken as it is, scale included.
	    {", Matrix4x4(2, 0, 0, 0, 2, 0, 0, 0, 2, 4, 5, 6)", scaled},
	    {", Vector3(1, 2, 3), nil", at},
	    {", Vector3(1, 2, 3), nil, false", at},
	    {", Vector3(1, 2, 3), 'units/paint', true", at},
	    {", Vector3(1, 2, 3), Quaternion.from_elements(0, 0, 1, 1), 'units/paint', nil", turned_at},
	};
	for (const auto& c : cases) {
		// Both functions must read their arguments the same way. As 'units/box' exists, the
		// fallback form has nothing to replace and has to give the same unit and pose.
		for (const char* spawn : {"spawn_unit", "spawn_unit_with_fallback"}) {
			const std::string chunk = std::string("u = World.") + spawn + "(w, 'units/box'" + c.arguments + ")";
			ASSERT_EQ("", run(chunk)) << chunk;
			Unit* u = unit("u");
			ASSERT_NE(nullptr, u) << chunk;
			// Node 0 is the root, the node the spawn pose is applied to.
			const Matrix4x4& m = u->scene_graph().world(0);
			for (unsigned k = 0; k < 16; ++k)
				EXPECT_NEAR(c.pose.v[k], m.v[k], 1e-5f) << chunk << " element " << k;
			// The script reads the same pose back: three axes, then the position.
			std::istringstream seen(eval("table.concat({Matrix4x4.to_elements(Unit.world_pose(u, 0))}, ' ')"));
			// Elements 3, 7, 11 and 15 are left out because the script returns twelve numbers. The
			// indices have to stay in the order in which those numbers are printed, since the
			// stream is read front to back.
			for (unsigned k : {0u, 1u, 2u, 4u, 5u, 6u, 8u, 9u, 10u, 12u, 13u, 14u}) {
				// Reading past the end of the stream leaves the variable untouched. Starting from
				// NaN, which is near no number, makes a missing element fail even where 0 is
				// expected.
				float element = NAN;
				seen >> element;
				EXPECT_NEAR(c.pose.v[k], element, 1e-5f) << chunk << " Unit.world_pose element " << k;
			}
			EXPECT_EQ(IdString64("units/box"), u->resource()->name()) << chunk;
		}
	}
	// Units stay in the world when `u` is overwritten: 10 argument forms times 2 functions leaves
	// 20.
	EXPECT_EQ(2u * (sizeof(cases) / sizeof(cases[0])), world->num_units());
}

TEST_F(LuaWorldModule, RefusedSpawnsSayWhyAndSpawnNothing)
{
	// One id text serves for the missing unit and the missing material, because both are asked for
	// under the same name.
	const std::string none = world_id_text("units/none");
	// The refusals come from different stages: reading the arguments, finding the unit or
	// material, and matching the override with what the unit draws. 'units/paint' passes for the
	// box in the pose test but not for the lamp or the body, whose light and mesh ask it for a
	// material it does not hold.
	expect_errors({
	    {"World.spawn_unit(w, 'units/none')", "Unit not found " + none},
	    {"World.spawn_unit(w, 'units/none', Vector3(1, 2, 3))", "Unit not found " + none},
	    {"World.spawn_unit(w, 'units/box', Vector3(0, 0, 0), 'units/none')", "Material not found " + none},
	    // A nil where the pose may be is no pose: it is the material, and the flag follows.
	    {"World.spawn_unit(w, 'units/box', nil, 'units/paint')", "boolean expected, got string)"},
	    // Without a stand-in material the resource manager would stop the program.
	    {"World.spawn_unit_with_fallback(w, 'units/box', Vector3(0, 0, 0), 'units/none')",
	     "Resource not loaded, type: `" + world_id_text("material") + "`, name: `" + none + "`"},
	    {"World.spawn_unit(w, 'units/box', Vector3(0, 0, 0), nil, 1)", "boolean expected, got number)"},
	    {"World.spawn_unit(w, 'units/box', Vector3(0, 0, 0), {})", "string expected, got table)"},
	    // The override must hold every material the unit's lights and meshes draw with.
	    {"World.spawn_unit(w, 'units/lamp', Vector3(0, 0, 0), 'units/paint')",
	     std::string("Failed looking up material: ") + IdString32("glow").to_string() + " in material manager"},
	    {"World.spawn_unit(w, 'units/body', Vector3(0, 0, 0), 'units/paint')",
	     "Failed looking up material: 'paint' in material manager for mesh '" + std::string(IdString32("body").to_string()) +
	         "' in unit '" + IdString64("units/body").to_string() + "'"},
	    {"World.spawn_unit(w)", "string expected, got no value)"},
	    {"World.spawn_unit({}, 'units/box')", "World expected, got table)"},
	    // A pose that is not finite would poison the unit's nodes and actors.
	    {"World.spawn_unit(w, 'units/box', Vector3(0 / 0, 0, 0))", "(finite Vector3 expected, got (nan, 0, 0))"},
	    {"World.spawn_unit(w, 'units/box', Vector3(0, 0, 0), Quaternion.from_elements(0, 1 / 0, 0, 1))",
	     "(finite Quaternion expected, got (0, inf, 0, 1))"},
	    {"World.spawn_unit_with_fallback(w, 'units/box', Matrix4x4(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1 / 0))",
	     "(finite Matrix4x4 expected, got (1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -inf, 1))"},
	});
	// Holds for the late refusals as well: a spawn turned down over its materials leaves no
	// half-made unit in the list.
	EXPECT_EQ(0u, world->num_units());
}

// Every unit takes an entry of the one table of unit references: once it is
// full the spawn is refused, by the world and by the script call alike.
TEST_F(LuaWorldModule, NoUnitIsSpawnedOnceTheEngineHoldsAllItCan)
{
	std::vector<UnitReference> taken;
	// No Unit lives in this buffer. Its address, aligned as a Unit's would be, fills the table
	// entries, so the limit is reached without spawning tens of thousands of units.
	alignas(Unit) static char stand_in[sizeof(void*)];
	// Counts from whatever the table already holds up to the maximum, so the test does not depend
	// on its being empty at the start.
	while (unit_reference::num_units() < unit_reference::MAX_UNITS)
		taken.push_back(unit_reference::new_reference(reinterpret_cast<Unit*>(stand_in)));
	{
		test::ScopedConsole console;
		EXPECT_EQ(nullptr, world->spawn_unit(IdString64("units/box"), matrix4x4_identity()));
		expect_errors({{"World.spawn_unit(w, 'units/box')",
		                "Unit " + world_id_text("units/box") + " is not spawned: the engine holds at most 65535 units"}});
		// Two attempts were made under this recorder, yet one line is expected: the direct call
		// logs the refusal, while the script call hands the same text to the script as its error.
		// Logging both would give 2.
		EXPECT_EQ(1, std::count(test::ConsoleRecorder::messages.begin(), test::ConsoleRecorder::messages.end(),
		                        "error|World|Unit " + world_id_text("units/box") +
		                            " is not spawned: the engine holds at most 65535 units"));
	}
	// The table is shared by the whole process. The entries have to go back before the spawn below
	// can succeed, and left in place they would make spawns in later tests fail.
	for (UnitReference& r : taken)
		unit_reference::remove_reference(r);
	EXPECT_EQ(0u, world->num_units());
	ASSERT_EQ("", run("World.spawn_unit(w, 'units/box')"));
	EXPECT_EQ(1u, world->num_units());
}

TEST_F(LuaWorldModule, TheFallbackSpawnUsesTheStandInAndSaysSo)
{
	// The recorder has to be in place before the spawn, since the warning is given during that
	// call.
	test::ScopedConsole console;
	ASSERT_EQ("", run("u = World.spawn_unit_with_fallback(w, 'units/none', Vector3(1, 0, 0))"));
	ASSERT_NE(nullptr, unit("u"));
	EXPECT_EQ(IdString64("units/default"), unit("u")->resource()->name());
	// Recorded messages have the form severity|system|text. The resource type appears as a hashed
	// id too, which is why "unit" goes through the same helper as the names.
	const std::string expected = "warning|ResourceManager|Can't find " + world_id_text("unit") + ": '" + world_id_text("units/none") +
	                             "' -- using default '" + world_id_text("units/default") + "'";
	EXPECT_EQ(1, std::count(test::ConsoleRecorder::messages.begin(), test::ConsoleRecorder::messages.end(), expected));
}

TEST_F(LuaWorldModule, ADestroyedUnitLeavesTheListAtOnceAndItsReferenceIsRefused)
{
	ASSERT_EQ("", run("a = World.spawn_unit(w, 'units/box') b = World.spawn_unit(w, 'units/box') "
	                  "c = World.spawn_unit(w, 'units/box')"));
	EXPECT_EQ("3", eval("World.num_units(w)"));
	ASSERT_EQ("", run("World.destroy_unit(w, b)"));
	// No update lies between the destroy and this count, so a drop from 3 to 2 shows that the list
	// does not wait for the next step.
	EXPECT_EQ("2", eval("World.num_units(w)"));
	// The units that remain keep their spawn order: `a` first and `c` moved up into second place.
	// Lua counts the entries from 1.
	EXPECT_EQ("2 true true", eval("#World.units(w) .. ' ' .. tostring(World.units(w)[1] == a) .. ' ' .. "
	                              "tostring(World.units(w)[2] == c)"));
	// `b` still holds its old reference. It is tried as the unit acted on, as child and as parent,
	// and also in the two calls that take no world, so each path has to check the reference before
	// using it.
	for (const char* use : {"World.destroy_unit(w, b)", "World.update_unit(w, b)", "World.link_unit(w, b, a)",
	                        "World.link_unit(w, a, b)", "World.unlink_unit(w, b)", "World.destroy_unit_physics(b)",
	                        "World.destroy_unit_actor(b, 0)"})
		expect_errors({{use, "Accessing a deleted unit."}});
	// The refusal must also hold after an update, when the world has had its chance to finish the
	// destruction.
	ASSERT_EQ("", run("World.update(w, 0.1)"));
	expect_errors({{"World.destroy_unit(w, b)", "Accessing a deleted unit."}});
	EXPECT_EQ("2", eval("World.num_units(w)"));
}

TEST_F(LuaWorldModule, UnitsAreUsedOnlyWithTheirOwnWorld)
{
	ASSERT_EQ("", run("a = World.spawn_unit(w, 'units/box') b = World.spawn_unit(w, 'units/box') "
	                  "x = World.spawn_unit(w2, 'units/box')"));
	// Linking is tried with a foreign child, with a foreign parent, and with two units that belong
	// together but are passed with the wrong world. Each unit has to belong to the world given,
	// not merely to the other unit's.
	expect_errors({
	    {"World.destroy_unit(w, x)", "The unit belongs to another world"},
	    {"World.link_unit(w, a, x)", "The unit belongs to another world"},
	    {"World.link_unit(w, x, a)", "The unit belongs to another world"},
	    {"World.link_unit(w2, a, b)", "The unit belongs to another world"},
	    {"World.unlink_unit(w2, a)", "The unit belongs to another world"},
	    {"World.update_unit(w2, a)", "The unit belongs to another world"},
	});
	EXPECT_EQ("2 1", eval("World.num_units(w) .. ' ' .. World.num_units(w2)"));
	// A refused link must not be half done: neither unit may have gained a parent.
	EXPECT_EQ(nullptr, unit("a")->parent());
	EXPECT_EQ(nullptr, unit("x")->parent());
}

TEST_F(LuaWorldModule, LinkingTakesFourShapesAndRefusesASecondParent)
{
	ASSERT_EQ("", run("p = World.spawn_unit(w, 'units/box', Vector3(5, 0, 0)) "
	                  "q = World.spawn_unit(w, 'units/box', Vector3(0, 7, 0))"));
	// A number right after the child names the child's node, and one after the parent names the
	// parent's; either defaults to node 0. In "c, 1, p" the second argument is a number, so it is
	// read as a node and the parent follows it.
	const struct {
		const char* arguments;
		int child_node;
		int parent_node;
	} shapes[] = {
	    {"c, p", 0, 0},
	    {"c, p, 2", 0, 2},
	    {"c, 1, p", 1, 0},
	    {"c, 1, p, 2", 1, 2},
	};
	for (const auto& s : shapes) {
		const std::string link = std::string("World.link_unit(w, ") + s.arguments + ")";
		// `c` is spawned at (0, 0, 9), away from `p` at (5, 0, 0), so matching poses can only come
		// from the link. Each round makes a new `c`; the earlier ones stay linked to `q`.
		ASSERT_EQ("", run("c = World.spawn_unit(w, 'units/box', Vector3(0, 0, 9)) " + link +
		                  " World.update_unit(w, c)"))
		    << link;
		Unit* c = unit("c");
		Unit* p = unit("p");
		EXPECT_EQ(p, c->parent()) << link;
		// The linked child node has to coincide with the parent node it hangs on. For "c, 1, p, 2"
		// that means node 1 of `c` against node 2 of `p`.
		const Matrix4x4& got = c->scene_graph().world(s.child_node);
		const Matrix4x4& want = p->scene_graph().world(s.parent_node);
		for (unsigned k = 0; k < 16; ++k)
			EXPECT_NEAR(want.v[k], got.v[k], 1e-5f) << link << " element " << k;
		// The same parent again is accepted; another one only after unlinking.
		EXPECT_EQ("", run(link)) << link;
		// `c` hangs on `p` at this point, so linking to `q` must fail and leave `p` as its parent.
		// Unlinking first makes the same link legal.
		expect_errors({{"World.link_unit(w, c, q)",
		                "Unit is already linked to a different unit, must unlink before relinking."}});
		EXPECT_EQ(p, c->parent()) << link;
		ASSERT_EQ("", run("World.unlink_unit(w, c) World.link_unit(w, c, q)")) << link;
		EXPECT_EQ(unit("q"), c->parent()) << link;
	}
	// Nodes outside the graph never reach it.
	const std::string box = world_id_text("units/box");
	// The units have three nodes, 0 to 2, so 3 is the first index past the end. Node numbers are
	// checked on the child's side and on the parent's.
	expect_errors({
	    {"World.link_unit(w, p, 3, q)", "Node index 3 out of bounds in Unit " + box},
	    {"World.link_unit(w, p, -1, q)", "Node index -1 out of bounds in Unit " + box},
	    {"World.link_unit(w, p, q, 3)", "Node index 3 out of bounds in Unit " + box},
	    {"World.link_unit(w, p, q, 'hand')", "number expected, got string)"},
	    {"World.link_unit(w, p)", "Unit expected, got no value)"},
	});
	EXPECT_EQ(nullptr, unit("p")->parent());
	// No unit ends up among its own parents: the world would follow the loop for ever.
	ASSERT_EQ("", run("World.link_unit(w, p, q)"));
	// With `p` under `q`, these try `q` under itself and under `p`. The last one uses the `c` left
	// by the final round above, which was relinked to `q` and so would close a loop as well.
	expect_errors({
	    {"World.link_unit(w, q, q)", "Cannot link a unit to itself or to a unit linked under it"},
	    {"World.link_unit(w, q, p)", "Cannot link a unit to itself or to a unit linked under it"},
	    {"World.link_unit(w, q, c)", "Cannot link a unit to itself or to a unit linked under it"},
	});
	EXPECT_EQ(nullptr, unit("q")->parent());
	// Walks the finished links once; with a loop among the parents this step would not return.
	ASSERT_EQ("", run("World.update(w, 0.1)"));
}

TEST_F(LuaWorldModule, StepsMoveTheClocksAndBadStepsAreRefusedFirst)
{
	ASSERT_EQ("", run("World.update(w, 0.25)"));
	// The steps are sums of powers of two, which floats hold exactly, so the clocks can be
	// compared as text.
	EXPECT_EQ("0.25 0.25", eval("World.time(w) .. ' ' .. World.delta_time(w)"));
	// The split form advances the clock once, in the animation half: 0.25 + 0.5 = 0.75. Had the
	// scene half added its step as well, the time would read 1.25.
	ASSERT_EQ("", run("World.update_animations(w, 0.5) World.update_scene(w, 0.5)"));
	EXPECT_EQ("0.75 0.5", eval("World.time(w) .. ' ' .. World.delta_time(w)"));
	// Zero is accepted, although the refusal text speaks of a positive step: the time stays at
	// 0.75 and the delta becomes 0.
	ASSERT_EQ("", run("World.update(w, 0)"));
	EXPECT_EQ("0.75 0", eval("World.time(w) .. ' ' .. World.delta_time(w)"));
	// Without a step, the application's smoothed one.
	ASSERT_EQ("", run("World.update(w)"));
	EXPECT_FLOAT_EQ(app->smoothed_delta_time(), world->update_timer().delta());
	ASSERT_EQ("", run("World.update_animations(w)"));
	EXPECT_FLOAT_EQ(app->smoothed_delta_time(), world->update_timer().delta());
	// Taken after the last accepted step. The exact comparison at the end of the test shows that
	// none of the refused calls in between moved the clock.
	const float t = world->update_timer().t();
	// These are pasted into the chunks as Lua source. 0/0 gives NaN, which is neither below nor
	// above zero, so a plain test for negative steps would let it through.
	for (const char* step : {"-1", "-0.001", "0/0"}) {
		for (const std::string& call :
		     {std::string("World.update(w, ") + step + ")", std::string("World.update_animations(w, ") + step + ")",
		      std::string("World.update_scene(w, ") + step + ")",
		      std::string("World.update_animations_with_callback(w, ") + step + ", function() end)"})
			expect_errors({{call, "World timestep must be positive."}});
	}
	// An endless or vast step would leave the clocks infinite for good.
	const std::pair<const char*, const char*> vast[] = {{"math.huge", "inf"}, {"1e30", "1e+30"}, {"1e7", "10000000"}};
	for (const auto& [step, shown] : vast) {
		for (const std::string& call :
		     {std::string("World.update(w, ") + step + ")", std::string("World.update_animations(w, ") + step + ")",
		      std::string("World.update_scene(w, ") + step + ")",
		      std::string("World.update_animations_with_callback(w, ") + step + ", function() end)"})
			expect_errors({{call, std::string("(time step from 0 to 1000000 seconds expected, got ") + shown + ")"}});
	}
	// An explicit nil is not the same as leaving the step out: World.update(w) takes the smoothed
	// step, while World.update(w, nil) is refused. The callback form has no default and needs both
	// a step and a function.
	expect_errors({
	    {"World.update(w, nil)", "number expected, got nil)"},
	    {"World.update_animations_with_callback(w, 0.1)", "function expected, got no value)"},
	    {"World.update_animations_with_callback(w)", "number expected, got no value)"},
	    {"World.time(1)", "World expected, got number)"},
	});
	EXPECT_EQ(t, world->update_timer().t());
}

// The callback runs while playing clips are evaluated; a world without one
// has no such wait, and the step is taken all the same.
TEST_F(LuaWorldModule, TheUpdateCallbackIsNotRunWithoutPlayingAnimations)
{
	ASSERT_EQ("", run("calls = 0 World.update_animations_with_callback(w, 0.1, function() calls = calls + 1 end)"));
	EXPECT_EQ("0", eval("calls"));
	// The count of 0 alone could mean that the update was skipped; the clock shows that it ran.
	EXPECT_FLOAT_EQ(0.1f, world->update_timer().t());
}

TEST_F(LuaWorldModule, TheUpdateCallbackRunsOnceWhileAClipPlays)
{
	// An animation in the player is what gives the update something to evaluate, and so a moment
	// in which the callback is run.
	test::Clip clip = test::load_clip(datagen::animation_from_tracks(1.0f, {datagen::AnimationTrack()}, false));
	AnimationPlayer& player = world->animation_player();
	const AnimationHandle h = player.new_animation(clip.get(), true, AnimationPlayer::MergeOptions());
	ASSERT_EQ("", run("calls = 0 World.update_animations_with_callback(w, 0.1, function() calls = calls + 1 end)"));
	EXPECT_EQ("1", eval("calls"));
	// The world is not stepped again from within its own update, and the
	// callback may change the world's animations: no job reads them meanwhile.
	ASSERT_EQ("", run("World.update_animations_with_callback(w, 0.1, function() "
	                  "  ok, err = pcall(World.update, w, 0.1) end)"));
	// The outcome is carried out through the globals `ok` and `err`, because an error raised in
	// the callback does not make the outer call fail.
	EXPECT_EQ("false", eval("tostring(ok)"));
	EXPECT_NE(std::string::npos, eval("err").find("The world is being updated: it cannot be stepped from within its own update"));
	// Two outer steps of 0.1 give 0.2. Had the nested World.update been taken, the clock would
	// stand at 0.3.
	EXPECT_FLOAT_EQ(0.2f, world->update_timer().t());
	// A Lua C function is a plain function pointer, so the lambda cannot capture anything. The
	// player and the handle reach it through these statics, which have to be set before the script
	// calls drop_clip.
	static AnimationPlayer* dropped_from;
	static AnimationHandle dropped;
	dropped_from = &player;
	dropped = h;
	// Returning 0 tells Lua that the function leaves no results on the stack.
	lua->env->add_global_function("drop_clip", [](lua_State*) {
		dropped_from->delete_animation(dropped);
		return 0;
	});
	ASSERT_EQ("", run("World.update_animations_with_callback(w, 0.1, function() drop_clip() end)"));
	EXPECT_EQ(0u, player.num_animations());
	// The flag must be cleared even though the clip went away during the callback; otherwise the
	// update below would be refused as a nested one.
	EXPECT_FALSE(world->is_updating());
	ASSERT_EQ("", run("World.update(w, 0.1)"));
}

// Nor is it released from within its own update: the update goes on with
// the world afterwards. Released once its update is over, it goes.
TEST_F(LuaWorldModule, AWorldIsNotReleasedFromWithinItsOwnUpdate)
{
	test::Clip clip = test::load_clip(datagen::animation_from_tracks(1.0f, {datagen::AnimationTrack()}, false));
	world->animation_player().new_animation(clip.get(), true, AnimationPlayer::MergeOptions());
	// The count is taken before the attempt, so the checks below compare against it instead of a
	// fixed number.
	const unsigned worlds = static_cast<unsigned>(app->worlds().size());
	ASSERT_EQ("", run("World.update_animations_with_callback(w, 0.1, function() "
	                  "  ok, err = pcall(Application.release_world, w) end)"));
	EXPECT_EQ("false", eval("tostring(ok)"));
	EXPECT_NE(std::string::npos, eval("err").find("The world is being updated: it cannot be released from within its own update"));
	// Fatal on purpose, as the next line reads `world`: had the release gone through, that pointer
	// would no longer be valid.
	ASSERT_EQ(worlds, app->worlds().size());
	EXPECT_FLOAT_EQ(0.1f, world->update_timer().t());
	// The world is still the scripts' to use and to release.
	ASSERT_EQ("", run("World.update(w, 0.1) Application.release_world(w)"));
	// From here only the application is asked, because `world` pointed at the world just released.
	EXPECT_EQ(worlds - 1, app->worlds().size());
}

TEST_F(LuaWorldModule, AFailingUpdateCallbackDoesNotStopTheUpdate)
{
	// Noted before the call so that an error value left behind by the failing callback shows up as
	// a taller stack. Such a leftover would pile up with each update.
	const int top = lua_gettop(lua->L);
	ASSERT_EQ("", run("World.update_animations_with_callback(w, 0.1, function() error('in callback') end)"));
	EXPECT_FLOAT_EQ(0.1f, world->update_timer().t());
	EXPECT_EQ(top, lua_gettop(lua->L));
}

TEST_F(LuaWorldModule, ScriptDataLivesOnTheWorld)
{
	// The last argument is the value and those before it form the path, so the first call stores 5
	// under 'b' inside a table 'a'.
	ASSERT_EQ("", run("World.set_data(w, 'a', 'b', 5) World.set_data(w, 'u', Vector3(1, 2, 3))"));
	const struct {
		const char* expression;
		const char* expected;
	} values[] = {
	    {"World.get_data(w, 'a', 'b')", "5"},
	    {"World.has_data(w, 'a', 'b')", "true"},
	    {"World.has_data(w, 'a', 'c')", "false"},
	    {"World.get_data(w, 'a', 'c')", "nil"},
	    {"Vector3.y(World.get_data(w, 'u'))", "2"},
	    {"World.has_data(w2, 'a')", "false"},
	};
	for (const auto& v : values)
		EXPECT_EQ(v.expected, eval(v.expression)) << v.expression;
	// The path stops at 'a', which holds the table with 'b' in it, and tables are not handed out.
	expect_errors({{"World.get_data(w, 'a')",
	                "Cannot access a whole table with get_data(), access the individual fields instead."}});
	// Storing nil removes the field, so has_data answers false again.
	ASSERT_EQ("", run("World.set_data(w, 'a', 'b', nil)"));
	EXPECT_EQ("false", eval("World.has_data(w, 'a', 'b')"));
}

TEST_F(LuaWorldModule, WorldValuesAreEqualForTheSameWorld)
{
	// The first case compares `w` with a value fetched anew from the application's list, so
	// equality has to go by the world behind the values. World.__eq is also called directly, which
	// skips Lua's own handling of `==`.
	const struct {
		const char* expression;
		const char* expected;
	} values[] = {
	    {"Application.worlds()[1] == w", "true"},
	    {"w == w2", "false"},
	    {"World.__eq(w, w)", "true"},
	    {"World.__eq(w, w2)", "false"},
	};
	for (const auto& v : values)
		EXPECT_EQ(v.expected, eval(v.expression)) << v.expression;
	// For `w == 1` Lua answers false without calling the metamethod, since the types differ. A
	// direct call does reach it, and it has to check its second argument.
	expect_errors({{"World.__eq(w, 1)", "World expected, got number)"}});
}

TEST_F(LuaWorldModule, ActorsAndPhysicsAreQueuedOnTheUnitsWorld)
{
	ASSERT_EQ("", run("u = World.spawn_unit(w, 'units/box')"));
	const std::string box = world_id_text("units/box");
	// An actor is named by index or by name, and the message repeats whichever form the script
	// used.
	expect_errors({
	    {"World.destroy_unit_actor(u, 99)", "Actor 99 not found in unit " + box},
	    {"World.destroy_unit_actor(u, -1)", "Actor -1 not found in unit " + box},
	    {"World.destroy_unit_actor(u, 'wheel')", "Actor wheel not found in unit " + box},
	    // Not read as actor 0.
	    {"World.destroy_unit_actor(u, 0 / 0)",
	     "bad argument #2 to 'destroy_unit_actor' (integer from -2147483648 to 2147483647 expected, got nan)"},
	    {"World.destroy_unit_actor(w, 0)", "Unit expected, got World)"},
	});
	// The call takes no world, as the unit already knows its own. The actors are counted after an
	// update of `w`, which carries out the queued removal.
	ASSERT_EQ("", run("World.destroy_unit_physics(u) World.update(w, 0.1)"));
	EXPECT_EQ(0u, unit("u")->num_actors());
}

TEST_F(LuaWorldModule, TheActorAVehicleStandsOnStays)
{
	ASSERT_EQ("", run("car = World.spawn_unit(w, 'units/car')"));
	Unit& car = *unit("car");
	ASSERT_TRUE(car.has_vehicle());
	// Slot 0 holds 'frame' and slot 1 'hatch'; the checks below depend on that order.
	ASSERT_EQ(2u, car.num_actors());
	const std::string name = world_id_text("units/car");
	// Refused at the call: the world would stop on it at its next update.
	expect_errors({
	    {"World.destroy_unit_actor(car, 'frame')",
	     "Actor 'frame' is used by vehicle in unit '" + name + "' and cannot be destroyed "},
	    {"World.destroy_unit_actor(car, 0)", "Actor '0' is used by vehicle in unit '" + name + "' and cannot be destroyed "},
	});
	// The vehicle does not use 'hatch', so its removal is accepted and done by the update. Its
	// slot becomes null and is not closed up, which keeps the indices of the other actors stable.
	ASSERT_EQ("", run("World.destroy_unit_actor(car, 'hatch') World.update(w, 0.1)"));
	EXPECT_NE(nullptr, car.actor(0));
	EXPECT_EQ(nullptr, car.actor(1));
	EXPECT_TRUE(car.has_vehicle());
	// An empty slot is no longer the vehicle's concern.
	EXPECT_EQ("", run("World.destroy_unit_actor(car, 1) World.update(w, 0.1)"));
}



TEST_F(LuaWorldModule, ShadingEnvironmentsComeFromTheirResources)
{
	// Without a name, `a` gets the default from the render config in the set-up, 'env/day'. `gone`
	// is created and destroyed at once, which leaves a value that refers to a released environment
	// for the refusals below.
	ASSERT_EQ("", run("a = World.create_shading_environment(w) b = World.create_shading_environment(w, 'env/night') "
	                  "gone = World.create_shading_environment(w, 'env/night') "
	                  "World.destroy_shading_environment(w, gone)"));
	// Fatal, because the next lines index entries 0 and 1, which are `a` and `b` in order of
	// creation.
	ASSERT_EQ(2u, world->num_shading_environments());
	const ShadingEnvironmentData* day = world->shading_environment(0)->se_data();
	const ShadingEnvironmentData* night = world->shading_environment(1)->se_data();
	// The two resources have identical text, so only separate addresses show that each was loaded
	// in its own right.
	EXPECT_NE(day, night);
	ASSERT_EQ("", run("World.set_shading_environment(w, b, 'env/day')"));
	// After the switch `b` points at the very data `a` uses, so both share the loaded resource.
	EXPECT_EQ(day, world->shading_environment(1)->se_data());
	const std::string none = world_id_text("env/none");
	expect_errors({
	    {"World.create_shading_environment(w, 'env/none')", "Shading environment not found " + none},
	    {"World.set_shading_environment(w, b, 'env/none')", "Shading environment not found " + none},
	    // Destroyed ones and other worlds' are refused without being read.
	    {"World.destroy_shading_environment(w, gone)", "ShadingEnvironment has been released"},
	    {"World.set_shading_environment(w, gone, 'env/day')", "ShadingEnvironment has been released"},
	    {"World.destroy_shading_environment(w2, a)", "ShadingEnvironment expected, got a ShadingEnvironment of another owner)"},
	    {"World.destroy_shading_environment(w, 1)", "bad argument #2 to 'destroy_shading_environment' "
	                                                "(ShadingEnvironment expected, got number)"},
	    {"World.create_shading_environment(w, {})", "string expected, got table)"},
	});
	EXPECT_EQ(2u, world->num_shading_environments());
	// The failed switch to 'env/none' must leave `b` on the environment it had, not on none at
	// all.
	EXPECT_EQ(day, world->shading_environment(1)->se_data());
	ASSERT_EQ("", run("World.destroy_shading_environment(w, a) World.destroy_shading_environment(w, b)"));
	EXPECT_EQ(0u, world->num_shading_environments());
}

}  // namespace
}  // namespace kelvaron
