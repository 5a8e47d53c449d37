#pragma once
// Writer of the "shading_environment" resource (version 8), little-endian: the
// version, the material resource name, the variables, the settings with their
// data and weights, the material writers and the global variable exposures.

#include "tools/datagen/bytes.h"

#include <vector>

namespace datagen {

// Variable classes of the shading environment.
enum ShadingVariableClass : uint32_t {
	SE_SCALAR = 0,
	SE_VECTOR2,
	SE_VECTOR3,
	SE_VECTOR4,
	SE_MATRIX4X4,
	SE_SCALAR_ARRAY,
	SE_VECTOR2_ARRAY,
	SE_VECTOR3_ARRAY,
	SE_VECTOR4_ARRAY,
	SE_MATRIX4X4_ARRAY,
	SE_TEXTURE,
	SE_UNKNOWN_CLASS
};

// Bytes of one element of the class (16 for a texture: name, handle, padding).
uint32_t shading_element_size(uint32_t klass);

struct ShadingVariableRecord {
	uint32_t klass = 0;
	uint32_t elements = 1;
	uint32_t name = 0;
	uint32_t offset = 0;
};

struct ShadingSettingRecord {
	uint32_t name = 0;
	Bytes data;
	std::vector<float> weights;
};

struct ShadingWriterRecord {
	uint32_t material = 0;
	uint32_t dest_variable = 0;
	uint32_t src_variable = 0;
};

struct ShadingExposureRecord {
	uint32_t src_variable = 0;
	uint32_t dst_variable = 0;
	uint32_t klass = 0;
	uint32_t name = 0;
};

struct ShadingEnvironmentRecord {
	uint64_t material = 0;
	std::vector<ShadingVariableRecord> variables;
	std::vector<ShadingSettingRecord> settings;  // written in the order given
	std::vector<ShadingWriterRecord> writers;
	std::vector<ShadingExposureRecord> exposures;
};

// Appends a variable laid out after the ones before it (packed, no padding).
void add_shading_variable(ShadingEnvironmentRecord& r, uint32_t klass, uint32_t name, uint32_t elements = 1);
// The bytes every setting needs for the variables so far.
uint32_t shading_data_size(const ShadingEnvironmentRecord& r);
// A setting of zeroed data for every variable, every weight `weight`.
ShadingSettingRecord shading_setting(const ShadingEnvironmentRecord& r, uint32_t name, float weight = 1.0f);
// Writes floats at a variable's offset in the setting.
void put_shading_floats(const ShadingEnvironmentRecord& r, ShadingSettingRecord& s, uint32_t variable,
                        const std::vector<float>& values);
// Writes a texture element {name id, handle 0xFFFFFFFF, padding} at a variable's offset.
void put_shading_texture(const ShadingEnvironmentRecord& r, ShadingSettingRecord& s, uint32_t variable,
                         uint64_t texture, uint32_t element = 0);

// The settings are sorted by name id, as the data compiler writes them, unless
// `keep_order`. `version` is a fault knob.
Bytes shading_environment_file(const ShadingEnvironmentRecord& r, uint32_t version = 8, bool keep_order = false);

}  // namespace datagen
