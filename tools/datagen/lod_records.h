#pragma once
// Writer of the LOD object record of unit resources, little-endian: name, node
// index, the steps (upper and lower height bound, mesh indices), the bounding
// box and radius, and the render flags.

#include "tools/datagen/bytes.h"

#include <vector>

namespace datagen {

struct LODStepRecord {
	float upper = 1.0f;
	float lower = 0.0f;
	std::vector<uint32_t> meshes;
};

struct LODObjectRecord {
	uint32_t name = 0;
	int32_t node = 0;
	std::vector<LODStepRecord> steps;
	float min[3] = {-1.0f, -1.0f, -1.0f};
	float max[3] = {1.0f, 1.0f, 1.0f};
	float radius = 1.0f;
	uint32_t flags = 0;
};

Bytes lod_object_record(const LODObjectRecord& r);

}  // namespace datagen
