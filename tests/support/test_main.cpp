// The test programs' entry: the memory system exists for every test, as it does
// for the program.

#include "foundation/memory/memory_globals.h"
#include "tests/support/test_exit_code.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
	// A forked death test inherits the locks other threads held at the fork
	// (the sanitizers' allocators among them) and can hang on one for ever.
	// Many tests die with thread managers, servers or loaders running, so every
	// death test starts the program afresh. A test whose expected report names
	// something of its own process (a temporary path, a port) and that runs no
	// other thread may set the style back to "fast" for itself. The command
	// line and GTEST_DEATH_TEST_STYLE still choose.
	if (!std::getenv("GTEST_DEATH_TEST_STYLE"))
		GTEST_FLAG_SET(death_test_style, "threadsafe");
	testing::InitGoogleTest(&argc, argv);
	kelvaron::memory_globals::init();
	int result = RUN_ALL_TESTS();
	kelvaron::memory_globals::shutdown();
	return kelvaron::test_support::test_exit_code(result);
}
