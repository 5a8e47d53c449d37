#pragma once
// Runs the vector-language program that follows an initializer or simulator
// record over n particles. The named globals are patched into a private copy
// of the program for each run: the effect's bytes are shared by every
// instance, and instances update on several workers at once.

#include "application/particle/particles.h"
#include "foundation/collection/id_string.h"
#include "foundation/math/vector4.h"

namespace kelvaron {
namespace vector_program_run {

struct Global {
	IdString32 name;
	Vector4 value;
};

// `record` is the 72-byte record; the cursor moves past it and its program.
// The channels' elements from `first` on are handed to the program.
void run(const char*& cursor, Particles& particles, unsigned first, unsigned n, const Global* globals,
         unsigned num_globals);

}  // namespace vector_program_run
}  // namespace kelvaron
