// Packages a script unloads while the render side still has to apply what the
// worlds wrote about their resources: an effect or a unit created and
// destroyed in the frame its package goes, or state sent on but not yet
// applied; and packages whose resources something still holds.

#include "application/particle/particle_world.h"
#include "application/particle/render_particle_world_implementation.h"
#include "application/rendering/render_interface.h"
#include "application/world/world.h"
#include "application/world/render_world.h"
#include "foundation/resource/resource_manager.h"
#include "tests/application/level/level_world_support.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/application/script/interface/lua_render_modules_fixture.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/particle_effect_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvaron {

namespace lua_package_unload_test_file {

std::string bytes_of(const datagen::Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// One cloud that never emits, drawn with the mesh "body" of "units/thing".
std::string rock_effect()
{
	datagen::ParticleEffectDesc e;
	e.life_time = 10.0f;
	datagen::ParticleCloudDesc c;
	c.channels = {{"position", 16}};
	c.position_channel = "position";
	c.visualizers = {datagen::mesh_visualizer("units/thing", "body", "units/thing", {})};
	e.clouds = {c};
	return bytes_of(datagen::particle_effect(e));
}

// The effect "fx/spark" comes with the package "sparks", the unit
// "units/thing" (one mesh) with "things"; the script loads and unloads them.
class LuaPackageUnload : public test::LuaApplication {
protected:
	void SetUp() override
	{
		using namespace test::lua_render_modules_fixture_internal;
		start(test::lua_game({{"fx/spark.particles", bytes_of(test::quiet_particle_effect())},
		                      {"fx/spark.material", bytes_of(datagen::material_resource({}))},
		                      {"sparks.package", "particles fx/spark\nmaterial fx/spark\n"},
		                      {"fx/rocks.particles", rock_effect()},
		                      {"fx/rocks.material", bytes_of(datagen::material_resource({}))},
		                      {"rocks.package", "particles fx/rocks\nmaterial fx/rocks\n"},
		                      {"units/thing.unit", one_mesh_unit()},
		                      {"units/thing.material", paint_material_file()},
		                      {"things.package", "unit units/thing\nmaterial units/thing\n"}},
		                     test::lua_settings(), "package sparks\npackage things\npackage rocks\n"));
		ASSERT_NE(nullptr, app);
		ASSERT_EQ("", run("w = Application.new_world()"));
	}

	void load(const char* package)
	{
		ASSERT_EQ("", run(std::string("p = Application.resource_package('") + package +
		                  "') ResourcePackage.load(p) ResourcePackage.flush(p)"));
	}

	// The render side applies everything the world sent it so far.
	void render_world_state()
	{
		ASSERT_EQ("", run("Application.update_render_world(w)"));
		if (app->render_interface())
			app->render_interface()->wait_until_idle();
	}

	bool online(const char* type, const char* name)
	{
		return app->resource_manager()->is_online(IdString64(type), IdString64(name));
	}
};

struct Kind {
	const char* package;
	const char* type;
	const char* name;
	const char* make;
	const char* destroy;
};

const Kind KINDS[] = {
    {"sparks", "particles", "fx/spark", "a = World.create_particles(w, 'fx/spark', Vector3(0, 0, 0))",
     "World.destroy_particles(w, a)"},
    {"things", "unit", "units/thing", "a = World.spawn_unit(w, 'units/thing')", "World.destroy_unit(w, a)"},
};

}  // namespace lua_package_unload_test_file

using namespace lua_package_unload_test_file;

// The render side builds its effects and meshes from their resources when it
// applies the world's state, which may be after the script destroyed them and
// let their package go: the resources stay until the render side is done.
TEST_F(LuaPackageUnload, a_package_unloaded_after_its_objects_were_destroyed_outlives_the_render_side_use)
{
	for (const Kind& k : KINDS) {
		const std::string make = k.make, destroy = k.destroy;
		const std::string chunks[] = {
		    // Made, destroyed and unloaded before the world's state left.
		    make + " " + destroy + " World.update(w, 0.1) ResourcePackage.unload(p) Application.release_resource_package(p)",
		    // The state sent on, perhaps not yet applied.
		    make + " Application.update_render_world(w) " + destroy +
		        " World.update(w, 0.1) ResourcePackage.unload(p) Application.release_resource_package(p)",
		    // Released while flushed: the package unloads as it goes.
		    make + " World.update(w, 0.1) " + destroy + " World.update(w, 0.1) Application.release_resource_package(p)",
		};
		for (const std::string& chunk : chunks) {
			load(k.package);
			EXPECT_EQ("", run(chunk)) << chunk;
			render_world_state();
			render_world_state();
			EXPECT_FALSE(online(k.type, k.name)) << chunk;
		}
	}
}

// What plays or stands holds its resource: unloading the package under it is
// refused before anything goes, and goes through once it is gone.
TEST_F(LuaPackageUnload, a_package_whose_effect_plays_or_unit_stands_is_not_unloaded)
{
	for (const Kind& k : KINDS) {
		load(k.package);
		ASSERT_EQ("", run(k.make)) << k.make;
		const std::string locked =
		    std::string("Unloading a locked resource ") + IdString32(IdString64(k.name).id()).to_id_hex();
		for (const char* call : {"ResourcePackage.unload(p)", "Application.release_resource_package(p)"}) {
			const std::string got = run(call);
			EXPECT_NE(std::string::npos, got.find(locked)) << call << " gave \"" << got << "\"";
			EXPECT_EQ("true", eval("ResourcePackage.has_loaded(p)")) << call;
			EXPECT_TRUE(online(k.type, k.name)) << call;
		}
		render_world_state();
		EXPECT_EQ("", run(std::string(k.destroy) + " World.update(w, 0.1) ResourcePackage.unload(p) "
		                  "Application.release_resource_package(p)"))
		    << k.name;
		render_world_state();
		EXPECT_FALSE(online(k.type, k.name)) << k.name;
	}
}

// An effect draws the meshes of a unit another package holds: when that
// package goes, the render side is told to draw nothing there before the
// meshes are freed.
TEST_F(LuaPackageUnload, an_effect_drawing_a_unit_of_another_package_lets_the_meshes_go_with_it)
{
	load("things");
	ASSERT_EQ("", run("things = p"));
	load("rocks");
	ASSERT_EQ("", run("a = World.create_particles(w, 'fx/rocks', Vector3(0, 0, 0)) World.update(w, 0.1)"));
	render_world_state();
	World& world = *app->worlds()[0];
	// The mesh the render side draws the effect's particles with, if any.
	auto drawn_mesh = [&]() -> const void* {
		RenderWorld* rw = app->render_interface()->lookup_render_world(&world);
		auto* rpw = rw ? static_cast<particle_world_internal::RenderParticleWorldImplementation*>(rw->particle_world())
		               : nullptr;
		if (!rpw)
			return nullptr;
		for (const RenderMeshDatabaseEntry* e : rpw->mesh_database())
			if (e->unit == IdString64("units/thing") && e->mesh == IdString32("body"))
				return e->mesh_object;
		return nullptr;
	};
	ASSERT_NE(nullptr, drawn_mesh());
	ASSERT_EQ("", run("ResourcePackage.unload(things) Application.release_resource_package(things)"));
	EXPECT_FALSE(online("unit", "units/thing"));
	EXPECT_EQ(nullptr, drawn_mesh());
	render_world_state();
	EXPECT_EQ("true", eval("tostring(World.are_particles_playing(w, a))"));
	EXPECT_EQ("", run("World.destroy_particles(w, a) ResourcePackage.unload(p) Application.release_resource_package(p)"));
	render_world_state();
}

}  // namespace kelvaron
