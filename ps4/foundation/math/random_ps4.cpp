// Seeds from the console's time-stamp counter.

#include "foundation/collection/murmur_hash.h"
#include "foundation/math/random.h"
#include "platform/kernel/kernel.h"

#include <cstring>

namespace kelvaron {

unsigned long long random_seed_64()
{
	// Only the counter matters; the rest of the block is zero.
	unsigned char block[256] = {};
	unsigned long long tsc = platform::kernel::read_tsc();
	memcpy(block, &tsc, 8);
	return murmur_hash_64(block, sizeof(block), 0);
}

}  // namespace kelvaron
