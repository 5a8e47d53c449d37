#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/memory/memory_globals.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

using namespace kelvaron;

namespace {

// Restores the strategy and the build identifier after each test.
class ErrorReport : public testing::Test {
protected:
	void SetUp() override
	{
		saved_strategy = error_internal::error_strategy();
		saved_identifier = error_internal::build_identifier();
	}
	void TearDown() override
	{
		error_internal::set_error_strategy(saved_strategy);
		error_internal::set_build_identifier(saved_identifier);
	}
	error_internal::Strategy saved_strategy;
	const char* saved_identifier;
};

void fail_plain_assert()
{
	error_internal::set_build_identifier("abcdef012345");
	int answer = 41;
	KV_ASSERT(answer == 42, "The answer was %d", answer);
}

void fail_with_contexts()
{
	// Other tests in the same process may have given this thread its stack already.
	if (!error_context::has_thread_error_context_stack())
		error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	ErrorContext a("Loading", "settings.ini");
	ErrorContext b("Endpoint", 16ull);
	ErrorContext c("Value", 255ull);
	KV_ASSERT(false, "boom");
}

}  // namespace

TEST_F(ErrorReport, assertion_without_console_prints_the_report_then_the_box_and_exits_1)
{
	// Without a console server the report ends in the message box, whose
	// stand-in prints its title and text, and then in panic_stop: no call stack.
	EXPECT_EXIT(fail_plain_assert(), testing::ExitedWithCode(1),
	            "^\x1b\\[31m\\[Crash\\] Error in .*error_report_test.cpp:[0-9]+, build abcdef012345\n\n"
	            "Assertion failed: answer == 42\n\nThe answer was 41\n\n\n\x1b\\[0m"
	            "Error\n\nError in .*error_report_test.cpp:[0-9]+, build abcdef012345\n\n"
	            "Assertion failed: answer == 42\n\nThe answer was 41\n$");
}

TEST_F(ErrorReport, error_contexts_print_oldest_first_before_the_header)
{
	EXPECT_EXIT(fail_with_contexts(), testing::ExitedWithCode(1),
	            "^\x1b\\[31m\\[Context\\] Loading settings.ini\n\x1b\\[0m"
	            "\x1b\\[31m\\[Context\\] Endpoint 0x10\n\x1b\\[0m"
	            "\x1b\\[31m\\[Context\\] Value 0xff\n\x1b\\[0m"
	            "\x1b\\[31m\\[Crash\\] Error in ");
}

TEST_F(ErrorReport, error_form_reports_the_plain_message)
{
	EXPECT_EXIT(KV_ERROR("Unknown type %i", 7), testing::ExitedWithCode(1), "Unknown type 7\n\n\n");
}

TEST_F(ErrorReport, silent_strategy_still_exits_with_status_1)
{
	EXPECT_EXIT(
	    {
		    error_internal::set_error_strategy(error_internal::SILENT);
		    KV_ASSERT(false, "quiet");
	    },
	    testing::ExitedWithCode(1), "Assertion failed: false\n\nquiet");
}

TEST_F(ErrorReport, build_identifier_defaults_and_ignores_empty)
{
	error_internal::set_build_identifier("0123456789ab");
	error_internal::set_build_identifier("");
	EXPECT_STREQ("0123456789ab", error_internal::build_identifier());
}

// A report that returns leaves the program and its console running, so it
// ends without the two seconds that a report which ends the program waits.
TEST_F(ErrorReport, with_console_report_strategy_returns_and_counts_nested_reports)
{
	// A report that returns keeps the count of reports raised, so this runs in
	// its own process.
	EXPECT_EXIT(
	    {
		    test::ScopedConsole console;
		    add_crash_callback(Callback16([](int* v) { fprintf(stderr, "callback %d\n", *v); }, 7));
		    error_internal::set_error_strategy(error_internal::REPORT);
		    KV_ASSERT(false, "first");
		    bool stack_sent = test::ConsoleRecorder::call_stacks == 1;
		    bool logged = !test::ConsoleRecorder::messages.empty() &&
		                  test::ConsoleRecorder::messages.back().rfind("error|Crash|Error in ", 0) == 0;
		    KV_ASSERT(false, "second");
		    KV_ASSERT(false, "third");
		    fprintf(stderr, "returned stack_sent=%d logged=%d\n", stack_sent ? 1 : 0, logged ? 1 : 0);
		    fflush(stderr);
		    _exit(0);
	    },
	    testing::ExitedWithCode(0),
	    "first\n\n\n\x1b\\[0mcallback 7\n\x1b\\[31m\\[Crash\\] Crash in crash handler!\n\n\n\x1b\\[0m"
	    ".*second\n\n\n\x1b\\[0mcallback 7\nreturned stack_sent=1 logged=1\n$");
}

// Inside the scope a report is one error line, after the error contexts,
// and returns whatever the strategy; outside it, and on other threads, the
// strategy holds again.
TEST_F(ErrorReport, reports_return_as_error_lines_inside_a_returning_scope_on_its_thread_only)
{
	EXPECT_EXIT(
	    {
		    if (!error_context::has_thread_error_context_stack())
			    error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
		    error_internal::set_error_strategy(error_internal::EXIT);
		    {
			    error_internal::ReturningReportsScope returning;
			    ErrorContext context("Reloading", "scene.texture");
			    KV_ASSERT(false, "first %d", 1);
			    KV_ERROR("second");
			    fprintf(stderr, "returned\n");
			    fflush(stderr);
			    std::thread other([] { KV_ERROR("from another thread"); });
			    other.join();
		    }
		    fprintf(stderr, "not reached\n");
	    },
	    testing::ExitedWithCode(1),
	    "^\x1b\\[31m\\[Context\\] Reloading scene.texture\n\x1b\\[0m"
	    "\x1b\\[31m\\[Error\\] Error in .*error_report_test.cpp:[0-9]+\n\nAssertion failed: false\n\nfirst 1\n\x1b\\[0m"
	    ".*\\[Error\\] Error in .*error_report_test.cpp:[0-9]+\n\nsecond\n\x1b\\[0m"
	    "returned\n.*\\[Crash\\] Error in .*from another thread");
	// Nested scopes: the outer one still holds after the inner one ends.
	EXPECT_EXIT(
	    {
		    error_internal::ReturningReportsScope outer;
		    { error_internal::ReturningReportsScope inner; }
		    KV_ERROR("still returning");
		    _exit(0);
	    },
	    testing::ExitedWithCode(0), "still returning");
}

// The box's stand-in prints its title and text; the box returns only where a
// report would, so that a fuzzer's or a test's recovery runs after it.
TEST_F(ErrorReport, message_box_prints_and_returns_only_where_reports_return)
{
	EXPECT_EXIT(error_message_box("Corrupt block %d.\nTry again.", 3), testing::ExitedWithCode(1),
	            "^Error\n\nCorrupt block 3.\nTry again.\n$");
	EXPECT_EXIT(
	    {
		    test::ScopedConsole console;
		    error_internal::set_error_strategy(error_internal::REPORT);
		    error_message_box("Corrupt block %d.", 4);
		    fprintf(stderr, "returned\n");
		    fflush(stderr);
		    _exit(0);
	    },
	    testing::ExitedWithCode(0), "^Error\n\nCorrupt block 4.\nreturned\n$");
}

namespace {
std::atomic<int> returning_stage{0};

// The first call holds until the second thread has begun its report, and a
// little longer, so that a report that did not wait for the lock would show
// inside the first one.
void hold_first_report(int*)
{
	fprintf(stderr, "callback\n");
	if (returning_stage.exchange(1) != 0)
		return;
	while (returning_stage.load() < 2)
		std::this_thread::yield();
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
}
}  // namespace

// A report that returns to its caller lets the crash lock go: a report begun
// meanwhile on another thread waits for the first to end, then runs whole.
// Slow: each report gives the console its two seconds.
TEST(ErrorReportThreaded, slow_a_report_that_returns_lets_the_next_threads_report_run)
{
	auto both = [] {
		test::ScopedConsole console;
		error_internal::set_error_strategy(error_internal::REPORT);
		add_crash_callback(Callback16(&hold_first_report, 0));
		std::thread a([] { KV_ASSERT(false, "from a"); });
		while (returning_stage.load() < 1)
			std::this_thread::yield();
		std::thread b([] {
			returning_stage = 2;
			KV_ASSERT(false, "from b");
			returning_stage = 3;
		});
		auto start = std::chrono::steady_clock::now();
		while (returning_stage.load() < 3) {
			if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) {
				fprintf(stderr, "the second report never ran\n");
				fflush(stderr);
				_exit(2);
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		a.join();
		b.join();
		fprintf(stderr, "both returned\n");
		fflush(stderr);
		_exit(0);
	};
	EXPECT_EXIT(both(), testing::ExitedWithCode(0), "from a\n\n\n.*callback\n.*from b\n\n\n.*callback\nboth returned\n$");
}

TEST_F(ErrorReport, two_threads_asserting_at_once_give_one_report)
{
	auto both = [] {
		std::thread a([] { KV_ASSERT(false, "from a"); });
		std::thread b([] { KV_ASSERT(false, "from b"); });
		a.join();
		b.join();
	};
	// The second thread waits at the crash lock until the first ends the process.
	EXPECT_EXIT(both(), testing::ExitedWithCode(1),
	            "^\x1b\\[31m\\[Crash\\] Error in [^\n]*\n\nAssertion failed: false\n\nfrom (a|b)\n\n\n\x1b\\[0m"
	            "Error\n\nError in [^\n]*\n\nAssertion failed: false\n\nfrom (a|b)\n$");
}

namespace {
int callback_calls = 0;
void count_callback(int* v) { callback_calls += *v; }
void other_callback(int*) {}
}  // namespace

TEST_F(ErrorReport, crash_callback_table_holds_four)
{
	callback_calls = 0;
	add_crash_callback(Callback16(&count_callback, 1));
	add_crash_callback(Callback16(&count_callback, 10));
	add_crash_callback(Callback16(&other_callback, 0));
	add_crash_callback(Callback16(&other_callback, 0));
	EXPECT_EXIT(add_crash_callback(Callback16(&other_callback, 0)), testing::ExitedWithCode(1),
	            "Assertion failed: false\n\nToo many crash cleanup functions.");
	error_internal::call_error_callbacks();
	EXPECT_EQ(11, callback_calls);
	// Removal compares the function only: both slots of each go.
	remove_crash_callback(Callback16(&count_callback, 99));
	remove_crash_callback(Callback16(&other_callback, 0));
	callback_calls = 0;
	error_internal::call_error_callbacks();
	EXPECT_EQ(0, callback_calls);
}

TEST_F(ErrorReport, crash_report_write_rejects_null)
{
	EXPECT_EXIT(crash_report::write(nullptr), testing::ExitedWithCode(1),
	            "Assertion failed: message != 0\n\nMessage cannot be null.");
}

TEST(Eprintf, short_text_is_returned_whole_and_ring_has_sixteen_buffers)
{
	const char* first = eprintf("text %d", 1);
	EXPECT_STREQ("text 1", first);
	for (int i = 0; i < 15; ++i)
		eprintf("filler %d", i);
	EXPECT_STREQ("text 1", first);
	eprintf("seventeenth");
	EXPECT_STREQ("seventeenth", first);
}

TEST(Eprintf, long_text_keeps_head_and_tail)
{
	std::string exact(2047, 'x');
	EXPECT_EQ(exact, eprintf("%s", exact.c_str()));

	std::string text;
	for (int i = 0; i < 5000; ++i)
		text.push_back(static_cast<char>('a' + i % 26));
	std::string result = eprintf("%s", text.c_str());
	EXPECT_EQ(2041u, result.size());
	EXPECT_EQ(text.substr(0, 1008) + "\n\n[...]\n\n" + text.substr(5000 - 1024), result);
}
