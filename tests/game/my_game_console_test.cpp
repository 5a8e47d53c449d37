// The game's console surface on a booted game: console Lua, command messages
// as Lua calls, the "game", "lua", "help" and "refresh" commands, byte
// payloads, and the reload dispatch.

#include "game/my_game.h"

#include "application/application.h"
#include "application/application_options.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/sjson.h"
#include "foundation/error/console_link.h"
#include "foundation/io/disk_emulation.h"
#include "foundation/memory/memory_globals.h"
#include "tests/support/console_hooks_double.h"
#include "tests/support/error_context_stack.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/game_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

// The names tie to the files built in SetUp: "boot" is both boot.package and boot.lua, and
// "default" is the render config listed in default.package.
const char* const SETTINGS = R"(boot_package = "boot"
boot_script = "boot"
render_config = "default"
)";

// echo prints both arguments through tostring, so a missing argument shows up as nil in the log
// instead of raising an error. update counts its calls in a global, which the environment test
// reads back.
const char* const SCRIPT = R"(
function init()
	Console.echo = function(a, b) print('echo ' .. tostring(a) .. ' ' .. tostring(b)) end
	Console._hidden = function() end
end
function update(dt) updates = (updates or 0) + 1 end
function render() end
function shutdown() end
)";

// Boots a whole application for each test. A test drives the game with command() or
// script_evaluate() and reads what was logged with lines().
class GameConsole : public testing::Test {
protected:
	// The order matters: the data must be on disk before the application starts, the hooks can be
	// taken back only after init() has installed the server's own, and the messages are cleared
	// last so that boot output does not count in a test.
	void SetUp() override
	{
		std::string error;
		ASSERT_TRUE(datagen::build_game_data(
		    {
		        {"settings.ini", SETTINGS},
		        {"boot.package", "lua boot\nphysics_properties global\n"},
		        {"default.package", "render_config default\n"},
		        {"default.render_config", "ps4_caps = {}\n"},
		        {"global.physics_properties", ""},
		        {"boot.lua", SCRIPT},
		    },
		    dir / "loose", dir / "bundle", error))
		    << error;
		// A braced list in a range-for needs elements of one type, so the literals are wrapped in
		// std::string to match the result of dir / "loose".
		for (std::string s : {std::string("program"), std::string("-data-dir"), dir / "loose", std::string("-bundle-dir"),
		                      std::string(""), std::string("-port"), std::string("0")})
			args.push_back(s.c_str());
		options = memory_globals::default_allocator().make_new<ApplicationOptions>(args);
		app = memory_globals::default_allocator().make_new<Application>(*options, make_game);
		app->init();
		// The application's console server took the log over; the recorder
		// takes it back so that these tests read the lines directly.
		console_link::set_hooks(test::ConsoleRecorder::hooks());
		game = static_cast<MyGame*>(app->game());
		test::ConsoleRecorder::messages.clear();
	}
	// The reverse of SetUp: the application was constructed on *options, so it goes first.
	void TearDown() override
	{
		memory_globals::default_allocator().make_delete(app);
		memory_globals::default_allocator().make_delete(options);
	}

	// Swapping with an empty vector hands over the recorded lines and empties the recorder in one
	// step. Each call therefore returns only what was logged since the previous one, and a call
	// whose result is ignored just discards earlier output.
	std::vector<std::string> lines()
	{
		std::vector<std::string> out;
		out.swap(test::ConsoleRecorder::messages);
		return out;
	}

	// Hands the parsed message straight to the game, without passing through Application::command.
	// A parse failure is fatal only for this helper: ASSERT_EQ returns from here, and the calling
	// test goes on, marked as failed.
	void command(const char* json)
	{
		DynamicConfigValue v(memory_globals::default_allocator());
		ASSERT_EQ(nullptr, sjson::parse(Buffer(json, static_cast<unsigned>(strlen(json))), v));
		game->command(v);
	}

	// Members are destroyed in reverse order and only after TearDown, so the temporary directory
	// and the recorder still exist while the application is deleted.
	test::ScopedConsole console;
	io_test::TempDirectory dir;
	Vector<DynamicString> args{memory_globals::default_allocator()};
	ApplicationOptions* options = nullptr;
	Application* app = nullptr;
	MyGame* game = nullptr;
	test::ScopedErrorContextStack error_contexts;
};

TEST_F(GameConsole, ConsoleLuaLogsValuesAndErrorsWithoutPausing)
{
	game->script_evaluate("1+2");
	EXPECT_EQ(std::vector<std::string>{"command||3"}, lines());
	// An assignment yields no values, so nothing is logged. An expression list gives one line per
	// value, and a trailing nil still gets its own line.
	game->script_evaluate("x = 5");
	EXPECT_TRUE(lines().empty());
	game->script_evaluate("x, 'two', nil");
	EXPECT_EQ((std::vector<std::string>{"command||5", "command||two", "command||nil"}), lines());
	game->script_evaluate("error('went wrong')");
	std::vector<std::string> l = lines();
	ASSERT_EQ(1u, l.size());
	// rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
	// line is only searched for the error text.
	EXPECT_EQ(0u, l[0].rfind("error|Lua|", 0)) << l[0];
	EXPECT_NE(std::string::npos, l[0].find("went wrong"));
	EXPECT_FALSE(game->paused());
	// Neither results nor the error message may stay on the Lua stack, or each console line would
	// make it grow.
	EXPECT_EQ(0, lua_gettop(game->script().state()));
}

TEST_F(GameConsole, CommandMessagesBecomeCallsOfTheConsoleTable)
{
	// The first argument stays the string "2", and "]]" inside the second must not end the quoting
	// early.
	command(R"({"type":"command","command":"echo","arg":["2","x]]y"]})");
	EXPECT_EQ(std::vector<std::string>{"info|Lua|echo 2 x]]y"}, lines());
	// Without "arg" the function is called with no arguments, so both parameters are nil.
	command(R"({"type":"command","command":"echo"})");
	EXPECT_EQ(std::vector<std::string>{"info|Lua|echo nil nil"}, lines());
	// Brackets of other levels pass as they are.
	command(R"({"type":"command","command":"echo","arg":["a]===","]=====]"]})");
	// Only "]====]", with four equals signs, ends an argument. "a]===" followed by that bracket
	// reads "a]===]====]": its first bracket pair has three signs and does not match, so the text
	// arrives whole.
	EXPECT_EQ(std::vector<std::string>{"info|Lua|echo a]=== ]=====]"}, lines());
}

// A script that replaces the global environment changes only the rest of its
// own run: later console Lua, console commands and the frame's calls into Lua
// still reach the engine's tables.
TEST_F(GameConsole, ReplacingTheGlobalEnvironmentBreaksNeitherTheConsoleNorTheFrame)
{
	// setfenv with level 0 replaces the thread's global environment. The new table holds only
	// print, so Application, Console and updates would all be out of reach if it stayed in force.
	game->script_evaluate("setfenv(0, {print = print})");
	EXPECT_TRUE(lines().empty());
	command(R"({"type":"command","command":"echo","arg":["a","b"]})");
	EXPECT_EQ(std::vector<std::string>{"info|Lua|echo a b"}, lines());
	game->script_evaluate("Application ~= nil and Console ~= nil");
	EXPECT_EQ(std::vector<std::string>{"command||true"}, lines());
	// Starts the count at zero, so that the single update below must leave exactly 1. Reading 1
	// also shows that the script's update and the console share the same globals.
	game->script_evaluate("updates = 0");
	game->update(1.0f / 30.0f);
	game->render();
	EXPECT_TRUE(lines().empty());
	game->script_evaluate("updates");
	EXPECT_EQ(std::vector<std::string>{"command||1"}, lines());
}

TEST_F(GameConsole, MalformedCommandMessagesAreErrorLinesAndRunNothing)
{
	// Two of the messages carry Lua text that would set ran to 1 if it were executed as code. The
	// check after the loop covers all seven messages at once.
	game->script_evaluate("ran = 0");
	for (const char* m : {
	         R"({"type":"command"})",
	         R"({"type":"command","command":7})",
	         R"({"type":"command","command":"echo","arg":"2"})",
	         R"({"type":"command","command":"echo","arg":[{}]})",
	         R"({"type":"command","command":"echo(); ran = 1; Console.echo"})",
	         R"({"type":"command","command":"echo","arg":["]====]) ran = 1 --"]})",
	         // The closing bracket appended after it would complete "]====]".
	         R"({"type":"command","command":"echo","arg":["a]====", "b"]})",
	     }) {
		// Drops earlier output, so the count below belongs to this message alone.
		lines();
		command(m);
		std::vector<std::string> l = lines();
		ASSERT_EQ(1u, l.size()) << m;
		EXPECT_EQ(0u, l[0].rfind("error|Console|", 0)) << m << " " << l[0];
	}
	game->script_evaluate("ran");
	EXPECT_EQ(std::vector<std::string>{"command||0"}, lines());
}

TEST_F(GameConsole, GameAndLuaCommands)
{
	command(R"({"command":"game","arg":["pause"]})");
	EXPECT_TRUE(game->paused());
	// Breaks into the debugger first, so the run mode check shows that unpause resumes the
	// debugger as well as clearing the pause.
	game->lua_debugger()->do_break();
	command(R"({"command":"game","arg":["unpause"]})");
	EXPECT_FALSE(game->paused());
	EXPECT_EQ(LuaDebugger::CONTINUE, game->lua_debugger()->run_mode());
	// Discards what the commands above logged, so l[0] is the reply to "stop". Only the first line
	// is compared; more may follow it.
	lines();
	command(R"({"command":"game","arg":["stop"]})");
	std::vector<std::string> l = lines();
	ASSERT_FALSE(l.empty());
	EXPECT_EQ("command||Bad arguments to command: game stop", l[0]);
	command(R"({"command":"lua","arg":["trace"]})");
	l = lines();
	ASSERT_FALSE(l.empty());
	EXPECT_EQ("command||Bad arguments to command: lua trace", l[0]);
	EXPECT_TRUE(game->has_lua_debugger());
}

TEST_F(GameConsole, FileSystemCommandSetsTheEmulatedSeekTimeAndIgnoresOtherWords)
{
	// The value arrives as a string and is converted to a float. An unknown word or a missing
	// "arg" leaves it at 0.25 and logs nothing.
	command(R"({"command":"file_system","arg":["emulate_seek_time","0.25"]})");
	EXPECT_FLOAT_EQ(0.25f, disk_emulation::seek_time());
	command(R"({"command":"file_system","arg":["spin_down","1"]})");
	command(R"({"command":"file_system"})");
	EXPECT_FLOAT_EQ(0.25f, disk_emulation::seek_time());
	EXPECT_TRUE(lines().empty());
	// The seek time is not held by the fixture, so it is set back to zero here; otherwise it would
	// carry over into later tests of the same process.
	command(R"({"command":"file_system","arg":["emulate_seek_time","0"]})");
	EXPECT_FLOAT_EQ(0.0f, disk_emulation::seek_time());
}

TEST_F(GameConsole, HelpListsCommandsAndSubCommands)
{
	command(R"({"command":"help"})");
	std::vector<std::string> l = lines();
	// Sorted, padded to the longest name; commands registered elsewhere may come in between.
	const std::vector<std::string> expected = {
	    "command||crash              Forces a crash to test crash handling systems",
	    "command||file_system        Control the file system",
	    "command||game               Controls the game",
	    "command||help               Print this help text",
	    "command||lua                Controls lua",
	    "command||memory_resources   Print memory usage per resource",
	    "command||pump               Advance one frame when running in pumped mode",
	    "command||reboot             Reboots the application with the specified script",
	    "command||refresh            Reloads all resources that have changed since the last refresh",
	    "command||",
	    "command||help <CMD> - more information about CMD",
	};
	// Keeps the known lines in the order they were logged. Comparing the result with the whole
	// list checks presence, order and absence of repeats, while other commands in between are
	// ignored.
	std::vector<std::string> seen;
	for (const std::string& s : l)
		for (const std::string& e : expected)
			if (s == e)
				seen.push_back(s);
	EXPECT_EQ(expected, seen);
	command(R"({"command":"help","arg":["game"]})");
	EXPECT_EQ((std::vector<std::string>{"command||pause     Pause the game in the game interface",
	                                    "command||unpause   Unpauses the game in the game interface"}),
	          lines());
	// Asking about refresh, or about a name that is no command, prints nothing, not even an error.
	command(R"({"command":"help","arg":["refresh"]})");
	EXPECT_TRUE(lines().empty());
	command(R"({"command":"help","arg":["nothing"]})");
	EXPECT_TRUE(lines().empty());
}

TEST_F(GameConsole, BinaryPayloadsBecomeLuaStrings)
{
	// The zero bytes show that the length comes from the buffer and not from a terminator.
	// string.byte counts from 1, so index 3 is 'b', which is 98.
	const char bytes[5] = {'a', 0, 'b', 0, 'c'};
	game->script_assign_global_binary("binary_data", Buffer(bytes, 5));
	game->script_evaluate("#binary_data .. ' ' .. string.byte(binary_data, 3)");
	EXPECT_EQ(std::vector<std::string>{"command||5 98"}, lines());
	// An empty buffer becomes an empty string, not nil: the type "string" joined with length 0
	// gives "string0".
	game->script_assign_global_binary("empty", Buffer());
	game->script_evaluate("type(empty) .. #empty");
	EXPECT_EQ(std::vector<std::string>{"command||string0"}, lines());
}

TEST_F(GameConsole, RefreshWithoutChangesReturnsAnEmptyTable)
{
	// Taking the length of nil would log an error, so the 0 also proves that a table was returned.
	game->script_evaluate("#Console.refresh()");
	EXPECT_EQ(std::vector<std::string>{"command||0"}, lines());
}

TEST_F(GameConsole, ReloadDispatchKeepsWhatItCannotRefresh)
{
	Array<ResourcesReloadedItem> items(memory_globals::default_allocator());
	// Only the addresses matter: they let the test recognise each old object later.
	static char old_strings, old_mystery;
	items.push_back(ResourcesReloadedItem(IdString64("strings"), IdString64("menu"), &old_strings, nullptr));
	items.push_back(ResourcesReloadedItem(IdString64("mystery"), IdString64("thing"), &old_mystery, nullptr));
	// The item of unknown type is logged, taken out of the list and kept in unload_later with its
	// old pointer; the "strings" item stays in the list.
	game->handle_reloaded(items);
	char expected[200];
	snprintf(expected, sizeof(expected),
	         "warning|Refresh|Cannot refresh resource #ID[%016llx].#ID[%016llx], don't know how to refresh type "
	         "'#ID[%016llx]'",
	         IdString64("thing").id(), IdString64("mystery").id(), IdString64("mystery").id());
	EXPECT_EQ(std::vector<std::string>{expected}, lines());
	ASSERT_EQ(1u, items.size());
	EXPECT_EQ(IdString64("strings"), items[0].type);
	ASSERT_EQ(1u, game->unload_later().size());
	EXPECT_EQ(&old_mystery, game->unload_later()[0].old);
	// The game would free it at destruction; these old objects are not resource data.
	const_cast<ResourcesReloaded&>(game->unload_later()).clear();
}

TEST_F(GameConsole, ApplicationCommandsReachTheGameOrReboot)
{
	// Unlike command(), send goes through the application, which either handles a message itself
	// or passes it on to the game. The one value m is parsed into again for every message.
	DynamicConfigValue m(memory_globals::default_allocator());
	auto send = [&](const char* json) {
		ASSERT_EQ(nullptr, sjson::parse(Buffer(json, static_cast<unsigned>(strlen(json))), m));
		app->command(m);
	};
	send(R"({"type":"command","command":"echo","arg":["1","2"]})");
	EXPECT_EQ(std::vector<std::string>{"info|Lua|echo 1 2"}, lines());
	// At this level an empty or missing command name is dropped silently, whereas the game itself
	// logs an error for a message without a name.
	send(R"({"type":"command","command":""})");
	send(R"({"type":"command"})");
	EXPECT_TRUE(lines().empty());
	send(R"({"type":"command","command":["reboot"]})");
	EXPECT_EQ(1u, lines().size());

	// A global of the old Lua state. It must read as nil after the reboot, which shows that the
	// new game starts with fresh globals.
	game->script_evaluate("marker = 1");
	send(R"({"type":"command","command":"reboot","arg":["-force-unload"]})");
	// The reboot replaces the game, so the fixture's game pointer no longer applies and the new
	// one is fetched from the application.
	MyGame* rebooted = static_cast<MyGame*>(app->game());
	std::vector<std::string> l = lines();
	EXPECT_NE(l.end(), std::find(l.begin(), l.end(), "info|Application|Rebooting"));
	EXPECT_NE(l.end(), std::find(l.begin(), l.end(), "info|Application|Rebooted"));
	rebooted->script_evaluate("marker");
	EXPECT_EQ(std::vector<std::string>{"command||nil"}, lines());

	// A refused name leaves the error as the only line, with no "Rebooting" before it, so the
	// check comes before the reboot begins.
	send(R"({"type":"command","command":"reboot","arg":["-ini","../../etc/passwd"]})");
	l = lines();
	ASSERT_EQ(1u, l.size());
	EXPECT_EQ("error|Application|reboot: refused settings file name ../../etc/passwd: it has a \"..\" component",
	          l[0]);
	send(R"({"type":"command","command":"reboot","arg":["-editor-ini","/etc/passwd"]})");
	EXPECT_EQ(std::vector<std::string>{"error|Application|reboot: refused settings file name /etc/passwd: it is an "
	                                   "absolute path"},
	          lines());
}

TEST_F(GameConsole, BootCommandsAndTheDebuggerHandShake)
{
	DynamicConfigValue m(memory_globals::default_allocator());
	const char* json = R"({"type":"boot_command","message":"script_debugger_connected"})";
	ASSERT_EQ(nullptr, sjson::parse(Buffer(json, static_cast<unsigned>(strlen(json))), m));
	app->boot_command(m);
	EXPECT_TRUE(app->script_debugger_connected());
	json = R"({"type":"boot_command","message":"dance"})";
	ASSERT_EQ(nullptr, sjson::parse(Buffer(json, static_cast<unsigned>(strlen(json))), m));
	app->boot_command(m);
	// A missing message is treated like an unknown one with an empty name, hence the trailing
	// space in the second expected line.
	json = R"({"type":"boot_command"})";
	ASSERT_EQ(nullptr, sjson::parse(Buffer(json, static_cast<unsigned>(strlen(json))), m));
	app->boot_command(m);
	EXPECT_EQ((std::vector<std::string>{"command||Unknown boot command dance", "command||Unknown boot command "}),
	          lines());
	// Called after the connected message, this logs that there is no waiting and returns, so the
	// test does not block.
	app->wait_for_script_debugger();
	EXPECT_EQ(std::vector<std::string>{"info|Application|No waiting for script debugger to get connected."}, lines());
}

}  // namespace
