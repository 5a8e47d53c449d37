/*
 * Covers the free string functions, then DynamicString and ConstString, mostly through tables of
 * input and expected output. The edge cases are the point: empty patterns, sizes that leave no
 * room, UTF-8 characters cut in half and embedded zeros. Functions that build a string are handed
 * an allocator, and a counting one shows what split takes from it. Death tests match the assertion
 * text printed by a child process.
 */
#include "foundation/collection/const_string.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/string_functions.h"
#include "foundation/memory/memory_globals.h"
#include "tests/foundation/collection/counting_allocator.h"
#include "tests/support/default_allocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kelvaron;

namespace {

// Copies the pieces into standard strings so that a whole split can be compared with one expected
// list.
std::vector<std::string> split_all(const char* s, const char* sep)
{
	Vector<DynamicString> out(A());
	string::split(s, sep, out);
	std::vector<std::string> r;
	for (const DynamicString& d : out)
		r.push_back(d.c_str());
	return r;
}

}  // namespace

TEST(Strings, SearchTable)
{
	// An empty pattern matches at both ends, so in "abc" it is found first at 0 and last at 3.
	// Matches may overlap: the last "aa" in "aaa" starts at 1, inside the first one.
	struct Case {
		const char* s;
		const char* sub;
		unsigned find, find_last;
	} cases[] = {
	    {"abc", "", 0, 3},
	    {"ab", "abc", string::NOT_FOUND, string::NOT_FOUND},
	    {"abab", "ab", 0, 2},
	    {"abcabc", "ca", 2, 2},
	    {"", "", 0, 0},
	    {"aaa", "aa", 0, 1},
	    {"xyz", "q", string::NOT_FOUND, string::NOT_FOUND},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(string::find(c.s, c.sub), c.find) << c.s << " / " << c.sub;
		EXPECT_EQ(string::find_last(c.s, c.sub), c.find_last) << c.s << " / " << c.sub;
		EXPECT_EQ(string::contains(c.s, c.sub), c.find != string::NOT_FOUND);
	}
	// The terminating zero counts as part of the string, so a caller that looks for a set of
	// characters must rule out 0 itself.
	EXPECT_TRUE(string::in_string("abc", 0));
	EXPECT_TRUE(string::in_string("abc", 'b'));
	EXPECT_FALSE(string::in_string("abc", 'd'));
	// An empty string holds no character outside the set, so the answer is true.
	EXPECT_TRUE(string::consists_of("", "xy"));
	EXPECT_TRUE(string::consists_of("xyyx", "xy"));
	EXPECT_FALSE(string::consists_of("xyz", "xy"));
	EXPECT_TRUE(string::begins_with("abc", "ab"));
	EXPECT_FALSE(string::begins_with("a", "ab"));
	EXPECT_TRUE(string::ends_with("abc", "bc"));
	EXPECT_TRUE(string::ends_with("abc", ""));
	EXPECT_FALSE(string::ends_with("c", "bc"));
	EXPECT_TRUE(string::ends_with(u"file.lua", u".lua"));
	EXPECT_FALSE(string::ends_with(u"a", u".lua"));
}

TEST(Strings, ZeroTerminatedHelpers)
{
	EXPECT_EQ(strlen32("abcd"), 4u);
	EXPECT_EQ(strlenw32(u"abc"), 3u);
	EXPECT_EQ(wstrlen(u""), 0u);
	EXPECT_TRUE(strempty(""));
	EXPECT_FALSE(strempty(" "));
	EXPECT_TRUE(strequali("Abc", "aBC"));
	EXPECT_FALSE(strequali("abc", "abcd"));
	EXPECT_FALSE(strequali("abd", "abc"));
	// Leading spaces are skipped and parsing stops at the first character that is no digit. Text
	// without a number gives 0, which can't be told from a real "0".
	EXPECT_EQ(to_int("  -42xyz"), -42);
	EXPECT_EQ(to_int("junk"), 0);
	EXPECT_EQ(to_unsigned("17"), 17u);
	EXPECT_FLOAT_EQ(to_float("2.5e1"), 25.0f);
	// The last two bytes are a capital E with an acute accent in UTF-8. Only ASCII capitals count
	// against a string, so it still passes as lowercase.
	EXPECT_TRUE(string::is_lowercase("abc_1\xc3\x89"));
	EXPECT_FALSE(string::is_lowercase("aBc"));
	char text[] = "MiXed 1\xc3\xa9";
	string::to_lower_case(text);
	// The two-byte character at the end stays the same in both directions, as case conversion
	// changes ASCII letters only.
	EXPECT_STREQ(text, "mixed 1\xc3\xa9");
	string::to_upper_case(text);
	EXPECT_STREQ(text, "MIXED 1\xc3\xa9");
}

// Splitting into a vector takes from the vector's allocator only the pieces
// it appends (and the vector's own block); its working strings are temporary.
TEST(Strings, SplitAllocatesOnlyThePiecesOnTheVectorsAllocator)
{
	test::CountingAllocator counting;
	{
		Vector<DynamicString> out(counting);
		string::split("alpha,beta,gamma,delta", ",", out);
		ASSERT_EQ(4u, out.size());
		EXPECT_STREQ("delta", out[3].c_str());
		// Four pieces and the vector's block make 5. The live count being equal shows that none of
		// them was a temporary given back on the way.
		EXPECT_EQ(5, counting.allocations);
		EXPECT_EQ(5, counting.live);
	}
	EXPECT_EQ(0, counting.live);
}

TEST(Strings, SplitAndJoin)
{
	EXPECT_EQ(split_all("a,b,c", ","), (std::vector<std::string>{"a", "b", "c"}));
	// An empty piece ends the split: ",a" gives nothing at all, and "a,,b" stops after "a" and
	// never reaches "b".
	EXPECT_EQ(split_all(",a", ","), (std::vector<std::string>{}));
	EXPECT_EQ(split_all("a,", ","), (std::vector<std::string>{"a"}));
	EXPECT_EQ(split_all("a,,b", ","), (std::vector<std::string>{"a"}));
	EXPECT_EQ(split_all("one::two", "::"), (std::vector<std::string>{"one", "two"}));
	// An empty separator gives no pieces, not even the whole text.
	EXPECT_EQ(split_all("abc", ""), (std::vector<std::string>{}));

	DynamicString head(A()), tail(A());
	// The cut is at the first separator only, so later ones stay in the tail.
	string::split("key=value=x", "=", head, tail);
	EXPECT_STREQ(head.c_str(), "key");
	EXPECT_STREQ(tail.c_str(), "value=x");
	// Without a separator everything goes to the head, and the tail loses the "value=x" it held
	// from the call before.
	string::split("none", "=", head, tail);
	EXPECT_STREQ(head.c_str(), "none");
	EXPECT_TRUE(tail.empty());

	DynamicString items[3] = {DynamicString(A(), "a"), DynamicString(A()), DynamicString(A(), "b")};
	DynamicString out(A());
	string::join(items, 3, ",", out, string::SKIP_EMPTY);
	EXPECT_STREQ(out.c_str(), "a,b");
	// Emptied so that the second result can be compared on its own.
	out.clear();
	string::join(items, 3, ",", out, string::DONT_SKIP_EMPTY);
	EXPECT_STREQ(out.c_str(), "a,,b");
}

TEST(Strings, ReplaceTable)
{
	// A later match may start before inserted text and reach into it: "aaab" becomes "aab", "ab"
	// and then "b", three replacements. It may not lie wholly inside that text, or replacing "-"
	// with "--" would never end.
	struct Case {
		const char* text;
		const char* pattern;
		const char* with;
		const char* result;
		unsigned count;
	} cases[] = {
	    {"aaab", "ab", "b", "b", 3},  // replacements take part in later matches
	    {"a.b.c", ".", "::", "a::b::c", 2},
	    {"abc", "x", "y", "abc", 0},
	    {"abc", "", "y", "abc", 0},           // an empty pattern replaces nothing
	    {"a-b", "-", "--", "a--b", 1},        // a replacement holding the pattern ends
	    {"xx", "x", "yxy", "yxyyxy", 2},
	    {"hello world", "world", "", "hello ", 1},
	};
	for (const Case& c : cases) {
		DynamicString s(A(), c.text);
		EXPECT_EQ(string::replace_all(s, c.pattern, c.with), c.count) << c.text;
		EXPECT_STREQ(s.c_str(), c.result) << c.text;
		// The stored size has to follow the text when replacements shrink or grow it.
		EXPECT_EQ(s.size(), strlen32(c.result));
	}
	DynamicString s(A(), "0123456789");
	// Takes out the 3 characters from index 2, "234", and puts in 2, so the size goes from 10 to
	// 9. The next call swaps 1 for 3 and gives 11.
	string::replace(s, 2, 3, "ab");
	EXPECT_STREQ(s.c_str(), "01ab56789");
	string::replace(s, 0, 1, "XYZ");
	EXPECT_STREQ(s.c_str(), "XYZ1ab56789");
	EXPECT_EQ(s.size(), 11u);
}

TEST(Strings, NewStringFunctionsTable)
{
	struct Case {
		DynamicString result;
		const char* text;
		// Kept apart from the text because from_camel_case can return a size beyond the
		// terminator: "XMLParser" has 9 characters and 4 capitals, which gives 13, while
		// "xml_parser" is only 10 long.
		unsigned size;
	} cases[] = {
	    {string::from_camel_case("fooBar", A()), "foo_bar", 7},
	    {string::from_camel_case("XMLParser", A()), "xml_parser", 13},
	    {string::from_camel_case("FooBAR", A()), "fooba_r", 10},  // size counts every capital
	    {string::strip("a-b", '-', A()), "ab", 3},
	    {string::trim(" \t\r\n ", A()), "", 0},
	    {string::trim("  x ", A()), "x", 1},
	    {string::trim("x", A()), "x", 1},
	    {string::substring("abc", 5, 2, A()), "", 0},
	    {string::substring("abc", 1, 100, A()), "bc", 2},
	    {string::substring("abc", 1, 0xffffffffu, A()), "bc", 2},
	    {string::substring("abc", 0, 2, A()), "ab", 2},
	};
	// In the substring rows a start past the end gives an empty string and a long count is
	// clipped. With start 1 and count 0xffffffff, a 32-bit sum would wrap to 0, so the end can't
	// be found by plain addition.
	for (const Case& c : cases) {
		EXPECT_STREQ(c.result.c_str(), c.text);
		EXPECT_EQ(c.result.size(), c.size) << c.text;
	}
}

TEST(Strings, HexView)
{
	const char data[] = {0x41, 0x00};
	// Each column takes 3 characters, and the two missing ones are filled with 6 spaces so that
	// the text column lines up. The zero byte is shown as a dot.
	DynamicString v = string::hex_view(A(), data, 2, 4, true);
	EXPECT_STREQ(v.c_str(), "41 00       "
	                        "   A.\n");
	// Without the text column the short last row is still padded to full width.
	DynamicString rows = string::hex_view(A(), "abcde", 5, 2, false);
	EXPECT_STREQ(rows.c_str(), "61 62 \n63 64 \n65    \n");
	EXPECT_TRUE(string::hex_view(A(), "", 0, 4, true).empty());
	// No columns: nothing, instead of an endless run of empty rows.
	EXPECT_TRUE(string::hex_view(A(), "abc", 3, 0, true).empty());
}

TEST(StringsDeathTest, Assertions)
{
	EXPECT_EXIT(string::hex_view(A(), "abc", 3, 49, false), testing::ExitedWithCode(1),
	            "Assertion failed: columns <= MAX_COLUMNS");
	char full[4] = "abc";
	// The size passed is 3 although the array has 4 elements, so the current length of 3 already
	// fails the check before anything is appended.
	EXPECT_EXIT(string::append(full, "x", 3), testing::ExitedWithCode(1),
	            "Assertion failed: size < dest_size\n\nTarget string is too long.");
	char16_t wfull[3] = u"ab";
	// Sizes of char16_t strings count elements, not bytes: the length 2 is not below 2.
	EXPECT_EXIT(string::append(wfull, u"x", 2), testing::ExitedWithCode(1),
	            "Assertion failed: size < dest_size\n\nTarget string is too long.");
}

TEST(Strings, BoundedCopies)
{
	const char* text = "a\xc3\xa9";  // a, U+00E9
	char buf[8];
	// Filled with a nonzero byte so that a forgotten terminator would show.
	memset(buf, 'z', sizeof(buf));
	// The size includes the terminator, which leaves 2 bytes for text. The second would be half of
	// a two-byte character, so it is dropped and only "a" remains.
	string::copy(buf, text, 3);
	EXPECT_STREQ(buf, "a");
	string::copy(buf, text, 4);
	EXPECT_STREQ(buf, text);
	string::copy(buf, "abcdef", 4);
	EXPECT_STREQ(buf, "abc");
	buf[0] = 'q';
	// A size of 0 leaves no room even for the terminator, so the buffer must stay untouched.
	string::copy(buf, "x", 0);
	EXPECT_EQ(buf[0], 'q');
	char dest[6] = "ab";
	// Six bytes hold 5 characters and the zero, so of "cdef" only "cde" fits after "ab".
	string::append(dest, "cdef", sizeof(dest));
	EXPECT_STREQ(dest, "abcde");

	char16_t w[4];
	string::copy(w, u"abcdef", 4);
	EXPECT_EQ(std::u16string(w), u"abc");
	string::copy(w, u"x", 4);
	EXPECT_EQ(std::u16string(w), u"x");
	string::append(w, u"yzw", 4);
	EXPECT_EQ(std::u16string(w), u"xyz");

	// This overload allocates the copy, and the caller must give it back to the same allocator.
	char* c = string::copy("owned", A());
	EXPECT_STREQ(c, "owned");
	A().deallocate(c);
}

TEST(Strings, Spaces)
{
	EXPECT_STREQ(string::spaces(0), "");
	EXPECT_STREQ(string::spaces(3), "   ");
	EXPECT_EQ(strlen32(string::spaces(200)), 200u);
	// The result never exceeds 200 spaces, so a caller that needs a wider gap can't rely on one
	// call.
	EXPECT_EQ(strlen32(string::spaces(1000)), 200u);
	EXPECT_STREQ(string::spaces(-5), "");
}

TEST(Strings, DynamicAndConstString)
{
	DynamicString s(A(), "abc");
	// Growing changes the size but not the visible text, which still ends after "abc". The element
	// at end() remains a readable zero.
	s.resize(6);
	EXPECT_STREQ(s.c_str(), "abc");
	EXPECT_EQ(s.size(), 6u);
	EXPECT_EQ(*s.end(), 0);
	DynamicString withzero(A(), "a\0b", 3);
	EXPECT_EQ(withzero.size(), 3u);
	DynamicString t(A());
	t = withzero;
	// Assignment copies only up to the first zero, unlike the constructor given a length: "a\0b"
	// has size 3, its copy has 1.
	EXPECT_EQ(t.size(), 1u);
	append(t, "xy");
	append(t, 'z');
	EXPECT_STREQ(t.c_str(), "axyz");
	EXPECT_TRUE(DynamicString(A(), "a") < DynamicString(A(), "b"));
	EXPECT_TRUE(t == "axyz");
	EXPECT_TRUE(t != "axy");

	ConstString empty;
	EXPECT_TRUE(empty.empty());
	EXPECT_EQ(empty.size(), 0u);
	// A default ConstString still yields a usable C string, so callers need no null check.
	EXPECT_NE(empty.c_str(), nullptr);
	// An array of its own has another address than the literal, so the comparisons below must go
	// by content.
	char buf[] = "name";
	ConstString n("name");
	EXPECT_TRUE(n == buf);
	EXPECT_TRUE(buf == n);
	EXPECT_TRUE(n == ConstString(buf));
	EXPECT_FALSE(n != buf);
	EXPECT_TRUE(ConstString("a") < ConstString("b"));
	EXPECT_TRUE("a" < ConstString("b"));
	EXPECT_TRUE(ConstString("a") < "b");
}
