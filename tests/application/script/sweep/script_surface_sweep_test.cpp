// The script-surface sweep: the built program boots a world of every kind of
// object a script holds, then calls every function its scripts can reach
// with hostile arguments and sends every console command hostile words (the
// Lua under tests/application/script/sweep/). The program must live through
// all of it, exit 0 and leave no sanitizer report. A run that stops is run
// again over the one function or command it was in, a line per call, so that
// the failure names the call and its arguments.
//
// For development runs, KV_SWEEP_ONLY and KV_SWEEP_SKIP take comma-separated
// module or function names ("Actor,Unit.set_id", "Console.physics"),
// KV_SWEEP_VERBOSE=1 logs every call, KV_SWEEP_KEEP_GOING=1 goes on past
// each failure (starting again past what failed) to list them all, and
// KV_SWEEP_LOG=<file> keeps the last run's log (and <file>.alone that of
// the run again over the one function or command that failed).

#include "tests/application/script/sweep/sweep_run.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelvaron {
namespace script_surface_sweep_test {

using test::sweep::Options;
using test::sweep::Outcome;

std::vector<std::string> listed(const char* variable)
{
	std::vector<std::string> names;
	const char* value = getenv(variable);
	std::stringstream in(value ? value : "");
	std::string name;
	while (std::getline(in, name, ','))
		if (!name.empty())
			names.push_back(name);
	return names;
}

bool set(const char* variable)
{
	const char* value = getenv(variable);
	return value && value[0] && strcmp(value, "0") != 0;
}

// Generous: the debug build sweeps for about a minute.
constexpr int SWEEP_TIMEOUT_MS = 15 * 60 * 1000;

// `log_suffix` tells the log of a run again over one function from the log of the run that failed.
Outcome run(const Options& options, const char* log_suffix = "")
{
	io_test::TempDirectory dir;
	Outcome o = test::sweep::run_sweep(options, std::filesystem::path(dir.c_str()), SWEEP_TIMEOUT_MS);
	if (const char* keep = getenv("KV_SWEEP_LOG"))
		std::ofstream(std::string(keep) + log_suffix, std::ios::binary) << o.log;
	return o;
}

// What went wrong, naming the call: the one function or command run again
// with a line before each call.
std::string failure(const Outcome& o)
{
	std::string what = o.timed_out ? "the program hung" : o.report.empty() ? "the program stopped" : o.report;
	if (o.last_target.empty())
		return what + " before the sweep began";
	Options one;
	one.only = {o.last_target};
	one.verbose = true;
	one.functions = !o.last_target_is_console;
	one.console = o.last_target_is_console;
	const Outcome again = run(one, ".alone");
	std::string text = o.last_target + ": " + what;
	if (!again.clean() && !again.last_call.empty())
		text += "\n    in " + again.last_call + (again.report.empty() ? "" : "\n    " + again.report);
	else
		text += "\n    (not when run alone: an earlier call left the state it met)";
	if (o.exit_code >= 0 && o.exit_code != 0)
		text += "\n    exit code " + std::to_string(o.exit_code);
	return text;
}

TEST(ScriptSurfaceSweep, every_function_and_console_command_lives_through_hostile_arguments)
{
	Options options;
	options.only = listed("KV_SWEEP_ONLY");
	options.skip = listed("KV_SWEEP_SKIP");
	options.verbose = set("KV_SWEEP_VERBOSE");
	const bool keep_going = set("KV_SWEEP_KEEP_GOING");

	std::vector<std::string> failures;
	Outcome o = run(options);
	while (!o.clean()) {
		failures.push_back(failure(o));
		if (!keep_going || o.last_target.empty() || failures.size() >= 400)
			break;
		std::printf("%s\n", failures.back().c_str());
		std::fflush(stdout);
		// Each run starts past the function that failed; a command that
		// failed is left out.
		if (o.last_target_is_console)
			options.skip.push_back(o.last_target);
		else
			options.after = o.last_target;
		o = run(options);
	}
	for (const std::string& line : o.summary)
		std::printf("%s\n", line.c_str());
	std::string all;
	for (const std::string& f : failures)
		all += f + "\n";
	EXPECT_TRUE(failures.empty()) << failures.size() << " failures:\n" << all;
	EXPECT_TRUE(o.done);
	// Every kind of object the sweep passes was made.
	for (const std::string& lack : o.lacks)
		ADD_FAILURE() << lack;
	EXPECT_NE("", o.function_counts);
	EXPECT_NE("", o.console_counts);
}

}  // namespace script_surface_sweep_test
}  // namespace kelvaron
