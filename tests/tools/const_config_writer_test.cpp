#include "tools/datagen/const_config_writer.h"

#include "tools/datagen/config_text.h"

#include <gtest/gtest.h>

using namespace datagen;

namespace {

Bytes frozen(const std::string& text)
{
	Bytes blob;
	std::string error;
	EXPECT_TRUE(freeze_config_text(text, blob, error)) << error;
	return blob;
}

}  // namespace

// Hand-checked words, little-endian, by offset.
TEST(ConstConfigWriter, blobs_have_the_documented_bytes)
{
	// An empty root object: its type, its block at 8, no entries.
	EXPECT_EQ("060000000800000000000000", hex(frozen("")));
	// 0: object; 4: its block at 8; 8: one entry; 12: key at 24; 16: integer; 20: 1; 24: "a".
	EXPECT_EQ("06000000080000000100000018000000020000000100000061000000", hex(frozen("a = 1")));
	// Entries in byte order of their keys: a (an array of an integer and a
	// float, stored as floats) before b; each block, then its keys and
	// contents, in the order reached.
	EXPECT_EQ("06000000"
	          "08000000"
	          "02000000"
	          "24000000"
	          "05000000"
	          "28000000"
	          "38000000"
	          "04000000"
	          "3c000000"
	          "61000000"
	          "03000000"
	          "02000000"
	          "0000803f"
	          "00002040"
	          "62000000"
	          "78000000",
	          hex(frozen("b = \"x\"\na = [1, 2.5]")));
}

TEST(ConstConfigWriter, texts_are_stored_once_and_nesting_follows_the_order_reached)
{
	// The key "x" and the string value "x" share one copy.
	const Bytes shared = frozen("x = \"x\"");
	EXPECT_EQ("060000000800000001000000180000000400000018000000"
	          "78000000",
	          hex(shared));
	// Braced roots, quoted keys, ":" and comments read like the bare form.
	EXPECT_EQ(hex(frozen("a = { b = [true false] c = null }")),
	          hex(frozen("{ // the root\n \"a\": { /* inner */ \"b\": [true, false], \"c\": null } }")));
	// A written configuration value reads back to the same blob as its text.
	ConfigValue v = ConfigValue::object(
	    {{"n", ConfigValue::number(2.0)}, {"s", ConfigValue::string("q\"\n")}, {"i", ConfigValue::integer(-3)}});
	EXPECT_EQ(hex(frozen(v.root_text())), hex(frozen(v.text())));
}

TEST(ConstConfigWriter, text_that_does_not_read_or_freeze_is_refused_with_its_line)
{
	const char* const cases[][2] = {
	    {"a = [1 \"two\"]", "mixes kinds"},
	    {"a = 1\nb = {", "line 2"},
	    {"a = \"open", "closing quote"},
	    {"= 1", "expected a key"},
	    {"a 1", "expected \"=\""},
	};
	for (const auto& c : cases) {
		Bytes blob;
		std::string error;
		EXPECT_FALSE(freeze_config_text(c[0], blob, error)) << c[0];
		EXPECT_NE(std::string::npos, error.find(c[1])) << c[0] << ": " << error;
	}
}
