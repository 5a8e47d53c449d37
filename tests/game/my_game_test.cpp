/*
 * Boots complete applications on small Lua scripts and checks the life cycle of a game through
 * what the scripts print. A test writes its data with build(), points the options at it with
 * loose_args(), runs an Application while standard output is captured, and picks the script's own
 * lines out of the log with game_lines(). The Application sits in an inner block, so it is
 * destroyed, and its last output written, before the capture is read. Scripts expected to stop the
 * program run in death tests with the log sent to standard error, and one test walks the Lua
 * globals of a booted game directly.
 */
#include "game/my_game.h"

#include "application/application.h"
#include "application/application_options.h"
#include "application/script/lua_debugger.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/memory_globals.h"
#include "tests/support/error_context_stack.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/game_data.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kelvaron;

namespace {

// script_data is what Lua sees as Application.settings(), so frames = 3 makes the counting script
// quit in its third update.
const char* settings = R"(boot_package = "boot"
boot_script = "boot"
render_config = "default"
script_data = { frames = 3 }
)";

// Prints one line per call so a test can read the order back from the log.
const char* counting_script = R"(
local frames = 0
function init()
	local data = Application.settings()
	print("game: init " .. data.frames)
end
function update(dt)
	frames = frames + 1
	print("game: update " .. frames)
	if frames >= Application.settings().frames then Application.quit() end
end
function render() print("game: render " .. frames) end
function shutdown() print("game: shutdown " .. frames) end
)";

// Holds no application: each test writes its own script or settings first and then constructs one,
// in the death tests inside the child process.
class GameRun : public testing::Test {
protected:

	// Must run before an Application is constructed on the directory. A failed build returns only
	// from this function; the test carries on, marked as failed.
	void build(const std::string& script, const std::string& settings_text = settings)
	{
		std::string error;
		ASSERT_TRUE(datagen::build_game_data(
		    {
		        {"settings.ini", settings_text},
		        {"boot.package", "lua boot\nphysics_properties global\n"},
		        {"default.package", "render_config default\n"},
		        {"default.render_config", "ps4_caps = {}\n"},
		        {"global.physics_properties", ""},
		        {"boot.lua", script},
		    },
		    dir / "loose", dir / "bundle", error))
		    << error;
	}

	Vector<DynamicString> loose_args()
	{
		Vector<DynamicString> v(memory_globals::default_allocator());
		for (std::string a : {std::string("program"), std::string("-data-dir"), dir / "loose", std::string("-bundle-dir"),
		                      std::string(""), std::string("-port"), std::string("0")})
			v.push_back(a.c_str());
		return v;
	}

	// The game's lines of the captured log, without their "[Lua] " prefix.
	static std::vector<std::string> game_lines(const std::string& log)
	{
		// With the multiline flag, ^ and $ match at every line of the log, and group 1 is the text
		// after the prefix: "[Lua] game: update 1" gives "update 1". Engine output and other Lua
		// prints are skipped.
		std::vector<std::string> out;
		std::regex re("^\\[Lua\\] game: (.*)$", std::regex::multiline);
		for (std::sregex_iterator i(log.begin(), log.end(), re), end; i != end; ++i)
			out.push_back((*i)[1]);
		return out;
	}

	// The applications are locals of the test bodies, so they are gone before this directory is
	// destroyed.
	io_test::TempDirectory dir;
	test::ScopedErrorContextStack error_contexts;
};

// Death tests read standard error; the log goes to standard output.
void log_to_stderr() { dup2(2, 1); }

}  // namespace

TEST_F(GameRun, boots_the_script_and_drives_its_four_functions)
{
	build(counting_script);
	Vector<DynamicString> a = loose_args();
	ApplicationOptions options(a);
	testing::internal::CaptureStdout();
	{
		Application app(options, make_game);
		app.run();
	}
	std::string log = testing::internal::GetCapturedStdout();
	// quit() is called inside the third update, but that frame is still finished: "render 3" comes
	// before "shutdown 3".
	EXPECT_EQ((std::vector<std::string>{"init 3", "update 1", "render 1", "update 2", "render 2", "update 3",
	                                    "render 3", "shutdown 3"}),
	          game_lines(log));
	EXPECT_NE(std::string::npos, log.find("[Application] Lua signals application exit.\n"));
}

TEST_F(GameRun, platform_script_data_is_merged_over_the_general_one)
{
	// frames comes only from the general script_data and name only from the ps4 block, so printing
	// both shows that the tables are merged and neither replaces the other.
	build("function init() local d = Application.settings() print('game: ' .. d.frames .. ' ' .. d.name .. ' ' .. "
	      "Application.platform()) Application.quit() end\nfunction update() end\nfunction render() end\n"
	      "function shutdown() end\n",
	      std::string(settings) + "ps4 = { script_data = { name = \"console\" } }\n");
	Vector<DynamicString> a = loose_args();
	ApplicationOptions options(a);
	testing::internal::CaptureStdout();
	{
		Application app(options, make_game);
		app.run();
	}
	EXPECT_EQ((std::vector<std::string>{"3 console ps4"}), game_lines(testing::internal::GetCapturedStdout()));
}

TEST_F(GameRun, a_reboot_runs_the_old_shutdown_before_the_new_init)
{
	build(counting_script);
	Vector<DynamicString> a = loose_args();
	ApplicationOptions options(a);
	testing::internal::CaptureStdout();
	{
		Application app(options, make_game);
		app.init();
		// Exactly one frame runs before the reboot, so the old game's lines must end with
		// "shutdown 1".
		EXPECT_TRUE(app.update());
		app.reboot(nullptr, nullptr, false);
		// The reboot restarts the clock; the value is exactly zero because no frame has run since.
		EXPECT_EQ(0.0, app.time_since_launch());
		// update() returns false once the script has asked to quit. The new game counts from 1
		// again, because frames is a local of the freshly loaded script.
		while (app.update()) {
		}
	}
	EXPECT_EQ((std::vector<std::string>{"init 3", "update 1", "render 1", "shutdown 1", "init 3", "update 1",
	                                    "render 1", "update 2", "render 2", "update 3", "render 3", "shutdown 3"}),
	          game_lines(testing::internal::GetCapturedStdout()));
}

TEST_F(GameRun, packages_and_worlds_the_scripts_keep_go_with_the_game)
{
	// The script holds the package and the world in globals and never releases either, so the game
	// has to clean up both when it goes.
	build("function init() kept = Application.resource_package(1) ResourcePackage.load(kept) "
	      "ResourcePackage.flush(kept) world = Application.new_world() print('game: made') end\n"
	      "function update() Application.quit() end\nfunction render() end\nfunction shutdown() end\n");
	Vector<DynamicString> a = loose_args();
	ApplicationOptions options(a);
	testing::internal::CaptureStdout();
	{
		Application app(options, make_game);
		app.init();
		// The old game's allocator must be empty when it goes.
		app.reboot(nullptr, nullptr, false);
		// The old world went with the old game; the one left was made by the new game's init. With
		// a leftover the count would be 2.
		EXPECT_EQ(1u, app.worlds().size());
		while (app.update()) {
		}
	}
	EXPECT_EQ((std::vector<std::string>{"made", "made"}), game_lines(testing::internal::GetCapturedStdout()));
}

TEST_F(GameRun, a_reboot_keeps_the_lua_breakpoints)
{
	build(counting_script);
	Vector<DynamicString> a = loose_args();
	ApplicationOptions options(a);
	testing::internal::CaptureStdout();
	{
		Application app(options, make_game);
		app.init();
		app.game()->lua_debugger()->set_breakpoint("boot.lua", 1000);
		app.reboot(nullptr, nullptr, false);
		// Fetched again after the reboot, since the debugger is reached through the game and the
		// game is a new one.
		LuaDebugger* debugger = app.game()->lua_debugger();
		EXPECT_EQ(1u, debugger->breakpoints().size());
		EXPECT_EQ(1000, debugger->breakpoints().begin()->line);
		debugger->clear_breakpoints();
		while (app.update()) {
		}
	}
	// The text is not needed, but the call ends the capture; GoogleTest allows only one capture of
	// standard output at a time.
	testing::internal::GetCapturedStdout();
}

// One failing script. what becomes part of the test name, so it must be unique and made of
// letters, digits and underscores; expected is a regular expression matched against standard
// error.
struct BrokenScript {
	const char* what;
	const char* script;
	const char* expected;
};

class BrokenGame : public GameRun, public testing::WithParamInterface<BrokenScript> {};

TEST_P(BrokenGame, a_lua_error_without_a_console_stops_the_program_with_the_lua_stack)
{
	// The data is built in the parent process; only the statement inside EXPECT_EXIT runs in the
	// child, which must end with exit code 1.
	build(GetParam().script);
	Vector<DynamicString> a = loose_args();
	ApplicationOptions options(a);
	EXPECT_EXIT(
	    {
		    log_to_stderr();
		    Application app(options, make_game);
		    app.run();
	    },
	    testing::ExitedWithCode(1), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, BrokenGame,
    testing::Values(
        BrokenScript{"syntax_error", "function init(\nend\n", "boot.lua:2:.*Lua Stack.*Lua Locals"},
        BrokenScript{"error_in_init", "function init() local t = nil; t.x = 1 end\n",
                     "attempt to index local 't' \\(a nil value\\).*stack traceback.*Lua Stack.*Lua Locals"},
        BrokenScript{"error_in_update",
                     "function init() end\nfunction update() error('broken update') end\nfunction render() end\n",
                     "broken update.*Lua Stack.*Lua Locals"},
        BrokenScript{"error_in_render",
                     "function init() end\nfunction update() end\nfunction render() error('broken render') end\n",
                     "broken render.*Lua Stack"},
        BrokenScript{"no_shutdown_function",
                     "function init() end\nfunction update() Application.quit() end\nfunction render() end\n",
                     "attempt to call a nil value.*Lua Stack"}),
    [](const testing::TestParamInfo<BrokenScript>& info) { return std::string(info.param.what); });

TEST_F(GameRun, a_missing_boot_script_stops_the_program)
{
	// The package still holds an empty boot.lua, but the settings ask for a script called
	// "missing", so the lookup of that script is what fails.
	build("", std::string("boot_package = \"boot\"\nboot_script = \"missing\"\nrender_config = \"default\"\n"));
	Vector<DynamicString> a = loose_args();
	ApplicationOptions options(a);
	EXPECT_EXIT(
	    {
		    log_to_stderr();
		    Application app(options, make_game);
		    app.run();
	    },
	    testing::ExitedWithCode(1), "Resource not found: missing.lua");
}

// A booted game's scripts see the standard libraries that are allowed, the
// engine's modules and table, and their own globals: nothing else.
TEST_F(GameRun, a_booted_game_reaches_only_allowed_libraries_and_engine_modules)
{
	build("own_value = 1\nfunction init() end\nfunction update() end\nfunction render() end\nfunction shutdown() end\n");
	Vector<DynamicString> a = loose_args();
	ApplicationOptions options(a);
	testing::internal::CaptureStdout();
	{
		Application app(options, make_game);
		app.init();
		lua_State* L = static_cast<MyGame*>(app.game())->script().state();
		// Any global that is neither a module nor in one of these sets fails the test. The library
		// tables io and debug, and functions such as loadstring, are absent here, so a script that
		// could reach them would be noticed.
		const std::set<std::string> standard = {
		    "_G", "_VERSION", "assert", "bit", "collectgarbage", "coroutine", "dofile", "error", "gcinfo", "getfenv",
		    "getmetatable", "ipairs", "jit", "math", "newproxy", "next", "os", "package", "pairs", "pcall", "print",
		    "print_category", "print_category_logfile", "print_colored_category", "print_command", "print_error",
		    "print_error_category", "print_warning", "print_warning_category", "rawequal", "rawget", "rawset",
		    "require", "select", "setfenv", "setmetatable", "string", "table", "tonumber", "tostring", "type",
		    "unpack", "xpcall"};
		const std::set<std::string> own = {"own_value", "init", "update", "render", "shutdown"};
		// The value makers of GUI positions, colours and rotations.
		const std::set<std::string> engine_values = {"Vector2", "Color", "Rotation2D"};
		std::set<std::string> modules;
		// Remembered so that lua_settop can drop everything pushed below in one go.
		int top = lua_gettop(L);
		lua_pushnil(L);
		while (lua_next(L, LUA_GLOBALSINDEX)) {
			// The type is tested first because lua_tostring converts a number key in place, which
			// would confuse the next lua_next.
			std::string name = lua_type(L, -2) == LUA_TSTRING ? lua_tostring(L, -2) : "<not a string>";
			// The stack is now key, global value, registry value. A global counts as an engine
			// module only if it is the very table the registry holds under the same name. Popping
			// two leaves the key, which lua_next needs to continue.
			lua_getfield(L, LUA_REGISTRYINDEX, name.c_str());
			bool module = lua_istable(L, -2) && lua_rawequal(L, -1, -2);
			lua_pop(L, 2);
			if (module)
				modules.insert(name);
			else
				EXPECT_TRUE(standard.count(name) || own.count(name) || engine_values.count(name) ||
				            name == LuaEnvironment::engine_namespace)
				    << "scripts reach " << name;
		}
		EXPECT_TRUE(modules.count("Application") && modules.count("Console"));
		for (const char* name : {"Vector3", "Vector3Box", "Quaternion", "QuaternionBox", "Matrix4x4", "Matrix4x4Box",
		                         "Math", "LightUserData", "Script", "ResourcePackage", "Mod", "Profiler", "Localizer",
		                         "Utf8", "RefTracker", "ConsoleConnection", "CommandWindow", "DLC", "World", "Viewport", "Keyboard",
		                         "Mouse", "Tablet", "TouchPanel", "TouchPanel1", "Pad1", "Pad2", "Pad3", "Pad4", "Pad5",
		                         "Pad6", "Pad7", "Camera", "Light", "Mesh", "LODObject", "Terrain", "Landscape", "Gui",
		                         "VideoPlayer", "ZozazedWorld", "Zozazed"})
			EXPECT_TRUE(modules.count(name)) << name;
		// These two must not be registered in this game.
		EXPECT_FALSE(modules.count("SimulatedTouchPanel"));
		EXPECT_FALSE(modules.count("Voxelizer"));

		std::set<std::string> loaded;
		lua_getglobal(L, "package");
		lua_getfield(L, -1, "preload");
		EXPECT_TRUE(lua_isnil(L, -1));
		// Index -2 is the package table, since the nil preload field lies above it. The set below
		// must match exactly; it includes "boot", the game's own script.
		lua_getfield(L, -2, "loaded");
		lua_pushnil(L);
		while (lua_next(L, -2)) {
			lua_pop(L, 1);
			loaded.insert(lua_tostring(L, -1));
		}
		lua_settop(L, top);
		EXPECT_EQ((std::set<std::string>{"_G", "bit", "boot", "coroutine", "jit", "math", "os", "package", "string",
		                                 "table"}),
		          loaded);
		// This script never quits by itself, so the loop asks for it after the first frame.
		while (app.update()) {
			app.quit();
		}
	}
	testing::internal::GetCapturedStdout();
}
