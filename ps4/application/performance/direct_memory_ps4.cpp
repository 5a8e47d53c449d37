/*
 * Passes the kernel's direct memory size on to the performance HUD unchanged.
 */
#include "application/performance/direct_memory.h"

#include "platform/kernel/kernel.h"

namespace kelvaron::performance_hud_memory {

uint64_t direct_memory_size() { return platform::kernel::get_direct_memory_size(); }

}  // namespace kelvaron::performance_hud_memory
