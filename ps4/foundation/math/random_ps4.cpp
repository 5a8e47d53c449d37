// Seeds from the console's time-stamp counter.

#include "foundation/math/random.h"
#include "platform/kernel/kernel.h"

#include <cstring>

namespace kelvaron {

namespace random_ps4_internal {

// MurmurHash64A.
unsigned long long murmur_hash_64(const void* key, int len, unsigned long long seed)
{
	const unsigned long long m = 0xc6a4a7935bd1e995ull;
	const int r = 47;
	unsigned long long h = seed ^ (static_cast<unsigned long long>(len) * m);
	const unsigned char* data = static_cast<const unsigned char*>(key);
	const unsigned char* end = data + (len / 8) * 8;
	for (; data != end; data += 8) {
		unsigned long long k;
		memcpy(&k, data, 8);
		k *= m;
		k ^= k >> r;
		k *= m;
		h ^= k;
		h *= m;
	}
	switch (len & 7) {
	case 7: h ^= static_cast<unsigned long long>(data[6]) << 48; [[fallthrough]];
	case 6: h ^= static_cast<unsigned long long>(data[5]) << 40; [[fallthrough]];
	case 5: h ^= static_cast<unsigned long long>(data[4]) << 32; [[fallthrough]];
	case 4: h ^= static_cast<unsigned long long>(data[3]) << 24; [[fallthrough]];
	case 3: h ^= static_cast<unsigned long long>(data[2]) << 16; [[fallthrough]];
	case 2: h ^= static_cast<unsigned long long>(data[1]) << 8; [[fallthrough]];
	case 1: h ^= static_cast<unsigned long long>(data[0]); h *= m;
	}
	h ^= h >> r;
	h *= m;
	h ^= h >> r;
	return h;
}

}  // namespace random_ps4_internal

unsigned long long random_seed_64()
{
	// Only the counter matters; the rest of the block is zero.
	unsigned char block[256] = {};
	unsigned long long tsc = platform::kernel::read_tsc();
	memcpy(block, &tsc, 8);
	return random_ps4_internal::murmur_hash_64(block, sizeof(block), 0);
}

}  // namespace kelvaron
