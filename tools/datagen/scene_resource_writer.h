#pragma once
// Writer of "scene" resources: a 92-byte header with the three entry counts,
// then named entries back to back (render meshes, then triangle meshes, then
// convex meshes), each a name id, a byte size and the data; knobs for counts
// and sizes that do not match the data.

#include "tools/datagen/bytes.h"

#include <string>
#include <vector>

namespace datagen {

struct SceneEntry {
	std::string name;
	Bytes data;
	// Added to the entry's size field (broken resources).
	int32_t size_delta = 0;
};

struct SceneResource {
	std::vector<SceneEntry> meshes;  // serialized mesh geometries
	std::vector<SceneEntry> triangle_meshes;
	std::vector<SceneEntry> convex_meshes;
	std::string resource_name;
	// Added to the render mesh count (broken resources).
	int32_t mesh_count_delta = 0;
};

Bytes scene_resource_bytes(const SceneResource& scene);

}  // namespace datagen
