// The process-wide generator and the 32-bit seed.

#include "foundation/math/random.h"

namespace kelvaron {

namespace random_internal {
constinit Random shared(0);
}  // namespace random_internal

Random& global_random() { return random_internal::shared; }

unsigned random_seed()
{
	unsigned long long s = random_seed_64();
	return static_cast<unsigned>(s ^ (s >> 32));
}

}  // namespace kelvaron
