#pragma once
// A started application (null GPU) for the tests of the Lua render modules
// (Material, Shader, MeshBuilder, LineObject, ShadingEnvironment,
// ScatterSystem, BakedLighting), with a world made by the scripts and a table
// runner for Lua snippets.
//
// - The render configuration lists the shader pass flags "outline" and "glow".
// - The boot package holds "units/thing" (one node, mesh "body" drawing
//   "paint" of "units/thing"), the shader "shaders/boot" (template
//   "lit_boot", compiled for the configuration in use) and the shading
//   environment "scene" (scene_environment()).
// - The package "lighting", not loaded, holds the "baked_lighting" resources
//   "lighting/one" and "lighting/two".
// - Lua globals: `w` (the world, also `world` here), `unit` (a "units/thing"
//   at the origin), `body` (its mesh), `paint` (the mesh's material) and
//   `argb(a, r, g, b)`, the colour value scripts pass (alpha first).

#include "application/world/unit.h"
#include "application/world/world.h"
#include "engine/scene/mesh_object.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/application/script/interface/lua_unit_fixture.h"
#include "tests/application/world/unit_mesh_test_support.h"
#include "tools/datagen/baked_lighting_writer.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/shader_library_samples.h"
#include "tools/datagen/shader_resource_writer.h"
#include "tools/datagen/shading_environment_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron::test {

namespace lua_render_modules_fixture_internal {

inline std::string bytes_text(const datagen::Bytes& b) { return std::string(b.begin(), b.end()); }

// Template `name` with one context "default" drawing the sample shader renamed
// `shader`, compiled for the configuration "default".
inline datagen::ShaderFileRecord sample_shader(const char* name, const char* shader)
{
	datagen::ShaderFileRecord r;
	r.library = datagen::placed_color_library();
	r.library.shaders[0].name = datagen::id32(shader);
	r.shader_template.name = datagen::id32(name);
	r.shader_template.contexts = {{datagen::id32("default"), {{datagen::id32(shader), ""}}}};
	r.render_configs = {datagen::id64("default")};
	return r;
}

inline std::string one_mesh_unit()
{
	datagen::UnitResourceDesc d = three_node_unit();
	d.mesh_geometries = {datagen::mesh_geometry_record(triangle_geometry())};
	d.mesh_objects = {datagen::mesh_object_record(datagen::id32("body"), 0, 1, 0, 1)};
	d.default_material = datagen::id64("units/thing");
	return bytes_text(datagen::unit_resource(d));
}

inline std::string paint_material_file()
{
	datagen::MaterialRecord paint;
	paint.name = datagen::id32("paint");
	paint.shader = datagen::id32("lit");
	return bytes_text(datagen::material_resource({paint}));
}

// "scene": the scalar "exposure", the Vector2 "tint", the Vector3 "sun",
// the arrays "weights" (4 scalars), "pair" (2 Vector2) and "points" (3
// Vector3), in that order; materials from "units/thing". Setting "default":
// exposure 1, tint (3, 4), sun (1, 2, 3), points (1, 2, 3) (4, 5, 6)
// (7, 8, 9); setting "night": exposure 5, all else 0.
inline std::string scene_environment()
{
	using datagen::id32;
	datagen::ShadingEnvironmentRecord se;
	se.material = datagen::id64("units/thing");
	datagen::add_shading_variable(se, datagen::SE_SCALAR, id32("exposure"));
	datagen::add_shading_variable(se, datagen::SE_VECTOR2, id32("tint"));
	datagen::add_shading_variable(se, datagen::SE_VECTOR3, id32("sun"));
	datagen::add_shading_variable(se, datagen::SE_SCALAR_ARRAY, id32("weights"), 4);
	datagen::add_shading_variable(se, datagen::SE_VECTOR2_ARRAY, id32("pair"), 2);
	datagen::add_shading_variable(se, datagen::SE_VECTOR3_ARRAY, id32("points"), 3);
	// Written by the variables' positions above.
	datagen::ShadingSettingRecord base = datagen::shading_setting(se, id32("default"));
	datagen::put_shading_floats(se, base, 0, {1});
	datagen::put_shading_floats(se, base, 1, {3, 4});
	datagen::put_shading_floats(se, base, 2, {1, 2, 3});
	datagen::put_shading_floats(se, base, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9});
	datagen::ShadingSettingRecord night = datagen::shading_setting(se, id32("night"));
	datagen::put_shading_floats(se, night, 0, {5});
	se.settings = {base, night};
	return bytes_text(datagen::shading_environment_file(se));
}

}  // namespace lua_render_modules_fixture_internal

class LuaRenderModules : public LuaSnippetCases {
protected:
	void SetUp() override
	{
		using namespace lua_render_modules_fixture_internal;
		start(lua_game(
		    {{"units/thing.unit", one_mesh_unit()},
		     {"units/thing.material", paint_material_file()},
		     {"shaders/boot.shader", bytes_text(datagen::shader_resource_file(sample_shader("lit_boot", "placed_boot")))},
		     {"scene.shading_environment", scene_environment()},
		     {"default.render_config", "ps4_caps = {}\nshader_pass_flags = [\"outline\" \"glow\"]\n"},
		     {"lighting/one.baked_lighting", bytes_text(datagen::baked_lighting_file(datagen::BakedLightingRecord()))},
		     {"lighting/two.baked_lighting", bytes_text(datagen::baked_lighting_file(datagen::BakedLightingRecord()))},
		     {"lighting.package", "baked_lighting lighting/one\nbaked_lighting lighting/two\n"}},
		    lua_settings(), "unit units/thing\nmaterial units/thing\nshader shaders/boot\nshading_environment scene\npackage lighting\n"));
		ASSERT_NE(nullptr, app);
		ASSERT_EQ("", run(lua_unit_fixture_internal::LUA_SHOW));
		ASSERT_EQ("", run("function argb(a, r, g, b) return Quaternion.from_elements(a, r, g, b) end"));
		ASSERT_EQ("", run("w = Application.new_world() world = w"));
		world = app->worlds()[0];
		unit = world->spawn_unit(IdString64("units/thing"), matrix4x4_identity());
		ASSERT_NE(nullptr, unit);
		ASSERT_EQ(1u, unit->num_meshes());
		LuaStack s(lua->L);
		s.push_unit_reference(unit->reference());
		s.set_global("unit");
		global("body", unit->mesh(0));
		global("paint", unit->mesh(0)->materials()[0]);
	}

	void global(const char* name, void* object)
	{
		LuaStack s(lua->L);
		s.push_object(object);
		s.set_global(name);
	}

	World* world = nullptr;
	Unit* unit = nullptr;
};

}  // namespace kelvaron::test
