/*
 * Pins down what the simplified JSON reader accepts, what tree it builds and which exact error
 * text it gives. Most inputs sit in one table that runs through parse() and compares both the tree
 * and the message, for failures too, because a failed parse leaves the finished root entries
 * behind. The other tests cover the nesting limit together with the writer, reads at the end of
 * the buffer, error texts in two threads, rounding against strtof, and which memory the reader
 * takes from the tree's allocator.
 */
#include "foundation/config/sjson.h"

#include "foundation/collection/string_stream.h"
#include "foundation/config/generate_json.h"
#include "foundation/memory/memory_globals.h"
#include "tests/foundation/collection/counting_allocator.h"
#include "tests/foundation/config/config_tree.h"
#include "tests/support/default_allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <random>
#include <thread>
#include <vector>

using namespace kelvaron;
using config_test::tree;

namespace {

// Holds both results, because the tree is of interest after a failure as well: it then shows what
// the reader left in the target.
struct Outcome {
	std::string tree;
	std::string error;  // empty: the parse succeeded
};

Outcome parse(const std::string& text)
{
	DynamicConfigValue v(heap());
	const char* error = sjson::parse(Buffer(text.data(), static_cast<unsigned>(text.size())), v);
	// The message is copied into a string at once, so an Outcome does not depend on what a later
	// parse does with the text behind the pointer.
	return {tree(v), error ? error : ""};
}

std::string error_text(const char* message, int line, const std::string& shown)
{
	return std::string("Parse error '") + message + "' at line " + std::to_string(line) + ":\n\n" + shown;
}

// In an error row the tree holds the root entries completed before the error. A nested container
// that was still open is dropped as a whole, so "a = 1" followed by a broken "b = [" leaves
// {a:i:1}.
struct Case {
	const char* what;
	std::string text;
	std::string tree;   // the value after the parse
	std::string error;  // the complete error text, empty for success
};

std::string repeat(const std::string& s, int n)
{
	std::string out;
	for (int i = 0; i < n; ++i)
		out += s;
	return out;
}

}  // namespace

// The root is always an object, so text that looks like another root is taken for a key. "[1,2]"
// is read as a bare key that runs to the end of the text, while in "[1, 2]" the space ends the key
// and the reader then wants = but finds 2.
TEST(Sjson, TableOfInputs)
{
	const std::string long_value = repeat("x", 100);
	// The faulty ? lies beyond column 100, but the message shows the line from its start and stops
	// after 80 characters, so the ? itself does not appear.
	const std::string long_line = "a = \"" + long_value + "\" c = ?";
	// The root is level 1 and each brace adds one, so the 128th brace is already one level too
	// deep and the text needs no closing braces.
	const std::string deep_objects = "b = " + repeat("{a=", sjson::MAX_DEPTH + 1);
	// A number becomes an integer if its fraction and exponent are zero or absent and it fits 32
	// bits: 1.000 and 5e-0 are integers, but 2e3 is the float 2000. A leading zero ends the
	// number, so "g=012 = 5" gives g = 0 and then a key 12 with the value 5. A repeated key is an
	// error and the first value stays. Rows with a zero byte in the text give its length
	// explicitly, as the literal would otherwise be cut there.
	const Case cases[] = {
		// The simplified forms.
		{"bare root, both separators", "a = 1\nb: 2.5\nc = \"x\"", "{a:i:1,b:f:2.5,c:\"x\"}", ""},
		{"commas are white space", "a ,=, [1 2,, 3,],,", "{a:[i:1,i:2,i:3]}", ""},
		{"strict JSON", "{\"a\": [true, false, null], \"b\": {\"c\": -0.5}}", "{a:[true,false,null],b:{c:f:-0.5}}", ""},
		{"braced root ignores what follows", "{a=1} trailing ] garbage", "{a:i:1}", ""},
		{"empty containers", "a = {} b = [ ] c = { , }", "{a:{},b:[],c:{}}", ""},
		{"keys in byte order", "b=1 a=2 Z=3", "{Z:i:3,a:i:2,b:i:1}", ""},
		{"empty bare key", "=5", "{:i:5}", ""},
		{"closing brace starts a bare key", "} = 1", "{}:i:1}", ""},
		{"key keeps a carriage return", "a\r\n= 1", "{a\r:i:1}", ""},
		{"literal directly followed by a key", "a = trueb = 1", "{a:true,b:i:1}", ""},
		{"quoted keys", "\"a b\" = 1 \"c\":2", "{a b:i:1,c:i:2}", ""},
		// Integers and floats.
		{"integers vs floats", "a=1.0 b=1.5 c=-0 d=2e3 e=1.000 f=1e0 g=-0.5 h=1E+2 i=5e-0",
		 "{a:i:1,b:f:1.5,c:i:0,d:f:2000,e:i:1,f:i:1,g:f:-0.5,h:f:100,i:i:5}", ""},
		{"a leading zero stands alone", "g=012 = 5", "{12:i:5,g:i:0}", ""},
		{"32-bit limits", "a = 2147483647 b = -2147483648", "{a:i:2147483647,b:i:-2147483648}", ""},
		{"integers beyond 32 bits become floats", "a = 2147483648 b = -99999999999999999999999",
		 "{a:f:2.14748365e+09,b:f:-9.99999978e+22}", ""},
		{"many fraction digits", "a = 0.1234567890123456789 b = 1.0000000000001", "{a:f:0.123456791,b:f:1}", ""},
		// Correctly rounded: single-precision arithmetic step by step would read
		// 0.3e2 as 30.0000019.
		{"fraction with an exponent", "a = 0.3e2 b = 0.7e1 c = 1.1e1 d = 2.5e-1", "{a:f:30,b:f:7,c:f:11,d:f:0.25}", ""},
		{"exponents beyond the float range", "a = 1e39 b = -1e39 c = 1e-50 d = 1e99999999999 e = 0.0e99999",
		 "{a:f:inf,b:f:-inf,c:f:0,d:f:inf,e:f:0}", ""},
		// Strings and raw text.
		{"escapes", "a = \"q\\\"b\\\\s\\/\\b\\f\\n\\r\\t.\"", "{a:\"q\"b\\s/\b\f\n\r\t.\"}", ""},
		{"code-point escape", "a = \"\\u00e9\\u20AC\"", "{a:\"\xC3\xA9\xE2\x82\xAC\"}", ""},
		{"code-point escape without digits", "a = \"\\uzzzz\"", "{a:\"\xEF\xBF\xBD\"}", ""},
		{"code point 0 cuts the string", "a = \"x\\u0000y\"", "{a:\"x\"}", ""},
		{"raw line feed kept", "a = \"x\ny\"", "{a:\"x\ny\"}", ""},
		{"raw text", "a = \"\"\"line1\nline\\2\"\"\"", "{a:\"line1\nline\\2\"}", ""},
		{"raw text closed by five quotes", "a = \"\"\"x\"\"\"\"\"", "{a:\"x\"\"\"}", ""},
		// Comments, BOM, empty texts.
		{"comments", "// first\na = 1 /* b = 2 */ c = 3 // last", "{a:i:1,c:i:3}", ""},
		{"slash star slash is a whole comment", "a = 1 /*/ b = 2", "{a:i:1,b:i:2}", ""},
		{"unclosed block comment", "a = 1\nb = 2 /* c = 3", "{a:i:1,b:i:2}", ""},
		{"only white space and comments", "  ,, // c\n /* d */ ", "null", ""},
		{"empty text", "", "null", ""},
		{"byte-order mark", "\xEF\xBB\xBF" "a = 1", "{a:i:1}", ""},
		{"only a byte-order mark", "\xEF\xBB\xBF", "null", ""},
		// The root is the first level, with or without braces.
		{"deepest nesting", "a = " + repeat("[", sjson::MAX_DEPTH - 1) + repeat("]", sjson::MAX_DEPTH - 1),
		 "{a:" + repeat("[", sjson::MAX_DEPTH - 1) + repeat("]", sjson::MAX_DEPTH - 1) + "}", ""},

		// Errors: the message, the line number and the line as shown.
		{"root array", "[1,2]", "{}", error_text("Reached end of string while parsing", 1, "[1,2]")},
		{"root array with a space", "[1, 2]", "{}", error_text("Character 2 did not match expectation =", 1, "[1, 2]")},
		{"root string", "\"abc\"", "{}", error_text("Reached end while looking for character =", 1, "\"abc\"")},
		{"no separator", "a 5", "{}", error_text("Character 5 did not match expectation =", 1, "a 5")},
		{"leading plus", "a = 1\nb=+1", "{a:i:1}", error_text("Unexpected character", 2, "b=+1")},
		{"leading point", "a=.5", "{}", error_text("Unexpected character", 1, "a=.5")},
		{"bare word value", "a=yes", "{}", error_text("Unexpected character", 1, "a=yes")},
		{"trailing point", "a=1.", "{}", error_text("Expected number between 1 and 9", 1, "a=1.")},
		{"point then letter", "a=1.x", "{}", error_text("Expected number between 1 and 9", 1, "a=1.x")},
		{"empty exponent", "a=1e", "{}", error_text("Expected number between 1 and 9", 1, "a=1e")},
		{"minus alone", "a=-", "{}", error_text("Reached end of string while parsing", 1, "a=-")},
		{"minus then letter", "a=-x", "{}", error_text("Expected number between 1 and 9", 1, "a=-x")},
		{"duplicate key", "a=1\nb=2\na=3\nc=4", "{a:i:1,b:i:2}", error_text("Object already has key 'a'.", 3, "a=3")},
		{"duplicate nested key", "x = {\n k = 1\n k = 2 }", "{}", error_text("Object already has key 'k'.", 3, " k = 2 }")},
		{"lone slash at the end", "a = 1 /", "{a:i:1}", error_text("Bad comment", 1, "a = 1 /")},
		{"slash then other", "a = 1 /x", "{a:i:1}", error_text("Bad comment", 1, "a = 1 /x")},
		{"true cut short", "a = tru", "{}", error_text("Reached end while looking for character e", 1, "a = tru")},
		{"true misspelt", "a = trux", "{}", error_text("Character x did not match expectation e", 1, "a = trux")},
		{"null misspelt", "a = nul1", "{}", error_text("Character 1 did not match expectation l", 1, "a = nul1")},
		{"unknown escape", "a = \"\\x\"", "{}", error_text("Unknown escape character", 1, "a = \"\\x\"")},
		{"backslash at the end", "a = \"\\", "{}", error_text("Unknown escape character", 1, "a = \"\\")},
		{"short code-point escape", "a = \"\\u12\"", "{}", error_text("Reached end of string while parsing", 1, "a = \"\\u12\"")},
		{"unterminated string", "a = 1\nb = \"abc", "{a:i:1}", error_text("Reached end of string while parsing", 2, "b = \"abc")},
		{"unterminated raw text", "a = \"\"\"abc", "{}", error_text("Reached end of data while parsing", 1, "a = \"\"\"abc")},
		{"object cut at the end", "a = 1\nb = {c = 1", "{a:i:1}", error_text("Reached end of string while parsing", 2, "b = {c = 1")},
		{"array cut at the end", "a = [1 2", "{}", error_text("Unexpected character", 1, "a = [1 2")},
		{"bare key cut at the end", "a = 1\nbc", "{a:i:1}", error_text("Reached end of string while parsing", 2, "bc")},
		{"value cut at the end", "a =", "{}", error_text("Unexpected character", 1, "a =")},
		{"nested container discarded", "a = 1\nb = [1, {c = 2, d = ?}]", "{a:i:1}", error_text("Unexpected character", 2, "b = [1, {c = 2, d = ?}]")},
		{"error on a long line shows 80 characters", long_line, "{a:\"" + long_value + "\"}", error_text("Unexpected character", 1, long_line.substr(0, 80))},
		{"error line cut at a zero byte", std::string("a = ?\0tail", 10), "{}", error_text("Unexpected character", 1, "a = ?")},
		{"nesting too deep", "a = 1\nb = " + repeat("[", sjson::MAX_DEPTH + 1), "{a:i:1}",
		 error_text("Nesting deeper than 128 levels", 2, "b = " + repeat("[", 76))},
		{"nesting too deep in objects", deep_objects, "{}",
		 error_text("Nesting deeper than 128 levels", 1, deep_objects.substr(0, 80))},
	};
	for (const Case& c : cases) {
		Outcome o = parse(c.text);
		// Neither check stops the loop, so one run reports all rows that differ, each under its
		// description.
		EXPECT_EQ(o.error, c.error) << c.what;
		EXPECT_EQ(o.tree, c.tree) << c.what;
	}
}

// The root is level 1 with or without braces, so what the writer makes of an
// accepted tree (it braces every root) nests as deep and parses again, and a
// text one level deeper is refused in either form.
TEST(Sjson, NestingDepthIsTheSameForBothRootFormsAndSurvivesTheWriter)
{
	struct Case {
		int depth;  // levels, the root included
		bool braced;
		bool accepted;
	};
	const Case cases[] = {
	    {127, true, true},  {128, true, true},  {129, true, false},
	    {127, false, true}, {128, false, true}, {129, false, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::to_string(c.depth) + (c.braced ? " braced" : " without braces"));
		// Both forms get the same number of levels from a different number of braces. For depth
		// 128 the braced text opens one brace for the root and 127 below it, and the other opens
		// only the 127, with as many closing braces to match.
		std::string text = (c.braced ? "{a=" : "a=") + repeat("{b=", c.depth - 1) + "1" +
		                   repeat("}", c.braced ? c.depth : c.depth - 1);
		DynamicConfigValue v(heap());
		const char* error = sjson::parse(Buffer(text.data(), static_cast<unsigned>(text.size())), v);
		if (!c.accepted) {
			ASSERT_NE(nullptr, error);
			EXPECT_EQ(error_text("Nesting deeper than 128 levels", 1, text.substr(0, 80)), error);
			// A refused text has no finished tree to write, so the round trip below is for
			// accepted ones.
			continue;
		}
		ASSERT_EQ(nullptr, error) << error;
		// The writer adds braces to a root that had none, which must not count as a further level
		// when the output is parsed again.
		for (auto format : {generate_json::PRETTY, generate_json::PRETTY_CRLF, generate_json::SINGLE_LINE}) {
			StringStream out(heap());
			generate_json::generate_json(v, out, format);
			DynamicConfigValue back(heap());
			const char* again = sjson::parse(Buffer(out.c_str(), out.size()), back);
			EXPECT_EQ(nullptr, again) << "format " << format << ": " << again;
			EXPECT_EQ(tree(v), tree(back)) << "format " << format;
		}
	}
}

// The settings text with which a 10-minute run of the fuzzer found the writer's
// output of an accepted tree refused: 128 objects under a root without braces.
TEST(Sjson, FuzzerRegressionBraceLessRootNestedToTheCapIsRefused)
{
	// The root without braces is level 1, so 128 objects below it make 129 levels, one more than
	// allowed.
	const std::string text = "a=" + repeat("{b=", 128) + "1" + repeat("}", 128);
	Outcome o = parse(text);
	EXPECT_EQ(error_text("Nesting deeper than 128 levels", 1, text.substr(0, 80)), o.error);
	// Entry a was never completed, so the root stays empty.
	EXPECT_EQ("{}", o.tree);
}

TEST(Sjson, EmptyTextLeavesTargetUntouched)
{
	DynamicConfigValue v(heap());
	v["keep"] = 1;
	// A text without any entry counts as success but does not even clear the target, whether it is
	// empty or holds only a comment.
	EXPECT_EQ(sjson::parse(Buffer(), v), nullptr);
	EXPECT_EQ(sjson::parse(Buffer(" // x", 5), v), nullptr);
	EXPECT_EQ(tree(v), "{keep:i:1}");
	// Any text with an entry replaces the old contents.
	EXPECT_EQ(sjson::parse(Buffer("a=2", 3), v), nullptr);
	// The entry keep is gone: a parse replaces the old tree and does not merge into it.
	EXPECT_EQ(tree(v), "{a:i:2}");
}

TEST(Sjson, NeverReadsPastTheBuffer)
{
	// Each prefix of a text is parsed from an exact-size copy, so AddressSanitizer
	// sees any read beyond its end.
	const std::string text = "{ a = \"\"\"raw\"\"\" b: [1.5e3, -2, \"\\u00e9\"] /* c */ d = true // e\n f = null }";
	for (size_t n = 0; n <= text.size(); ++n) {
		// The copy holds exactly n bytes without a closing zero. Only the empty prefix gets a
		// spare byte, so that there is still an array to point to.
		std::unique_ptr<char[]> copy(new char[n ? n : 1]);
		memcpy(copy.get(), text.data(), n);
		DynamicConfigValue v(heap());
		// The result is ignored, since many prefixes are broken on purpose and only the memory
		// accesses matter here.
		sjson::parse(Buffer(copy.get(), static_cast<unsigned>(n)), v);
	}
}

TEST(SjsonThreaded, ErrorTextsBelongToTheirThread)
{
	// Each thread provokes its own error again and again and compares the complete text. If both
	// shared one message buffer, a thread could find the other's message or a mixture of the two.
	auto worker = [](const char* text, const char* expected, bool* ok) {
		*ok = true;
		for (int i = 0; i < 200; ++i) {
			DynamicConfigValue v(heap());
			const char* error = sjson::parse(Buffer(text, static_cast<unsigned>(strlen(text))), v);
			if (!error || strcmp(error, expected) != 0)
				*ok = false;
		}
	};
	// Each thread writes only its own flag, and the flags are read after both joins, so they need
	// no lock.
	bool ok1 = false, ok2 = false;
	// The threads get bare pointers into these strings, which therefore have to live until the
	// joins.
	std::string e1 = error_text("Unexpected character", 1, "a = ?");
	std::string e2 = error_text("Bad comment", 1, "b = 1 /");
	std::thread t1(worker, "a = ?", e1.c_str(), &ok1);
	std::thread t2(worker, "b = 1 /", e2.c_str(), &ok2);
	t1.join();
	t2.join();
	EXPECT_TRUE(ok1);
	EXPECT_TRUE(ok2);
}

TEST(Sjson, DecimalNumbersAreCorrectlyRounded)
{
	// Short decimals take a fast path and long ones the full conversion; both
	// must give the float nearest to the text, which strtof gives.
	std::mt19937 random(11);
	// Number i is stored under the key "n" + i, which ties each parsed value to the text that
	// strtof gets.
	std::vector<std::string> numbers;
	std::string text;
	for (int i = 0; i < 4000; ++i) {
		std::string digits = std::to_string(random() % 1000000000u + 1);
		// Keeps a random number of leading digits, at least one. The first digit is never 0, so no
		// number starts with a zero that would end it early.
		digits.resize(1 + random() % digits.size());
		// The last digit must not be 0, since a fraction of zeros alone would make the value an
		// integer and the is_float() check below would fail.
		if (digits.back() == '0')
			digits.back() = '7';
		// The point may fall before the first digit or after the last. With the digits 4207,
		// position 0 gives 0.4207, position 1 gives 4.207 and position 4 gives 4207.5.
		unsigned point = random() % (digits.size() + 1);
		std::string number = (random() % 2 ? "-" : "") + digits.substr(0, point);
		if (point == 0)
			number += "0";
		number += "." + (point == digits.size() ? "5" : digits.substr(point)) + std::string(random() % 3, '0');
		// About a third of the numbers get an exponent from -12 to 12, which keeps all values far
		// from the limits of float.
		if (random() % 3 == 0)
			number += "e" + std::to_string(static_cast<int>(random() % 25) - 12);
		numbers.push_back(number);
		text += "n" + std::to_string(i) + " = " + number + "\n";
	}
	DynamicConfigValue v(heap());
	ASSERT_EQ(sjson::parse(Buffer(text.data(), static_cast<unsigned>(text.size())), v), nullptr);
	for (size_t i = 0; i < numbers.size(); ++i) {
		const DynamicConfigValue& n = v[("n" + std::to_string(i)).c_str()];
		// Looking up a missing name in the non-const v would add a nil entry, which this check
		// then catches.
		ASSERT_TRUE(n.is_float()) << numbers[i];
		// Compares for exact equality, because a result one step away from the nearest float is
		// already wrong.
		EXPECT_EQ(n.to_float_unsafe(), strtof(numbers[i].c_str(), nullptr)) << numbers[i];
	}
}

TEST(Sjson, TakesOnlyTheTreeFromItsAllocator)
{
	// Keys, escapes and a string longer than the scratch space on the stack: the
	// collecting happens on temporary memory, so the tree's allocator sees no
	// block come back during the parse, and every block is the tree's.
	const std::string long_text(1000, 'x');
	const std::string text = "a = { \"b c\" = \"q\\\"\\u00e9\" d = [1 \"" + long_text +
	                         "\"] } e = \"\"\"raw\"\"\" f = 2.5";
	test::CountingAllocator counting;
	{
		DynamicConfigValue v(counting);
		ASSERT_EQ(sjson::parse(Buffer(text.data(), static_cast<unsigned>(text.size())), v), nullptr);
		// Equal figures mean that no block has been returned so far. This has to be checked while
		// v is alive, as its destructor gives the tree's blocks back.
		EXPECT_EQ(counting.live, counting.allocations);
		EXPECT_EQ(tree(v), "{a:{b c:\"q\"\xC3\xA9\",d:[i:1,\"" + long_text + "\"]},e:\"raw\",f:f:2.5}");
	}
	EXPECT_EQ(counting.live, 0);

	// A failed parse keeps the entries it completed and frees everything else.
	{
		DynamicConfigValue v(counting);
		// The error comes while b is open, with c stored and the array d holding 1 and 2. All of b
		// has to be freed again, while the finished entry a stays.
		const char bad[] = "a = 1 b = { c = \"x\" d = [1, 2, ?] }";
		// The length leaves out the closing zero that sizeof counts.
		EXPECT_NE(sjson::parse(Buffer(bad, sizeof bad - 1), v), nullptr);
		EXPECT_EQ(tree(v), "{a:i:1}");
	}
	EXPECT_EQ(counting.live, 0);
}
