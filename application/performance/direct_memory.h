#pragma once
// The console's direct memory: the bytes the program may map, as the memory
// page of the performance HUD reports them.

#include <cstdint>

namespace kelvaron::performance_hud_memory {

uint64_t direct_memory_size();

}  // namespace kelvaron::performance_hud_memory
