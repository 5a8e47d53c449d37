/*
 * Hashes byte ranges to 32 or 64 bits and turns such a hash back into the one 4- or 8-byte block
 * that gives it. The hashes scramble whole blocks into a running value, fold in leftover bytes and
 * mix the result. The inverses undo these steps from last to first, so a changed step must be
 * mirrored there.
 */
#include "foundation/collection/murmur_hash.h"

#include "foundation/error/error.h"

#include <cstring>

namespace kelvaron {

unsigned murmur_hash(const void* key, int len, unsigned seed)
{
	const unsigned char* data = static_cast<const unsigned char*>(key);
	unsigned h = seed ^ static_cast<unsigned>(len);
	while (len >= 4) {
		unsigned k;
		// memcpy lets key have any alignment; the block is read in the machine's byte order.
		memcpy(&k, data, 4);
		k *= MURMUR_M32;
		k ^= k >> 24;
		k *= MURMUR_M32;
		h *= MURMUR_M32;
		h ^= k;
		data += 4;
		len -= 4;
	}
	switch (len) {
	case 3:
		h ^= static_cast<unsigned>(data[2]) << 16;
		[[fallthrough]];
	case 2:
		h ^= static_cast<unsigned>(data[1]) << 8;
		[[fallthrough]];
	case 1:
		h ^= data[0];
		h *= MURMUR_M32;
	}
	h ^= h >> 13;
	h *= MURMUR_M32;
	h ^= h >> 15;
	return h;
}

unsigned long long murmur_hash_64(const void* key, int len, unsigned long long seed)
{
	const unsigned char* data = static_cast<const unsigned char*>(key);
	unsigned long long h = seed ^ (static_cast<unsigned long long>(len) * MURMUR_M64);
	const unsigned char* end = data + (len / 8) * 8;
	while (data != end) {
		unsigned long long k;
		memcpy(&k, data, 8);
		k *= MURMUR_M64;
		k ^= k >> 47;
		k *= MURMUR_M64;
		h ^= k;
		h *= MURMUR_M64;
		data += 8;
	}
	int tail = len & 7;
	if (tail) {
		for (int i = tail - 1; i >= 0; --i)
			h ^= static_cast<unsigned long long>(data[i]) << (8 * i);
		h *= MURMUR_M64;
	}
	h ^= h >> 47;
	h *= MURMUR_M64;
	h ^= h >> 47;
	return h;
}

unsigned invert_shift_xor(unsigned hs, unsigned s)
{
	KV_ASSERT(s >= 8 && s <= 16, "");
	unsigned t = s - 8;
	unsigned u = 16 - s;
	unsigned b3 = hs >> 24, b2 = (hs >> 16) & 0xff, b1 = (hs >> 8) & 0xff, b0 = hs & 0xff;
	// As s is at least 8, the top byte is unchanged and the lower ones depend only on bytes above
	// them, hence the order from x3 to x0. For s = 13, t is 5 and u is 3.
	unsigned x3 = b3;
	unsigned x2 = (b2 ^ (x3 >> t)) & 0xff;
	unsigned x1 = (b1 ^ (x3 << u) ^ (x2 >> t)) & 0xff;
	unsigned x0 = (b0 ^ (x2 << u) ^ (x1 >> t)) & 0xff;
	return x3 << 24 | x2 << 16 | x1 << 8 | x0;
}

unsigned murmur_hash_inverse(unsigned h, unsigned seed)
{
	unsigned y = invert_shift_xor(h, 15);
	y *= MURMUR_M32_INVERSE;
	y = invert_shift_xor(y, 13);
	unsigned k = y ^ ((seed ^ 4u) * MURMUR_M32);
	k *= MURMUR_M32_INVERSE;
	// A shift of at least half the width undoes itself, since the bits it brings down come from
	// the unchanged upper half.
	k ^= k >> 24;
	k *= MURMUR_M32_INVERSE;
	return k;
}

unsigned long long murmur_hash_64_inverse(unsigned long long h, unsigned long long seed)
{
	// The contribution of an 8-byte length to the starting value.
	constexpr unsigned long long eight_times_m64 = 0x35253c9ade8f4ca8ull;
	unsigned long long y = h;
	y = (y ^ (y >> 47)) * MURMUR_M64_INVERSE;
	y = (y ^ (y >> 47)) * MURMUR_M64_INVERSE;
	unsigned long long k = (y ^ (seed ^ eight_times_m64)) * MURMUR_M64_INVERSE;
	k = (k ^ (k >> 47)) * MURMUR_M64_INVERSE;
	return k;
}

}  // namespace kelvaron
