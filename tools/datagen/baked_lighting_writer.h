#pragma once
// Writer of the "baked_lighting" resource, little-endian, every record on the
// alignment its reader expects relative to the blob's start: the header
// {vertex stream alignment, size}, the unit count, then per unit its id and
// meshes, each a texture mesh (texture slots and two-component variables) or
// a vertex mesh (a 48-byte vertex stream record and its vertex bytes).

#include "tools/datagen/bytes.h"

#include <vector>

namespace datagen {

constexpr uint32_t BAKED_VERTEX_MESH = 0;
constexpr uint32_t BAKED_TEXTURE_MESH = 1;
// The vertex stream record's resource type and stream type as the reader wants them.
constexpr uint32_t BAKED_VERTEX_STREAM_TYPE = 5;
constexpr uint32_t BAKED_RAW_STREAM = 1;

struct BakedTextureSlotRecord {
	uint32_t slot = 0;      // texture channel name id
	uint64_t texture = 0;   // "texture" resource name id
};

struct BakedVariableRecord {
	uint32_t name = 0;
	float x = 0;
	float y = 0;
};

struct BakedMeshRecord {
	uint32_t name = 0;
	uint32_t type = BAKED_VERTEX_MESH;
	// A vertex mesh: the record's fields; the vertex bytes are written as
	// given (fewer than vertices x stride is a fault knob).
	uint32_t resource_type = BAKED_VERTEX_STREAM_TYPE;
	uint32_t validity = 0;
	uint32_t vertices = 0;
	uint32_t stride = 0;
	uint32_t stream_type = BAKED_RAW_STREAM;
	Bytes vertex_data;
	// A texture mesh.
	std::vector<BakedTextureSlotRecord> textures;
	std::vector<BakedVariableRecord> variables;
};

struct BakedUnitRecord {
	uint64_t uid = 0;
	std::vector<BakedMeshRecord> meshes;
};

struct BakedLightingRecord {
	uint8_t vs_aligned = 8;
	uint8_t vs_size = 48;
	std::vector<BakedUnitRecord> units;
};

// A vertex mesh of `vertices` vertices of `stride` bytes, byte i of the data being i.
BakedMeshRecord baked_vertex_mesh(uint32_t name, uint32_t vertices, uint32_t stride);

Bytes baked_lighting_file(const BakedLightingRecord& r);

}  // namespace datagen
