#pragma once
// The default-data block of a shader library: initial constant values by name.
// A header {num_resources, num_constants}, 16-byte resource entries (not read
// here), 12-byte constant entries {name, type, offset}, and each constant's
// value at its offset from the header: `type` floats, 1 to 4.

#include "foundation/collection/id_string.h"

namespace kelvaron::shader_resource {

struct ShaderDataBlockHeader {
	unsigned num_resources;
	unsigned num_constants;
};
static_assert(sizeof(ShaderDataBlockHeader) == 8);

struct ShaderDataBlockConstant {
	IdString32 name;
	unsigned type;    // the number of floats of the value; other values carry none
	unsigned offset;  // of the value, from the start of the header
};
static_assert(sizeof(ShaderDataBlockConstant) == 12);

namespace data_block {

// Asserts i < num_constants.
const ShaderDataBlockConstant* constant(const ShaderDataBlockHeader* header, unsigned i);
const float* constant_value(const ShaderDataBlockHeader* header, const ShaderDataBlockConstant& c);

// What is wrong with a block of `size` bytes read from data, or null when its
// entries and every value of type 1 to 4 lie inside it, 4-aligned. A block
// must pass before its header is handed to the shader manager.
const char* check(const void* block, uint64_t size);

}  // namespace data_block

}  // namespace kelvaron::shader_resource
