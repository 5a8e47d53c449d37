// Float to half and back: edge cases, and every one of the 2^32 floats checked
// against a reference written from the rounding rules in double precision.

#include "foundation/math/half.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace kelvaron {
namespace {

// The half table exists for the whole test program, as it does for the application.
class HalfTableEnvironment : public ::testing::Environment {
public:
	void SetUp() override
	{
		if (!half_globals::_half_lookup) {
			half_globals::init();
			_owned = true;
		}
	}
	void TearDown() override
	{
		if (_owned)
			half_globals::shutdown();
	}

private:
	bool _owned = false;
};

::testing::Environment* const half_environment = ::testing::AddGlobalTestEnvironment(new HalfTableEnvironment);

// Round to nearest, ties away from zero, on the grid of the half's binade; below
// half the smallest denormal the result is an unsigned zero; past the largest
// finite half, infinity; NaN keeps its top mantissa bits and stays a NaN.
half reference_half(unsigned bits)
{
	const float f = float_from_bits(bits);
	const unsigned sign = (bits >> 16) & 0x8000;
	if (f == 0.0f)
		return 0;
	if (std::isnan(f)) {
		unsigned m = (bits & 0x7FFFFF) >> 13;
		return static_cast<half>(sign | 0x7C00 | (m ? m : 1));
	}
	if (std::isinf(f))
		return static_cast<half>(sign | 0x7C00);
	const double a = std::fabs(static_cast<double>(f));
	if (a < std::ldexp(1.0, -25))
		return 0;
	const int e = static_cast<int>((bits >> 23) & 0xFF) - 127;
	const bool denormal = e < -14;
	const double n = std::floor(a / std::ldexp(1.0, denormal ? -24 : e - 10) + 0.5);
	// n = 1024 on the denormal grid is the smallest normal; n = 2048 carries into
	// the next exponent: the encoding adds up either way.
	unsigned code = denormal ? static_cast<unsigned>(n) : static_cast<unsigned>((e + 14) << 10) + static_cast<unsigned>(n);
	if (code >= 0x7C00)
		code = 0x7C00;
	return static_cast<half>(sign | code);
}

// The value a half stands for, written out bit by bit.
unsigned reference_float_bits(half h)
{
	const unsigned sign = (h & 0x8000u) << 16;
	const unsigned e = (h >> 10) & 0x1F;
	const unsigned m = h & 0x3FF;
	if (e == 31)
		return sign | 0x7F800000u | (m << 13);
	const double v = e == 0 ? std::ldexp(static_cast<double>(m), -24) : std::ldexp(1024.0 + m, static_cast<int>(e) - 25);
	return sign | float_bits(static_cast<float>(v));
}

TEST(HalfFloat, EdgeCases)
{
	const struct {
		float f;
		half h;
	} cases[] = {
	    {1.0f, 0x3C00},
	    {-2.0f, 0xC000},
	    {0.5f, 0x3800},
	    {65504.0f, 0x7BFF},
	    {65519.996f, 0x7BFF},
	    {65520.0f, 0x7C00},
	    {1e10f, 0x7C00},
	    {-1e10f, 0xFC00},
	    {INFINITY, 0x7C00},
	    {-INFINITY, 0xFC00},
	    {0.0f, 0x0000},
	    {-0.0f, 0x0000},
	    {std::ldexp(1.0f, -24), 0x0001},
	    {std::ldexp(1.0f, -25), 0x0001},
	    {-std::ldexp(1.0f, -25), 0x8001},
	    {std::nextafter(std::ldexp(1.0f, -25), 0.0f), 0x0000},
	    {-std::ldexp(1.0f, -26), 0x0000},
	    {std::ldexp(1.0f, -14), 0x0400},
	    {std::ldexp(1023.0f, -24), 0x03FF},
	    {std::ldexp(1023.5f, -24), 0x0400},
	    // Halfway between 1 and the next half up rounds away from zero.
	    {1.0f + std::ldexp(1.0f, -11), 0x3C01},
	    {-(1.0f + std::ldexp(1.0f, -11)), 0xBC01},
	    {1.0f + std::ldexp(1.0f, -12), 0x3C00},
	    {2047.5f, 0x6800},
	    {32768.0f, 0x7800},
	    {32784.0f, 0x7801},
	};
	for (const auto& c : cases)
		EXPECT_EQ(float_to_half(c.f), c.h) << c.f;

	// NaN with only low mantissa bits set stays a NaN, sign kept.
	EXPECT_EQ(float_to_half(float_from_bits(0x7F800001)), 0x7C01);
	EXPECT_EQ(float_to_half(float_from_bits(0xFF800001)), 0xFC01);
	EXPECT_EQ(float_to_half(float_from_bits(0x7FC00000)), 0x7E00);

	EXPECT_EQ(half_to_float(0x3C00), 1.0f);
	EXPECT_EQ(half_to_float(0x7BFF), 65504.0f);
	EXPECT_EQ(half_to_float(0x0001), std::ldexp(1.0f, -24));
	EXPECT_EQ(half_to_float(0x8001), -std::ldexp(1.0f, -24));
	EXPECT_EQ(half_to_float(0x7C00), INFINITY);
	EXPECT_EQ(half_to_float(0xFC00), -INFINITY);
	EXPECT_TRUE(std::isnan(half_to_float(0x7C01)));
	EXPECT_EQ(float_bits(half_to_float(0x8000)), 0x80000000u);
}

TEST(HalfFloat, TableEntries)
{
	for (unsigned e = 0; e < 256; ++e) {
		int h = static_cast<int>(e) - 112;
		half expected = (1 <= h && h <= 29) ? static_cast<half>(h << 10) : 0;
		EXPECT_EQ(half_globals::_half_lookup[e], expected) << e;
		EXPECT_EQ(half_globals::_half_lookup[e | 0x100], expected ? (expected | 0x8000) : 0) << e;
	}
}

TEST(HalfFloat, EveryHalfConvertsToItsValue)
{
	for (unsigned h = 0; h < 0x10000; ++h)
		ASSERT_EQ(float_bits(half_to_float(static_cast<half>(h))), reference_float_bits(static_cast<half>(h))) << h;
}

// Checks floats first, first + stride, ... below 2^32; returns the number of misses.
unsigned long long check_floats(unsigned long long first, unsigned long long stride, const unsigned* back)
{
	unsigned long long misses = 0;
	for (unsigned long long i = first; i < (1ull << 32); i += stride) {
		unsigned bits = static_cast<unsigned>(i);
		half h = float_to_half(float_from_bits(bits));
		half expected = reference_half(bits);
		if (h != expected || float_bits(half_to_float(h)) != back[expected]) {
			if (misses < 5)
				ADD_FAILURE() << std::hex << "float 0x" << bits << " gave 0x" << h << ", expected 0x" << expected;
			++misses;
		}
	}
	return misses;
}

std::vector<unsigned> reference_back_table()
{
	std::vector<unsigned> back(0x10000);
	for (unsigned h = 0; h < 0x10000; ++h)
		back[h] = reference_float_bits(static_cast<half>(h));
	return back;
}

// The reference for a block of floats sharing sign and exponent, in integers:
// the significand with its implicit bit, rounded half up to the half's grid
// (a shift fixed per block), past the largest finite half to infinity.
unsigned long long check_block(unsigned first, unsigned count, const unsigned* back)
{
	const unsigned sign = (first >> 16) & 0x8000;
	const int e_raw = static_cast<int>((first >> 23) & 0xFF);
	const int e = e_raw - 127;
	unsigned long long misses = 0;
	if (e_raw == 255 || e_raw == 0 || e < -25) {
		// Zeros, float denormals, values below 2^-25, infinities and NaN.
		for (unsigned i = 0; i < count; ++i) {
			unsigned bits = first + i;
			half h = float_to_half(float_from_bits(bits));
			misses += h != reference_half(bits) || float_bits(half_to_float(h)) != back[h];
		}
		return misses;
	}
	// Normal halves keep 10 fraction bits (drop 13); denormal ones fewer.
	const unsigned shift = e < -14 ? static_cast<unsigned>(-e - 1) : 13u;
	const unsigned base = e < -14 ? 0u : static_cast<unsigned>((e + 14) << 10);
	const unsigned half_step = 1u << (shift - 1);
	for (unsigned i = 0; i < count; ++i) {
		unsigned bits = first + i;
		unsigned significand = (bits & 0x7FFFFF) | 0x800000;
		unsigned code = base + ((significand + half_step) >> shift);
		code = code >= 0x7C00 ? 0x7C00 : code;
		half expected = static_cast<half>(sign | code);
		half h = float_to_half(float_from_bits(bits));
		misses += (h != expected) | (float_bits(half_to_float(h)) != back[expected]);
	}
	return misses;
}

TEST(HalfFloat, SampledFloatsConvertExactly)
{
	std::vector<unsigned> back = reference_back_table();
	// A stride prime to every power of two reaches all exponents and low mantissa patterns.
	EXPECT_EQ(check_floats(0, 4099, back.data()), 0u);
	// Around every binade boundary of the half range, both signs.
	for (unsigned sign = 0; sign < 2; ++sign)
		for (unsigned e = 0; e < 256; ++e)
			for (unsigned m : {0u, 1u, 0xFFFu, 0x1000u, 0x1001u, 0x1FFFu, 0x2000u, 0x3000u, 0x7FEFFFu, 0x7FF000u, 0x7FFFFFu}) {
				unsigned bits = (sign << 31) | (e << 23) | m;
				ASSERT_EQ(float_to_half(float_from_bits(bits)), reference_half(bits)) << std::hex << bits;
			}
	// The block reference of the exhaustive run, on the first floats of every
	// exponent that reaches the half range.
	for (unsigned sign = 0; sign < 2; ++sign)
		for (unsigned e = 98; e < 146; ++e)
			EXPECT_EQ(check_block((sign << 31) | (e << 23), 1u << 12, back.data()), 0u) << e;
}

// Three floats at once give float_to_half's bits, and are refused exactly when
// one of them needs the conversion's slow way.
TEST(HalfFloat, ThreeAtOnceAreTheHalvesOneByOne)
{
	std::vector<unsigned> floats;
	for (unsigned sign = 0; sign < 2; ++sign)
		for (unsigned e = 0; e < 256; ++e)
			for (unsigned m : {0u, 1u, 0xFFFu, 0x1000u, 0x1001u, 0x1FFFu, 0x2000u, 0x3000u, 0x7FEFFFu, 0x7FF000u, 0x7FFFFFu})
				floats.push_back((sign << 31) | (e << 23) | m);
	for (unsigned long long bits = 0; bits < (1ull << 32); bits += 999983)
		floats.push_back(static_cast<unsigned>(bits));
	for (size_t i = 0; i < floats.size(); ++i) {
		// Each float in each lane, beside its neighbours in the list.
		const unsigned a = floats[i], b = floats[(i + 1) % floats.size()], c = floats[(i + 7) % floats.size()];
		const __m128 v = _mm_castsi128_ps(_mm_setr_epi32(static_cast<int>(a), static_cast<int>(b), static_cast<int>(c), 0));
		bool slow = false;
		for (unsigned f : {a, b, c})
			slow |= float_from_bits(f) != 0.0f && half_globals::_half_lookup[f >> 23] == 0;
		uint64_t got = 0x1234;
		ASSERT_EQ(!slow, three_halves(v, got)) << std::hex << a << " " << b << " " << c;
		const uint64_t expected = slow ? 0x1234
		                               : float_to_half(float_from_bits(a)) |
		                                     static_cast<uint64_t>(float_to_half(float_from_bits(b))) << 16 |
		                                     static_cast<uint64_t>(float_to_half(float_from_bits(c))) << 32;
		ASSERT_EQ(expected, got) << std::hex << a << " " << b << " " << c;
	}
}

TEST(HalfFloat, EveryFloatConvertsExactlySlow)
{
	if constexpr (debug_checks)
		GTEST_SKIP() << "exhaustive in the development configuration; sampled here";
	std::vector<unsigned> back = reference_back_table();
	unsigned threads = std::thread::hardware_concurrency();
	if (threads == 0)
		threads = 2;
	const unsigned long long block = 1ull << 16;
	std::atomic<unsigned long long> next_block{0}, misses{0};
	std::vector<std::thread> pool;
	for (unsigned t = 0; t < threads; ++t)
		pool.emplace_back([&] {
			for (unsigned long long b; (b = next_block.fetch_add(1)) < (1ull << 32) / block;)
				misses += check_block(static_cast<unsigned>(b * block), static_cast<unsigned>(block), back.data());
		});
	for (std::thread& t : pool)
		t.join();
	EXPECT_EQ(misses.load(), 0u);
}

}  // namespace
}  // namespace kelvaron
