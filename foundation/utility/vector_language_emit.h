#pragma once
// Building one program out of the bytecode of several: end words and merging.

#include "foundation/collection/array.h"

namespace kelvaron {
namespace vector_language {
namespace emit {

constexpr unsigned OP_SIZE = 4;

// Appends the end word.
void end(Array<char>& pc);

// True when the last of `length` bytes (at least 4) hold the end word.
bool has_end(const char* bc, unsigned length);

// Appends `bc` to the program in `pc` so that both run as one; `pc` keeps a final end
// word only if it had one.
void merge(Array<char>& pc, const char* bc, unsigned length);

}  // namespace emit
}  // namespace vector_language
}  // namespace kelvaron
