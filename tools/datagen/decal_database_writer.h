#pragma once
// Writer of the "surface_properties" resource (version 1), little-endian: the
// version, the count of decal kinds, one 20-byte record per kind, then the
// 64-bit name of the material resource.

#include "tools/datagen/bytes.h"

#include <vector>

namespace datagen {

struct DecalKindRecord {
	uint32_t name = 0;
	uint32_t material_name = 0;
	uint32_t pool_size = 0;
	float sustain = 0.0f;
	float release = 0.0f;
};

Bytes decal_database_file(const std::vector<DecalKindRecord>& kinds, uint64_t materials, uint32_t version = 1);

}  // namespace datagen
