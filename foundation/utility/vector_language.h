#pragma once
// Vector-language programs: finding their bytecode, patching named constants and
// running a program over any number of elements in batches.

#include "foundation/math/vector4.h"
#include "foundation/utility/vector_language_resource.h"

namespace kelvaron {
namespace vector_language {

// Opcodes. The two-source families take four values each (RR, RV, VR, VV), the
// one-source families two (R, V).
enum Op : unsigned {
	OP_ADD_RR, OP_ADD_RV, OP_ADD_VR, OP_ADD_VV,
	OP_SUBTRACT_RR, OP_SUBTRACT_RV, OP_SUBTRACT_VR, OP_SUBTRACT_VV,
	OP_MULTIPLY_RR, OP_MULTIPLY_RV, OP_MULTIPLY_VR, OP_MULTIPLY_VV,
	OP_DIVIDE_RR, OP_DIVIDE_RV, OP_DIVIDE_VR, OP_DIVIDE_VV,
	OP_DOT_RR, OP_DOT_RV, OP_DOT_VR, OP_DOT_VV,
	OP_CROSS_RR, OP_CROSS_RV, OP_CROSS_VR, OP_CROSS_VV,
	OP_SELECT_GT_0_RR, OP_SELECT_GT_0_RV, OP_SELECT_GT_0_VR, OP_SELECT_GT_0_VV,
	OP_NORMALIZE_R, OP_NORMALIZE_V,
	OP_COPY_R, OP_COPY_V,
	OP_SINE_R, OP_SINE_V,
	OP_RND,
	OP_END,
};

constexpr unsigned max_chunk_size = 128;
constexpr unsigned MAX_CHANNELS = 64;

// The register table: per register the base of its elements and the owner's stride.
struct Channels {
	unsigned num_channels;
	char** data;
	unsigned* stride;
};

// The working buffer that holds a run's local registers; 16-byte aligned.
struct Scratch {
	unsigned num_bytes;
	char* data;
};

// Words of an instruction with this opcode, operands included; 0 for an unknown opcode.
unsigned instruction_words(unsigned op);

// The first byte of the bytecode, 16 bytes into the resource.
char* bytecode(VectorLanguageResource& resource);

// Overwrites, in the resource itself, every inline constant that stands for `global`.
void patch_global(VectorLanguageResource& resource, IdString32 global, const Vector4& value);

// Runs the program over elements 0 to n - 1 of the caller's channels, in batches of
// at most `max_chunk_size`, with the local registers in `scratch`.
void run(const char* byte_code, unsigned num_registers, unsigned n, const Channels& channels,
         const Scratch& scratch);

}  // namespace vector_language
}  // namespace kelvaron
