/*
 * Checks that the command line set from an argument array is read back whole, program path first,
 * and that the platform names and system figures come out as expected.
 */
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/os/command_line.h"

#include <gtest/gtest.h>

using namespace kelvaron;

TEST(CommandLine, get_appends_every_argument_including_the_program)
{
	const char* argv[] = {"/app0/eboot.bin", "-ini", "dev"};
	command_line::set(3, argv);
	Vector<DynamicString> out(memory_globals::default_allocator());
	command_line::get(out);
	ASSERT_EQ(3u, out.size());
	EXPECT_STREQ("/app0/eboot.bin", out[0].c_str());
	EXPECT_STREQ("dev", out[2].c_str());
	// Empties the process-wide argument list, so that later tests in this process don't see these
	// three.
	command_line::set(0, nullptr);
}

TEST(Platform, names_and_system_figures)
{
	EXPECT_STREQ("ps4", platform_name());
	EXPECT_EQ(6u, num_platforms());
	const char* expected[] = {"win32", "android", "macosx", "ios", "ps4", "xb1"};
	for (unsigned i = 0; i < 6; ++i)
		EXPECT_STREQ(expected[i], platform_name(i));
	// Valid indices run from 0 to 5; the count itself is the first one past the end and gives
	// null.
	EXPECT_EQ(nullptr, platform_name(6u));
	EXPECT_TRUE(is_platform_name("ps4"));
	EXPECT_TRUE(is_platform_name("xb1"));
	EXPECT_FALSE(is_platform_name("PS4"));
	EXPECT_FALSE(is_platform_name(""));
	EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, memory::system_info().total_memory);
	EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, memory::system_info().used_memory);
	EXPECT_EQ(0u, SystemInfo().logical_processors());
}
