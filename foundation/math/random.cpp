// The process-wide generator and the 32-bit seed.

#include "foundation/math/random.h"

namespace kelvaron {

Random& global_random()
{
	static Random r(0);
	return r;
}

unsigned random_seed()
{
	unsigned long long s = random_seed_64();
	return static_cast<unsigned>(s ^ (s >> 32));
}

}  // namespace kelvaron
