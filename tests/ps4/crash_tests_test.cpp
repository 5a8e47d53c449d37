// The developer crash tests end in the error report, each as its own kind of
// fault delivered by the platform.

#include "application/crash_tests.h"

#include "foundation/error/exception_handler.h"
#include "platform/kernel/kernel.h"
#include "tests/support/console_hooks_double.h"
#include "tests/support/sanitizers.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kelvaron {
namespace {

TEST(CrashTests, UnknownNamesAreRefusedWithoutALogLine)
{
	test::ScopedConsole console;
	EXPECT_FALSE(crash_tests::crash(ConstString("")));
	EXPECT_FALSE(crash_tests::crash(ConstString("Assert")));
	EXPECT_FALSE(crash_tests::crash(ConstString("segfault")));
	EXPECT_TRUE(test::ConsoleRecorder::messages.empty());
}

TEST(CrashTests, TheFpuTestPrintsInfinityAndReturns)
{
	test::ScopedConsole console;
	EXPECT_TRUE(crash_tests::crash(ConstString("fpu")));
	ASSERT_EQ(2u, test::ConsoleRecorder::messages.size());
	EXPECT_EQ("info|Application|Testing fpu crash", test::ConsoleRecorder::messages[0]);
	EXPECT_EQ("info|Application|inf", test::ConsoleRecorder::messages[1]);
}

void crash_with_handler(const char* name)
{
	exception_handler::install();
	crash_tests::crash(ConstString(name));
}

TEST(CrashTestsDeathTest, EachKindReachesTheErrorReport)
{
	struct Case {
		const char* name;
		const char* report;
	};
	const Case cases[] = {
	    {"assert", "Assertion failed: false\n\nCrash test"},
	    {"error", "Crash test"},
	    {"div_by_0", "Unhandled exception: integer division by zero"},
	    {"access_violation", "Unhandled exception: access violation at address (0x0|\\(nil\\))"},
	    {"purecall", "Unhandled exception: pure virtual function call"},
	};
	for (const Case& c : cases)
		EXPECT_EXIT(crash_with_handler(c.name), testing::ExitedWithCode(1), c.report) << c.name;
}

// Recurses until the thread's stack runs out.
int exhaust_stack(int depth)
{
	volatile char pad[4096];
	pad[0] = static_cast<char>(depth);
	if (depth < 0)
		return 0;
	return exhaust_stack(depth + 1) + pad[0];
}

// The handler runs on a stack of its own, so that running out of stack is
// reported like any other fault, call stack included.
TEST(CrashTestsDeathTest, AStackOverflowStillReachesTheErrorReport)
{
	EXPECT_EXIT(
	    {
		    // The call stack is printed on standard output, when a tool is connected.
		    dup2(2, 1);
		    test::ScopedConsole console;
		    exception_handler::install();
		    exhaust_stack(0);
	    },
	    testing::ExitedWithCode(1),
	    "\\[Crash\\] Error in .*Unhandled exception: access violation.*Kelvaron engine callstack:\n0x[0-9a-f]+\n0x");
}

TEST(CrashTestsDeathTest, AMisalignedAccessReachesTheErrorReport)
{
	// The fault leaves the processor's alignment check on until the handler
	// clears it. ThreadSanitizer runs its own signal wrapper first, which makes
	// a misaligned access of its own and ends the process by a second SIGBUS
	// before the handler runs.
	if (test::thread_sanitizer)
		GTEST_SKIP() << "ThreadSanitizer's signal wrapper faults again under the alignment check";
	EXPECT_EXIT(crash_with_handler("alignment"), testing::ExitedWithCode(1),
	            "Unhandled exception: misaligned data access");
}

TEST(CrashTestsDeathTest, OutOfMemoryEndsInTheAllocatorsReport)
{
	EXPECT_EXIT(
	    {
		    platform::kernel::inject_direct_memory_failures(0xFFFFFFFFu);
		    crash_with_handler("out_of_memory");
	    },
	    testing::ExitedWithCode(1), "Failed allocating direct memory");
}

}  // namespace
}  // namespace kelvaron
