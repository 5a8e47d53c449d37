// Shared cooked physics resources: one deserialization per blob and world,
// material overrides applied once, counts up and down to a clean shutdown,
// and the checks that keep scene members and leftovers out.

#include "engine/physics/physx/physx_resource_manager.h"

#include "engine/physics/physx/physx_sdk.h"
#include "platform/physics/collection.h"
#include "platform/physics/material.h"
#include "platform/physics/physics.h"
#include "tests/engine/physics/physics_world_fixture.h"
#include "tests/engine/physics/scene_data_blobs.h"

#include <gtest/gtest.h>

using namespace kelvaron;

namespace physx_resource_manager_test_internal {

using datagen::id32;
using test::PhysicsSetup;
using test::SceneBlob;
namespace blobs = test::scene_data_blobs;
namespace px = platform::physics;

// Adds a single override, on material index 1, to the plain two-material scene, so index 0 remains
// as a control. The template id goes in unchecked: an unknown one only shows up when the blob is
// retained.
datagen::Bytes blob_with_material_override(uint32_t material_template)
{
	datagen::PhysicsSceneDataDesc d = blobs::scene_desc();
	d.material_overrides = {{1, material_template}};
	return datagen::physics_scene_data(d);
}

TEST(PhysxResourceManager, two_instances_share_one_collection_whose_materials_are_overridden_once)
{
	PhysicsSetup p;
	px::Physics& physics = p.sdk.physx().physics();
	PhysxResourceManager& manager = p.physx().resource_manager();
	// Taken before the first retain, so every later count is a difference from it and doesn't
	// depend on materials the setup may have made itself.
	const uint32_t materials_before = physics.get_nb_materials();
	SceneBlob blob(blob_with_material_override(id32("rubber")));

	px::UserReferences* first = manager.retain_shared_resources(blob.data);
	ASSERT_NE(nullptr, first);
	EXPECT_EQ(1u, manager.ref_count(blob.data));
	px::Collection* shared = manager.shared_collection(blob.data);
	ASSERT_NE(nullptr, shared);
	ASSERT_EQ(2u, shared->get_nb_objects());
	px::Material* plain = shared->get_object(0)->as<px::Material>();
	px::Material* rubber = shared->get_object(1)->as<px::Material>();
	ASSERT_TRUE(plain && rubber);
	// The returned references resolve the name given to the cooked material to the same object
	// that sits at index 1 of the collection.
	EXPECT_EQ(rubber, first->get_object(blobs::SECOND_MATERIAL));
	// "rubber": 1.0 static, 0.9 dynamic, 0.8 restitution, max and max; the
	// other material stays as it was cooked.
	EXPECT_FLOAT_EQ(1.0f, rubber->get_static_friction());
	EXPECT_FLOAT_EQ(0.9f, rubber->get_dynamic_friction());
	EXPECT_FLOAT_EQ(0.8f, rubber->get_restitution());
	EXPECT_EQ(px::CombineMode::MAX, rubber->get_friction_combine_mode());
	EXPECT_EQ(px::CombineMode::MAX, rubber->get_restitution_combine_mode());
	EXPECT_FLOAT_EQ(0.4f, plain->get_dynamic_friction());
	// Two, not three: the override edits the deserialized material in place instead of adding one.
	EXPECT_EQ(materials_before + 2, physics.get_nb_materials());

	// The second instance only counts: a material changed since keeps its change.
	rubber->set_restitution(0.3f);
	// Were the override applied again here, restitution would go back from 0.3 to 0.8.
	EXPECT_EQ(first, manager.retain_shared_resources(blob.data));
	EXPECT_EQ(2u, manager.ref_count(blob.data));
	EXPECT_EQ(shared, manager.shared_collection(blob.data));
	EXPECT_FLOAT_EQ(0.3f, rubber->get_restitution());
	EXPECT_EQ(materials_before + 2, physics.get_nb_materials());

	// The same bytes loaded again are another blob, with an entry of their own.
	SceneBlob copy(blob_with_material_override(id32("rubber")));
	// Entries go by the blob's data array, not by its contents: equal bytes in a second array give
	// two more materials, four above the baseline.
	manager.retain_shared_resources(copy.data);
	EXPECT_EQ(2u, manager.num_shared_resources());
	EXPECT_EQ(materials_before + 4, physics.get_nb_materials());
	manager.release_shared_resources(copy.data);

	// Two retains need two releases. The first only lowers the count, and the collection stays at
	// the same address for the remaining user.
	manager.release_shared_resources(blob.data);
	EXPECT_EQ(1u, manager.ref_count(blob.data));
	EXPECT_EQ(shared, manager.shared_collection(blob.data));
	manager.release_shared_resources(blob.data);
	// Asking about a blob that is no longer registered is allowed and gives 0 or null, whereas
	// releasing one is fatal.
	EXPECT_EQ(0u, manager.ref_count(blob.data));
	EXPECT_EQ(nullptr, manager.shared_collection(blob.data));
	EXPECT_EQ(0u, manager.num_shared_resources());
	EXPECT_EQ(materials_before, physics.get_nb_materials());
	// The world and the SDK shut down after this with their own checks.
}

TEST(PhysxResourceManager, the_reference_count_checks_read_the_kinds_and_counts_of_the_kit)
{
	PhysicsSetup p;
	px::Physics& physics = p.sdk.physx().physics();
	px::Material* m = physics.create_material(0.5f, 0.5f, 0.1f);
	EXPECT_TRUE(is_ref_counted_object(*m));
	EXPECT_EQ(1u, ref_count_of_object(*m));
	m->acquire_reference();
	EXPECT_EQ(2u, ref_count_of_object(*m));
	// Undoes the extra reference, leaving the one the material was created with for
	// release_ref_counted_object to give back at the end.
	m->release_reference();
	px::RigidStatic* actor = physics.create_rigid_static(px::Transform());
	EXPECT_FALSE(is_ref_counted_object(*actor));
	// An actor has no count to read, so the answer is 0 and not 1.
	EXPECT_EQ(0u, ref_count_of_object(*actor));
	actor->release();
	release_ref_counted_object(*m);
}

// Each dying statement runs in a child process, so the parent's own setup never retains anything
// and closes normally at the end of its block.
TEST(PhysxResourceManagerDeathTest, a_missing_template_a_scene_member_or_a_leftover_is_fatal)
{
	{
		PhysicsSetup p;
		SceneBlob blob(blob_with_material_override(id32("no_such_material")));
		EXPECT_DEATH(p.physx().resource_manager().retain_shared_resources(blob.data),
		             "No such material template #ID\\[[0-9a-f]+\\]");
	}
	{
		// Shared resources that hold a rigid actor.
		datagen::PhysicsSceneDataDesc d = blobs::scene_desc();
		// Objects refer to each other by the index that add returns, so they are written in
		// dependency order: material 0, shape 1 using it, then actor 2 using the shape. The actor
		// is the object that isn't reference counted.
		datagen::PhysicsCollectionWriter w;
		datagen::CollectionShape ball;
		ball.params[0] = 0.5f;
		ball.materials = {w.add(datagen::CollectionType::MATERIAL, datagen::collection_material(0.5f, 0.5f, 0))};
		const uint32_t shape = w.add(datagen::CollectionType::SHAPE, datagen::collection_shape(ball));
		w.add(datagen::CollectionType::RIGID_STATIC, datagen::collection_actor({}, 0, 0, {shape}));
		d.shared_resources = w.finish();
		PhysicsSetup p;
		SceneBlob blob(datagen::physics_scene_data(d));
		EXPECT_DEATH(p.physx().resource_manager().retain_shared_resources(blob.data),
		             "Assertion failed: collection_contains_only_ref_counted_objects\\(\\*collection\\)");
	}
	{
		SceneBlob blob(datagen::physics_scene_data(blobs::scene_desc()));
		// The setup lives inside the dying statement because the check runs when it is torn down:
		// the closing brace destroys it with one retain outstanding. The blob is declared outside
		// and so outlives it.
		EXPECT_DEATH(
		    {
			    PhysicsSetup p;
			    p.physx().resource_manager().retain_shared_resources(blob.data);
		    },
		    "One or more shared resources are still registered. Was everything released correctly\\?");
	}
	{
		PhysicsSetup p;
		SceneBlob blob(datagen::physics_scene_data(blobs::scene_desc()));
		// Nothing was retained for this blob, so there is no entry to count down.
		EXPECT_DEATH(p.physx().resource_manager().release_shared_resources(blob.data),
		             "Assertion failed: _shared_resources_by_shared_resources_data.has\\(shared_resources_data\\)");
	}
}

}  // namespace physx_resource_manager_test_internal
