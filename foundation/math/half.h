#pragma once
// Conversion between 32-bit floats and 16-bit IEEE half floats, for compact
// storage and the network bit stream. Float to half needs the table that
// half_globals::init() builds at application start.

#include "foundation/error/error.h"

#include <smmintrin.h>

#include <cstdint>
#include <cstring>

namespace kelvaron {

typedef unsigned short half;

namespace half_globals {

// 512 entries indexed by a float's sign and exponent; 0 sends the conversion to
// the slow path.
extern half* _half_lookup;

// Builds the table; once, before any thread converts.
void init();
void shutdown();
// Fills the 512 entries of table.
void setup_half_lookup(half* table);
// The conversion of a float's bits that the table does not cover: denormals,
// overflow to infinity, NaN.
[[gnu::cold]] half special_case_convert(int bits);

}  // namespace half_globals

inline unsigned float_bits(float f)
{
	unsigned u;
	memcpy(&u, &f, 4);
	return u;
}

inline float float_from_bits(unsigned u)
{
	float f;
	memcpy(&f, &u, 4);
	return f;
}

// The conversion through a table that setup_half_lookup filled, for code that
// may run before half_globals::init(). Always inline: the codec's loops call
// it for every component and must make no call of their own.
[[gnu::always_inline]] inline half float_to_half(float f, const half* table)
{
	if (f == 0.0f)
		return 0;
	unsigned bits = float_bits(f);
	half e = table[bits >> 23];
	if (e != 0)
		return static_cast<half>(e + (((bits & 0x7FFFFF) + 0x1000) >> 13));
	return half_globals::special_case_convert(static_cast<int>(bits));
}

// Rounds to nearest with ties away from zero; the sign of zero is not kept.
[[gnu::always_inline]] inline half float_to_half(float f)
{
	KV_DEBUG_ASSERT(f == 0.0f || half_globals::_half_lookup != nullptr, "half_globals::init() has not run");
	return float_to_half(f, half_globals::_half_lookup);
}

// float_to_half of the low three lanes at once, the halves side by side from
// bit 0; false, with `out` left alone, when a lane needs the conversion's slow
// way (denormal halves, overflow, infinities, NaN). The table's entry is worked
// out from the exponent as setup_half_lookup fills it: sign | (e - 112) << 10
// for the exponents 113-141, 0 for the others.
[[gnu::always_inline]] inline bool three_halves(__m128 v, uint64_t& out)
{
	const __m128i bits = _mm_castps_si128(v);
	const __m128i e = _mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xFF));
	const __m128i in_table =
	    _mm_and_si128(_mm_cmpgt_epi32(e, _mm_set1_epi32(112)), _mm_cmplt_epi32(e, _mm_set1_epi32(142)));
	const __m128 zero = _mm_cmpeq_ps(v, _mm_setzero_ps());
	if ((_mm_movemask_ps(_mm_or_ps(_mm_castsi128_ps(in_table), zero)) & 7) != 7)
		return false;
	const __m128i entry = _mm_or_si128(_mm_slli_epi32(_mm_sub_epi32(e, _mm_set1_epi32(112)), 10),
	                                   _mm_and_si128(_mm_srli_epi32(bits, 16), _mm_set1_epi32(0x8000)));
	const __m128i rounded =
	    _mm_srli_epi32(_mm_add_epi32(_mm_and_si128(bits, _mm_set1_epi32(0x7FFFFF)), _mm_set1_epi32(0x1000)), 13);
	const __m128i h = _mm_andnot_si128(_mm_castps_si128(zero), _mm_add_epi32(entry, rounded));
	// The low two bytes of each lane.
	const __m128i low_halves = _mm_setr_epi8(0, 1, 4, 5, 8, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
	out = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_shuffle_epi8(h, low_halves)));
	return true;
}

// half_to_float of the low three 16-bit fields of `bits`, in the low three
// lanes (the fourth is 0): the same operations lane by lane.
[[gnu::always_inline]] inline __m128 three_floats_of_halves(uint64_t bits)
{
	const __m128i h = _mm_cvtepu16_epi32(_mm_cvtsi64_si128(static_cast<long long>(bits & 0xFFFFFFFFFFFFull)));
	const __m128 f = _mm_mul_ps(_mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x7FFF)), 13)),
	                            _mm_set1_ps(5.192296858534828e33f));
	const __m128i infinite = _mm_and_si128(_mm_castps_si128(_mm_cmpge_ps(f, _mm_set1_ps(65536.0f))),
	                                       _mm_set1_epi32(0x7F800000));
	const __m128i sign = _mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x8000)), 16);
	return _mm_castsi128_ps(_mm_or_si128(_mm_or_si128(_mm_castps_si128(f), infinite), sign));
}

inline float half_to_float(half h)
{
	// Scaling by 2^112 rebiases the exponent and turns denormal halves into normal floats.
	float f = float_from_bits((h & 0x7FFFu) << 13) * 5.192296858534828e33f;
	unsigned bits = float_bits(f);
	if (f >= 65536.0f)
		bits |= 0x7F800000u;
	bits |= (h & 0x8000u) << 16;
	return float_from_bits(bits);
}

}  // namespace kelvaron
