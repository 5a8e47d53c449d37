// The program itself, started on a small game with its console on a free
// loopback port, driven by a tool written here: console commands, Lua
// evaluation, reboots, pausing on Lua errors, the script debugger, the start-up
// waits and malformed messages.

#include "tests/application/running_program.h"
#include "tests/application/sample_copy.h"
#include "tests/support/eventually.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/game_data.h"
#include "tools/datagen/loose_database_update.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace kelvaron;
using test::Json;

namespace {

// Line numbers matter: the debugger tests set breakpoints on them.
const char* const BOOT_SCRIPT = R"(frames = 0
function Console.echo(...)
	print("echo: " .. table.concat({...}, " "))
end
function step_target()
	local a = 1
	local b = a + 1
	return b
end
function init()
	print("test: init " .. tostring(Application.settings().tag))
end
function update(dt)
	frames = frames + 1
	if fail_once then
		fail_once = false
		error("update failed on purpose")
	end
	step_target()
end
function render()
end
function shutdown()
	print("test: shutdown")
end
)";

const int LINE_IN_INIT = 11;
const int LINE_OF_LOCAL_B = 7;

// The tag reaches the game through script_data and init() prints it, so a log line such as "test:
// init first" tells which settings the running game was started with.
std::string tagged_settings(const std::string& tag)
{
	return "boot_package = \"boot\"\nboot_script = \"boot\"\nrender_config = \"default\"\n"
	       "physics_properties = \"global\"\nscript_data = {\n\ttag = \"" +
	       tag + "\"\n}\n";
}

// Each test gets a newly built game in its own temporary directory; start() launches the program
// on it and the helpers talk to it through `tool`. An ASSERT that fails inside a helper ends only
// that helper, as gtest does, so the test body runs on with the failure recorded.
class ConsoleEndToEnd : public testing::Test {
protected:
	void SetUp() override { build_game(BOOT_SCRIPT); }

	// Also called by tests that need another boot script or render configuration, after SetUp()
	// has built the default game into the same directory.
	void build_game(const std::string& boot_script, const std::string& render_config = "ps4_caps = {}\n")
	{
		std::string error;
		ASSERT_TRUE(datagen::build_game_data(
		    {
		        {"settings.ini", tagged_settings("first")},
		        {"boot.package", "lua boot\nphysics_properties global\n"},
		        {"default.package", "render_config default\n"},
		        {"default.render_config", render_config},
		        {"global.physics_properties", ""},
		        {"boot.lua", boot_script},
		    },
		    dir / "loose", "", error))
		    << error;
	}

	// Starts the program and connects the tool unless `connect` is false.
	void start(std::vector<std::string> extra = {}, bool connect = true)
	{
		// Port 0 leaves the choice of a free port to the system, so the real one is asked for once
		// the program runs. Extra arguments go behind the defaults.
		std::vector<std::string> args = {"-data-dir", dir / "loose", "-bundle-dir", "", "-port", "0"};
		args.insert(args.end(), extra.begin(), extra.end());
		// In tests that loop over cases this replaces the program of the case before, which is
		// expected to have ended by then.
		program = std::make_unique<test::RunningProgram>(args, dir / "program.log");
		ASSERT_TRUE(program->started());
		port = program->console_port();
		ASSERT_GT(port, 0) << program->log();
		// Tests of the -wait option pass false, since a connection would end the very wait they
		// measure.
		if (connect) {
			ASSERT_TRUE(tool.connect(port));
		}
	}

	// The game's frame counter, read through console Lua.
	int frames()
	{
		std::string line = tool.evaluate("'frames=' .. frames", "frames=");
		// Skips the seven characters of "frames=", so "frames=12" gives 12. No answer gives -1,
		// which is below any real count, as the script starts from 0.
		return line.empty() ? -1 : std::stoi(line.substr(7));
	}

	// True once the game ran a frame past `mark`. A loaded machine may run the
	// program's frames far apart, so this waits rather than sleeping a while.
	bool frames_pass(int mark)
	{
		return test::eventually([&] { return frames() > mark; });
	}

	// Asks the program to quit, by `request` (a signal) or, for 0, by
	// Application.quit() from the console, and wants it to end in order.
	void ask_to_quit_and_expect_an_orderly_end(int request)
	{
		// Both ways must lead through the script's shutdown(), which prints the line looked for
		// below.
		if (request)
			ASSERT_TRUE(program->signal(request));
		else
			tool.send({{"type", "script"}, {"script", "Application.quit()"}});
		ASSERT_TRUE(program->exited(10000)) << program->log();
		EXPECT_EQ(0, program->exit_code()) << program->log();
		EXPECT_NE(std::string::npos, program->log().find("test: shutdown")) << program->log();
	}

	// Leaves out the check for "test: shutdown", so it also suits boot scripts whose shutdown()
	// prints nothing.
	void quit_and_expect_clean_exit()
	{
		tool.send({{"type", "script"}, {"script", "Application.quit()"}});
		ASSERT_TRUE(program->exited(10000)) << program->log();
		EXPECT_EQ(0, program->exit_code()) << program->log();
	}

	// Declared first and therefore destroyed last: the tool and the program go before the
	// directory that holds the game data and the log.
	io_test::TempDirectory dir;
	std::unique_ptr<test::RunningProgram> program;
	test::ConsoleTool tool;
	int port = -1;
};

// A missing key reads as the empty default and so does not match, which lets messages of other
// kinds pass by.
bool is_debugger(const Json& j, const char* message)
{
	return j.value("type", "") == "lua_debugger" && j.value("message", "") == message;
}

}  // namespace

TEST_F(ConsoleEndToEnd, Slow_commands_and_scripts_reach_lua_and_errors_in_them_neither_pause_nor_stop)
{
	start();
	// The command ends up in the boot script's Console.echo, which joins the two arguments with a
	// space.
	tool.send({{"type", "command"}, {"command", "echo"}, {"arg", {"one", "two"}}});
	EXPECT_FALSE(tool.wait_for_log("echo: one two").is_null());

	// A bare expression needs no `return`; its value comes back as the text of a message.
	tool.send({{"type", "script"}, {"script", "1+2"}});
	Json answer = tool.wait_for([](const Json& j) { return j.value("type", "") == "message" && j.value("message", "") == "3"; });
	EXPECT_FALSE(answer.is_null());

	tool.send({{"type", "script"}, {"script", "error('boom in the console')"}});
	Json error = tool.wait_for_log("boom in the console");
	ASSERT_FALSE(error.is_null());
	EXPECT_EQ("error", error.value("level", ""));
	// An error in a console script is only logged: the counter moving on shows that the game did
	// not pause, as it would after an error in update().
	int before = frames();
	EXPECT_TRUE(frames_pass(before));
	EXPECT_FALSE(tool.saw_log("Game paused"));

	quit_and_expect_clean_exit();
	EXPECT_NE(std::string::npos, program->log().find("No waiting for script debugger to get connected."));
}

TEST_F(ConsoleEndToEnd, Slow_reboot_from_the_console_restarts_the_game_with_other_settings)
{
	// Written straight beside the built data. The reboot names it without its extension.
	io_test::write_file(dir / "loose/other.ini", tagged_settings("other"));
	start();
	EXPECT_FALSE(program->wait_for_log("test: init first").empty());
	tool.send({{"type", "command"}, {"command", "reboot"}, {"arg", {"-ini", "other"}}});
	EXPECT_FALSE(tool.wait_for_log("Rebooting").is_null());
	EXPECT_FALSE(tool.wait_for_log("test: shutdown").is_null());
	EXPECT_FALSE(tool.wait_for_log("test: init other").is_null());
	EXPECT_FALSE(tool.wait_for_log("Rebooted").is_null());
	// Read over the connection made before the reboot, so this also shows that the console
	// outlives the restart of the game.
	EXPECT_GE(frames(), 0);
	quit_and_expect_clean_exit();
}

TEST_F(ConsoleEndToEnd, Slow_a_lua_error_in_update_pauses_the_game_until_game_unpause)
{
	start();
	// update() clears the flag before it raises the error, so the first update after the unpause
	// succeeds instead of pausing the game again.
	tool.send({{"type", "script"}, {"script", "fail_once = true"}});
	Json error = tool.wait_for_log("update failed on purpose");
	ASSERT_FALSE(error.is_null());
	EXPECT_EQ("error", error.value("level", ""));
	EXPECT_FALSE(tool.wait_for_log("Game paused. (Use 'game unpause' to continue.)").is_null());

	// The console still answers while the game is paused, so the counter can be read twice and
	// must stand still in between.
	int paused_at = frames();
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	EXPECT_EQ(paused_at, frames());

	tool.send({{"type", "command"}, {"command", "game"}, {"arg", {"unpause"}}});
	EXPECT_TRUE(frames_pass(paused_at));
	quit_and_expect_clean_exit();
}

TEST_F(ConsoleEndToEnd, Slow_the_debugger_halts_on_a_breakpoint_evaluates_steps_and_continues)
{
	start();
	// The nested braces make a JSON object from script name to a list of lines, here {"boot.lua":
	// [7]}. update() calls step_target() every frame, so the breakpoint is hit without further
	// prompting.
	tool.send({{"type", "lua_debugger"},
	           {"command", "set_breakpoints"},
	           {"breakpoints", {{"boot.lua", {LINE_OF_LOCAL_B}}}}});
	Json halted = tool.wait_for_debugger("halted");
	ASSERT_FALSE(halted.is_null());
	// Breakpoints are set by plain file name, while the source is reported with the "@" that Lua
	// puts before the names of chunks loaded from files.
	EXPECT_EQ("@boot.lua", halted.value("source", ""));
	EXPECT_EQ(LINE_OF_LOCAL_B, halted.value("line", 0));
	Json stack = tool.wait_for_debugger("callstack");
	ASSERT_TRUE(stack["stack"].is_array());
	// At least two entries: step_target() as the innermost at index 0, and its caller update().
	ASSERT_GE(stack["stack"].size(), 2u);
	EXPECT_EQ(LINE_OF_LOCAL_B, stack["stack"][0].value("line", 0));
	EXPECT_EQ("@boot.lua", stack["stack"][0].value("source", ""));
	EXPECT_EQ("a", stack["stack"][0]["local"][1].value("var_name", ""));
	EXPECT_EQ("step_target", stack["stack"][0].value("function", ""));

	// No frame runs while halted, yet the console answers.
	auto evaluate = [&](const std::string& expression) {
		tool.send({{"type", "lua_debugger"}, {"command", "evaluate"}, {"string", expression}});
		// The reply repeats the expression, which tells it from the answer to a different one.
		Json reply = tool.wait_for([&](const Json& j) { return is_debugger(j, "evaluate") && j.value("string", "") == expression; });
		return reply.value("result", "");
	};
	EXPECT_EQ("11", evaluate("a + 10"));
	std::string frames_halted = evaluate("frames");
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	EXPECT_EQ(frames_halted, evaluate("frames"));

	tool.send({{"type", "lua_debugger"}, {"command", "step_over"}});
	Json stepped = tool.wait_for_debugger("halted");
	EXPECT_EQ(LINE_OF_LOCAL_B + 1, stepped.value("line", 0));
	EXPECT_EQ("2", evaluate("b"));

	// The breakpoints are cleared before the continue; otherwise the next frame's step_target()
	// would halt the game again.
	tool.send({{"type", "lua_debugger"}, {"command", "set_breakpoints"}, {"breakpoints", Json::object()}});
	tool.send({{"type", "lua_debugger"}, {"command", "continue"}});
	EXPECT_FALSE(tool.wait_for_debugger("running").is_null());
	int after = frames();
	EXPECT_TRUE(frames_pass(after));
	EXPECT_GT(after, std::stoi(frames_halted));
	quit_and_expect_clean_exit();
}

// A program halted in the debugger ends when asked to quit, by a script the
// console runs while it is halted or from outside: the halt lets go, the
// frame ends and the program with it.
TEST_F(ConsoleEndToEnd, Slow_a_program_halted_in_the_debugger_quits_when_asked)
{
	struct Case {
		const char* halt;  // what halts it: a breakpoint or Script.do_break()
		int request;       // a signal, or 0 for Application.quit()
	} cases[] = {{"breakpoint", 0}, {"breakpoint", SIGTERM}, {"do_break", 0}, {"do_break", SIGTERM}};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::string(c.halt) + " " + (c.request ? "SIGTERM" : "Application.quit()"));
		start();
		if (strcmp(c.halt, "breakpoint") == 0) {
			tool.send({{"type", "lua_debugger"},
			           {"command", "set_breakpoints"},
			           {"breakpoints", {{"boot.lua", {LINE_OF_LOCAL_B}}}}});
		} else {
			// The tool speaks to the debugger first: a break is for it to end.
			tool.send({{"type", "lua_debugger"}, {"command", "report_status"}});
			ASSERT_FALSE(tool.wait_for_debugger("running").is_null());
			tool.send({{"type", "script"}, {"script", "Script.do_break() local x = 1"}});
		}
		ASSERT_FALSE(tool.wait_for_debugger("halted").is_null()) << program->log();
		ask_to_quit_and_expect_an_orderly_end(c.request);
	}
}

// Without a debugger to end it, a scripted break is one line and the game runs on.
TEST_F(ConsoleEndToEnd, Slow_a_scripted_break_without_a_debugger_is_logged_and_the_game_runs_on)
{
	start();
	// The print behind the break shows that the rest of the same script still runs.
	tool.send({{"type", "script"}, {"script", "Script.do_break() print('after the break')"}});
	EXPECT_FALSE(tool.wait_for_log("Script.do_break() without a debugger attached: the script goes on").is_null());
	EXPECT_FALSE(tool.wait_for_log("after the break").is_null());
	EXPECT_TRUE(frames_pass(frames()));
	quit_and_expect_clean_exit();
}

TEST_F(ConsoleEndToEnd, Slow_wait_holds_the_start_until_a_tool_connects)
{
	start({"-wait", "30"}, false);
	// The wait starts a little after the program says where it listens; the
	// tool holds back longer than the 0.3 s checked below, so that a loaded
	// machine's delay there still leaves a wait of at least 0.3 s.
	std::this_thread::sleep_for(std::chrono::milliseconds(600));
	EXPECT_EQ(std::string::npos, program->log().find("test: init")) << program->log();
	ASSERT_TRUE(tool.connect(port));
	Json waited = tool.wait_for_log("seconds for a connection");
	ASSERT_FALSE(waited.is_null());
	// stof() reads the number behind "Waited " and stops at the space after it, so "Waited 0.61
	// seconds" gives 0.61.
	float seconds = std::stof(waited.value("message", "").substr(strlen("Waited ")));
	EXPECT_GE(seconds, 0.3f);
	// Less than the 30 seconds allowed, so the connection ended the wait and not the clock.
	EXPECT_LT(seconds, 30.0f);
	EXPECT_FALSE(tool.wait_for_log("test: init first").is_null());
	quit_and_expect_clean_exit();
}

TEST_F(ConsoleEndToEnd, Slow_wait_ends_after_its_time_without_a_tool)
{
	start({"-wait", "0.3"}, false);
	// Looked for in the program's log, as no tool is connected yet. The leading 0 in the pattern
	// holds the wait to less than a second.
	EXPECT_FALSE(program->wait_for_log("Waited 0\\.[0-9]+ seconds for a connection").empty()) << program->log();
	EXPECT_FALSE(program->wait_for_log("test: init first").empty()) << program->log();
	// Connected only now, to have a way to send the quit.
	ASSERT_TRUE(tool.connect(port));
	quit_and_expect_clean_exit();
}

TEST_F(ConsoleEndToEnd, Slow_wait_for_debugger_lets_a_tool_break_in_the_boot_script)
{
	// Connecting ends the first wait; the second goes on until the boot_command below. In between,
	// the tool can set breakpoints before the game's init() runs.
	start({"-wait", "30", "-wait-for-debugger", "30"});
	EXPECT_FALSE(tool.wait_for([](const Json& j) {
		               return j.value("type", "") == "game" && j.value("message", "") == "game_init";
	               }).is_null());
	tool.send({{"type", "lua_debugger"},
	           {"command", "set_breakpoints"},
	           {"breakpoints", {{"boot.lua", {LINE_IN_INIT}}}}});
	// Setting breakpoints must not end the wait by itself: 100 ms later init() has still printed
	// nothing.
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	EXPECT_EQ(std::string::npos, program->log().find("test: init"));
	tool.send({{"type", "boot_command"}, {"message", "script_debugger_connected"}});
	EXPECT_FALSE(tool.wait_for_log("Script debugger connected : true").is_null());

	Json halted = tool.wait_for_debugger("halted");
	ASSERT_FALSE(halted.is_null());
	EXPECT_EQ(LINE_IN_INIT, halted.value("line", 0));
	// The halt is on the print itself and comes before it runs, so its line is still missing here.
	EXPECT_EQ(std::string::npos, program->log().find("test: init"));
	tool.send({{"type", "lua_debugger"}, {"command", "set_breakpoints"}, {"breakpoints", Json::object()}});
	tool.send({{"type", "lua_debugger"}, {"command", "continue"}});
	EXPECT_FALSE(tool.wait_for_log("test: init first").is_null());
	quit_and_expect_clean_exit();
}

TEST_F(ConsoleEndToEnd, Slow_wait_for_debugger_gives_up_after_its_time)
{
	start({"-wait-for-debugger", "0.3"}, false);
	// No debugger reports, so the wait ends by its own time with "false", and the game starts all
	// the same.
	EXPECT_FALSE(program->wait_for_log("Waited 0\\.[0-9]+ seconds for script debugger\\. Script debugger connected : false")
	                 .empty())
	    << program->log();
	EXPECT_FALSE(program->wait_for_log("test: init first").empty());
	ASSERT_TRUE(tool.connect(port));
	quit_and_expect_clean_exit();
}

TEST_F(ConsoleEndToEnd, Slow_malformed_messages_are_answered_with_an_error_and_change_nothing)
{
	// With this file present a reboot to `other` could succeed and print "test: init other", which
	// the last check of the test rules out.
	io_test::write_file(dir / "loose/other.ini", tagged_settings("other"));
	start();
	struct Case {
		Json message;
		const char* error;
	};
	// In Json's brace lists `{{"x", 1}}` becomes an object, not an array with an object in it. One
	// echo case relies on this to be told that "arg" is not an array; the next builds the array
	// explicitly, to get as far as the check of its elements.
	const std::vector<Case> cases = {
	    {{{"no_type", 1}}, "without a \"type\" string"},
	    {{{"type", 7}}, "without a \"type\" string"},
	    {{{"type", "command"}}, ""},
	    {{{"type", "command"}, {"command", 5}}, "\"command\" is not a string"},
	    {{{"type", "command"}, {"command", "reboot"}, {"arg", "-ini"}}, "\"arg\" is not an array"},
	    {{{"type", "command"}, {"command", "reboot"}, {"arg", {"-ini", "../other"}}}, "refused settings file name"},
	    {{{"type", "command"}, {"command", "reboot"}, {"arg", {"-ini", "missing"}}}, "missing.ini not found"},
	    {{{"type", "command"}, {"command", "reboot"}, {"arg", {"-editor-ini", "missing"}}}, "missing.ini not found"},
	    {{{"type", "command"}, {"command", "echo"}, {"arg", {{"x", 1}}}}, "\"arg\" is not an array"},
	    {{{"type", "command"}, {"command", "echo"}, {"arg", Json::array({Json::object({{"x", 1}})})}},
	     "argument 1 is not a string"},
	    {{{"type", "command"}, {"command", "echo"}, {"arg", {"x"}}, {"extra", Json::array()}}, ""},
	    {{{"type", "command"}, {"command", "os.exit(1) --"}}, "Bad console command name"},
	    {{{"type", "script"}, {"script", {1, 2}}}, "\"script\" is not a string"},
	    {{{"type", "script-binary"}, {"variable-name", 3}}, "\"variable-name\" is not a string"},
	    {{{"type", "lua_debugger"}}, "without a \"command\" string"},
	    {{{"type", "lua_debugger"}, {"command", "evaluate"}}, "evaluate needs a \"string\""},
	    {{{"type", "lua_debugger"}, {"command", "fly"}}, "Unknown debugger command fly"},
	};
	for (const Case& c : cases) {
		tool.send(c.message);
		// Cases with an empty `error` wait for no answer; the checks after the loop show that the
		// game runs on after them.
		if (c.error[0] == 0)
			continue;
		Json error = tool.wait_for_log(c.error, "error", 5000);
		EXPECT_FALSE(error.is_null()) << c.message.dump();
	}

	// A broken frame costs only that tool its connection.
	test::ConsoleTool other;
	ASSERT_TRUE(other.connect(port));
	// The 5 equals the byte count of "{bad ", so the text arrives in full and fails as JSON. The
	// error is awaited on `tool`, which is a different connection from the one that sent it.
	other.send_raw(test::be32(0) + test::be32(5) + "{bad ");
	EXPECT_FALSE(tool.wait_for_log("Error parsing console message", "error").is_null());

	int before = frames();
	EXPECT_TRUE(frames_pass(before));
	EXPECT_FALSE(tool.saw_log("Rebooting"));
	EXPECT_FALSE(tool.saw_log("Game paused"));
	tool.send({{"type", "command"}, {"command", "echo"}, {"arg", {"still", "here"}}});
	EXPECT_FALSE(tool.wait_for_log("echo: still here").is_null());
	quit_and_expect_clean_exit();
	EXPECT_EQ(std::string::npos, program->log().find("test: init other"));
}

// The game's data as the data writer builds it, again into the same directory
// after a module was edited: the rebuild in place gives the index the next
// refresh version and records what changed in it.
bool build_versioned_game(const std::filesystem::path& loose, int version, std::string& error)
{
	// The require goes behind the script, which leaves the line numbers of BOOT_SCRIPT as they
	// are.
	const std::string boot = std::string(BOOT_SCRIPT) + "require 'version'\n";
	// The first version is a first build, into an empty directory.
	if (version == 1)
		std::filesystem::remove_all(loose);
	datagen::LooseUpdate update;
	if (!datagen::build_game_data(
	        {
	            {"settings.ini", tagged_settings("first")},
	            {"boot.package", "lua boot\nlua version\nphysics_properties global\n"},
	            {"default.package", "render_config default\n"},
	            {"default.render_config", "ps4_caps = {}\n"},
	            {"global.physics_properties", ""},
	            {"boot.lua", boot},
	            {"version.lua", "version = " + std::to_string(version) + "\n"},
	        },
	        loose, "", error, &update))
		return false;
	// Version 1 expects refresh version 0 and an empty list; version 2 expects refresh version 1
	// and just version.lua, the only file whose text depends on `version`. The calls must
	// therefore go 1, then 2, on the same directory.
	const std::vector<std::string> changed = version == 1 ? std::vector<std::string>() : std::vector<std::string>{"version.lua"};
	if (update.refresh_version != static_cast<uint32_t>(version - 1) || update.changed != changed) {
		error = "the rebuild gave refresh version " + std::to_string(update.refresh_version) + " and " +
		        std::to_string(update.changed.size()) + " changed files";
		return false;
	}
	return true;
}

TEST_F(ConsoleEndToEnd, Slow_a_module_changed_on_disk_and_refreshed_from_the_console_is_run_again)
{
	std::string error;
	ASSERT_TRUE(build_versioned_game(dir / "loose", 1, error)) << error;
	start();
	EXPECT_EQ("version=1", tool.evaluate("'version=' .. tostring(version)", "version="));

	// Rebuilt under the running program, which was started on version 1 and is told of the change
	// only by the refresh.
	ASSERT_TRUE(build_versioned_game(dir / "loose", 2, error)) << error;
	tool.send({{"type", "command"}, {"command", "refresh"}});
	EXPECT_EQ("version=2", tool.evaluate("'version=' .. tostring(version)", "version=")) << program->log();
	EXPECT_GT(frames(), 0);
	quit_and_expect_clean_exit();
}

TEST_F(ConsoleEndToEnd, Slow_an_assertion_reaches_the_connected_tool_with_its_call_stack)
{
	// The file parses but names no boot_package. Unlike a file that fails to load, it does not
	// make the reboot be refused up front; the program goes ahead and stops at the assertion.
	io_test::write_file(dir / "loose/broken.ini", "boot_script = \"boot\"\nrender_config = \"default\"\n");
	start({"-wait-after-error", "0.1"});
	tool.send({{"type", "command"}, {"command", "reboot"}, {"arg", {"-ini", "broken"}}});
	Json report = tool.wait_for_log("No boot_package specified in settings.ini");
	ASSERT_FALSE(report.is_null());
	EXPECT_EQ("error", report.value("level", ""));
	Json stack = tool.wait_for([](const Json& j) { return j.value("type", "") == "call_stack"; });
	ASSERT_FALSE(stack.is_null());
	EXPECT_EQ("ps4", stack.value("platform", ""));
	EXPECT_FALSE(stack["entries"].empty());
	// No quit is sent: the assertion ends the program by itself, with an exit code other than 0.
	ASSERT_TRUE(program->exited(10000));
	EXPECT_NE(0, program->exit_code());
}

TEST_F(ConsoleEndToEnd, Slow_a_render_configuration_without_caps_stops_the_program_with_its_name)
{
	// Removing what SetUp() built makes the next build a first one and not an update in place.
	std::filesystem::remove_all(dir / "loose");
	build_game(BOOT_SCRIPT, "viewports = {}\n");
	// Launched directly, because start() wants a console port and a connection, while this program
	// is meant to stop during start-up.
	test::RunningProgram broken({"-data-dir", dir / "loose", "-bundle-dir", "", "-port", "0"}, dir / "program.log");
	ASSERT_TRUE(broken.started());
	ASSERT_TRUE(broken.exited(30000)) << broken.log();
	EXPECT_EQ(0, broken.ending_signal()) << "an exit, not a crash: " << broken.log();
	EXPECT_NE(0, broken.exit_code()) << broken.log();
	EXPECT_NE(std::string::npos,
	          broken.log().find("Render configuration does not contain the required section 'ps4_caps'."))
	    << broken.log();
	EXPECT_EQ(std::string::npos, broken.log().find("test: init")) << "the game never starts";
}

TEST_F(ConsoleEndToEnd, Slow_crash_tests_from_the_console_reach_the_error_report)
{
	struct Case {
		const char* kind;
		const char* announced;
		const char* report;
	};
	// Each kind is announced as info before the crash and then reported as an error. The last two
	// arrive as unhandled exceptions, the first with a text of its own.
	const Case cases[] = {
	    {"assert", "Testing assert crash", "Crash test"},
	    {"div_by_0", "Testing division by zero crash", "Unhandled exception: integer division by zero"},
	    {"access_violation", "Testing access violation crash", "Unhandled exception: access violation"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.kind);
		// A new tool starts without the messages of the earlier cases, whose call_stack messages
		// would match the wait below just as well.
		tool = test::ConsoleTool();
		start({"-wait-after-error", "0.1"});
		tool.send({{"type", "command"}, {"command", "crash"}, {"arg", {c.kind}}});
		EXPECT_FALSE(tool.wait_for_log(c.announced, "info").is_null());
		Json report = tool.wait_for_log(c.report, "error");
		ASSERT_FALSE(report.is_null()) << program->log();
		EXPECT_FALSE(tool.wait_for([](const Json& j) { return j.value("type", "") == "call_stack"; }).is_null());
		ASSERT_TRUE(program->exited(10000));
		EXPECT_NE(0, program->exit_code());
	}
}

TEST_F(ConsoleEndToEnd, Slow_an_unknown_crash_kind_prints_the_usage_and_the_game_runs_on)
{
	start();
	tool.send({{"type", "command"}, {"command", "crash"}, {"arg", {"everything"}}});
	EXPECT_FALSE(tool.wait_for_log("Bad arguments to command: crash everything").is_null());
	// Part of the usage text that follows the complaint.
	EXPECT_FALSE(tool.wait_for_log("pure virtual function call").is_null());
	int before = frames();
	EXPECT_TRUE(frames_pass(before));
	quit_and_expect_clean_exit();
}

TEST_F(ConsoleEndToEnd, Slow_the_memory_report_prints_from_the_console)
{
	start();
	tool.send({{"type", "command"}, {"command", "memory_resources"}, {"arg", {"all"}}});
	EXPECT_FALSE(tool.wait_for_log("Obtaining resource statistics. This may take a while...").is_null());
	EXPECT_FALSE(tool.wait_for_log("Resource type #ID[").is_null());
	tool.send({{"type", "command"}, {"command", "memory_resources"}, {"arg", {"list"}}});
	EXPECT_FALSE(tool.wait_for_log("Bad arguments to command: memory_resources list").is_null());
	quit_and_expect_clean_exit();
}

TEST_F(ConsoleEndToEnd, Slow_pumped_mode_runs_one_frame_per_pump_command)
{
	start({"-pumped"});
	// The console is served between pumps, so the counter can be read although no frame runs.
	int before = frames();
	ASSERT_GE(before, 0);
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_EQ(before, frames());
	tool.send({{"type", "command"}, {"command", "pump"}});
	ASSERT_TRUE(frames_pass(before));
	// One pump is exactly one frame: a count that starts at 5 must be 6 here, not merely above 5.
	EXPECT_EQ(before + 1, frames());
	quit_and_expect_clean_exit();
}

// A game paused by a Lua error waits for "game unpause", in pumped mode as
// in any: a quit asked for meanwhile, by a script or from outside, ends it.
TEST_F(ConsoleEndToEnd, Slow_a_game_paused_by_a_lua_error_in_render_quits_when_asked)
{
	struct Case {
		bool pumped;
		int request;  // a signal, or 0 for Application.quit()
	} cases[] = {{true, 0}, {true, SIGTERM}, {false, 0}};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::string(c.pumped ? "pumped " : "") + (c.request ? "SIGTERM" : "Application.quit()"));
		start(c.pumped ? std::vector<std::string>{"-pumped"} : std::vector<std::string>{});
		// Replaces the game's global render() from the console. Unlike the fail_once error in
		// update(), this one would come back in every frame, and the test sends no unpause: the
		// quit has to end the pause.
		tool.send({{"type", "script"}, {"script", "function render() error('render failed on purpose') end"}});
		// The frame after the failed render pauses.
		if (c.pumped)
			tool.send({{"type", "command"}, {"command", "pump"}});
		ASSERT_FALSE(tool.wait_for_log("render failed on purpose").is_null());
		if (c.pumped)
			tool.send({{"type", "command"}, {"command", "pump"}});
		ASSERT_FALSE(tool.wait_for_log("Game paused. (Use 'game unpause' to continue.)").is_null());
		ask_to_quit_and_expect_an_orderly_end(c.request);
	}
}

TEST_F(ConsoleEndToEnd, Slow_an_interrupt_or_terminate_request_quits_in_order)
{
	for (int request : {SIGINT, SIGTERM}) {
		SCOPED_TRACE(request);
		// No tool is connected: the signal alone must bring about the orderly end.
		start({}, false);
		ASSERT_FALSE(program->wait_for_log("test: init").empty()) << program->log();
		ASSERT_TRUE(program->signal(request));
		ASSERT_TRUE(program->exited(10000)) << program->log();
		EXPECT_EQ(0, program->exit_code()) << program->log();
		EXPECT_NE(std::string::npos, program->log().find("test: shutdown")) << program->log();
	}
}

TEST_F(ConsoleEndToEnd, Slow_a_second_interrupt_ends_a_quit_that_does_not_end)
{
	// ThreadSanitizer runs a signal's handler only when the receiving thread
	// next calls into the library; the main thread, spinning in Lua, never does.
	if (test::thread_sanitizer)
		GTEST_SKIP() << "ThreadSanitizer holds signals back from a thread that calls nothing";
	// Lua keeps the last definition of a global function, so the appended shutdown() replaces the
	// one in BOOT_SCRIPT. Its loop never returns, so the quit cannot finish.
	const std::string stuck = std::string(BOOT_SCRIPT) + "function shutdown()\n\tprint(\"test: shutdown begins\")\n"
	                                                     "\twhile true do end\nend\n";
	build_game(stuck);
	start({}, false);
	ASSERT_FALSE(program->wait_for_log("test: init").empty()) << program->log();
	ASSERT_TRUE(program->signal(SIGINT));
	// The second signal must wait for this line; sent earlier, it could reach the program before
	// the first quit is under way.
	ASSERT_FALSE(program->wait_for_log("test: shutdown begins").empty()) << program->log();
	ASSERT_TRUE(program->signal(SIGINT));
	ASSERT_TRUE(program->exited(10000)) << program->log();
	// The program is ended by the signal itself, not by an exit with a code.
	EXPECT_EQ(SIGINT, program->ending_signal());
}

TEST_F(ConsoleEndToEnd, Slow_a_reboot_with_settings_that_do_not_load_keeps_the_game_running)
{
	// Four settings files that fail in different ways: a table that is never closed, a lone byte
	// E9 that is not valid UTF-8, a file that includes itself, and an include that does not exist.
	// The fifth file is good.
	io_test::write_file(dir / "loose/unparsable.ini", "boot_package = \"boot\"\nscript_data = {\n");
	io_test::write_file(dir / "loose/latin1.ini", "boot_package = \"boot\"\nname = \"caf\xe9\"\n");
	io_test::write_file(dir / "loose/self.ini", "INCLUDE = \"self\"\nboot_package = \"boot\"\n");
	io_test::write_file(dir / "loose/lost.ini", "INCLUDE = \"nowhere\"\nboot_package = \"boot\"\n");
	io_test::write_file(dir / "loose/other.ini", tagged_settings("other"));
	start();
	struct Case {
		std::vector<std::string> args;
		const char* error;
	};
	// The message names the file at fault: lost.ini itself can be read, so the report is about
	// nowhere.ini. In the last case -ini is good and the editor's file alone stops the reboot.
	const Case cases[] = {
	    {{"-ini", "unparsable"}, "reboot: settings file unparsable.ini: Parse error: "},
	    {{"-ini", "latin1"}, "reboot: Settings file latin1.ini is not a valid utf-8 file."},
	    {{"-ini", "self"}, "reboot: Circular includes from settings file self.ini"},
	    {{"-ini", "lost"}, "reboot: settings file nowhere.ini not found"},
	    {{"-ini", "other", "-editor-ini", "unparsable"}, "reboot: settings file unparsable.ini: Parse error: "},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.error);
		tool.send({{"type", "command"}, {"command", "reboot"}, {"arg", c.args}});
		Json error = tool.wait_for_log(c.error, "error", 5000);
		ASSERT_FALSE(error.is_null()) << program->log();
		EXPECT_NE(std::string::npos, error.value("message", "").find("nothing is done")) << error.dump();
	}
	EXPECT_TRUE(frames_pass(frames()));
	EXPECT_FALSE(tool.saw_log("Rebooting"));

	// The settings file of the command line is checked too, when it has been
	// broken since start-up.
	io_test::write_file(dir / "loose/settings.ini", "boot_package = ");
	// Without -ini the reboot goes back to settings.ini, which no longer parses.
	tool.send({{"type", "command"}, {"command", "reboot"}});
	EXPECT_FALSE(tool.wait_for_log("reboot: settings file settings.ini: Parse error: ", "error", 5000).is_null());

	// settings.ini is still broken, yet this reboot works, since -ini takes its place.
	tool.send({{"type", "command"}, {"command", "reboot"}, {"arg", {"-ini", "other"}}});
	EXPECT_FALSE(tool.wait_for_log("test: init other").is_null()) << program->log();
	quit_and_expect_clean_exit();
}

// The shipped sample as a user changes it while it runs: its Lua edited, the
// data rebuilt in place by the data writer, "refresh" sent over the console.
// The changed script runs again and the game goes on where it was.
TEST_F(ConsoleEndToEnd, Slow_the_sample_edited_rebuilt_and_refreshed_goes_on_where_it_was)
{
	namespace fs = std::filesystem;
	const fs::path source = dir / "sample";
	const fs::path loose = dir / "sample_loose";
	ASSERT_TRUE(test::copy_sample_running_on(source));
	std::string error;
	datagen::LooseUpdate update;
	ASSERT_TRUE(datagen::build_game_data_from_directory(source, loose, "", error, &update)) << error;
	EXPECT_EQ(0u, update.refresh_version);

	// Not launched through start(), as the data directory and the log differ from the fixture's.
	program = std::make_unique<test::RunningProgram>(
	    std::vector<std::string>{"-data-dir", loose, "-bundle-dir", "", "-port", "0"}, dir / "sample.log");
	port = program->console_port();
	ASSERT_GT(port, 0) << program->log();
	ASSERT_TRUE(tool.connect(port));
	std::string line = tool.evaluate("'frames=' .. Sample.frames", "frames=");
	ASSERT_FALSE(line.empty());
	int before = std::stoi(line.substr(7));

	std::string boot = io_test::read_file(source / "boot.lua");
	const std::string printed = "\"boot: update frame \"";
	// replace() throws when find() gives npos, so a sample that no longer holds this text fails
	// here with a clear message instead.
	ASSERT_NE(std::string::npos, boot.find(printed));
	boot.replace(boot.find(printed), printed.size(), "\"boot: edited, frame \"");
	// The edit goes into the source directory; the rebuild below carries it over to the data the
	// program reads.
	io_test::write_file(source / "boot.lua", boot);
	ASSERT_TRUE(datagen::build_game_data_from_directory(source, loose, "", error, &update)) << error;
	EXPECT_EQ(1u, update.refresh_version);
	EXPECT_EQ(std::vector<std::string>{"boot.lua"}, update.changed);

	tool.send({{"type", "command"}, {"command", "refresh"}});
	Json edited = tool.wait_for_log("boot: edited, frame ");
	ASSERT_FALSE(edited.is_null()) << program->log().substr(0, 4000);
	// Takes the number behind the text, so "boot: edited, frame 250" gives 250.
	int after = std::stoi(edited.value("message", "").substr(std::string("boot: edited, frame ").size()));
	EXPECT_GT(after, before) << "the frame count started again";
	line = tool.evaluate("'to run=' .. Sample.frames_to_run", "to run=");
	EXPECT_EQ("to run=100000000", line);
	EXPECT_FALSE(program->exited(0)) << "the sample quit after the refresh";

	tool.send({{"type", "script"}, {"script", "Application.quit()"}});
	ASSERT_TRUE(program->exited(10000));
	EXPECT_EQ(0, program->exit_code());
}

// Strict JSON readers refuse raw control characters inside strings; texts
// that scripts make (printed lines, a halted script's locals, evaluated
// values) carry tabs, zero bytes and other control bytes.
TEST_F(ConsoleEndToEnd, Slow_every_message_the_console_sends_is_strict_json_and_keeps_every_byte)
{
	build_game("frames = 0\n"
	           "function update(dt)\n"
	           "\tlocal weird = 'tab\\there\\0zero\\1\\27'\n"
	           "\tframes = frames + 1\n"
	           "end\n"
	           "function render() end\n"
	           "function init() end\n"
	           "function shutdown() end\n");
	start();
	tool.send({{"type", "script"}, {"script", "print('mark', 'zero\\0after', '\\1\\31\\r\\n')"}});
	Json printed = tool.wait_for_log("mark\tzero");
	ASSERT_FALSE(printed.is_null()) << program->log();
	// The length is given because a plain C string would end at the zero byte: 4 for "mark", a
	// tab, 4 for "zero", the zero byte, 5 for "after", a tab and the last four bytes make 20.
	EXPECT_EQ(std::string("mark\tzero\0after\t\x01\x1f\r\n", 20), printed.value("message", ""));

	tool.send({{"type", "script"}, {"script", "print_category('Cat\\tegory', 'cat\\0egory')"}});
	// Found by its system: the engine's own messages (a profiler stall report
	// on a busy machine) may come first and hold the same letters.
	Json category = tool.wait_for(
	    [](const Json& j) { return j.value("type", "") == "message" && j.value("system", "") == "Cat\tegory"; });
	ASSERT_FALSE(category.is_null());
	// Nine bytes: 3 for "cat", the zero byte and 5 for "egory".
	EXPECT_EQ(std::string("cat\0egory", 9), category.value("message", ""));

	tool.send({{"type", "lua_debugger"}, {"command", "set_breakpoints"}, {"breakpoints", {{"boot.lua", {4}}}}});
	ASSERT_FALSE(tool.wait_for_debugger("halted").is_null());
	// A call stack lists the locals of its functions, so the control bytes in `weird` have to pass
	// through this message too.
	ASSERT_FALSE(tool.wait_for_debugger("callstack").is_null());
	tool.send({{"type", "lua_debugger"}, {"command", "evaluate"}, {"string", "weird"}});
	Json evaluated = tool.wait_for([](const Json& j) { return is_debugger(j, "evaluate"); });
	ASSERT_FALSE(evaluated.is_null());
	EXPECT_NE(std::string::npos, evaluated.value("result", "").find("tab\there"));
	// update() runs over the breakpoint in every frame, so it is cleared before the game
	// continues; otherwise the game would halt again before the quit.
	tool.send({{"type", "lua_debugger"}, {"command", "set_breakpoints"}, {"breakpoints", Json::object()}});
	tool.send({{"type", "lua_debugger"}, {"command", "continue"}});
	ASSERT_FALSE(tool.wait_for_debugger("running").is_null());

	for (const Json& j : tool.seen())
		EXPECT_FALSE(j.is_discarded()) << "a frame that is no strict JSON";
	quit_and_expect_clean_exit();
}
