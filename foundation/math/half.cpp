// The float-to-half table and the conversions that do not fit it: denormal
// results, the largest exponent, overflow, infinity and NaN.

#include "foundation/math/half.h"

#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"

namespace kelvaron::half_globals {

half* _half_lookup = nullptr;

void setup_half_lookup(half* table)
{
	for (int e = 0; e < 256; ++e) {
		int h = e - 112;
		if (1 <= h && h <= 29) {
			table[e] = static_cast<half>(h << 10);
			table[e | 0x100] = static_cast<half>((h << 10) | 0x8000);
		} else {
			table[e] = 0;
			table[e | 0x100] = 0;
		}
	}
}

void init()
{
	_half_lookup = static_cast<half*>(memory_globals::application_static_allocator().allocate(512 * sizeof(half), 4));
	setup_half_lookup(_half_lookup);
}

void shutdown()
{
	memory_globals::application_static_allocator().deallocate(_half_lookup);
	_half_lookup = nullptr;
}

half special_case_convert(int bits_in)
{
	unsigned bits = static_cast<unsigned>(bits_in);
	unsigned s = (bits >> 16) & 0x8000;
	int h = static_cast<int>((bits >> 23) & 0xFF) - 112;
	unsigned m = bits & 0x7FFFFF;

	if (h <= 0) {
		// Too small even for a denormal half: an unsigned zero.
		if (h < -10)
			return 0;
		m = (m | 0x800000) >> (1 - h);
		if (m & 0x1000)
			m += 0x2000;
		return static_cast<half>(s | (m >> 13));
	}
	if (h == 143) {
		if (m == 0)
			return static_cast<half>(s | 0x7C00);
		// Keep a NaN a NaN even when its surviving mantissa bits are all zero.
		m >>= 13;
		return static_cast<half>(s | 0x7C00 | m | (m == 0 ? 1 : 0));
	}
	if (m & 0x1000) {
		m += 0x2000;
		if (m & 0x800000) {
			m = 0;
			h += 1;
		}
	}
	if (h > 30)
		return static_cast<half>(s | 0x7C00);
	return static_cast<half>(s | (static_cast<unsigned>(h) << 10) | (m >> 13));
}

}  // namespace kelvaron::half_globals
