// Arbitrary bytes as a vector program resource: a resource the verifier accepts is
// patched, merged and run over its channels without reading or writing outside
// them, the working buffer or the resource.

#include "foundation/collection/array.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/utility/vector_language.h"
#include "foundation/utility/vector_language_emit.h"
#include "foundation/utility/vector_language_verifier.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct alignas(16) Element {
	float v[4];
};

// Builds a resource whose instructions are mostly well formed, so that runs are
// reached often: each input byte picks an opcode or an operand.
std::vector<uint32_t> structured(const uint8_t* data, size_t size)
{
	static const unsigned words_of[36] = {4, 7, 7, 10, 4, 7, 7, 10, 4, 7, 7, 10, 4, 7, 7, 10, 4, 7, 7, 10, 4, 7,
	                                      7, 10, 4, 7, 7, 10, 3, 6, 3, 6, 3, 6, 2, 1};
	std::vector<uint32_t> code;
	std::vector<uint32_t> patches;
	if (size < 2)
		return {};
	unsigned num_registers = data[0] % 66;
	size_t i = 2;
	auto next = [&]() -> uint32_t { return i < size ? data[i++] : 0; };
	while (i < size) {
		unsigned op = next() % 37;
		if (op == 36)
			break;
		code.push_back(op);
		if (op == 35)
			break;
		for (unsigned w = 1; w < words_of[op]; ++w) {
			uint32_t byte = next();
			// Operand words: register indices near the count, or small floats.
			code.push_back(byte < 200 ? byte % (num_registers + 2) : 0x3F800000u + (byte << 16));
		}
		if (data[1] & 1)
			patches.push_back(static_cast<uint32_t>(4 * (code.size() - 4)));
	}
	code.push_back(35);
	std::vector<uint32_t> resource = {2, num_registers, static_cast<uint32_t>(4 * code.size()),
	                                  static_cast<uint32_t>(patches.size())};
	resource.insert(resource.end(), code.begin(), code.end());
	for (uint32_t offset : patches) {
		resource.push_back(0x1234u + (offset & 3));
		resource.push_back(offset);
	}
	return resource;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	kelvaron::fuzz::init_once();
	using namespace kelvaron;
	if (size < 2)
		return 0;
	// Two bytes choose the element count and how many registers are channels.
	unsigned n = 1 + data[0] % 200;
	unsigned channel_choice = data[1];
	// Half of the inputs are raw resources, half are built from instruction choices.
	std::vector<uint32_t> storage;
	if (channel_choice & 0x80) {
		storage = structured(data + 2, size - 2);
		size = 4 * storage.size();
	} else {
		size = size - 2;
		// Exactly the resource's bytes, 4-byte aligned, so a read past them is caught.
		storage.resize((size + 3) / 4);
		if (size)
			memcpy(storage.data(), data + 2, size);
	}
	char* bytes = reinterpret_cast<char*>(storage.data());
	Error<unsigned> verified = vector_language::verify_resource(bytes, static_cast<unsigned>(size), "fuzz");
	if (verified.is_error())
		return 0;
	VectorLanguageResource& resource = *reinterpret_cast<VectorLanguageResource*>(bytes);
	const unsigned num_registers = resource.num_registers;
	if (resource.num_patch_globals) {
		VectorLanguageResource::PatchGlobal first;
		memcpy(&first, vector_language::bytecode(resource) + resource.code_size, sizeof(first));
		vector_language::patch_global(resource, first.global, Vector4{0.5f, -1.0f, 2.0f, 0.0f});
	}

	unsigned num_channels = num_registers ? channel_choice % (num_registers + 1) : 0;
	std::vector<Element> elements(size_t(num_channels ? num_channels : 1) * n);
	for (size_t i = 0; i < elements.size(); ++i)
		elements[i] = Element{{float(i), 1.0f, -0.5f, 2.0f}};
	std::vector<char*> channel_data(num_channels + 1);
	std::vector<unsigned> strides(num_channels + 1, 16);
	for (unsigned c = 0; c < num_channels; ++c)
		channel_data[c] = reinterpret_cast<char*>(&elements[size_t(c) * n]);
	vector_language::Channels channels = {num_channels, channel_data.data(), strides.data()};
	static Element scratch_memory[1024];
	vector_language::Scratch scratch = {sizeof(scratch_memory), reinterpret_cast<char*>(scratch_memory)};

	const char* code = vector_language::bytecode(resource);
	vector_language::run(code, num_registers, n, channels, scratch);

	// Two copies joined into one program run the same way.
	Array<char> merged(memory_globals::default_allocator());
	vector_language::emit::merge(merged, code, resource.code_size);
	vector_language::emit::merge(merged, code, resource.code_size);
	vector_language::emit::end(merged);
	if (vector_language::verify_program(merged.begin(), merged.size(), num_registers, "merged").is_error())
		abort();
	vector_language::run(merged.begin(), num_registers, n, channels, scratch);
	return 0;
}
