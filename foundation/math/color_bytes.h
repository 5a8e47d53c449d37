#pragma once
// Floats packed into the bytes of a 32-bit colour. A value is truncated toward
// zero to a 32-bit integer exactly as the processor's truncating conversion
// does, and its low eight bits are kept: 255.9 gives 255, 256 gives 0 and -1
// gives 255. NaN and values outside the integer range convert to the
// processor's "indefinite" integer, INT_MIN, whose low byte is 0, so no value
// from data or a script is an undefined conversion.

#include <cstdint>
#include <immintrin.h>

namespace kelvaron::math {

inline uint8_t truncated_byte(float f) { return static_cast<uint8_t>(_mm_cvttss_si32(_mm_set_ss(f))); }

// Alpha in bits 24 to 31, then red, green and blue.
inline uint32_t pack_argb(float a, float r, float g, float b)
{
	return uint32_t(truncated_byte(a)) << 24 | uint32_t(truncated_byte(r)) << 16 | uint32_t(truncated_byte(g)) << 8 |
	       uint32_t(truncated_byte(b));
}

}  // namespace kelvaron::math
