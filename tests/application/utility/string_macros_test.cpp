/*
 * Checks how macros between percent signs are expanded in a string: local and UTC date and time,
 * random letters and a session value. expand() copies the text into a DynamicString, has it
 * rewritten in place for the given time and returns the result as a std::string. The tests share
 * the process-wide random generator, and a session value stays once it is drawn, so they have to
 * hold in whatever order they run.
 */
#include "application/utility/string_macros.h"

#include "foundation/collection/dynamic_string.h"
#include "foundation/math/random.h"
#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using namespace kelvaron;

namespace {

std::string expand(const char* text, time_t now)
{
	DynamicString s(memory_globals::default_allocator(), text);
	replace_string_macros(s, now);
	return s.c_str();
}

time_t local_time(int year, int month, int day, int h, int m, int sec)
{
	tm t = {};
	t.tm_year = year - 1900;
	t.tm_mon = month - 1;
	t.tm_mday = day;
	t.tm_hour = h;
	t.tm_min = m;
	t.tm_sec = sec;
	// With -1 mktime works out itself whether daylight saving time applies, so the hour stays the
	// local one given.
	t.tm_isdst = -1;
	return mktime(&t);
}

}  // namespace

TEST(StringMacros, DateAndTime)
{
	time_t now = local_time(2024, 3, 7, 9, 5, 3);
	EXPECT_EQ(expand("%TIME%", now), "09.05.03");
	EXPECT_EQ(expand("dump_%DATE%_%TIME%.bin", now), "dump_2024-03-07_09.05.03.bin");

	tm utc;
	gmtime_r(&now, &utc);
	char expected[64];
	strftime(expected, sizeof(expected), "%Y-%m-%d/%H.%M.%S", &utc);
	EXPECT_EQ(expand("%UTCDATE%/%UTCTIME%", now), expected);
	// A name that is no macro stays as it is, percent signs included.
	EXPECT_EQ(expand("no macros %DAT%", now), "no macros %DAT%");
}

// The letters come from the shared generator, one step per letter; the session
// takes the step after the first call's letters.
TEST(StringMacros, RandomLettersFollowTheSharedGenerator)
{
	Random& r = global_random();
	unsigned seed = 0x2468ace0u;
	r.set_seed(seed);
	std::string got = expand("%RANDOM%/%SESSION%", time(nullptr));

	unsigned state = seed;
	std::string letters;
	for (int i = 0; i < 8; ++i) {
		state = state * 1664525u + 1013904223u;
		letters += static_cast<char>('a' + state % 26);
	}
	EXPECT_EQ(got.substr(0, 8), letters);
	unsigned session_state = state * 1664525u + 1013904223u;
	if (r.seed() == session_state) {
		// This call drew the session: it is that state in hex.
		char hex[9];
		snprintf(hex, sizeof(hex), "%08x", session_state);
		EXPECT_EQ(got.substr(9), hex);
	} else {
		EXPECT_EQ(r.seed(), state);  // drawn earlier in this process: no further step
	}
}

TEST(StringMacros, RandomPerCallAndSessionPerProcess)
{
	time_t now = time(nullptr);
	std::string a = expand("%RANDOM%-%RANDOM%-%SESSION%-%SESSION%", now);
	std::string b = expand("%RANDOM%-%RANDOM%-%SESSION%-%SESSION%", now);
	std::smatch m;
	std::regex form("([a-z]{8})-([a-z]{8})-([0-9a-f]{8})-([0-9a-f]{8})");
	ASSERT_TRUE(std::regex_match(a, m, form)) << a;
	std::string random_a = m[1], session_a = m[3];
	// Within one call a macro named twice gives the same value twice; the next call draws new
	// letters.
	EXPECT_EQ(m[1], m[2]);
	EXPECT_EQ(m[3], m[4]);
	ASSERT_TRUE(std::regex_match(b, m, form)) << b;
	EXPECT_NE(m[1], random_a);
	EXPECT_EQ(m[3], session_a);
	EXPECT_EQ(m[3], m[4]);
}
