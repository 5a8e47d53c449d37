/*
 * Runs small writers against fresh StringStreams and compares the whole content, then checks
 * re-indenting of text blocks and shrinking. Sizes are compared apart from the text because a
 * stream may hold zero bytes, which would end a plain C string comparison early.
 */
#include "foundation/collection/string_stream.h"
#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace kelvaron;

TEST(StringStream, AppendsTable)
{
	// The indent rows pad up to a column counted from the last line feed or carriage return, not
	// from the start of the stream: "x\nab" has 2 characters on its last line, so indent(4) adds 2
	// spaces.
	struct Case {
		const char* name;
		std::function<void(StringStream&)> write;
		std::string expected;
	} cases[] = {
	    {"nothing", [](StringStream&) {}, ""},
	    {"char and text", [](StringStream& s) { s << 'a' << "bc" << "" << const_cast<char*>("d"); }, "abcd"},
	    {"int", [](StringStream& s) { s << -12 << 0; }, "-120"},
	    {"unsigned", [](StringStream& s) { s << 4000000000u; }, "4000000000"},
	    {"64-bit integers stream as hex", [](StringStream& s) { s << 255ull; }, "00000000000000ff"},
	    {"64-bit max", [](StringStream& s) { s << ~0ull; }, "ffffffffffffffff"},
	    {"float", [](StringStream& s) { s << 0.5f << " " << 1e20f; }, "0.5 1e+20"},
	    {"printf", [](StringStream& s) { s.printf("%d-%s", 7, "x"); }, "7-x"},
	    {"printf to nothing", [](StringStream& s) { s << "a"; s.printf("%s", ""); }, "a"},
	    {"printf with a zero", [](StringStream& s) { s.printf("a%cb", 0); }, std::string("a\0b", 3)},
	    {"push keeps zeros", [](StringStream& s) { s.push("x\0y", 3); }, std::string("x\0y", 3)},
	    {"spaces", [](StringStream& s) { s << "a"; s.add_spaces(3); }, "a   "},
	    {"indent empty", [](StringStream& s) { s.indent(4); }, "    "},
	    {"indent short", [](StringStream& s) { s << "ab"; s.indent(4); }, "ab  "},
	    {"indent never cuts", [](StringStream& s) { s << "abcdef"; s.indent(4); }, "abcdef"},
	    {"indent after line feed", [](StringStream& s) { s << "x\nab"; s.indent(4); }, "x\nab  "},
	    {"indent after carriage return", [](StringStream& s) { s << "x\ra"; s.indent(2); }, "x\ra "},
	};
	for (const Case& c : cases) {
		StringStream s(memory_globals::default_allocator());
		c.write(s);
		EXPECT_EQ(s.size(), c.expected.size()) << c.name;
		EXPECT_EQ(std::string(s.c_str(), s.size()), c.expected) << c.name;
		// The terminator sits just past the counted content, so asking for the C string must not
		// change the size.
		EXPECT_EQ(s.c_str()[s.size()], 0) << c.name;
	}
}

TEST(StringStream, IndentedLines)
{
	StringStream s(memory_globals::default_allocator());
	EXPECT_EQ(s.add_indented_lines(2, "    first\n    second\n"), 2u);
	EXPECT_EQ(std::string(s.c_str()), "  first\n  second\n");

	StringStream t(memory_globals::default_allocator());
	// Blank lines at the front are dropped and not counted. The first line with text sets the
	// indentation to remove, here 4, and each line then gets 2 spaces: "c" has 6, keeps an excess
	// of 2 and ends up with 4.
	EXPECT_EQ(t.add_indented_lines(2, "\n  \n    a\r\n  b\n      c"), 3u);
	// Less indented than the first line: all of it goes; more: the excess stays.
	EXPECT_EQ(std::string(t.c_str()), "  a\r\n  b\n    c");
}

TEST(StringStream, CapacityAndCStr)
{
	StringStream s(memory_globals::default_allocator());
	EXPECT_STREQ(s.c_str(), "");
	s << "abcdef";
	// A capacity below the size cuts the content, so 6 characters become 3.
	s.set_capacity(3);
	EXPECT_EQ(s.size(), 3u);
	EXPECT_STREQ(s.c_str(), "abc");
	EXPECT_EQ(s.size(), 3u);
}
