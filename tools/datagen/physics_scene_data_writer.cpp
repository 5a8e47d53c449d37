/*
 * Lays out a physics scene as one block: shared objects, scene objects, tables, joint index lists
 * and finally a descriptor holding the offsets and counts. Offsets count from the start of the
 * block. The second function builds such a scene from simple cubes, filling two collections and
 * the matching tables before handing them to the first. The two collections are tied together by
 * the material's name, which one defines and the other imports.
 */
#include "tools/datagen/physics_scene_data_writer.h"

#include "tools/datagen/physics_collection_writer.h"

namespace datagen {

namespace physics_scene_data_writer_internal {

// Alignment is relative to the start of the buffer; a size that already fits gets no padding, and
// 100 bytes padded to 128 gain 28.
void pad_to(Bytes& out, size_t alignment)
{
	while (out.size() % alignment != 0)
		out.push_back(0);
}

void put_matrix(Bytes& out, const SceneMatrix& m)
{
	for (float f : m)
		put_f32(out, f);
}

uint32_t at(const Bytes& out) { return static_cast<uint32_t>(out.size()); }

}  // namespace physics_scene_data_writer_internal

Bytes physics_scene_data(const PhysicsSceneDataDesc& desc)
{
	using namespace physics_scene_data_writer_internal;
	Bytes out;
	const uint32_t shared_offset = at(out);
	put_bytes(out, desc.shared_resources);
	// Scene objects start at a multiple of 128: after 300 shared bytes they start at 384. The
	// descriptor records the unpadded size.
	pad_to(out, 128);
	const uint32_t scene_offset = at(out);
	put_bytes(out, desc.scene_objects);
	pad_to(out, 4);

	// The free-joint lists go after the tables: their offsets are known once
	// the tables' sizes are.
	const uint32_t actor_table = at(out);
	// These strides must equal what the loops below write per entry, in the same table order; a
	// field added to one loop without changing its stride shifts all later offsets. A free joint,
	// for instance, is a 64-byte matrix and a 4-byte index.
	const uint32_t free_joint_table = actor_table + 72 * uint32_t(desc.actors.size());
	const uint32_t shape_state_table = free_joint_table + 68 * uint32_t(desc.free_joints.size());
	const uint32_t shape_override_table = shape_state_table + 16 * uint32_t(desc.shape_states.size());
	const uint32_t material_override_table = shape_override_table + 8 * uint32_t(desc.shape_overrides.size());
	uint32_t list = material_override_table + 8 * uint32_t(desc.material_overrides.size());
	for (const SceneActorRecord& a : desc.actors) {
		put_u32(out, a.object_index);
		put_u32(out, a.name);
		put_u32(out, a.node);
		put_u32(out, a.flags);
		for (float v : a.linear_velocity)
			put_f32(out, v);
		for (float v : a.angular_velocity)
			put_f32(out, v);
		// An actor without free joints stores 0. With the lists starting at 1000 and actors having
		// 2, 0 and 1 joints, the offsets are 1000, 0 and 1008.
		put_u32(out, a.free_joints.empty() ? 0 : list);
		put_u32(out, uint32_t(a.free_joints.size()));
		for (uint32_t e : a.events)
			put_u32(out, e);
		list += 4 * uint32_t(a.free_joints.size());
	}
	for (const SceneFreeJointRecord& j : desc.free_joints) {
		put_matrix(out, j.unattached_end_pose);
		put_u32(out, j.object_index);
	}
	for (const SceneShapeStateRecord& s : desc.shape_states) {
		put_u32(out, s.actor_index);
		put_u32(out, s.shape_index);
		put_u32(out, s.object_index);
		put_u32(out, s.flags);
	}
	for (const std::vector<SceneOverrideRecord>* table : {&desc.shape_overrides, &desc.material_overrides})
		for (const SceneOverrideRecord& o : *table) {
			put_u32(out, o.object_index);
			put_u32(out, o.template_name);
		}
	// Must visit the actors in the same order as the table loop, which has already handed out the
	// list offsets.
	for (const SceneActorRecord& a : desc.actors)
		for (uint32_t j : a.free_joints)
			put_u32(out, j);

	// The descriptor comes last, when the positions are all known, and fills the final 128 bytes
	// of the block.
	put_u32(out, SCENE_DATA_MARKER);
	put_u32(out, 0);
	put_u32(out, shared_offset);
	put_u32(out, uint32_t(desc.shared_resources.size()));
	put_matrix(out, desc.scene_to_root_point_tm);
	put_u32(out, scene_offset);
	put_u32(out, uint32_t(desc.scene_objects.size()));
	put_u32(out, actor_table);
	put_u32(out, uint32_t(desc.actors.size()));
	put_u32(out, free_joint_table);
	put_u32(out, uint32_t(desc.free_joints.size()));
	put_u32(out, shape_state_table);
	put_u32(out, uint32_t(desc.shape_states.size()));
	put_u32(out, shape_override_table);
	put_u32(out, uint32_t(desc.shape_overrides.size()));
	put_u32(out, material_override_table);
	put_u32(out, uint32_t(desc.material_overrides.size()));
	return out;
}

Bytes physics_scene_boxes(const std::vector<SceneBox>& boxes, const SceneMatrix& scene_to_root_point_tm)
{
	PhysicsSceneDataDesc d;
	d.scene_to_root_point_tm = scene_to_root_point_tm;
	PhysicsCollectionWriter shared;
	// The material is the shared collection's sole object; naming it lets the scene collection
	// refer to it.
	shared.name(shared.add(CollectionType::MATERIAL, collection_material(0.5f, 0.5f, 0.0f)), SCENE_BOX_MATERIAL);
	d.shared_resources = shared.finish();

	PhysicsCollectionWriter scene;
	const uint32_t material = scene.import(SCENE_BOX_MATERIAL);
	std::vector<uint32_t> actors;
	// The shape is added first because the actor record needs its index. Box i therefore gets
	// objects 2i and 2i + 1: for box 1, shape 2 and actor 3.
	for (uint32_t i = 0; i < boxes.size(); ++i) {
		const SceneBox& b = boxes[i];
		CollectionShape shape;
		shape.geometry_type = 3;
		// Equal half extents on the three axes make a cube; the other parameters stay zero.
		shape.params[0] = shape.params[1] = shape.params[2] = b.half_extent;
		shape.materials = {material};
		const uint32_t s = scene.add(CollectionType::SHAPE, collection_shape(shape));
		const uint32_t a = scene.add(b.dynamic ? CollectionType::RIGID_DYNAMIC : CollectionType::RIGID_STATIC,
		                             collection_actor({}, b.dynamic ? 1.0f : 0.0f, 0, {s}));
		actors.push_back(a);
		SceneActorRecord r;
		r.object_index = a;
		r.name = b.name;
		r.node = b.node;
		r.flags = b.enabled ? SCENE_ACTOR_ENABLED : 0;
		for (int k = 0; k < 3; ++k) {
			r.linear_velocity[k] = b.linear_velocity[k];
			r.angular_velocity[k] = b.angular_velocity[k];
		}
		d.actors.push_back(r);
		// The first value is the actor's position in the actor table, not its object index, and 0
		// selects its single shape.
		d.shape_states.push_back({i, 0, s, SCENE_SHAPE_SIMULATION | SCENE_SHAPE_SCENE_QUERY});
	}
	// Joints are added after all boxes, so they do not disturb the boxes' numbering; with three
	// boxes the first joint is object 6.
	for (uint32_t i = 0; i < boxes.size(); ++i) {
		if (!boxes[i].free_joint)
			continue;
		CollectionJoint joint;
		// The second actor stays COLLECTION_NONE, leaving that end of the joint unattached.
		joint.actor0 = actors[i];
		SceneFreeJointRecord f;
		f.object_index = scene.add(CollectionType::SPHERICAL_JOINT, collection_spherical_joint(joint));
		f.unattached_end_pose = boxes[i].free_end;
		// The size is read before the push below, so it is the index this joint is about to take.
		d.actors[i].free_joints.push_back(uint32_t(d.free_joints.size()));
		d.free_joints.push_back(f);
	}
	d.scene_objects = scene.finish();
	return physics_scene_data(d);
}

}  // namespace datagen
