#pragma once
// Shader pass flags: named bits of a 64-bit set that switch shader passes on
// and off per object.

#include <cstdint>

namespace kelvaron::shader_pass_branching {

// Bit i stands for the flag at position i of the configured list.
using Flags = uint64_t;

}  // namespace kelvaron::shader_pass_branching
