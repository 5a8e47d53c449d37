/*
 * Packs physics objects into one binary collection and encodes the records that go into it.
 * Callers build a record with one of the free functions, add it, and put the returned index or
 * import reference into later records, so a referenced object is added before those that use it.
 * Nothing is laid out until finish, which works out the offsets from the gathered lists.
 */
#include "tools/datagen/physics_collection_writer.h"

namespace datagen {

namespace physics_collection_writer_internal {

void put_pose(Bytes& out, const CollectionPose& p)
{
	for (float v : {p.qx, p.qy, p.qz, p.qw, p.px, p.py, p.pz})
		put_f32(out, v);
}

}  // namespace physics_collection_writer_internal

uint32_t PhysicsCollectionWriter::add(uint32_t type, const Bytes& record)
{
	// The index is the position in the list; entries are not removed or reordered, so it stays
	// valid.
	_objects.push_back({type, record});
	return uint32_t(_objects.size() - 1);
}

void PhysicsCollectionWriter::name(uint32_t object_index, uint32_t name) { _names.push_back({object_index, name}); }

uint32_t PhysicsCollectionWriter::import(uint32_t name)
{
	// Repeated names are not merged. The first import returns 0x80000000, the second 0x80000001.
	_imports.push_back(name);
	return collection_import(uint32_t(_imports.size() - 1));
}

Bytes PhysicsCollectionWriter::finish() const
{
	// Records start after the header and the three tables: two objects and one name give 24 + 24 +
	// 8 = 56. The loop moves this past each record, so it ends as the total size, which is why the
	// tables are built before the header.
	uint32_t at = uint32_t(24 + _objects.size() * 12 + _names.size() * 8 + _imports.size() * 4);
	Bytes tables;
	for (const Object& o : _objects) {
		put_u32(tables, o.type);
		put_u32(tables, at);
		put_u32(tables, uint32_t(o.record.size()));
		at += uint32_t(o.record.size());
	}
	for (const auto& [index, name] : _names) {
		put_u32(tables, index);
		put_u32(tables, name);
	}
	for (uint32_t name : _imports)
		put_u32(tables, name);
	Bytes out;
	put_bytes(out, "KVPC", 4);
	put_u32(out, 1);
	put_u32(out, at);
	put_u32(out, uint32_t(_objects.size()));
	put_u32(out, uint32_t(_names.size()));
	put_u32(out, uint32_t(_imports.size()));
	put_bytes(out, tables);
	for (const Object& o : _objects)
		put_bytes(out, o.record);
	return out;
}

Bytes collection_material(float static_friction, float dynamic_friction, float restitution, uint32_t friction_combine,
                          uint32_t restitution_combine)
{
	Bytes out;
	put_f32(out, static_friction);
	put_f32(out, dynamic_friction);
	put_f32(out, restitution);
	put_u32(out, friction_combine);
	put_u32(out, restitution_combine);
	return out;
}

Bytes collection_shape(const CollectionShape& shape)
{
	using namespace physics_collection_writer_internal;
	Bytes out;
	put_u32(out, shape.geometry_type);
	put_u32(out, shape.geometry_flags);
	put_u32(out, shape.geometry);
	for (float v : shape.params)
		put_f32(out, v);
	put_pose(out, shape.local_pose);
	put_u32(out, shape.flags);
	for (uint32_t w : shape.simulation_filter)
		put_u32(out, w);
	for (uint32_t w : shape.query_filter)
		put_u32(out, w);
	// The count precedes the list because its length varies; a shape with one material takes 116
	// bytes.
	put_u32(out, uint32_t(shape.materials.size()));
	for (uint32_t m : shape.materials)
		put_u32(out, m);
	return out;
}

Bytes collection_actor(const CollectionPose& pose, float mass, uint32_t actor_flags, const std::vector<uint32_t>& shapes)
{
	using namespace physics_collection_writer_internal;
	Bytes out;
	put_pose(out, pose);
	put_f32(out, mass);
	put_u32(out, actor_flags);
	put_u32(out, uint32_t(shapes.size()));
	for (uint32_t s : shapes)
		put_u32(out, s);
	return out;
}

Bytes collection_spherical_joint(const CollectionJoint& joint)
{
	using namespace physics_collection_writer_internal;
	Bytes out;
	put_u32(out, joint.actor0);
	put_u32(out, joint.actor1);
	put_pose(out, joint.frame0);
	put_pose(out, joint.frame1);
	put_f32(out, joint.break_force);
	put_f32(out, joint.break_torque);
	put_u32(out, joint.flags);
	// The bool is widened to a full word, which keeps the fields after it on 4-byte steps.
	put_u32(out, joint.cone ? 1 : 0);
	put_f32(out, joint.y_angle);
	put_f32(out, joint.z_angle);
	put_f32(out, joint.contact_distance);
	return out;
}

}  // namespace datagen
