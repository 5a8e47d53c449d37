#pragma once
// Writer of the terrain record of unit resources, little-endian: name, node
// index, bounding box and radius, flags, the quadtree nodes, the base
// material, the layers (map, resolution, type, four material slots each with
// four undergrowth units, the surface-property contexts) and the height bytes.

#include "tools/datagen/bytes.h"

#include <array>
#include <vector>

namespace datagen {

struct TerrainNodeRecord {
	float height_min = 0.0f;
	float height_max = 0.0f;
	std::array<int32_t, 4> children = {-1, -1, -1, -1};
};

struct TerrainUndergrowthUnitRecord {
	uint64_t resource = 0;
	uint32_t mesh = 0;
	float density = 0.0f;
};

struct TerrainContextRecord {
	uint32_t name = 0;
	std::array<uint32_t, 4> materials = {};
};

struct TerrainLayerRecord {
	uint64_t map = 0;
	uint32_t resolution = 0;
	uint32_t type = 0;  // 0 height map, 1 material
	std::array<uint32_t, 4> materials = {};
	// Units written per material slot: always four, of which n_units are meant.
	std::array<uint32_t, 4> n_units = {};
	std::array<std::array<TerrainUndergrowthUnitRecord, 4>, 4> units = {};
	std::vector<TerrainContextRecord> contexts;
	// Written instead of contexts.size() when set, for counts the data does not hold.
	int64_t context_count_override = -1;
};

struct TerrainRecord {
	uint32_t name = 0;
	int32_t node = 0;
	float min[3] = {-512.0f, -512.0f, 0.0f};
	float max[3] = {512.0f, 512.0f, 100.0f};
	float radius = 724.1f;
	uint32_t flags = 1;
	std::vector<TerrainNodeRecord> nodes;
	uint32_t base_material = 0;
	std::vector<TerrainLayerRecord> layers;
	// Written instead of layers.size() when set.
	int64_t layer_count_override = -1;
	Bytes height_data;
};

Bytes terrain_record(const TerrainRecord& r);

// A full quadtree of the given depth (depth 0: the root alone) in breadth-first
// order, so every child follows its parent; heights from 0 to `height`.
std::vector<TerrainNodeRecord> terrain_quadtree(unsigned depth, float height);

}  // namespace datagen
