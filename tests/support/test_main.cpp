// The test programs' entry: the memory system exists for every test, as it does
// for the program.

#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
	testing::InitGoogleTest(&argc, argv);
	kelvaron::memory_globals::init();
	int result = RUN_ALL_TESTS();
	kelvaron::memory_globals::shutdown();
	return result;
}
