#pragma once
// Writers of the mesh records of unit resources, little-endian: a mesh
// geometry (vertex bytes, vertex stream, declaration, index stream, index
// bytes, batch ranges, bounds, material names), skin data (inverse bind
// matrices, node indices, bone sets), a mesh object record and the triangle
// finder block.

#include "tools/datagen/bytes.h"
#include "tools/datagen/geometry_records.h"

#include <array>
#include <string>
#include <vector>

namespace datagen {

// Channel types and components the records use.
constexpr uint32_t VC_POSITION = 0;
constexpr uint32_t VC_NORMAL = 1;
constexpr uint32_t VC_TANGENT = 2;
constexpr uint32_t VC_BINORMAL = 3;
constexpr uint32_t VC_TEXCOORD = 4;
constexpr uint32_t VC_COLOR = 5;
constexpr uint32_t VC_BLENDINDICES = 6;
constexpr uint32_t VC_BLENDWEIGHTS = 7;
constexpr uint32_t CT_FLOAT1 = 0;
constexpr uint32_t CT_FLOAT2 = 1;
constexpr uint32_t CT_FLOAT3 = 2;
constexpr uint32_t CT_FLOAT4 = 3;
constexpr uint32_t CT_UBYTE4 = 4;
constexpr uint32_t CT_SHORT2 = 6;
constexpr uint32_t CT_INT4 = 12;

struct BatchRangeRecord {
	uint32_t material_index = 0;
	uint32_t start = 0;  // first triangle
	uint32_t size = 0;   // triangles
	uint32_t bone_set = 0;
};

struct MeshGeometryRecord {
	Bytes vertex_data;
	uint32_t vertices = 0;
	uint32_t stride = 0;
	std::vector<VertexChannel> channels;
	uint32_t index_format = 0;  // 0: 16-bit, 1: 32-bit
	std::vector<uint32_t> indices;
	std::vector<BatchRangeRecord> batches;
	float min[3] = {0, 0, 0};
	float max[3] = {0, 0, 0};
	float radius = 0;
	std::vector<std::string> materials;
	// Fault knobs: counts written instead of the true ones (~0u: the true one).
	uint32_t written_vertices = ~0u;
	uint32_t written_indices = ~0u;
};

Bytes mesh_geometry_record(const MeshGeometryRecord& g);

// Three float3 positions and one triangle, no batches or material slots: the
// least geometry a reader accepts.
MeshGeometryRecord one_triangle_geometry();

struct SkinDataRecord {
	std::vector<std::array<float, 16>> inv_bind_matrices;
	std::vector<uint32_t> node_indices;
	std::vector<std::vector<uint32_t>> bone_sets;
};

Bytes skin_data_record(const SkinDataRecord& s);

// name, node, geometry and skin (indices into the archive's table of
// remembered objects, 0 for none) and renderable flags.
Bytes mesh_object_record(uint32_t name, int32_t node, uint32_t geometry, uint32_t skin, uint32_t flags);

struct TriangleFinderNode {
	float min[3];
	float max[3];
	int32_t first;  // >= 0: a leaf's first entry; < 0: minus the node after the subtree
	uint32_t end;
};

// The header {node count, nodes offset 12, entries offset}, the nodes, then
// the entries (triangle | material << 27).
Bytes triangle_finder_record(const std::vector<TriangleFinderNode>& nodes, const std::vector<uint32_t>& entries);

}  // namespace datagen
