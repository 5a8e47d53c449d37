/*
 * Checks UTF-8 encoding, decoding, validation and position lookup, conversion to and from 16-bit
 * strings, and parsing of color texts. Inputs are written as explicit bytes, so the expected
 * results don't depend on the source encoding. Broken input goes two ways: the validity functions
 * report it by their return value, while the converting functions end the process with a message,
 * which the death tests match as an escaped pattern.
 */
#include "foundation/utility/color.h"
#include "foundation/utility/encoding.h"

#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kelvaron;

namespace {

// Takes the length from size(), because an Array need not end in a zero; a zero inside the data is
// kept.
std::string bytes_of(const Array<char>& a) { return std::string(a.begin(), a.size()); }

// Death-test patterns are regular expressions; the reports hold ( ) [ ] & *.
std::string literal(const std::string& text)
{
	std::string out;
	for (char c : text) {
		if (strchr("\\^$.|?*+()[]{}", c))
			out += '\\';
		out += c;
	}
	return out;
}

}  // namespace

TEST(Encoding, EncodeLengthsAndRoundTrip)
{
	// The rows sit on both sides of each length change: 0x7F is the last one-byte value, 0x7FF the
	// last of two bytes and 0xFFFF the last of three. For 0xE9, binary 11101001, the top bits
	// 00011 go into 0xC3 and the low six, 101001, into 0xA9.
	struct Case {
		unsigned codepoint;
		const char* bytes;
	} cases[] = {
		{0x41, "\x41"},
		{0x7F, "\x7F"},
		{0x80, "\xC2\x80"},
		{0xE9, "\xC3\xA9"},
		{0x7FF, "\xDF\xBF"},
		{0x800, "\xE0\xA0\x80"},
		{0xFFFF, "\xEF\xBF\xBF"},
		{0x10000, "\xF0\x90\x80\x80"},
		{0x1F600, "\xF0\x9F\x98\x80"},
		{0x10FFFF, "\xF4\x8F\xBF\xBF"},
	};
	for (const Case& c : cases) {
		// The zero fill ends the string, because utf8_encode's result is bounded here only by the
		// pointer it returns and strings are read from out afterwards.
		char out[8] = {};
		char* end = encoding::utf8_encode(static_cast<int>(c.codepoint), out);
		EXPECT_EQ(std::string(out, end - out), c.bytes) << std::hex << c.codepoint;
		EXPECT_EQ(encoding::utf8_codepoint_bytes(out), strlen(c.bytes));
		int back = -1;
		EXPECT_EQ(encoding::utf8_decode(out, back), end);
		EXPECT_EQ(static_cast<unsigned>(back), c.codepoint);
		EXPECT_EQ(encoding::utf8_valid_first(out), end);
	}
}

TEST(Encoding, ArraysOfCodepoints)
{
	Allocator& a = memory_globals::default_allocator();
	Array<unsigned> codepoints(a);
	for (unsigned c : {0x61u, 0xE9u, 0x20ACu, 0x1F600u})
		codepoints.push_back(c);
	Array<char> text(a);
	// Encoding appends, so this character has to survive in front; the 7 in decoded below does the
	// same job.
	text.push_back('>');
	encoding::utf8_encode(codepoints, text);
	EXPECT_EQ(bytes_of(text), ">a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");

	Array<unsigned> decoded(a);
	decoded.push_back(7);
	encoding::utf8_decode("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", decoded);
	ASSERT_EQ(decoded.size(), 5u);
	EXPECT_EQ(decoded[0], 7u);
	for (unsigned i = 0; i < 4; ++i)
		EXPECT_EQ(decoded[i + 1], codepoints[i]);
}

TEST(Encoding, Validity)
{
	EXPECT_TRUE(encoding::utf8_valid_all(""));
	EXPECT_TRUE(encoding::utf8_valid_all("a\xC3\xA9\xF0\x9F\x98\x80"));
	EXPECT_FALSE(encoding::utf8_valid_all("ab\xE2"));          // cut after the lead byte
	EXPECT_FALSE(encoding::utf8_valid_all("ab\xE2\x82"));      // cut after one continuation
	EXPECT_FALSE(encoding::utf8_valid_all("\x80"));            // starts with a continuation
	EXPECT_FALSE(encoding::utf8_valid_all("\xF8\x80\x80\x80")); // 11111xxx
	EXPECT_TRUE(encoding::utf8_valid_all("\xC0\x80"));         // overlong forms are not examined
	EXPECT_EQ(encoding::utf8_valid_first("\xC3"), nullptr);
}

TEST(Encoding, Positions)
{
	unsigned start = 0, end = 0;
	// The euro sign takes bytes 1 to 3, so index 3 falls inside it and gives the range 1 to 4, end
	// excluded. The literal is split because b is a hex digit and would otherwise become part of
	// the escape.
	encoding::utf8_location("a\xE2\x82\xAC" "b", 3, start, end);
	EXPECT_EQ(start, 1u);
	EXPECT_EQ(end, 4u);
	encoding::utf8_location("a\xE2\x82\xAC" "b", 4, start, end);
	EXPECT_EQ(start, 4u);
	EXPECT_EQ(end, 5u);

	EXPECT_EQ(encoding::utf8_byte_location("a\xC3\xA9", 1), 1u);
	EXPECT_EQ(encoding::utf8_byte_location("a\xC3\xA9" "c", 2), 3u);
	// An index past the end gives the start of the last character; an empty text has none and
	// gives 0xFFFFFFFF.
	EXPECT_EQ(encoding::utf8_byte_location("ab", 5), 1u);
	EXPECT_EQ(encoding::utf8_byte_location("", 0), 0xFFFFFFFFu);
	EXPECT_EQ(encoding::utf8_byte_location("a\xE2", 3), 1u); // a cut sequence is not walked past

	// The result counts characters, not bytes: b is at byte 2 but is character 1.
	EXPECT_EQ(encoding::utf8_find("\xC3\xA9" "b", "b"), 1);
	EXPECT_EQ(encoding::utf8_find("abc", "c"), 2);
	EXPECT_EQ(encoding::utf8_find("abc", "cd"), -1);
	EXPECT_EQ(encoding::utf8_find("abc", ""), 0);
	EXPECT_EQ(encoding::utf8_find("", ""), -1);
}

TEST(Encoding, WideStringsAreSixteenBitUnits)
{
	static_assert(sizeof(char16_t) == 2);
	Allocator& a = memory_globals::default_allocator();
	const char16_t wide[] = {u'a', 0xE9, 0x20AC, 0xD800, 0};
	EXPECT_EQ(encoding::wstr_to_utf8_bytes(wide), 1u + 2 + 3 + 3 + 1);
	Array<char> text(a);
	encoding::wstr_to_utf8(wide, text);
	// The count of 10 takes in the closing zero, which the conversion stores in the Array as well.
	EXPECT_EQ(bytes_of(text), std::string("a\xC3\xA9\xE2\x82\xAC\xED\xA0\x80", 10)); // no surrogate pairing

	char exact[10];
	encoding::wstr_to_utf8(wide, exact, sizeof exact);
	EXPECT_STREQ(exact, "a\xC3\xA9\xE2\x82\xAC\xED\xA0\x80");

	const char* utf8 = "a\xC3\xA9\xF0\x9F\x98\x80";
	// One unit each for a, é and the emoji, plus the closing zero.
	EXPECT_EQ(encoding::utf8_to_wstr_tokens(utf8), 4u);
	// The caller owns the returned string and must free it through the same allocator.
	char16_t* ws = encoding::utf8_to_wstr(utf8, a);
	ASSERT_NE(ws, nullptr);
	EXPECT_EQ(ws[0], u'a');
	EXPECT_EQ(ws[1], 0xE9);
	EXPECT_EQ(ws[2], 0xF600); // only the low 16 bits of U+1F600
	EXPECT_EQ(ws[3], 0);
	a.deallocate(ws);

	char16_t fixed[4] = {1, 1, 1, 1};
	encoding::utf8_to_wstr(utf8, fixed, 4);
	EXPECT_EQ(fixed[2], 0xF600);
	EXPECT_EQ(fixed[3], 0);
}

TEST(EncodingDeathTest, ReportsExactTexts)
{
	char out[8];
	EXPECT_EXIT(encoding::utf8_encode(0x110000, out), testing::ExitedWithCode(1), "Cannot encode character");
	EXPECT_EXIT(encoding::utf8_codepoint_bytes("\x80"), testing::ExitedWithCode(1),
	            "Length on part of utf-8 character");
	int c = 0;
	EXPECT_EXIT(encoding::utf8_decode("\xC3" "A", c), testing::ExitedWithCode(1),
	            literal("Assertion failed: (d&0xC0)==0x80\n\nArchive not utf-8 encoded \xC3" "A"));
	EXPECT_EXIT(encoding::utf8_decode("\xE2\x82", c), testing::ExitedWithCode(1),
	            literal("Assertion failed: ((d[0]&0xC0)==0x80) && ((d[1]&0xC0)==0x80)\n\nArchive not utf-8"));
	EXPECT_EXIT(encoding::utf8_decode("\xF0\x9F\x98", c), testing::ExitedWithCode(1),
	            literal("Assertion failed: ((d[0]&0xc0)==0x80) && ((d[1]&0xc0)==0x80) && ((d[2]&0xc0)==0x80)"));
	EXPECT_EXIT(encoding::utf8_decode("\xFF", c), testing::ExitedWithCode(1), "Archive not utf-8 encoded");
	unsigned start, end;
	EXPECT_EXIT(encoding::utf8_location("ab", 2, start, end), testing::ExitedWithCode(1),
	            literal("Assertion failed: index < strlen(utf8)\n\nIndex out of string"));
	char small[4];
	const char16_t wide[] = {0xE9, 0xE9, 0};
	// Two characters of two bytes and the closing zero need 5 bytes, one more than there are.
	EXPECT_EXIT(encoding::wstr_to_utf8(wide, small, sizeof small), testing::ExitedWithCode(1),
	            literal("Assertion failed: unsigned(b - utf8) < size"));
	char16_t units[2];
	EXPECT_EXIT(encoding::utf8_to_wstr("ab", units, 2), testing::ExitedWithCode(1),
	            literal("Assertion failed: unsigned(b - ucs2) < tokens"));
}

TEST(Encoding, BuffersAreNeverOverrun)
{
	// Sized exactly, the conversions fill the buffer and stop at its end.
	char exact[3] = {'x', 'x', 'x'};
	const char16_t wide[] = {0xE9, 0};
	encoding::wstr_to_utf8(wide, exact, 3);
	EXPECT_STREQ(exact, "\xC3\xA9");
	char16_t units[3] = {9, 9, 9};
	encoding::utf8_to_wstr("ab", units, 3);
	EXPECT_EQ(units[2], 0);
}

TEST(Color, NamesAndHexDigits)
{
	// Colors are packed as alpha, red, green, blue. A three-digit text doubles each digit: 1a2
	// becomes 11 AA 22 with alpha FF. A text that is no known name and has neither three nor six
	// characters gives 0, the same value as black. In zzz each bad digit counts as 0, which leaves
	// opaque black.
	struct Case {
		const char* text;
		unsigned color;
	} cases[] = {
		{"white", 0xFFFFFFFF}, {"yellow", 0xFFFFFF00}, {"purple", 0xFFFF00FF}, {"cyan", 0xFF00FFFF},
		{"red", 0xFFFF0000},   {"green", 0xFF00FF00},  {"blue", 0xFF0000FF},   {"black", 0x00000000},
		{"White", 0},          {"fff", 0xFFFFFFFF},    {"00ff00", 0xFF00FF00}, {"1a2", 0xFF11AA22},
		{"A0b1C2", 0xFFA0B1C2}, {"#fff", 0},           {"#00ff00", 0},         {"zzz", 0xFF000000},
		{"", 0},               {"abcd", 0},
	};
	for (const Case& c : cases)
		EXPECT_EQ(string_to_color8(c.text), c.color) << c.text;
	EXPECT_EQ(dehex('9'), 9);
	EXPECT_EQ(dehex('F'), 15);
	EXPECT_EQ(dehex('g'), 0);
}
