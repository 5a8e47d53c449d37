#pragma once
// The vector-language interpreter: runs bytecode over one batch of registers, and
// the process-wide random generator of its OP_RND instruction.

#include "foundation/math/random.h"
#include "foundation/math/vector4.h"
#include "foundation/utility/vector_language.h"

namespace kelvaron {
namespace vector_language_internal {

// The generator shared by every program on every thread. Draws advance its state
// with an atomic read-modify-write, so concurrent programs never take the same value
// and no draw is lost.
extern Random _static_random;

// Runs the program over elements 0 to n - 1 of the registers and returns at OP_END.
void execute(const unsigned* byte_code, unsigned n, const vector_language::Channels& channels);

// The inline constant at the cursor; advances the cursor by four words.
Vector4 bc_unpack(const unsigned*& cursor);

// Advances the shared generator and returns its next value, in [0, 1].
float rnd();

}  // namespace vector_language_internal
}  // namespace kelvaron
