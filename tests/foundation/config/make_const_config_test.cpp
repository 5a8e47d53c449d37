/*
 * Turns configuration trees into one relocatable block of 32-bit words and checks it from both
 * sides. parsed() builds a tree from text, and words() freezes it and prints the blob as hex, so
 * the golden tests pin the layout word by word. Another test reads a blob back through
 * ConstConfigItem after check_blob has accepted it. The remaining tests cover arrays of mixed
 * kinds, which stop the process when frozen and which freezable() detects beforehand.
 */
#include "foundation/config/make_const_config.h"

#include "foundation/config/const_config.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/sjson.h"
#include "foundation/memory/memory_globals.h"
#include "tests/support/default_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace kelvaron;

namespace {

// The blob as little-endian words in hex, strings included.
std::string words(const DynamicConfigValue& v, bool swap = false)
{
	Buffer b = make_const_config::make_const_config(heap(), v, swap);
	std::string out;
	char w[16];
	// Steps through whole words, so the blob length has to be a multiple of 4; otherwise the last
	// memcpy would read past its end.
	for (unsigned i = 0; i < b.len; i += 4) {
		unsigned word;
		memcpy(&word, b.p + i, 4);
		snprintf(w, sizeof w, i ? " %08x" : "%08x", word);
		out += w;
	}
	// The blob was allocated from heap() and belongs to the caller, who has to give it back to the
	// same allocator.
	heap().deallocate(b.p);
	return out;
}

DynamicConfigValue parsed(const char* text)
{
	DynamicConfigValue v(heap());
	// A parse error is recorded without leaving the function, because the ASSERT macros need a
	// void return type.
	EXPECT_EQ(sjson::parse(Buffer(text, static_cast<unsigned>(strlen(text))), v), nullptr);
	return v;
}

}  // namespace

TEST(MakeConstConfig, GoldenBlobs)
{
	DynamicConfigValue nil(heap());
	EXPECT_EQ(words(nil), "00000000 00000000");

	// 0: OBJECT, 4: block at 8, 8: one entry, 12: key at 24, 16: INTEGER, 20: 1, 24: "a".
	EXPECT_EQ(words(parsed("a = 1")), "00000006 00000008 00000001 00000018 00000002 00000001 00000061");

	// Entry a: name 36, ARRAY, block 40; entry b: name 56, STRING, 60; the array
	// is promoted to FLOAT: 1.0 and 2.5.
	EXPECT_EQ(words(parsed("b = \"x\" a = [1 2.5]")),
	          "00000006 00000008 00000002 00000024 00000005 00000028 00000038 00000004 0000003c "
	          "00000061 00000003 00000002 3f800000 40200000 00000062 00000078");

	// Byte-swapped: every word reversed, string bytes as they were.
	EXPECT_EQ(words(parsed("a = 1"), true), "06000000 08000000 01000000 18000000 02000000 01000000 00000061");
}

TEST(MakeConstConfig, LayoutRules)
{
	// A text used as key and as value is stored once; 4-byte padding after each text.
	EXPECT_EQ(words(parsed("abcd = \"abcd\" k = \"abcd\"")),
	          "00000006 00000008 00000002 00000024 00000004 00000024 0000002c 00000004 00000024 "
	          "64636261 00000000 0000006b");
	// Promotion either way round; an empty array; a nil entry between others.
	EXPECT_EQ(words(parsed("a = [2.5 1]")),
	          "00000006 00000008 00000001 00000018 00000005 0000001c 00000061 00000003 00000002 40200000 3f800000");
	EXPECT_EQ(words(parsed("a = []")), "00000006 00000008 00000001 00000018 00000005 0000001c 00000061 00000000 00000000");
	// The nil entry keeps its key and its place, with type and value 0. Three entries of 12 bytes
	// after the count at 8 put the first key text at 48, or 0x30.
	EXPECT_EQ(words(parsed("a = 1 b = null c = true")),
	          "00000006 00000008 00000003 00000030 00000002 00000001 00000034 00000000 00000000 "
	          "00000038 00000001 00000001 00000061 00000062 00000063");
}

TEST(MakeConstConfig, ReadsBackThroughTheReader)
{
	DynamicConfigValue v = parsed(
	    "render = { width = 1920 scale = 0.5 name = \"main\" layers = [\"a\" \"b\"] }\n"
	    "flags = [true false] empty = {} nested = [[1 2] [3]]");
	Buffer b = make_const_config::make_const_config(heap(), v, false);
	// Has to pass before the reader runs, since the reader follows the offsets stored in the blob.
	ASSERT_EQ(const_config::check_blob(b.p, b.len), nullptr);
	ConstConfigItem root(*reinterpret_cast<const ConstConfigRoot*>(b.p));
	EXPECT_EQ(root["render"]["width"].to_integer(), 1920);
	EXPECT_EQ(root["render"]["scale"].to_float(), 0.5f);
	EXPECT_STREQ(root["render"]["name"].to_string(), "main");
	EXPECT_EQ(root["render"]["layers"][1].to_const_string(), "b");
	EXPECT_EQ(root["flags"][0].to_bool(), true);
	EXPECT_EQ(root["empty"].n_items(), 0);
	EXPECT_EQ(root["nested"][0][1].to_integer(), 2);
	EXPECT_EQ(root["nested"][1].size(), 1);
	// A missing key gives an item that can be indexed further, so a default at the end of the
	// chain is enough.
	EXPECT_EQ(root["render"]["missing"]["more"] || 0.25f, 0.25f);
	EXPECT_EQ(root["render"]["name"] || ConstString("x"), "main");
	heap().deallocate(b.p);
}

TEST(MakeConstConfigDeathTest, FrozenValuesMustFit)
{
	EXPECT_EXIT(words(parsed("a = [1 \"x\"]")), testing::ExitedWithCode(1),
	            "Assertion failed: type == typei \\|\\| promote_to_float && \\(typei == const_config::INTEGER \\|\\| "
	            "typei == const_config::FLOAT\\)");
	EXPECT_EXIT(words(parsed("a = [\"x\" 2.5]")), testing::ExitedWithCode(1), "Assertion failed: type == typei");
	// Set by hand, since data written as text would be read back as a string. The blob has no type
	// for it.
	DynamicConfigValue d(heap());
	d["data"].set_data("x", 1);
	EXPECT_EXIT(words(d), testing::ExitedWithCode(1), "unknown type");
}

TEST(MakeConstConfig, OnlyArraysOfOneKindCanBeFrozen)
{
	struct Row {
		const char* text;
		bool freezable;
	};
	// Objects with different keys still count as one kind, whereas an object next to an array does
	// not. The last row shows that the check descends through objects and arrays to a mixed array
	// at the bottom.
	const Row rows[] = {
	    {"a = [1 2 3]", true},
	    {"a = [1 2.5]", true},
	    {"a = []", true},
	    {"a = [{b = 1} {c = \"x\"}]", true},
	    {"a = [1 \"x\"]", false},
	    {"a = [\"x\" 2.5]", false},
	    {"a = [{} []]", false},
	    {"a = { b = { c = [[1] [\"x\" 1]] } }", false},
	};
	for (const Row& r : rows)
		EXPECT_EQ(r.freezable, make_const_config::freezable(parsed(r.text))) << r.text;
}
