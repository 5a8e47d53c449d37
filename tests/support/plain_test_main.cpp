// The entry of the test programs below the engine's memory system.

#include "tests/support/test_exit_code.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
	testing::InitGoogleTest(&argc, argv);
	return kelvaron::test_support::test_exit_code(RUN_ALL_TESTS());
}
