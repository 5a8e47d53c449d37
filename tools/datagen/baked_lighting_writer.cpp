/*
 * Serializes a tree of baked lighting records into one growing byte buffer. Units and their meshes
 * are written in the order given, and the type of a mesh picks the helper that writes its body.
 * The helpers append to the same buffer, so its size is the current blob offset.
 */
#include "tools/datagen/baked_lighting_writer.h"

namespace datagen {

namespace baked_lighting_writer_internal {

void align_blob(Bytes& out, size_t alignment)
{
	// Padding is computed from the blob's start, so a mesh built in a separate buffer and appended
	// later could end up misaligned.
	while (out.size() % alignment != 0)
		out.push_back(0);
}

void put_vertex_mesh(Bytes& out, const BakedMeshRecord& m)
{
	// A start on a multiple of 8 also aligns the 64-bit data pointer, which lies 32 bytes into the
	// record.
	align_blob(out, 8);
	put_u32(out, m.resource_type);
	put_u32(out, 0);  // render resource handle: filled at load
	put_u32(out, m.validity);
	put_u32(out, 0);  // version
	put_u32(out, m.vertices);
	put_u32(out, m.stride);
	put_u32(out, m.stream_type);
	put_u32(out, 0);
	put_u64(out, 0);  // data pointer: filled at load
	put_u32(out, 0);  // dummy
	put_u32(out, 0);
	align_blob(out, 4);
	put_bytes(out, m.vertex_data);
}

void put_texture_mesh(Bytes& out, const BakedMeshRecord& m)
{
	align_blob(out, 4);
	put_u32(out, static_cast<uint32_t>(m.textures.size()));
	put_u32(out, static_cast<uint32_t>(m.variables.size()));
	for (const BakedTextureSlotRecord& t : m.textures) {
		align_blob(out, 8);
		put_u32(out, t.slot);
		put_u32(out, 0);
		put_u64(out, t.texture);
	}
	for (const BakedVariableRecord& v : m.variables) {
		align_blob(out, 4);
		put_u32(out, v.name);
		put_f32(out, v.x);
		put_f32(out, v.y);
	}
}

}  // namespace baked_lighting_writer_internal

using namespace baked_lighting_writer_internal;

BakedMeshRecord baked_vertex_mesh(uint32_t name, uint32_t vertices, uint32_t stride)
{
	BakedMeshRecord m;
	m.name = name;
	m.vertices = vertices;
	m.stride = stride;
	// The cast keeps the low 8 bits, so the pattern restarts after 256 bytes: byte 300 holds 44.
	for (uint32_t i = 0; i < vertices * stride; ++i)
		m.vertex_data.push_back(static_cast<uint8_t>(i));
	return m;
}

Bytes baked_lighting_file(const BakedLightingRecord& r)
{
	Bytes out;
	put_u8(out, r.vs_aligned);
	put_u8(out, r.vs_size);
	align_blob(out, 4);
	put_u32(out, static_cast<uint32_t>(r.units.size()));
	for (const BakedUnitRecord& u : r.units) {
		align_blob(out, 8);
		put_u64(out, u.uid);
		put_u32(out, static_cast<uint32_t>(u.meshes.size()));
		put_u32(out, 0);
		for (const BakedMeshRecord& m : u.meshes) {
			align_blob(out, 4);
			put_u32(out, m.name);
			put_u32(out, m.type);
			// Any type other than the vertex one gets a texture mesh body.
			if (m.type == BAKED_VERTEX_MESH)
				put_vertex_mesh(out, m);
			else
				put_texture_mesh(out, m);
		}
	}
	return out;
}

}  // namespace datagen
