// The disk emulation's sleep on the console.

#include "platform/kernel/kernel.h"

namespace kelvaron::disk_emulation_internal {

void sleep_microseconds(unsigned microseconds)
{
	if (microseconds)
		platform::kernel::usleep(microseconds);
}

}  // namespace kelvaron::disk_emulation_internal
