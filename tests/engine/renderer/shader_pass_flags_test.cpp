/*
 * Loads lists of flag names from parsed configuration text and checks the 64-bit key that a name
 * yields. The key is one shifted left by the name's position in the loaded list, so reordering the
 * configuration changes what a bit means. The death test asks for a name that was not loaded,
 * which is reported and ends the process.
 */
#include "engine/renderer/shader_pass_flags.h"

#include "foundation/memory/memory_globals.h"
#include "tests/engine/renderer/shader_test_support.h"

#include <gtest/gtest.h>

using namespace kelvaron;

TEST(ShaderPassFlags, names_map_to_bits_in_configuration_order)
{
	test::Config config("shader_pass_flags = [\"a\", \"b\", \"c\", \"a\"]");
	ShaderPassFlags flags(memory_globals::default_allocator());
	flags.load(config["shader_pass_flags"]);
	// The repeated "a" still takes up a position, so three distinct names give a size of 4.
	EXPECT_EQ(4u, flags.size());
	EXPECT_TRUE(flags.has_flag(IdString32("c")));
	EXPECT_FALSE(flags.has_flag(IdString32("d")));
	EXPECT_EQ(4u, flags.branch_key(IdString32("c")));
	// 5 is binary 101; clearing bit 0, which belongs to "a", leaves 100, which is 4.
	EXPECT_EQ(4u, flags.set_flag(5, IdString32("a"), false));
	EXPECT_EQ(2u, flags.set_flag(0, IdString32("b"), true));
	// A name listed twice has its first position.
	EXPECT_EQ(0u, flags.flag(IdString32("a")));
}

TEST(ShaderPassFlags, nil_keeps_the_list_and_an_empty_array_empties_it)
{
	test::Config config("flags = [\"x\", \"y\"]\nnone = []");
	ShaderPassFlags flags(memory_globals::default_allocator());
	flags.load(config["flags"]);
	// The key is absent from the text, so "y" must still be at position 1 with key 2.
	flags.load(config["missing"]);
	EXPECT_EQ(2u, flags.size());
	EXPECT_EQ(2u, flags.branch_key(IdString32("y")));
	flags.load(config["none"]);
	EXPECT_EQ(0u, flags.size());
}

TEST(ShaderPassFlags, only_the_first_64_names_have_bits_of_their_own)
{
	std::string text = "flags = [";
	// 66 names reach position 63, the last with its own bit, and two positions beyond it.
	for (int i = 0; i < 66; ++i)
		text += "\"f" + std::to_string(i) + "\" ";
	text += "]";
	test::Config config(text.c_str());
	ShaderPassFlags flags(memory_globals::default_allocator());
	flags.load(config["flags"]);
	EXPECT_EQ(uint64_t(1) << 63, flags.branch_key(IdString32("f63")));
	// Positions past 63 wrap instead of shifting by 64 or more.
	EXPECT_EQ(uint64_t(1) << 0, flags.branch_key(IdString32("f64")));
	EXPECT_EQ(uint64_t(1) << 1, flags.branch_key(IdString32("f65")));
}

TEST(ShaderPassFlagsDeathTest, unknown_names_are_reported_and_stand_for_bit_63)
{
	ShaderPassFlags flags(memory_globals::default_allocator());
	const IdString32 unknown("unknown");
	const std::string report =
	    std::string("Trying to lookup unknown shader pass flag ") + unknown.to_id_hex() + "!";
	EXPECT_EXIT(flags.flag(unknown), testing::ExitedWithCode(1), test::literal(report));
	EXPECT_EXIT(flags.branch_key(unknown), testing::ExitedWithCode(1), test::literal(report));
}
