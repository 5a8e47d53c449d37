// The Application module's worlds: flags, the world list, the main world,
// rendering through a camera, a viewport and a shading environment, viewports,
// and worlds that were released.

#include "application/rendering/shading_environment.h"
#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "engine/scene/camera.h"
#include "engine/scene/scene_graph.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/application/script/script_test_objects.h"
#include "tools/datagen/decal_database_writer.h"
#include "tools/datagen/material_records.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvaron {
namespace {

using test::LuaApplication;

// A camera for render_world, as the scripts would get it from a world's units,
// the shading environment "env/day" for the worlds to make, and `loose_environment`,
// an environment that no world holds.
class LuaWorlds : public LuaApplication {
protected:
	~LuaWorlds() override
	{
		// The application goes first: its worlds may refer to the view objects.
		if (app)
			memory_globals::default_allocator().make_delete(app);
		app = nullptr;
	}
	void start_with_view(const std::vector<std::string>& more_args = {},
	                     const std::string& settings = test::lua_settings(),
	                     const std::vector<datagen::SourceFile>& more_files = {}, const std::string& boot = "")
	{
		std::vector<datagen::SourceFile> files = more_files;
		files.push_back({"env/day.shading_environment", test::shading_environment_text()});
		start(test::lua_game(files, settings, boot + "shading_environment env/day\n"), false, more_args);
		camera.set_scene_graph(camera_node);
		LuaStack s(lua->L);
		test::claim_for_scripts(lua->L, &camera);
		s.push_object(&camera);
		s.set_global("camera");
		s.push_object(&loose_environment);
		s.set_global("loose_environment");
	}
	World& world(int i) { return *app->worlds()[static_cast<unsigned>(i)]; }

	SceneGraph camera_node{1};
	Camera camera{memory_globals::default_allocator()};
	ShadingEnvironment loose_environment{memory_globals::default_allocator()};
};

TEST_F(LuaWorlds, FlagsMakeTheWorldsConfiguration)
{
	start_with_view();
	ASSERT_EQ("", run("a = Application.new_world() b = Application.new_world(Application.APEX_LOD_RESOURCE_BUDGET, "
	                  "0.5, Application.ENABLE_REPLAY, Application.DISABLE_PHYSICS, Application.DISABLE_APEX_CLOTH, "
	                  "Application.DISABLE_RENDERING)"));
	ASSERT_EQ(2u, app->worlds().size());
	const WorldConfig& plain = world(0).config();
	EXPECT_FALSE(plain.disable_physics || plain.disable_sound || plain.disable_rendering || plain.enable_replay);
	EXPECT_EQ(IdString64(""), plain.decals);
	const WorldConfig& flagged = world(1).config();
	EXPECT_EQ(0.5f, flagged.physics_world_settings.apex_lod_resource_budget);
	EXPECT_TRUE(flagged.enable_replay && flagged.disable_physics && flagged.disable_rendering);
	EXPECT_FALSE(flagged.physics_world_settings.apex_cloth);
	EXPECT_FALSE(flagged.disable_sound);
	EXPECT_EQ("[World]", eval("a"));
	EXPECT_EQ("true true 2", eval("tostring(Application.worlds()[1] == a) .. ' ' .. tostring(Application.worlds()[2] "
	                              "== b) .. ' ' .. #Application.worlds()"));

	// Refused flags make no world.
	EXPECT_NE(std::string::npos, run("Application.new_world(Application.ENABLE_REPLAY, 7)").find("Unknown flag 7"));
	EXPECT_NE(std::string::npos,
	          run("Application.new_world(Application.APEX_LOD_RESOURCE_BUDGET)").find("number expected"));
	EXPECT_NE(std::string::npos, run("Application.new_world('x')").find("number expected"));
	EXPECT_EQ(2u, app->worlds().size());
}

TEST_F(LuaWorlds, SoundIsLeftOutBySettingsOrOption)
{
	start_with_view({"-no-sound"});
	ASSERT_EQ("", run("Application.new_world()"));
	EXPECT_TRUE(world(0).config().disable_sound);
}

TEST_F(LuaWorlds, SoundIsLeftOutBySettings)
{
	// A world whose settings name a decal database needs it loaded: the boot
	// package brings one of no kinds.
	const datagen::Bytes kinds = datagen::decal_database_file({}, datagen::id64("decal_materials"));
	const datagen::Bytes materials = datagen::material_resource({});
	start_with_view({}, test::lua_settings("sound = { disabled = true }\nsurface_properties = \"decals\"\n"),
	                {{"decals.surface_properties", std::string(kinds.begin(), kinds.end())},
	                 {"decal_materials.material", std::string(materials.begin(), materials.end())}},
	                "surface_properties decals\nmaterial decal_materials\n");
	ASSERT_EQ("", run("Application.new_world()"));
	EXPECT_TRUE(world(0).config().disable_sound);
	EXPECT_EQ(IdString64("decals"), world(0).config().decals);
}

TEST_F(LuaWorlds, TheMainWorldIsTheOneRenderedLast)
{
	start_with_view();
	ASSERT_EQ("", run("a = Application.new_world() b = Application.new_world()"));
	EXPECT_EQ("0", eval("select('#', Application.main_world())"));
	ASSERT_EQ("", run("vb = Application.create_viewport(b, 'drovik_debug') Application.update_render_world(a) "
	                  "eb = World.create_shading_environment(b, 'env/day')"));
	EXPECT_EQ("0", eval("select('#', Application.main_world())"));
	app->update();
	ASSERT_EQ("", run("Application.render_world(b, camera, vb, eb)"));
	EXPECT_EQ("true", eval("Application.main_world() == b"));
	EXPECT_EQ(app->time_since_launch(), world(1).debug_render_time());
	EXPECT_NE(std::string::npos, run("Application.render_world(b, eb, vb, camera)").find("Camera expected"));
	EXPECT_NE(std::string::npos, run("Application.render_world(b, camera, vb)").find("bad argument #4"));
	EXPECT_NE(std::string::npos,
	          run("Application.create_viewport(a, 'nowhere')").find("Could not find viewport template nowhere"));
	EXPECT_EQ("", run("Application.destroy_viewport(b, vb)"));
}

// Each view holds GPU command memory until the frame's GPU work is done: a
// script asking for views without end would have the renderer run out of it.
TEST_F(LuaWorlds, ViewsPastTheFramesLimitAreRefusedUntilTheFrameEnds)
{
	start_with_view();
	ASSERT_EQ("", run("a = Application.new_world() va = Application.create_viewport(a, 'drovik_debug') "
	                  "ea = World.create_shading_environment(a, 'env/day')"));
	app->update();
	ASSERT_EQ("", run("for i = 1, 64 do Application.render_world(a, camera, va, ea) end"));
	EXPECT_NE(std::string::npos,
	          run("Application.render_world(a, camera, va, ea)").find("At most 64 world renders fit in one frame"));
	app->update();
	EXPECT_EQ("", run("Application.render_world(a, camera, va, ea)"));
}

TEST_F(LuaWorlds, ViewportsAreUsedOnlyWithTheWorldThatHoldsThem)
{
	start_with_view();
	ASSERT_EQ("", run("a = Application.new_world() b = Application.new_world() "
	                  "va = Application.create_viewport(a, 'drovik_debug') vb = Application.create_viewport(b, 'drovik_debug') "
	                  "gone = Application.create_viewport(a, 'drovik_debug') Application.destroy_viewport(a, gone) "
	                  "ea = World.create_shading_environment(a, 'env/day')"));
	app->update();
	struct Bad {
		const char* call;
		const char* error;
	} bad[] = {
	    // The render side would look b's viewport up among a's objects.
	    {"Application.render_world(a, camera, vb, ea)", "The viewport belongs to another world"},
	    {"Application.destroy_viewport(a, vb)", "it != _viewports.end()"},
	    // Destroyed ones are refused without being read.
	    {"Application.destroy_viewport(a, gone)", "Viewport has been released"},
	    {"Application.render_world(a, camera, gone, ea)", "Viewport has been released"},
	    {"Viewport.set_rect(gone, 0, 0, 1, 1)", "Viewport has been released"},
	    {"Application.destroy_viewport(a, camera)", "Viewport expected"},
	};
	for (const Bad& b : bad)
		EXPECT_NE(std::string::npos, run(b.call).find(b.error)) << b.call;
	EXPECT_EQ(1u, world(0).num_viewports());
	EXPECT_EQ(1u, world(1).num_viewports());
	// A world takes its viewports along when it goes.
	ASSERT_EQ("", run("Application.release_world(b)"));
	EXPECT_NE(std::string::npos, run("Viewport.set_rect(vb, 0, 0, 1, 1)").find("Viewport has been released"));
	EXPECT_EQ("", run("Application.render_world(a, camera, va, ea) Viewport.set_rect(va, 0, 0, 1, 1)"));
}

TEST_F(LuaWorlds, OnlyTheRenderedWorldsOwnShadingEnvironmentsAreRendered)
{
	start_with_view();
	ASSERT_EQ("", run("a = Application.new_world() b = Application.new_world() c = Application.new_world() "
	                  "va = Application.create_viewport(a, 'drovik_debug') "
	                  "ea = World.create_shading_environment(a, 'env/day') "
	                  "eb = World.create_shading_environment(b, 'env/day') "
	                  "ec = World.create_shading_environment(c, 'env/day') "
	                  "gone = World.create_shading_environment(a, 'env/day') World.destroy_shading_environment(a, gone) "
	                  "Application.release_world(c)"));
	app->update();
	struct Bad {
		const char* environment;
		const char* error;
	} bad[] = {
	    // Freed with World.destroy_shading_environment, or with its world; one
	    // no world holds is no more use.
	    {"gone", "ShadingEnvironment has been released"},
	    {"ec", "ShadingEnvironment has been released"},
	    {"loose_environment", "ShadingEnvironment has been released"},
	    {"eb", "The shading environment belongs to another world"},
	    {"camera", "ShadingEnvironment expected"},
	};
	for (const Bad& b : bad) {
		const std::string call = std::string("Application.render_world(a, camera, va, ") + b.environment + ")";
		EXPECT_NE(std::string::npos, run(call).find(b.error)) << call;
	}
	// Refused before the world was marked rendered.
	EXPECT_EQ(0.0, world(0).debug_render_time());
	EXPECT_EQ("", run("Application.render_world(a, camera, va, ea)"));
	EXPECT_EQ(app->time_since_launch(), world(0).debug_render_time());
}

TEST_F(LuaWorlds, ACameraAnotherWorldRegisteredIsNotRendered)
{
	start_with_view();
	ASSERT_EQ("", run("a = Application.new_world() b = Application.new_world() "
	                  "va = Application.create_viewport(a, 'drovik_debug') vb = Application.create_viewport(b, 'drovik_debug') "
	                  "ea = World.create_shading_environment(a, 'env/day') "
	                  "eb = World.create_shading_environment(b, 'env/day')"));
	app->update();
	// Its handle is b's: a's render side would take it for another object.
	Camera b_camera{memory_globals::default_allocator()};
	SceneGraph b_node{1};
	b_camera.set_scene_graph(b_node);
	world(1).render_interface().create(b_node);
	world(1).render_interface().create(b_camera);
	LuaStack s(lua->L);
	test::claim_for_scripts(lua->L, &b_camera);
	s.push_object(&b_camera);
	s.set_global("b_camera");
	EXPECT_NE(std::string::npos,
	          run("Application.render_world(a, b_camera, va, ea)").find("The camera belongs to another world"));
	EXPECT_EQ(0.0, world(0).debug_render_time()) << "refused before anything changed";
	// The frustum inspector looks the camera up the same way.
	EXPECT_NE(std::string::npos,
	          run("World.set_frustum_inspector_camera(a, b_camera)").find("The camera belongs to another world"));
	EXPECT_EQ("", run("Application.render_world(b, b_camera, vb, eb)"));
	// A camera without a handle is drawn as the default camera, in any world.
	EXPECT_EQ("", run("Application.render_world(a, camera, va, ea)"));
	world(1).render_interface().destroy(b_camera);
	world(1).render_interface().destroy(b_node);
	app->update();
}

TEST_F(LuaWorlds, AReleasedWorldIsRefusedWhereverItIsUsed)
{
	start_with_view();
	ASSERT_EQ("", run("a = Application.new_world() v = Application.create_viewport(a, 'drovik_debug') "
	                  "Application.destroy_viewport(a, v) Application.release_world(a)"));
	EXPECT_TRUE(app->worlds().empty());
	EXPECT_EQ("[World (deleted)]", eval("a"));
	for (const char* use : {"Application.release_world(a)", "Application.update_render_world(a)",
	                        "Application.render_world(a, camera, nil, loose_environment)",
	                        "Application.create_viewport(a, 'drovik_debug')"})
		EXPECT_NE(std::string::npos, run(use).find("World has been released")) << use;
	EXPECT_NE(std::string::npos, run("Application.release_world({})").find("World expected"));
	// A world the scripts keep is released with the game.
	ASSERT_EQ("", run("kept = Application.new_world()"));
}

}  // namespace
}  // namespace kelvaron
