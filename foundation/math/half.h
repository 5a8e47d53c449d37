#pragma once
// Conversion between 32-bit floats and 16-bit IEEE half floats, for compact
// storage and the network bit stream. Float to half needs the table that
// half_globals::init() builds at application start.

#include "foundation/error/error.h"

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
