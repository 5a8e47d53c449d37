#pragma once
// Writer of the "material" resource (version 10), little-endian: the version,
// a material count, then per material its name, shader, shader resource,
// texture channels, context pairs, variables and default bytes.

#include "tools/datagen/bytes.h"

#include <vector>

namespace datagen {

struct MaterialTextureRecord {
	uint32_t channel = 0;
	uint64_t texture = 0;  // the name of a "texture" resource
};

struct MaterialContextRecord {
	uint32_t context = 0;
	uint32_t material = 0;
};

struct MaterialVariableRecord {
	uint32_t klass = 0;  // the shader variable classes of shader_records.h
	uint32_t elements = 0;
	uint32_t name = 0;
	uint32_t offset = 0;  // into the default bytes
};

struct MaterialRecord {
	uint32_t name = 0;
	uint32_t shader = 0;
	uint64_t shader_resource = 0;
	std::vector<MaterialTextureRecord> textures;
	std::vector<MaterialContextRecord> contexts;
	std::vector<MaterialVariableRecord> variables;
	Bytes defaults;
};

// Appends a variable of `klass` whose default is `values`, its offset at the
// end of the default bytes so far.
void add_variable(MaterialRecord& m, uint32_t klass, uint32_t name, const std::vector<float>& values,
                  uint32_t elements = 0);

// The materials are written in the order given (the data compiler sorts them
// by name; a test may not). `version` is a fault knob.
Bytes material_resource(const std::vector<MaterialRecord>& materials, uint32_t version = 10);

}  // namespace datagen
