#include "tools/datagen/strings_writer.h"

#include <gtest/gtest.h>

#include <string>

using namespace datagen;

namespace {

std::string le32(uint32_t v)
{
	Bytes b;
	put_u32(b, v);
	return hex(b);
}

}  // namespace

TEST(StringsWriter, golden_strings_resource)
{
	// Two entries, sorted by key id; the texts follow in that order, each
	// with its terminator: the first at byte 24, the second after it.
	const bool a_first = id32("a") < id32("b");
	const std::string all = "416c6c00", be = "426500";
	const std::string expected =
	    "00000000" "02000000" +
	    (a_first ? le32(id32("a")) + "18000000" + le32(id32("b")) + "1c000000" + all + be
	             : le32(id32("b")) + "18000000" + le32(id32("a")) + "1b000000" + be + all);
	EXPECT_EQ(expected, hex(strings_resource({{"a", "All"}, {"b", "Be"}})));
	EXPECT_EQ("00000000" "00000000", hex(strings_resource({})));
}
