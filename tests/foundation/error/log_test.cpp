/*
 * Checks three effects of the logging calls: the exact bytes on standard output and standard
 * error, the messages handed to a console double, and an error count kept per thread. The output
 * checks run their calls inside capture(), which holds back both streams and returns them as
 * strings, and match the clock digits by pattern because they change from run to run. The console
 * checks read the recorder while a ScopedConsole is still alive. The error count is compared with
 * a value taken beforehand, since earlier tests on the same thread may have raised it.
 */
#include "foundation/error/log.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <thread>

using namespace kelvaron;

namespace {

struct Captured {
	std::string out;
	std::string err;
};

template <class F>
Captured capture(F f)
{
	// GoogleTest allows one capturer per stream at a time, so calls to capture() cannot be nested.
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	f();
	Captured c;
	c.err = testing::internal::GetCapturedStderr();
	c.out = testing::internal::GetCapturedStdout();
	return c;
}

const std::string stamp = "[0-9]{2}:[0-9]{2}:[0-9]{2}";

// Makes text match literally inside a regular expression: "[S] 100%d" gets a backslash before both
// brackets, while the percent sign stays as it is.
std::string escaped(const std::string& text)
{
	std::string out;
	for (char c : text) {
		if (strchr("[](){}.*+?^$|\\", c))
			out.push_back('\\');
		out.push_back(c);
	}
	return out;
}

}  // namespace

TEST(Logging, lines_by_level_are_byte_exact)
{
	struct Case {
		const char* name;
		void (*log)();
		const char* err;
		const char* out_line;  // before the time-stamped copy
		const char* copy;      // the time-stamped copy's "[system] text"
	};
	// The lambdas capture nothing, which lets them convert to plain function pointers. Only the
	// error row expects bytes on standard error, yet its stamped copy still goes to standard
	// output.
	const Case cases[] = {
	    {"error", [] { logging::error("Crash", "x"); }, "\x1b[31m[Crash] x\n\x1b[0m", "", "[Crash] x"},
	    {"warning", [] { logging::warning("Sys", "w %d", 2); }, "", "\x1b[33m[Sys] w 2\n\x1b[0m", "[Sys] w 2"},
	    {"info", [] { logging::info("Sys", "i"); }, "", "[Sys] i\n\x1b[0m", "[Sys] i"},
	    {"command", [] { logging::command("help"); }, "", "[] help\n\x1b[0m", "[] help"},
	    {"colored warning", [] { logging::colored("warning", "S", "c"); }, "", "\x1b[33m[S] c\n\x1b[0m", "[S] c"},
	    {"colored other", [] { logging::colored("blue", "S", "c"); }, "", "[S] c\n\x1b[0m", "[S] c"},
	    {"raw keeps percent", [] { logging::info_raw("S", "100%d"); }, "", "[S] 100%d\n\x1b[0m", "[S] 100%d"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Captured got = capture(c.log);
		EXPECT_EQ(c.err, got.err);
		// The line must stand at the very start. An empty out_line is found at 0 as well, so the
		// error row passes. A failure has to stop here, because the cut below relies on that
		// prefix.
		ASSERT_EQ(0u, got.out.find(c.out_line));
		std::string copy = got.out.substr(strlen(c.out_line));
		EXPECT_TRUE(std::regex_match(copy, std::regex(stamp + " " + escaped(c.copy) + "\n")))
		    << copy;
	}
}

TEST(Logging, file_channel_writes_only_the_time_stamped_line)
{
	test::ScopedConsole console;
	Captured got = capture([] { logging::file("Lua", "to file %s", "only"); });
	EXPECT_EQ("", got.err);
	EXPECT_TRUE(std::regex_match(got.out, std::regex(stamp + " \\[Lua\\] to file only\n"))) << got.out;
	EXPECT_TRUE(test::ConsoleRecorder::messages.empty());
}

TEST(Logging, long_text_is_cut_at_32767_characters)
{
	std::string text(40000, 'y');
	Captured got = capture([&] { logging::info("S", "%s", text.c_str()); });
	std::string line = got.out.substr(0, got.out.find('\n'));
	// The limit counts the text alone: with the four characters of "[S] " the line is 32771 long.
	EXPECT_EQ("[S] " + std::string(32767, 'y'), line);
}

TEST(Logging, console_receives_level_system_and_text)
{
	test::ScopedConsole console;
	capture([] {
		logging::command("help");
		logging::error("Crash", "bad");
		logging::colored("blue", "S", "c");
	});
	ASSERT_EQ(3u, test::ConsoleRecorder::messages.size());
	EXPECT_EQ("command||help", test::ConsoleRecorder::messages[0]);
	EXPECT_EQ("error|Crash|bad", test::ConsoleRecorder::messages[1]);
	EXPECT_EQ("blue|S|c", test::ConsoleRecorder::messages[2]);
}

TEST(Logging, each_thread_counts_its_own_error_lines)
{
	const unsigned before = logging::errors_logged_on_this_thread();
	capture([] {
		logging::info("S", "no");
		logging::warning("S", "no");
		logging::error("S", "one");
		logging::error_raw("S", "two");
		logging::log("error", "S", "three");
	});
	EXPECT_EQ(before + 3, logging::errors_logged_on_this_thread());
	// Starts at 1 so that the 0 expected below can only come from the new thread.
	unsigned on_other = 1;
	std::thread other([&] { on_other = logging::errors_logged_on_this_thread(); });
	other.join();
	EXPECT_EQ(0u, on_other);
}
