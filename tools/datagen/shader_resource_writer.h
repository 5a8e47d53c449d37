#pragma once
// Writer of the "shader" resource, little-endian: one blob of a 48-byte header
// of offsets and counts, the shader template's contexts and permutations, their
// condition strings, the default-data block, the render configurations it was
// compiled for, the shader records and the GPU part, each where the header says.

#include "tools/datagen/bytes.h"
#include "tools/datagen/shader_library_writer.h"
#include "tools/datagen/shader_records.h"

#include <vector>

namespace datagen {

constexpr uint32_t SHADER_RESOURCE_HEADER_SIZE = 48;
constexpr uint32_t SHADER_NO_CONDITION = 0xFFFFFFFFu;

// Byte offsets of the header's fields.
enum ShaderResourceHeaderField : uint32_t {
	SR_VERSION = 0,
	SR_NAME = 4,
	SR_CONTEXTS_OFFSET = 8,
	SR_NUM_CONTEXTS = 12,
	SR_CONDITIONS_OFFSET = 16,
	SR_DEFAULT_BLOCK_OFFSET = 20,
	SR_RENDER_CONFIGS_OFFSET = 24,
	SR_NUM_RENDER_CONFIGS = 28,
	SR_SHADER_DATA_OFFSET = 32,
	SR_SHADER_DATA_SIZE = 36,
	SR_DEVICE_DATA_OFFSET = 40,
	SR_DEVICE_DATA_SIZE = 44,
};

struct ShaderFileRecord {
	uint32_t version = 1;
	// Its name and contexts; an empty condition is written as none.
	ShaderTemplateRecord shader_template;
	std::vector<uint64_t> render_configs;  // id64 of render configuration names
	Bytes default_block = default_data_block({});
	// The shader records and the GPU part; its templates are not written.
	ShaderLibraryRecord library;
};

// Header, contexts, condition strings, then on 4 the default block, on 8 the
// render configurations, the shader stream (a u32 count and the records) and
// the GPU stream.
Bytes shader_resource_file(const ShaderFileRecord& r);

// Overwrites the u32 at `offset` (a fault knob for tests).
void patch_u32(Bytes& bytes, uint32_t offset, uint32_t value);

}  // namespace datagen
