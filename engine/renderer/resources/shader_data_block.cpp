/*
 * Finds entries and values in a default-data block by address arithmetic and checks that they lie
 * inside it. The accessors take the block's resource count and value offsets as they are, so check
 * must have passed first. Sizes are summed in 64 bits, so large counts cannot wrap.
 */
#include "engine/renderer/resources/shader_data_block.h"

#include <cstdint>
#include <cstring>

namespace kelvaron::shader_resource::data_block {

namespace shader_data_block_internal {

constexpr uint64_t RESOURCE_ENTRY_SIZE = 16;

uint64_t constants_start(const ShaderDataBlockHeader* h)
{
	return sizeof(ShaderDataBlockHeader) + RESOURCE_ENTRY_SIZE * h->num_resources;
}

}  // namespace shader_data_block_internal

using namespace shader_data_block_internal;

// With 2 resources the constants start at 8 + 32 = 40, so constant 3 is at 40 + 36 = 76.
const ShaderDataBlockConstant* constant(const ShaderDataBlockHeader* header, unsigned i)
{
	KV_ASSERT_TEXT(i < header->num_constants, "i < header->num_constants", "");
	return reinterpret_cast<const ShaderDataBlockConstant*>(reinterpret_cast<const char*>(header) +
	                                                        constants_start(header) + 12ull * i);
}

const float* constant_value(const ShaderDataBlockHeader* header, const ShaderDataBlockConstant& c)
{
	return reinterpret_cast<const float*>(reinterpret_cast<const char*>(header) + c.offset);
}

const char* check(const void* block, uint64_t size)
{
	if (reinterpret_cast<uintptr_t>(block) % 4 != 0)
		return "a block off its 4-byte alignment";
	if (size < sizeof(ShaderDataBlockHeader))
		return "a block shorter than its header";
	const ShaderDataBlockHeader* h = static_cast<const ShaderDataBlockHeader*>(block);
	const uint64_t end_of_entries = constants_start(h) + uint64_t(12) * h->num_constants;
	if (end_of_entries > size)
		return "entries past the end of the block";
	for (unsigned i = 0; i < h->num_constants; ++i) {
		const ShaderDataBlockConstant* c = constant(h, i);
		// The offset of such an entry goes unchecked, so readers must skip these types too, as
		// Shader::set_default_data does.
		if (c->type < 1 || c->type > 4)
			continue;
		if (c->offset % 4 != 0)
			return "a constant value off its 4-byte alignment";
		// A value of type 3 at offset 100 needs a size of at least 112.
		if (uint64_t(c->offset) + 4ull * c->type > size)
			return "a constant value past the end of the block";
	}
	return nullptr;
}

}  // namespace kelvaron::shader_resource::data_block
