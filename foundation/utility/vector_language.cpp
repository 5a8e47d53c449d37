/*
 * Measures instructions, overwrites inline constants in a program and runs a program over many
 * elements in batches. run() builds one register table, the caller's channels first and then the
 * locals in scratch, and hands it to the interpreter for each batch. A patch changes the
 * resource's own bytecode, so later runs of it use the new value.
 */
#include "foundation/utility/vector_language.h"

#include "foundation/error/error.h"
#include "foundation/utility/vector_language_interpreter.h"

#include <cstdint>
#include <cstring>

namespace kelvaron {
namespace vector_language {

unsigned instruction_words(unsigned op)
{
	// One word for the opcode, one per register and four per constant: RV takes 1 + 1 + 1 + 4 = 7.
	// The remainder picks the form because each family starts at a multiple of 4.
	static const unsigned two_sources[4] = {4, 7, 7, 10};
	if (op <= OP_SELECT_GT_0_VV)
		return two_sources[op % 4];
	if (op <= OP_SINE_V)
		return op % 2 == 0 ? 3 : 6;
	if (op == OP_RND)
		return 2;
	return op == OP_END ? 1 : 0;
}

char* bytecode(VectorLanguageResource& resource) { return reinterpret_cast<char*>(&resource) + 16; }

void patch_global(VectorLanguageResource& resource, IdString32 global, const Vector4& value)
{
	char* code = bytecode(resource);
	const char* table = code + resource.code_size;
	for (unsigned i = 0; i < resource.num_patch_globals; ++i) {
		VectorLanguageResource::PatchGlobal entry;
		memcpy(&entry, table + 8 * size_t(i), sizeof(entry));
		// The search goes on after a match, since one global may have several entries.
		if (entry.global == global) {
			const float v[4] = {value.x, value.y, value.z, value.w};
			memcpy(code + entry.offset, v, sizeof(v));
		}
	}
}

void run(const char* byte_code, unsigned num_registers, unsigned n, const Channels& channels, const Scratch& scratch)
{
	if (n == 0)
		return;
	if (reinterpret_cast<uintptr_t>(scratch.data) % 16 != 0) {
		KV_ASSERT_TEXT(false, "(scratch.data - (char *)nullptr) % 16 == 0", "");
		return;
	}
	unsigned chunk_size = n < max_chunk_size ? n : max_chunk_size;

	// A program with fewer registers than the caller has channels would make the count
	// of local registers negative; refuse it instead of wrapping it into a huge one.
	if (num_registers < channels.num_channels) {
		KV_ASSERT(num_registers >= channels.num_channels,
		          "The program has %u registers, fewer than the %u channels it runs over", num_registers,
		          channels.num_channels);
		return;
	}
	unsigned num_channels = channels.num_channels;
	unsigned num_locals = num_registers - num_channels;
	uint64_t local_memory = 16 * uint64_t(num_locals);
	// Three locals take 48 bytes an element, so 4096 bytes of scratch cut a batch from 128 to 85.
	// Without locals the product is 0 and the division is never reached.
	if (local_memory * chunk_size > scratch.num_bytes)
		chunk_size = static_cast<unsigned>(scratch.num_bytes / local_memory);
	if (chunk_size == 0) {
		KV_ASSERT(chunk_size > 0, "");
		return;
	}
	if (num_registers > MAX_CHANNELS) {
		KV_ASSERT(num_registers <= MAX_CHANNELS, "");
		return;
	}

	char* data[MAX_CHANNELS];
	unsigned stride[MAX_CHANNELS];
	Channels registers = {num_registers, data, stride};
	for (unsigned c = 0; c < num_channels; ++c)
		stride[c] = channels.stride[c];
	for (unsigned j = 0; j < num_locals; ++j) {
		// Offsets in multiples of 16 keep the alignment the interpreter's loads and stores need.
		data[num_channels + j] = scratch.data + size_t(j) * chunk_size * 16;
		stride[num_channels + j] = 16;
	}

	const unsigned* code = reinterpret_cast<const unsigned*>(byte_code);
	// With n = 300 and batches of 128 the counts are 128, 128 and 44; the locals' memory is reused
	// by each batch.
	for (unsigned i = 0; i < n; i += chunk_size) {
		for (unsigned c = 0; c < num_channels; ++c)
			data[c] = channels.data[c] + size_t(channels.stride[c]) * i;
		unsigned count = n - i < chunk_size ? n - i : chunk_size;
		vector_language_internal::execute(code, count, registers);
	}
}

}  // namespace vector_language
}  // namespace kelvaron
