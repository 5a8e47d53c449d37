// A plug-in registered before start-up, run through the whole program in this
// process: the hooks arrive in the program's order, the engine tables it asks
// for are there while it is set up, and through them it casts rays into the
// sample game's world.

#include "game/my_game.h"

#include "application/application.h"
#include "application/application_options.h"
#include "application/plugin/engine_api.h"
#include "application/plugin/plugin_interface.h"
#include "application/plugin/plugin_manager.h"
#include "foundation/memory/memory_globals.h"
#include "tests/support/console_hooks_double.h"
#include "tests/support/error_context_stack.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/game_data.h"

#include "tools/datagen/sample_scene.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

// The call log of the first plug-in. Its hooks append their own names, and the test compares the
// list with the order it expects. It is global because the hooks are plain functions with no user
// pointer, so the test clears it before the run.
std::vector<std::string> hooks;
// Written by setup_game alone. It stays false if that hook never runs, so the check at the end
// fails for a missing call as well as for a missing table.
bool tables_present_at_game_setup = false;

void setup_resources(GetApiFunction get)
{
	hooks.push_back("setup_resources");
	EXPECT_NE(nullptr, get(engine_api_id::RESOURCE_MANAGER));
}
void shutdown_resources() { hooks.push_back("shutdown_resources"); }
void setup_game(GetApiFunction get)
{
	hooks.push_back("setup_game");
	// The chain folds four lookups into one flag: a single null table makes it false. The result
	// is kept and judged after the run.
	tables_present_at_game_setup = get(engine_api_id::LUA) && get(engine_api_id::APPLICATION) &&
	                               get(engine_api_id::ALLOCATOR) && get(engine_api_id::LOGGING);
}
void update_game(float) { hooks.push_back("update_game"); }
void shutdown_game() { hooks.push_back("shutdown_game"); }
void resize_buffers(int, int) { hooks.push_back("resize_buffers"); }
unsigned get_id() { return 7; }

// Starting from an empty table leaves each member that is not assigned here null instead of
// undefined. The object has static storage, so the pointer that get_api hands out stays valid for
// the whole process.
PluginApi api = [] {
	PluginApi a = {};
	a.setup_resources = &setup_resources;
	a.shutdown_resources = &shutdown_resources;
	a.setup_game = &setup_game;
	a.update_game = &update_game;
	a.shutdown_game = &shutdown_game;
	a.resize_buffers = &resize_buffers;
	a.get_id = &get_id;
	return a;
}();
void* get_api(unsigned id) { return id == 0 ? &api : nullptr; }

// The script decides how long the run lasts. It counts its updates and asks to quit in the third,
// which is why the expected list holds exactly three update_game entries.
const char* const BOOT_SCRIPT = R"(
frames = 0
function init() end
function update(dt)
	frames = frames + 1
	if frames == 3 then Application.quit() end
end
function render() end
function shutdown() end
)";

TEST(PluginsInTheGame, AStaticPluginReceivesTheProgramsHooksInOrder)
{
	test::ScopedConsole console;
	test::ScopedErrorContextStack error_contexts;
	io_test::TempDirectory dir;
	std::string error;
	ASSERT_TRUE(datagen::build_game_data(
	    {
	        {"settings.ini", "boot_package = \"boot\"\nboot_script = \"boot\"\nrender_config = \"default\"\n"},
	        {"boot.package", "lua boot\nphysics_properties global\n"},
	        {"default.package", "render_config default\n"},
	        {"default.render_config", "ps4_caps = {}\n"},
	        {"global.physics_properties", ""},
	        {"boot.lua", BOOT_SCRIPT},
	    },
	    dir / "loose", "", error))
	    << error;

	hooks.clear();
	// Static plug-ins are registered before the Application exists. The list is emptied first, so
	// that no plug-in of an earlier test joins this run, and again afterwards, so that this one
	// does not reach a later test.
	plugin_manager_internal::reset_static_plugins();
	plugin_manager::add_static_plugin(&get_api);
	{
		Vector<DynamicString> args(memory_globals::default_allocator());
		// Laid out like a command line: the program name first, then pairs of an option and its
		// value.
		for (std::string s : {std::string("program"), std::string("-data-dir"), dir / "loose",
		                      std::string("-bundle-dir"), std::string(""), std::string("-port"), std::string("0")})
			args.push_back(s.c_str());
		Allocator& a = memory_globals::default_allocator();
		ApplicationOptions* options = a.make_new<ApplicationOptions>(args);
		// The application is built on the options object, so it is destroyed before the options
		// are.
		Application* app = a.make_new<Application>(*options, make_game);
		app->run();
		a.make_delete(app);
		a.make_delete(options);
	}
	plugin_manager_internal::reset_static_plugins();

	// The program has no moment for the shutdown hooks; they stay uncalled.
	const std::vector<std::string> expected = {"setup_resources", "setup_game",  "resize_buffers",
	                                           "update_game",     "update_game", "update_game"};
	// Both setup hooks and one resize come before the first update, then one update for each frame
	// the script allows.
	EXPECT_EQ(expected, hooks);
	EXPECT_TRUE(tables_present_at_game_setup);
}

// The plug-in of the sample run: each frame it casts a ray through every
// world, straight down beside the cube onto the floor box, and keeps the
// last hit.
GetApiFunction sample_tables = nullptr;
// Adds up the results over all frames and worlds of a run. The test sets it to zero first, so a
// value above zero means that this run hit something.
unsigned floor_hits = 0;
// Position and normal as x, y, z. Later calls write to the same floats, so the test reads what the
// last one left.
float floor_hit[3], floor_normal[3];

// The update hook receives only the frame time, so the lookup function is kept here. This relies
// on setup_game running before the first update_game.
void raycast_setup_game(GetApiFunction get) { sample_tables = get; }
void raycast_update_game(float)
{
	const auto& app = *static_cast<const ApplicationApi*>(sample_tables(engine_api_id::APPLICATION));
	// The lookup returns an untyped pointer. The id and the type in the cast must belong together,
	// since the compiler cannot check the pair.
	const auto& rays = *static_cast<const RaycastApi*>(sample_tables(engine_api_id::RAYCAST));
	// The ray starts at height 10, points along (0, 0, -1) and is 100 long, so it reaches down to
	// -90.
	for (int i = 0; i < app.num_worlds(); ++i)
		floor_hits += static_cast<unsigned>(rays.find_first_collision(
		    static_cast<WorldObject*>(app.world(i)), -2.5f, datagen::SCENE_DROP_DISTANCE, 10.0f, 0.0f, 0.0f, -1.0f,
		    100.0f, &floor_hit[0], &floor_hit[1], &floor_hit[2], &floor_normal[0], &floor_normal[1], &floor_normal[2]));
}
unsigned raycast_get_id() { return 8; }

// Only three members are set. The others stay null, so this run also needs the program to pass
// over hooks that a plug-in lacks.
PluginApi raycast_api = [] {
	PluginApi a = {};
	a.setup_game = &raycast_setup_game;
	a.update_game = &raycast_update_game;
	a.get_id = &raycast_get_id;
	return a;
}();
void* raycast_get_api(unsigned id) { return id == 0 ? &raycast_api : nullptr; }

TEST(PluginsInTheGame, the_world_table_s_ray_meets_the_sample_floor_box_s_top)
{
	test::ScopedConsole console;
	test::ScopedErrorContextStack error_contexts;
	io_test::TempDirectory dir;
	// The sample for a few frames: the floor is there from the first.
	const std::string sources = dir / "sample";
	// The settings are edited below, so the test works on a copy and leaves the sample's own
	// directory as it is.
	std::filesystem::copy(KV_SAMPLE_SOURCE_DIR, sources, std::filesystem::copy_options::recursive);
	std::stringstream settings;
	settings << std::ifstream(sources + "/settings.ini").rdbuf();
	std::string text = settings.str();
	const size_t frames = text.find("frames = 60");
	ASSERT_NE(std::string::npos, frames) << text;
	// 11 is the length of "frames = 60", so the whole setting is replaced and the rest of the text
	// keeps its content. The check above stops the test if the sample no longer contains that
	// setting.
	text.replace(frames, 11, "frames = 3");
	// The temporary stream closes at the end of the statement, so the new text is in the file
	// before the data build reads it.
	std::ofstream(sources + "/settings.ini") << text;
	std::string error;
	ASSERT_TRUE(datagen::build_game_data_from_directory(sources, dir / "loose", "", error)) << error;

	floor_hits = 0;
	plugin_manager_internal::reset_static_plugins();
	plugin_manager::add_static_plugin(&raycast_get_api);
	{
		Vector<DynamicString> args(memory_globals::default_allocator());
		for (std::string s : {std::string("program"), std::string("-data-dir"), dir / "loose",
		                      std::string("-bundle-dir"), std::string(""), std::string("-port"), std::string("0")})
			args.push_back(s.c_str());
		Allocator& a = memory_globals::default_allocator();
		ApplicationOptions* options = a.make_new<ApplicationOptions>(args);
		Application* app = a.make_new<Application>(*options, make_game);
		app->run();
		a.make_delete(app);
		a.make_delete(options);
	}
	plugin_manager_internal::reset_static_plugins();

	// The box's top face, 13 m below the ray's start, facing up.
	ASSERT_GT(floor_hits, 0u);
	// The ray is vertical, so x and y must come back as they were at its start. Only the height is
	// found by the cast.
	EXPECT_NEAR(-2.5f, floor_hit[0], 1e-4f);
	EXPECT_NEAR(datagen::SCENE_DROP_DISTANCE, floor_hit[1], 1e-4f);
	EXPECT_NEAR(datagen::SCENE_FLOOR_TOP, floor_hit[2], 1e-4f);
	EXPECT_NEAR(1.0f, floor_normal[2], 1e-5f);
}

}  // namespace
