#pragma once
// One run of the script-surface sweep in the built program, and what its log
// says: whether it got to its end, where it was when it stopped, and the
// first line of any crash or sanitizer report.

#include "tests/application/running_program.h"
#include "tests/application/script/sweep/sweep_game.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelvaron::test::sweep {

struct Outcome {
	std::string log;
	int exit_code = -1;
	int signal = 0;
	bool timed_out = false;
	bool done = false;
	// "Actor.set_velocity" or "Console.physics": what the sweep was calling last.
	std::string last_target;
	bool last_target_is_console = false;
	// With verbose set, the last call it began.
	std::string last_call;
	// The first line of a crash, assertion or sanitizer report, else empty.
	std::string report;
	// The lines of the sweep that count or complain, in order.
	std::vector<std::string> summary;
	// What the sweep's world could not be given ("fixture lacks ..."), and
	// an error of the sweep's own ("broke: ...").
	std::vector<std::string> lacks;
	// The count lines: "<n> functions, <m> calls ..." and "<n> console commands, ...".
	std::string function_counts;
	std::string console_counts;

	bool clean() const { return done && exit_code == 0 && report.empty() && !timed_out; }
};

namespace sweep_run_internal {

// Lines that begin a report the sweep must never cause. A Lua error may
// carry an assertion's text, which is no report: it is an error raised.
inline bool is_report(const std::string& line)
{
	for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "[Crash]",
	                         "not empty on shutdown", "AddressSanitizer:DEADLYSIGNAL"})
		if (line.find(mark) != std::string::npos)
			return true;
	return line.find("Assertion failed") != std::string::npos && line.find("[Lua]") == std::string::npos;
}

// The text after "[Lua] sweep: " on a line of the log, or null.
inline const char* sweep_text(const std::string& line)
{
	const std::string tag = "[Lua] sweep: ";
	const size_t at = line.find(tag);
	return at == std::string::npos ? nullptr : line.c_str() + at + tag.size();
}

inline bool starts(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

}  // namespace sweep_run_internal

inline Outcome read_outcome(const std::string& log)
{
	using namespace sweep_run_internal;
	Outcome o;
	o.log = log;
	std::istringstream in(log);
	std::string line;
	// A report's first line says where; a later line says what: the next one
	// for an assertion, the first frame for a sanitizer.
	const char* detail = nullptr;
	while (std::getline(in, line)) {
		const size_t text_at = line.find_first_not_of(" \t\r");
		if (detail && text_at != std::string::npos && line.find("[Crash]") == std::string::npos &&
		    line.compare(text_at, strlen(detail), detail) == 0) {
			detail = nullptr;
			o.report += " -- " + line.substr(text_at);
		}
		if (o.report.empty() && is_report(line)) {
			// Without the colour the log gives errors.
			const size_t colour_end = line.rfind("\x1b[", 0) == 0 ? line.find('m') : std::string::npos;
			o.report = colour_end == std::string::npos ? line : line.substr(colour_end + 1);
			detail = line.find("[Crash] Error") != std::string::npos     ? ""
			         : line.find("ERROR: AddressSanitizer") != std::string::npos ? "#0 "
			                                                                       : nullptr;
		}
		const char* text = sweep_text(line);
		if (!text)
			continue;
		if (starts(text, "function ")) {
			o.last_target = text + strlen("function ");
			o.last_target_is_console = false;
		} else if (starts(text, "console ") && !strchr(text + strlen("console "), ' ')) {
			o.last_target = std::string("Console.") + (text + strlen("console "));
			o.last_target_is_console = true;
		} else if (starts(text, "call ") || starts(text, "console ")) {
			o.last_call = text;
		} else if (starts(text, "done")) {
			o.done = true;
		} else if (o.summary.empty() || o.summary.back() != text) {
			if (starts(text, "fixture lacks ") || starts(text, "broke: "))
				o.lacks.push_back(text);
			else if (strstr(text, " functions, ") && strstr(text, " calls ("))
				o.function_counts = text;
			else if (strstr(text, " console commands, "))
				o.console_counts = text;
			o.summary.push_back(text);
		}
	}
	return o;
}

// Builds the sweep's game under `dir` and runs it to its end, killing it
// after `timeout_ms`.
inline Outcome run_sweep(const Options& options, const std::filesystem::path& dir, int timeout_ms)
{
	Outcome failed;
	std::string error;
	const std::filesystem::path sample(KV_SAMPLE_SOURCE_DIR);
	const std::filesystem::path lua = sample.parent_path().parent_path() / "tests/application/script/sweep";
	if (!datagen::build_game_data(sweep_game(sample, lua, options, dir / "user"), (dir / "loose").string(), "", error)) {
		failed.report = "the sweep's data did not build: " + error;
		return failed;
	}
	const std::string pad = (dir / "pad.txt").string();
	std::ofstream(pad) << SIGNED_IN_PAD;
	std::filesystem::create_directories(dir / "user" / "frame_capture_directory");
	const std::string log_path = (dir / "sweep.log").string();
	// A sanitizer report names the call's native frames too.
	setenv("UBSAN_OPTIONS", "print_stacktrace=1", 0);
	RunningProgram program(
	    {"-data-dir", (dir / "loose").string(), "-bundle-dir", "", "-port", "0", "-virtual-pad", pad}, log_path);
	if (!program.started()) {
		failed.report = "the program did not start";
		return failed;
	}
	const bool exited = program.exited(timeout_ms);
	Outcome o = read_outcome(program.log());
	o.timed_out = !exited;
	o.exit_code = program.exit_code();
	o.signal = program.ending_signal();
	return o;
}

}  // namespace kelvaron::test::sweep
