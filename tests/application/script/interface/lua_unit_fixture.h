#pragma once
// A started application (null GPU) with one world holding units of generated
// resources, for the tests of the Lua "Unit" module, and a table runner for
// Lua snippets.
//
// Units, each also a Lua global of the same name:
// - `unit`: "units/thing" at (10, 0, 0): nodes "root", "arm" (x = 1 under the
//   root) and "hand" (y = 2 under the arm); mesh "body" on the root and mesh
//   "glove" on the hand, both drawing "paint"; camera "eye" on the arm; light
//   "lamp" on the hand; its bones are "root", "arm" and "hand"; it has flow.
// - `other`: another "units/thing", at the origin.
// - `bare`: "units/bare", one node "root" and nothing else, at the origin.
// - `gone`: a "units/bare" that has been destroyed.
// "units/crate" (one node "root", a kinematic actor "lift", a dynamic actor
// "box") is loaded for the tests to spawn.
// The global function step_world() updates the world by 1/30 s.

#include "application/world/unit.h"
#include "application/world/world.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/application/flow/flow_test_support.h"
#include "tests/application/world/unit_mesh_test_support.h"
#include "tools/datagen/bones_resource_writer.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/scene_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron::test {

namespace lua_unit_fixture_internal {

inline std::string text(const datagen::Bytes& b) { return std::string(b.begin(), b.end()); }

inline std::string thing_unit()
{
	using datagen::id32;
	datagen::UnitResourceDesc d = three_node_unit();
	d.mesh_geometries = {datagen::mesh_geometry_record(triangle_geometry())};
	d.mesh_objects = {datagen::mesh_object_record(id32("body"), 0, 1, 0, 1),
	                  datagen::mesh_object_record(id32("glove"), 2, 1, 0, 1)};
	datagen::CameraRecord eye;
	eye.name = id32("eye");
	eye.node = 1;
	d.cameras = {eye};
	datagen::LightRecord lamp;
	lamp.name = id32("lamp");
	lamp.node = 2;
	d.lights = {lamp};
	d.default_material = datagen::id64("units/thing");
	// A flow graph that prints "thing open" and "thing unit_spawned" when those events reach it.
	RecordingFlow flow("thing");
	flow.external("open").external("unit_spawned");
	d.flow = flow.blob();
	d.flow_dynamic_data = flow.image();
	return text(datagen::unit_resource(d));
}

inline std::string bare_unit()
{
	datagen::UnitResourceDesc d;
	d.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
	return text(datagen::unit_resource(d));
}

// One node "root" with a kinematic actor "lift" and a dynamic actor "box".
inline std::string crate_unit()
{
	using datagen::id32;
	datagen::UnitResourceDesc d;
	d.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, id32("root"))};
	d.actors = {datagen::actor_record_on("lift", "root", "kinematic"), datagen::actor_record_on("box", "root", "dynamic")};
	return text(datagen::unit_resource(d));
}

inline std::string paint_material()
{
	datagen::MaterialRecord paint;
	paint.name = datagen::id32("paint");
	paint.shader = datagen::id32("lit");
	return text(datagen::material_resource({paint}));
}

// Shows values the way the cases expect them: numbers with 4 significant
// digits (float noise below 1e-6 as 0), math values as their elements in parentheses,
// other values by their type name; an error as "error: " and its message
// without the calling line's place.
const char* const LUA_SHOW = R"(
local function number(x)
	if math.abs(x) < 1e-6 then return '0' end
	return string.format('%.4g', x)
end
local elements = {Vector3 = Vector3, Quaternion = Quaternion, Matrix4x4 = Matrix4x4}
local function shown(v)
	local t = Script.type_name(v)
	if t == 'number' then return number(v) end
	if t == 'string' or t == 'boolean' or t == 'nil' then return tostring(v) end
	if elements[t] then
		local e = {elements[t].to_elements(v)}
		for i = 1, #e do e[i] = number(e[i]) end
		return '(' .. table.concat(e, ' ') .. ')'
	end
	return t
end
local function results(ok, ...)
	if not ok then return 'error: ' .. string.gsub(tostring((...)), '^%[string ".-"%]:%d+: ', '') end
	local out = {}
	for i = 1, select('#', ...) do out[i] = shown((select(i, ...))) end
	return table.concat(out, ', ')
end
function show_call(f) return results(pcall(f)) end
)";

}  // namespace lua_unit_fixture_internal

// A started application whose tests are tables of Lua snippets and what they
// show; set-up runs LUA_SHOW first.
class LuaSnippetCases : public LuaApplication {
protected:
	// One Lua snippet (a function body: `return` gives its results) and the
	// results it shows, or "error: " and the exact message. A call in a
	// return statement is a tail call, which argument errors cannot name:
	// assign its result to a local to see the function's name.
	struct Case {
		std::string lua;
		std::string shows;
	};
	void expect_cases(const std::vector<Case>& cases)
	{
		for (const Case& c : cases)
			EXPECT_EQ(c.shows, shows(c.lua)) << c.lua;
	}
	std::string shows(const std::string& lua)
	{
		const std::string error = run("shown = show_call(function() " + lua + "\nend)");
		return error.empty() ? eval("shown") : "harness: " + error;
	}
};

class LuaUnitFixture : public LuaSnippetCases {
protected:
	void SetUp() override
	{
		using namespace lua_unit_fixture_internal;
		start(lua_game({{"units/thing.unit", thing_unit()},
		                {"units/bare.unit", bare_unit()},
		                {"units/crate.unit", crate_unit()},
		                {"units/thing.material", paint_material()},
		                {"units/thing.bones", text(datagen::bones_resource({"root", "arm", "hand"}, {3, 1}))}},
		               lua_settings(),
		               "unit units/thing\nunit units/bare\nunit units/crate\nmaterial units/thing\nbones units/thing\n"));
		ASSERT_NE(nullptr, app);
		ASSERT_EQ("", run(LUA_SHOW));
		ASSERT_EQ("", run("world = Application.new_world()"));
		world = app->worlds()[0];
		Matrix4x4 at = matrix4x4_identity();
		translation(at) = {10, 0, 0};
		unit = world->spawn_unit(IdString64("units/thing"), at);
		other = world->spawn_unit(IdString64("units/thing"), matrix4x4_identity());
		bare = world->spawn_unit(IdString64("units/bare"), matrix4x4_identity());
		Unit* gone = world->spawn_unit(IdString64("units/bare"), matrix4x4_identity());
		ASSERT_TRUE(unit && other && bare && gone);
		set_unit_global("unit", *unit);
		set_unit_global("other", *other);
		set_unit_global("bare", *bare);
		set_unit_global("gone", *gone);
		world->destroy_unit(*gone);
		stepped_world = world;
		lua->env->add_global_function("step_world", &step_world);
	}

	void TearDown() override { stepped_world = nullptr; }

	void set_unit_global(const char* name, Unit& u)
	{
		LuaStack s(lua->L);
		s.push_unit_reference(u.reference());
		s.set_global(name);
	}

	World* world = nullptr;
	Unit* unit = nullptr;
	Unit* other = nullptr;
	Unit* bare = nullptr;

private:
	static int step_world(lua_State*)
	{
		stepped_world->update(1.0f / 30.0f, 1.0f / 30.0f);
		return 0;
	}
	static inline World* stepped_world = nullptr;
};

}  // namespace kelvaron::test
