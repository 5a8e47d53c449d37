#pragma once
// Physics scene data for tests: datagen's blobs held as a unit resource holds
// them (an Array of char starting on a 128-byte boundary), and a small scene
// of two boxes, a shared material and one free joint.

#include "engine/physics/physics_scene_data.h"
#include "foundation/collection/array.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"
#include "tools/datagen/bytes.h"
#include "tools/datagen/physics_collection_writer.h"
#include "tools/datagen/physics_scene_data_writer.h"

#include <cstring>
#include <string_view>

namespace kelvaron::test {

// Blocks of the default allocator, every one on a 128-byte boundary.
class BlockAlignedAllocator final : public Allocator {
public:
	BlockAlignedAllocator() : Allocator(nullptr) {}
	AllocateResult allocate_with_result(size_t size, unsigned align) override
	{
		return memory_globals::default_allocator().allocate_with_result(
		    size, align < physics_scene_data::BLOCK_ALIGNMENT ? physics_scene_data::BLOCK_ALIGNMENT : align);
	}
	size_t deallocate(void* p) override { return memory_globals::default_allocator().deallocate(p); }
	size_t allocated_size(void* p) override { return memory_globals::default_allocator().allocated_size(p); }
};

struct SceneBlob {
	explicit SceneBlob(const datagen::Bytes& bytes) : data(allocator)
	{
		data.resize(static_cast<unsigned>(bytes.size()));
		if (!bytes.empty())
			memcpy(data.begin(), bytes.data(), bytes.size());
	}
	SceneBlob(const SceneBlob&) = delete;
	SceneBlob& operator=(const SceneBlob&) = delete;

	BlockAlignedAllocator allocator;
	Array<char> data;
};

namespace scene_data_blobs {

using datagen::id32;

constexpr uint32_t MATERIAL = 0x5C0001;
constexpr uint32_t SECOND_MATERIAL = 0x5C0002;

// Two materials (frictions 0.5/0.4, restitution 0.1), named for the scene.
inline datagen::Bytes shared_collection()
{
	datagen::PhysicsCollectionWriter w;
	w.name(w.add(datagen::CollectionType::MATERIAL, datagen::collection_material(0.5f, 0.4f, 0.1f)), MATERIAL);
	w.name(w.add(datagen::CollectionType::MATERIAL, datagen::collection_material(0.5f, 0.4f, 0.1f)), SECOND_MATERIAL);
	return w.finish();
}

// Object indices of the scene collection below.
constexpr uint32_t BASE_SHAPE = 0, BASE_ACTOR = 1, BOB_SHAPE = 2, BOB_ACTOR = 3, FREE_JOINT = 4;

// A static base box (0.5 half extents) and a dynamic bob box (0.25) whose
// free joint holds it 2 m below its free end; both of the shared material.
inline datagen::Bytes scene_collection(bool joint_on_both = false)
{
	datagen::PhysicsCollectionWriter w;
	const uint32_t material = w.import(MATERIAL);
	datagen::CollectionShape base;
	base.geometry_type = 3;
	base.params[0] = base.params[1] = base.params[2] = 0.5f;
	base.simulation_filter[0] = base.simulation_filter[1] = 3;
	base.materials = {material};
	const uint32_t base_shape = w.add(datagen::CollectionType::SHAPE, datagen::collection_shape(base));
	const uint32_t base_actor =
	    w.add(datagen::CollectionType::RIGID_STATIC, datagen::collection_actor({}, 0, 0, {base_shape}));
	datagen::CollectionShape bob = base;
	bob.params[0] = bob.params[1] = bob.params[2] = 0.25f;
	const uint32_t bob_shape = w.add(datagen::CollectionType::SHAPE, datagen::collection_shape(bob));
	const uint32_t bob_actor = w.add(datagen::CollectionType::RIGID_DYNAMIC,
	                                 datagen::collection_actor({}, 2, 0, {bob_shape}));
	datagen::CollectionJoint joint;
	joint.actor0 = bob_actor;
	joint.actor1 = joint_on_both ? base_actor : datagen::COLLECTION_NONE;
	joint.frame0.pz = 2;
	w.add(datagen::CollectionType::SPHERICAL_JOINT, datagen::collection_spherical_joint(joint));
	return w.finish();
}

// The scene above as a unit's physics scene data: actors "base" (node
// "root") and "bob" (node "bob"), the bob's free joint, a shape state per
// shape and no overrides.
inline datagen::PhysicsSceneDataDesc scene_desc()
{
	datagen::PhysicsSceneDataDesc d;
	d.shared_resources = shared_collection();
	d.scene_objects = scene_collection();
	datagen::SceneActorRecord base;
	base.object_index = BASE_ACTOR;
	base.name = id32("base");
	base.node = id32("root");
	datagen::SceneActorRecord bob;
	bob.object_index = BOB_ACTOR;
	bob.name = id32("bob");
	bob.node = id32("bob");
	bob.free_joints = {0};
	d.actors = {base, bob};
	datagen::SceneFreeJointRecord joint;
	joint.object_index = FREE_JOINT;
	d.free_joints = {joint};
	d.shape_states = {{0, 0, BASE_SHAPE}, {1, 0, BOB_SHAPE}};
	return d;
}

}  // namespace scene_data_blobs

}  // namespace kelvaron::test
