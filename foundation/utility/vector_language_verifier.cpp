/*
 * Walks the bytecode one instruction at a time, using a table of operand layouts to find where
 * each instruction's registers, inline constants and successor lie. The resource check first
 * proves that header, code and patch table fit in the given size, then verifies the program, and
 * only then walks the same code again to test the patch offsets. That order matters, because the
 * second walk does no bounds checks of its own. The first failure ends the check with an error.
 */
#include "foundation/utility/vector_language_verifier.h"

#include "foundation/utility/vector_language.h"

#include <cstdint>
#include <cstring>

namespace kelvaron {
namespace vector_language {

namespace vector_language_verifier_internal {

// Where the operands of one instruction lie, in words from its opcode.
struct Shape {
	unsigned words;
	unsigned num_registers;
	unsigned registers[3];
	unsigned num_constants;
	unsigned constants[2];
};

// Expects an opcode already known to be at most OP_END, since anything not matched above counts as
// a lone word.
Shape shape(unsigned op)
{
	if (op <= OP_SELECT_GT_0_VV) {
		// The low two bits pick the operand kinds: a register takes one word, an inline constant
		// four. Remainder 1 is opcode, destination, register, constant: 1 + 1 + 1 + 4 = 7 words,
		// with the constant at word 3.
		switch (op % 4) {
		case 0: return {4, 3, {1, 2, 3}, 0, {}};
		case 1: return {7, 2, {1, 2}, 1, {3}};
		case 2: return {7, 2, {1, 6}, 1, {2}};
		default: return {10, 1, {1}, 2, {2, 6}};
		}
	}
	if (op <= OP_SINE_V) {
		if (op % 2 == 0)
			return {3, 2, {1, 2}, 0, {}};
		return {6, 1, {1}, 1, {2}};
	}
	if (op == OP_RND)
		return {2, 1, {1}, 0, {}};
	return {1, 0, {}, 0, {}};
}

inline unsigned word_at(const char* code, unsigned index)
{
	// Copying the word out puts no alignment demand on the code pointer.
	unsigned w;
	memcpy(&w, code + 4 * size_t(index), 4);
	return w;
}

// True when `word` is the first word of an inline constant of the (verified) program.
bool is_constant_start(const char* code, unsigned num_words, unsigned word)
{
	// Ends because every shape is at least one word long.
	for (unsigned i = 0; i < num_words;) {
		Shape s = shape(word_at(code, i));
		for (unsigned k = 0; k < s.num_constants; ++k)
			if (i + s.constants[k] == word)
				return true;
		i += s.words;
	}
	return false;
}

}  // namespace vector_language_verifier_internal

using namespace vector_language_verifier_internal;

Error<unsigned> verify_program(const char* byte_code, unsigned code_size, unsigned num_registers,
                               const char* resource_name)
{
	if (num_registers > MAX_CHANNELS)
		return eprintf("Vector program %s: %u registers, more than the %u allowed", resource_name, num_registers,
		               MAX_CHANNELS);
	if (code_size % 4 != 0)
		return eprintf("Vector program %s: code size %u is not a multiple of 4", resource_name, code_size);
	unsigned num_words = code_size / 4;
	unsigned instructions = 0;
	for (unsigned i = 0; i < num_words;) {
		unsigned op = word_at(byte_code, i);
		if (op > OP_END)
			return eprintf("Vector program %s: unknown opcode %u at byte %u", resource_name, op, 4 * i);
		Shape s = shape(op);
		// Subtracting cannot wrap, as i is below num_words here. It must precede the operand reads
		// below.
		if (s.words > num_words - i)
			return eprintf("Vector program %s: instruction %u at byte %u runs past the end of the %u bytes of code",
			               resource_name, op, 4 * i, code_size);
		++instructions;
		if (op == OP_END) {
			if (i + 1 != num_words)
				return eprintf("Vector program %s: end at byte %u is not the last word of the %u bytes of code",
				               resource_name, 4 * i, code_size);
			return instructions;
		}
		for (unsigned k = 0; k < s.num_registers; ++k) {
			unsigned r = word_at(byte_code, i + s.registers[k]);
			if (r >= num_registers)
				return eprintf("Vector program %s: register %u at byte %u is not below the register count %u",
				               resource_name, r, 4 * (i + s.registers[k]), num_registers);
		}
		i += s.words;
	}
	// Reached by empty code too, and when the last instruction ends exactly at the end of the
	// code.
	return eprintf("Vector program %s: no end in the %u bytes of code", resource_name, code_size);
}

Error<unsigned> verify_resource(const void* resource, unsigned size, const char* resource_name)
{
	if (reinterpret_cast<uintptr_t>(resource) % 4 != 0)
		return eprintf("Vector program %s: the resource is not 4-byte aligned", resource_name);
	if (size < sizeof(VectorLanguageResource))
		return eprintf("Vector program %s: %u bytes, shorter than the 16-byte header", resource_name, size);
	VectorLanguageResource header;
	memcpy(&header, resource, sizeof(header));
	// Summed in 64 bits: 0x20000000 patch entries would come to 0 bytes in 32 bits and pass the
	// size test.
	uint64_t total = 16 + uint64_t(header.code_size) + 8 * uint64_t(header.num_patch_globals);
	if (total > size)
		return eprintf("Vector program %s: code of %u bytes and %u patch entries need %llu bytes, the resource has %u",
		               resource_name, header.code_size, header.num_patch_globals, (unsigned long long)total, size);
	const char* code = static_cast<const char*>(resource) + 16;
	Error<unsigned> program = verify_program(code, header.code_size, header.num_registers, resource_name);
	if (program.is_error())
		return program.error();

	const char* table = code + header.code_size;
	for (unsigned i = 0; i < header.num_patch_globals; ++i) {
		VectorLanguageResource::PatchGlobal entry;
		memcpy(&entry, table + 8 * size_t(i), sizeof(entry));
		// The remainder is tested first because the division would round offset 13 down to word 3.
		// With a 7-word instruction of remainder 1 at the start, offset 12 is accepted and 16,
		// inside the same constant, is refused.
		if (entry.offset % 4 != 0 || !is_constant_start(code, header.code_size / 4, entry.offset / 4))
			return eprintf("Vector program %s: patch entry %u (global %08x) has offset %u, which is not an inline "
			               "constant of the program",
			               resource_name, i, entry.global.id(), entry.offset);
	}
	// Fits in 32 bits, as total is no larger than size.
	return static_cast<unsigned>(total);
}

}  // namespace vector_language
}  // namespace kelvaron
