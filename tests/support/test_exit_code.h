#pragma once

// What a test program returns: ctest shows a run that skipped a test as
// "Skipped" (its SKIP_RETURN_CODE), so that a test the machine could not run
// never passes for one that ran. A failure still fails the run.

#include <gtest/gtest.h>

namespace kelvaron::test_support {

constexpr int SKIPPED_EXIT_CODE = 77;

inline int test_exit_code(int run_all_tests_result)
{
	if (run_all_tests_result == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0)
		return SKIPPED_EXIT_CODE;
	return run_all_tests_result;
}

} // namespace kelvaron::test_support
