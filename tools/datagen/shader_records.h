#pragma once
// Writers of the shader records of shader libraries, little-endian: a compiled
// shader's record (its reflection of constant buffers and resource slots, and
// its passes), a shader template's record (per context the permutations with
// their conditions) and the default-data block of initial constant values.
// A shader's compiled program is not part of its record: the library that
// holds the record carries it as opaque bytes.

#include "tools/datagen/bytes.h"

#include <string>
#include <vector>

namespace datagen {

// Variable classes.
constexpr uint32_t SHADER_SCALAR = 0;
constexpr uint32_t SHADER_VECTOR2 = 1;
constexpr uint32_t SHADER_VECTOR3 = 2;
constexpr uint32_t SHADER_VECTOR4 = 3;
constexpr uint32_t SHADER_MATRIX4X4 = 4;
constexpr uint32_t SHADER_SCALAR_ARRAY = 5;
constexpr uint32_t SHADER_VECTOR2_ARRAY = 6;
constexpr uint32_t SHADER_VECTOR3_ARRAY = 7;
constexpr uint32_t SHADER_VECTOR4_ARRAY = 8;
constexpr uint32_t SHADER_MATRIX4X4_ARRAY = 9;

// Resource types.
constexpr uint32_t SHADER_CONSTANT_BUFFER = 0;
constexpr uint32_t SHADER_GLOBAL_CONSTANT_BUFFER = 1;
constexpr uint32_t SHADER_TEXTURE = 2;
constexpr uint32_t SHADER_STRUCTURED_BUFFER = 3;
constexpr uint32_t SHADER_RW_STRUCTURED_BUFFER = 4;

struct ShaderVariableRecord {
	uint32_t klass = SHADER_SCALAR;
	uint32_t elements = 0;
	uint32_t name = 0;
	uint32_t offset = 0;  // in its constant buffer
};

struct ShaderConstantBufferRecord {
	std::vector<ShaderVariableRecord> variables;
	uint32_t size = 0;
	uint32_t offset = 0;  // in the data block; 0 for a global buffer
};

struct ShaderResourceRecord {
	uint32_t name = 0;
	uint32_t type = SHADER_TEXTURE;
	uint32_t offset = 0;  // of its slot in the data block
};

struct ShaderPassRecord {
	uint32_t layer = 0;
	bool instanced = false;
	uint32_t branch_key = 0;
};

struct ShaderDataRecord {
	uint32_t name = 0;
	uint32_t block_size = 0;
	std::vector<ShaderResourceRecord> resources;
	// One per constant buffer resource (local or global), in resource order.
	std::vector<ShaderConstantBufferRecord> cbuffers;
	std::vector<ShaderPassRecord> passes;
	uint32_t passes_sort_mode = 0;
};

// Lays the record out as the data compiler does: every variable on a 4-byte
// boundary after the one before it (a count of 0 taken as 1), buffer sizes
// from their variables; resource slots in order (constant buffers 24 bytes on
// 8, the others 8 on 4), then each local buffer's bytes on a 16-byte boundary.
void lay_out(ShaderDataRecord& shader);

// name, block size, resources (count; name, type, offset), constant buffers
// (count; variables (count; class, elements, name, offset), size, offset),
// passes (count; layer, instanced as one byte, branch key), sort mode.
Bytes shader_data_record(const ShaderDataRecord& shader);

struct ShaderTemplateEntryRecord {
	uint32_t shader = 0;    // the name of a shader record
	std::string condition;  // empty: always
};

struct ShaderTemplateContextRecord {
	uint32_t name = 0;
	std::vector<ShaderTemplateEntryRecord> shaders;
};

struct ShaderTemplateRecord {
	uint32_t name = 0;
	std::vector<ShaderTemplateContextRecord> contexts;
};

// name, contexts (count; name, shaders (count; name, condition as a u32
// length and its characters)).
Bytes shader_template_record(const ShaderTemplateRecord& t);

struct DefaultConstantRecord {
	uint32_t name = 0;
	std::vector<float> value;
	// The type written; 0 writes the value's length (a fault knob otherwise).
	uint32_t type = 0;
};

// A header {resources, constants}, 16 zero bytes per resource entry, a
// {name, type, offset} entry per constant, then the values in order; each
// offset counts from the header.
Bytes default_data_block(const std::vector<DefaultConstantRecord>& constants, uint32_t num_resources = 0);

}  // namespace datagen
