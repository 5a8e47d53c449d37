// A HUD row's value text is what vsnprintf writes, character for character,
// for the conversions the formatter writes itself and for those it leaves to
// the library.

#include "application/performance/row_format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

using namespace kelvaron;

namespace row_format_test {

// One call's outcome. text stops at the first terminator, while length is the call's return value,
// which for vsnprintf counts the whole text even when the buffer cut it short.
struct Result {
	std::string text;
	int length;
	// How far into its buffer the call wrote.
	unsigned written;
};

// The formatter's or the library's text, written into a buffer of `size`
// bytes.
Result formatted(bool library, unsigned size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Runs one of the two writers on the same arguments, so a test calls it once per writer and
// compares the results. size must not exceed the 8192 bytes of out.
Result formatted(bool library, unsigned size, const char* format, ...)
{
	char out[8192];
	// The fill marks untouched bytes, so the scan below can find where writing ended.
	memset(out, 'Z', sizeof(out));
	va_list args;
	va_start(args, format);
	const int n = library ? vsnprintf(out, size, format, args) : hud::format_row_value(out, size, format, args);
	va_end(args);
	unsigned written = sizeof(out);
	// Walks back from the end to the last byte that differs from the fill. The terminator counts
	// as written, so a text cut to a 12-byte room gives 12.
	while (written > 0 && out[written - 1] == 'Z')
		--written;
	// With a size of 0 nothing may be written, so out holds no terminator and cannot be read as a
	// string.
	return Result{size ? std::string(out) : std::string(), n, written};
}

// Copies the bits instead of converting the number, which gives access to NaN payloads and other
// patterns that no literal spells.
double from_bits(uint64_t bits)
{
	double d;
	memcpy(&d, &bits, sizeof(d));
	return d;
}

// Evaluates its arguments twice, once per writer, so they must have no side effects. The do/while
// makes it a single statement, usable as a loop body without braces. Failures print the arguments
// as source text.
#define KV_EXPECT_AS_LIBRARY(size, ...)                                                                     \
	do {                                                                                                     \
		const Result a = formatted(false, size, __VA_ARGS__), b = formatted(true, size, __VA_ARGS__);      \
		EXPECT_EQ(b.text, a.text) << #__VA_ARGS__;                                                         \
		EXPECT_EQ(b.length, a.length) << #__VA_ARGS__;                                                     \
	} while (0)

}  // namespace row_format_test

using namespace row_format_test;

TEST(HudRowFormat, fixed_point_values_are_the_librarys_characters)
{
	// Exact ties such as 0.5 and 2.5 test the rounding of halves, while 1.005 and 2.675 only look
	// like ties: as doubles they lie slightly below, so "%.2f" gives 1.00 and 2.67.
	// 18446744073709549568 is the largest double under 2^64 and the next entry is 2^64 itself, the
	// edge of a 64-bit integer part. Negative zero and tiny negatives must keep their sign.
	const double values[] = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.375, -0.0625, 0.05, 0.005, 0.0005, 0.0015,
	                         0.0025, 1.005, 2.675, 16.7f, 1.0f / 60.0f, 59.94, 999.9995, 9.9999999995, 123456.789,
	                         -123456.789, 1e-7, -1e-7, 4e-10, 5e-324, -5e-324, DBL_MIN, 1e15, 4503599627370495.5,
	                         9007199254740993.0, 1e18, 9223372036854775807.0, 18446744073709549568.0,
	                         18446744073709551616.0, 1e20, 1e300, DBL_MAX, -DBL_MAX, double(FLT_MAX),
	                         std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
	                         std::nan(""), -std::nan(""), from_bits(0x7FF0000000000001ull),
	                         from_bits(0xFFF8000000000123ull)};
	// A precision left out means six decimals, as in "%12f", but a bare dot means none, as in
	// "%.f". Widths are minimums, so a long number runs past them.
	const char* formats[] = {"%f",      "%.f",   "%.0f",   "%.1f",         "%.2f",          "%.3f",
	                         "%.9f",    "%3.3f", "%2.3fms", "%10.2f kbit/s", "%3.1f kbit/s", "%.f%%",
	                         "%20.5f|", "%1.1f", "%12f",   "%3.2f MB"};
	for (double v : values)
		for (const char* format : formats) {
			// The macro prints its arguments by name, here just "format, v", so the trace supplies
			// the actual format.
			SCOPED_TRACE(format);
			KV_EXPECT_AS_LIBRARY(4096, format, v);
		}
}

TEST(HudRowFormat, a_sweep_of_doubles_over_every_exponent_and_precision_matches)
{
	// Bit patterns from every exponent, values near halves of the last
	// decimal and values of a HUD's range, at each precision the writer takes.
	uint64_t state = 0x9E3779B97F4A7C15ull;
	// A xorshift generator with a fixed seed gives the same values in each run, so a failure can
	// be repeated. The state must not start at 0, which these steps map to itself.
	const auto next = [&state] {
		state ^= state << 13;
		state ^= state >> 7;
		state ^= state << 17;
		return state;
	};
	const char* formats[] = {"%.f", "%.1f", "%.2f", "%.3f", "%.4f", "%.5f", "%.6f", "%.7f", "%.8f", "%.9f"};
	for (int i = 0; i < 1500; ++i) {
		const uint64_t r = next();
		const double any = from_bits(r);
		// The shift leaves 53 bits, which a double holds exactly. Scaling by 2^0 down to 2^-79
		// spreads the values from large integers to small fractions, and the lowest bit picks the
		// sign.
		const double ranged = std::ldexp(double(r >> 11), -int(r % 80)) * ((r & 1) ? -1.0 : 1.0);
		// k / 2^n has a last digit of exactly 5 at some precision.
		const double half = double(int64_t(r % 200000) - 100000) / double(1 << (r % 12));
		// Thousandths from -1000 to 999.999, divided as float and then widened, so they carry
		// float rounding error into the double.
		const double hud = double(float(int64_t(r % 2000000) - 1000000) / 1000.0f);
		for (const char* format : formats) {
			for (double v : {any, ranged, half, hud}) {
				// Calls the writers directly instead of through the macro so that the message can
				// show the value in hexadecimal, which is exact. The assertion ends the sweep at
				// the first mismatch.
				const Result a = formatted(false, 4096, format, v), b = formatted(true, 4096, format, v);
				ASSERT_EQ(b.text, a.text) << format << " of " << std::hexfloat << v;
			}
		}
	}
}

TEST(HudRowFormat, integers_strings_and_mixed_rows_match)
{
	KV_EXPECT_AS_LIBRARY(4096, "%i", 0);
	// The magnitude of INT_MIN does not fit in an int, so a plain negation would overflow.
	KV_EXPECT_AS_LIBRARY(4096, "%d", INT_MIN);
	KV_EXPECT_AS_LIBRARY(4096, "%i B", INT_MAX);
	KV_EXPECT_AS_LIBRARY(4096, "%i -> %i", -1, 42);
	KV_EXPECT_AS_LIBRARY(4096, "%i (%i bad)", 63, 0);
	KV_EXPECT_AS_LIBRARY(4096, "%i/%i", 7, -7);
	KV_EXPECT_AS_LIBRARY(4096, "%u", UINT_MAX);
	KV_EXPECT_AS_LIBRARY(4096, "%5u B", 12u);
	// Seven digits in a width of 5 are written in full, whereas 12 above gets three blanks in
	// front.
	KV_EXPECT_AS_LIBRARY(4096, "%5u B", 1234567u);
	KV_EXPECT_AS_LIBRARY(4096, "%llx", 0ull);
	KV_EXPECT_AS_LIBRARY(4096, "%llx", ULLONG_MAX);
	KV_EXPECT_AS_LIBRARY(4096, " %08llx", 0x1Aull);
	KV_EXPECT_AS_LIBRARY(4096, " %08llx", 0x123456789ABCull);
	KV_EXPECT_AS_LIBRARY(4096, "%x", 0xBEEFu);
	// Zero padding goes between sign and digits and the sign counts toward the width: "%05d" of
	// -42 is "-0042". The minus flag pads on the right, giving "5  |".
	KV_EXPECT_AS_LIBRARY(4096, "%05d|%05d|%3d|%-3d|", -42, 42, -42, 5);
	KV_EXPECT_AS_LIBRARY(4096, "%lld %llu", LLONG_MIN, ULLONG_MAX);
	KV_EXPECT_AS_LIBRARY(4096, "%4llu / %4llu MB", 3ull, 123456ull);
	KV_EXPECT_AS_LIBRARY(4096, "%llu MB", 0ull);
	KV_EXPECT_AS_LIBRARY(4096, "%s", "");
	KV_EXPECT_AS_LIBRARY(4096, "%s", "127.0.0.1:10003");
	KV_EXPECT_AS_LIBRARY(4096, "[%8s]", "abc");
	KV_EXPECT_AS_LIBRARY(4096, "%s", static_cast<const char*>(nullptr));
	// "%%" takes no argument, so the arguments after it must stay in step. The last one prints as
	// -0.01, because the double nearest -0.005 lies slightly beyond the tie.
	KV_EXPECT_AS_LIBRARY(4096, "%.1f %% and %% %s %i %.2f", 99.95, "x", 3, -0.005);
	KV_EXPECT_AS_LIBRARY(4096, "no conversions at all");
	// A format that ends in its '%', read from where no compiler checks it.
	const std::string lone = "value %";
	KV_EXPECT_AS_LIBRARY(4096, lone.c_str(), 1);
	KV_EXPECT_AS_LIBRARY(4096, "inaccurate");
}

TEST(HudRowFormat, what_the_writer_leaves_to_the_library_comes_out_as_the_library_writes_it)
{
	// Flags, lengths, precisions and conversions the writer does not take.
	KV_EXPECT_AS_LIBRARY(4096, "%+d %+.1f", 5, 2.5);
	KV_EXPECT_AS_LIBRARY(4096, "% d", 5);
	KV_EXPECT_AS_LIBRARY(4096, "%#x %#.0f", 255u, 3.0);
	KV_EXPECT_AS_LIBRARY(4096, "%-10.2f|", -1.5);
	// The width of 10 covers sign, point and decimals, giving "-00003.250".
	KV_EXPECT_AS_LIBRARY(4096, "%010.3f", -3.25);
	KV_EXPECT_AS_LIBRARY(4096, "%.3s", "abcdef");
	KV_EXPECT_AS_LIBRARY(4096, "%.12f", 1.0 / 3.0);
	KV_EXPECT_AS_LIBRARY(4096, "%e %g %a", 1234.5, 0.0001, 1.0);
	KV_EXPECT_AS_LIBRARY(4096, "%lu %ld", 5ul, -5l);
	// The star takes its width from the arguments, ahead of the value: 6 is the width and 42 the
	// number.
	KV_EXPECT_AS_LIBRARY(4096, "%*d", 6, 42);
	KV_EXPECT_AS_LIBRARY(4096, "%c%c", 'o', 'k');
	KV_EXPECT_AS_LIBRARY(4096, "%1000d", 1);
	// On an integer, precision is a minimum number of digits, so this is "007".
	KV_EXPECT_AS_LIBRARY(4096, "%.3d", 7);
	// After conversions the writer has already read its arguments for.
	KV_EXPECT_AS_LIBRARY(4096, "%d %.2f %s %llx then %-5d|", -1, 2.5, "x", 0xABull, 7);
	// Only "a long " fits, so the second conversion falls wholly past the room, yet the length
	// still counts it: 12 + 1 + 12 = 25.
	KV_EXPECT_AS_LIBRARY(8, "%s %e", "a long value", 1.0);
}

TEST(HudRowFormat, a_value_longer_than_the_room_is_cut_as_the_library_cuts_it)
{
	const std::string name(5000, 'n');
	// The number in the second format, "  -1234.57", fills 10 characters. Sizes 9 and 10 therefore
	// cut inside it, and 11 holds it exactly with its terminator.
	for (unsigned size : {0u, 1u, 2u, 9u, 10u, 11u, 4096u}) {
		SCOPED_TRACE(size);
		KV_EXPECT_AS_LIBRARY(size, "%s", name.c_str());
		KV_EXPECT_AS_LIBRARY(size, "%10.2f kbit/s", -1234.5678);
		// The number has 305 characters, padded to 999, and "|12345" brings the length to 1005.
		KV_EXPECT_AS_LIBRARY(size, "%999.3f|%i", 1e300, 12345);
		KV_EXPECT_AS_LIBRARY(size, "%.9f", DBL_MAX);
	}
	// Nothing past the room is written.
	for (unsigned size : {1u, 4u, 12u})
		EXPECT_EQ(size, formatted(false, size, "%s and %.2f", name.c_str(), 2.5).written) << size;
}

#undef KV_EXPECT_AS_LIBRARY
