#pragma once
// A compiled vector-language program as it lies in data: a 16-byte header, the
// bytecode, then the table of patchable named constants (globals).

#include "foundation/collection/id_string.h"

namespace kelvaron {

struct VectorLanguageResource {
	// One place of use of a global: the inline constant at `offset` bytes into the bytecode.
	struct PatchGlobal {
		IdString32 global;
		unsigned offset;
	};

	unsigned version;
	unsigned num_registers;  // the caller's channels plus the program's local registers
	unsigned code_size;      // bytes of bytecode, the final end word included
	unsigned num_patch_globals;
};

static_assert(sizeof(VectorLanguageResource) == 16, "the header is 16 bytes");
static_assert(sizeof(VectorLanguageResource::PatchGlobal) == 8, "a patch entry is 8 bytes");

}  // namespace kelvaron
