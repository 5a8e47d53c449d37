/*
 * Builds an entity blob in one growing byte buffer, front to back, with no offsets to patch. The
 * data functions pack the instances of one component type, and their result goes into a block's
 * data, beside its entity indices. entity_resource_bytes then writes the header, the parents and
 * the blocks, sizing each block from what it holds. Indices, instances and parents are written as
 * given, so keeping their numbers in step is the caller's part.
 */
#include "tools/datagen/entity_resource_writer.h"

#include <cstring>

namespace datagen {

namespace entity_resource_writer_internal {

// Longer text is cut at the field's size and then has no terminating zero; shorter text is filled
// up with zeros.
void put_text(Bytes& out, const std::string& s, size_t field)
{
	size_t n = s.size() < field ? s.size() : field;
	put_bytes(out, s.data(), n);
	out.insert(out.end(), field - n, 0);
}

void put_transform(Bytes& out, const EntityTransform& t)
{
	for (float v : t.rot)
		put_f32(out, v);
	for (float v : t.pos)
		put_f32(out, v);
	for (float v : t.scale)
		put_f32(out, v);
	put_f32(out, 0.0f);
}

uint32_t name32(const std::string& s)
{
	// Empty text gives 0 and is not hashed.
	return s.empty() ? 0 : id32(s);
}

}  // namespace entity_resource_writer_internal

using namespace entity_resource_writer_internal;

Bytes entity_resource_bytes(const EntityBlob& blob)
{
	Bytes out;
	put_text(out, blob.identifier, 12);
	put_u32(out, blob.version);
	put_text(out, blob.resource_name, 64);
	put_u32(out, static_cast<uint32_t>(blob.parents.size()));
	put_u32(out, static_cast<uint32_t>(blob.components.size()));
	for (uint32_t p : blob.parents)
		put_u32(out, p);
	for (const EntityComponentBlock& c : blob.components) {
		// Twelve bytes are the type, size and count words themselves: two entities with 64-byte
		// transforms give 12 + 8 + 128 = 148.
		uint32_t size = static_cast<uint32_t>(12 + 4 * c.entities.size() + c.data.size());
		put_u32(out, id32(c.type));
		put_u32(out, size + static_cast<uint32_t>(c.size_delta));
		put_u32(out, static_cast<uint32_t>(c.entities.size()));
		for (uint32_t e : c.entities)
			put_u32(out, e);
		put_bytes(out, c.data);
	}
	return out;
}

Bytes entity_transform_data(const std::vector<EntityTransform>& transforms)
{
	Bytes out;
	for (const EntityTransform& t : transforms)
		put_transform(out, t);
	return out;
}

Bytes entity_debug_name_data(const std::vector<std::string>& names)
{
	Bytes out;
	for (const std::string& n : names)
		put_text(out, n, 32);
	return out;
}

Bytes entity_mesh_data(const std::vector<EntityMesh>& meshes)
{
	Bytes out;
	for (const EntityMesh& m : meshes) {
		put_u64(out, id64(m.scene));
		put_u32(out, name32(m.mesh));
		put_u32(out, m.flags);
		put_u32(out, 0);
		put_u32(out, static_cast<uint32_t>(m.materials.size()));
		for (const EntityMeshMaterial& e : m.materials) {
			put_u64(out, id64(e.resource));
			put_u32(out, name32(e.key));
			put_u32(out, name32(e.material));
		}
	}
	return out;
}

Bytes entity_actor_data(const std::vector<EntityActor>& actors)
{
	Bytes out;
	for (const EntityActor& a : actors) {
		put_u32(out, 0);
		put_u32(out, name32(a.actor_template));
		put_f32(out, a.mass);
		put_transform(out, a.local);
		put_u32(out, static_cast<uint32_t>(a.shapes.size()));
		for (const EntityActorShape& s : a.shapes) {
			put_u32(out, s.type);
			put_u32(out, name32(s.material));
			put_u32(out, name32(s.shape_template));
			put_transform(out, s.local);
			put_u32(out, 0);
			// Both branches write 16 bytes, so a shape takes 96 whichever kind it is.
			if (s.type == 3 || s.type == 4) {
				put_u64(out, id64(s.scene));
				put_u32(out, name32(s.mesh));
				put_u32(out, 0);
			} else {
				for (float v : s.values)
					put_f32(out, v);
				put_u32(out, 0);
			}
		}
	}
	return out;
}

}  // namespace datagen
