/*
 * Counts starts against shutdowns; the pad library reports itself initialized while the count is
 * above zero.
 */
#include "engine/input/ps4_pad.h"

#include "foundation/error/error.h"

namespace kelvaron {

namespace ps4_pad_internal {
int users = 0;
}

void init_ps4pad() { ++ps4_pad_internal::users; }

void shutdown_ps4pad()
{
	KV_ASSERT(ps4_pad_internal::users > 0, "Pad library shut down more often than started");
	--ps4_pad_internal::users;
}

bool ps4pad_initialized() { return ps4_pad_internal::users > 0; }

}  // namespace kelvaron
