/*
 * Serialises the mesh parts of a unit resource, one function per record. Each takes a plain
 * description and returns bytes with a count ahead of each variable-length list, apart from the
 * triangle finder, whose header gives offsets instead. The functions share no state, so a caller
 * can join their results in the order its resource needs.
 */
#include "tools/datagen/mesh_records.h"

namespace datagen {

Bytes mesh_geometry_record(const MeshGeometryRecord& g)
{
	Bytes out;
	put_u32(out, static_cast<uint32_t>(g.vertex_data.size()));
	put_bytes(out, g.vertex_data);
	// ~0u selects the true count; another value is written as it stands, while the vertex bytes
	// above stay complete.
	put_bytes(out, vertex_stream_record(0, 0, g.written_vertices != ~0u ? g.written_vertices : g.vertices, g.stride));
	put_bytes(out, vertex_declaration_record(g.channels));
	uint32_t n_indices = static_cast<uint32_t>(g.indices.size());
	put_bytes(out, index_stream_record(0, 0, g.index_format, g.written_indices != ~0u ? g.written_indices : n_indices));
	Bytes index_bytes;
	for (uint32_t i : g.indices) {
		// Any format but 1 gives 16-bit indices, which keep the low half only: 65536 would be
		// written as 0.
		if (g.index_format == 1)
			put_u32(index_bytes, i);
		else
			put_u16(index_bytes, static_cast<uint16_t>(i));
	}
	// The size in bytes comes from the real indices, so written_indices does not affect it. Three
	// 16-bit indices give 6.
	put_u32(out, static_cast<uint32_t>(index_bytes.size()));
	put_bytes(out, index_bytes);
	put_u32(out, static_cast<uint32_t>(g.batches.size()));
	for (const BatchRangeRecord& b : g.batches) {
		put_u32(out, b.material_index);
		put_u32(out, b.start);
		put_u32(out, b.size);
		put_u32(out, b.bone_set);
	}
	for (float f : g.min)
		put_f32(out, f);
	for (float f : g.max)
		put_f32(out, f);
	put_f32(out, g.radius);
	put_u32(out, static_cast<uint32_t>(g.materials.size()));
	for (const std::string& m : g.materials)
		put_string(out, m);
	return out;
}

Bytes skin_data_record(const SkinDataRecord& s)
{
	Bytes out;
	put_u32(out, static_cast<uint32_t>(s.inv_bind_matrices.size()));
	// Matrices have a fixed 16 floats, so only their number is written.
	for (const auto& m : s.inv_bind_matrices)
		for (float f : m)
			put_f32(out, f);
	put_u32(out, static_cast<uint32_t>(s.node_indices.size()));
	for (uint32_t n : s.node_indices)
		put_u32(out, n);
	put_u32(out, static_cast<uint32_t>(s.bone_sets.size()));
	for (const auto& set : s.bone_sets) {
		put_u32(out, static_cast<uint32_t>(set.size()));
		for (uint32_t b : set)
			put_u32(out, b);
	}
	return out;
}

Bytes mesh_object_record(uint32_t name, int32_t node, uint32_t geometry, uint32_t skin, uint32_t flags)
{
	Bytes out;
	put_u32(out, name);
	// A negative node keeps its bit pattern: -1 becomes 0xFFFFFFFF.
	put_u32(out, static_cast<uint32_t>(node));
	put_u32(out, geometry);
	put_u32(out, skin);
	put_u32(out, flags);
	return out;
}

Bytes triangle_finder_record(const std::vector<TriangleFinderNode>& nodes, const std::vector<uint32_t>& entries)
{
	Bytes out;
	// Offsets count from the start of this block. The header is three u32 (12 bytes) and a node is
	// six floats and two u32 (32 bytes), so two nodes put the entries at 76.
	uint32_t nodes_offset = 12;
	uint32_t entries_offset = nodes_offset + 32 * static_cast<uint32_t>(nodes.size());
	put_u32(out, static_cast<uint32_t>(nodes.size()));
	put_u32(out, nodes_offset);
	put_u32(out, entries_offset);
	for (const TriangleFinderNode& n : nodes) {
		for (float f : n.min)
			put_f32(out, f);
		for (float f : n.max)
			put_f32(out, f);
		put_u32(out, static_cast<uint32_t>(n.first));
		put_u32(out, n.end);
	}
	for (uint32_t e : entries)
		put_u32(out, e);
	return out;
}

MeshGeometryRecord one_triangle_geometry()
{
	MeshGeometryRecord g;
	// Count and stride must agree with the bytes below: 3 * 12 = 36, the size of nine floats.
	g.vertices = 3;
	g.stride = 12;
	g.channels = {{VC_POSITION, CT_FLOAT3, 0, 0, 0}};
	for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})
		put_f32(g.vertex_data, v);
	g.indices = {0, 1, 2};
	g.max[0] = 1;
	g.max[1] = 1;
	g.radius = 1;
	return g;
}

}  // namespace datagen
