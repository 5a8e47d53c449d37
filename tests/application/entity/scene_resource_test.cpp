/*
 * Writes scene resources into byte buffers with the data generator, loads them through an input
 * archive and checks what the runtime resource gives back. Render meshes can be looked up right
 * after loading, while physics meshes exist between bring_in and bring_out and need a physics SDK.
 * Damaged data is tried in two ways: check returns a message for it, and load ends the process
 * with that message. Tests that keep a loaded resource end by passing it to destroy with the
 * allocator used for loading.
 */
#include "application/entity/scene_resource.h"

#include "engine/geometry/mesh_geometry.h"
#include "engine/physics/physx/physics_sdk.h"
#include "platform/physics/convex_mesh.h"
#include "platform/physics/triangle_mesh.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "tests/application/entity/entity_test_data.h"
#include "tests/application/world/world_test_support.h"
#include "tests/support/default_allocator.h"

#include <gtest/gtest.h>

using namespace kelvaron;

namespace scene_resource_test {

RuntimeSceneResource* load_scene(datagen::Bytes& bytes)
{
	InputArchive archive(SharedPtr<InputBuffer>(
	    A().make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), A()));
	return static_cast<RuntimeSceneResource*>(scene_resource::load(nullptr, IdString64("tree"), archive, A(), nullptr));
}

}  // namespace scene_resource_test

using namespace scene_resource_test;

TEST(SceneResource, MeshesAreFoundByNameAndPhysicsMeshesOnlyWhileBroughtIn)
{
	datagen::SceneResource scene = test::tree_scene();
	// tree_scene already holds a trunk as its first mesh, so this adds a duplicate name. The
	// lookup below must return meshes[0], the first match, and not this third entry.
	scene.meshes.push_back({"trunk", test::triangle_geometry()});
	datagen::Bytes plain = datagen::scene_resource_bytes(scene);
	RuntimeSceneResource* r = load_scene(plain);
	ASSERT_FALSE(r->refused);
	ASSERT_EQ(r->meshes.size(), 3u);
	MeshGeometry* trunk = scene_resource::get_mesh_geometry(*r, IdString32("trunk"));
	ASSERT_NE(trunk, nullptr);
	EXPECT_EQ(trunk, r->meshes[0]);
	EXPECT_EQ(scene_resource::get_mesh_geometry(*r, IdString32("leaves")), r->meshes[1]);
	EXPECT_EQ(scene_resource::get_mesh_geometry(*r, IdString32("branch")), nullptr);
	EXPECT_EQ(trunk->index_stream.indices, 3u);
	EXPECT_EQ(scene_resource::get_physics_triangle_mesh(*r, IdString32("ground")), nullptr);

	// bring_in gets the address of a PhysicsSDK pointer, so its argument is not null here although
	// the SDK behind it is. No physics mesh is made then, and the rock lookup stays null.
	PhysicsSDK* no_sdk = nullptr;
	scene_resource::bring_in(&no_sdk, r);
	EXPECT_EQ(scene_resource::get_physics_convex_mesh(*r, IdString32("rock")), nullptr);
	scene_resource::bring_out(&no_sdk, r);
	scene_resource::destroy(nullptr, r, A(), nullptr);
}

TEST(SceneResource, BringInMakesPhysicsMeshesOnce)
{
	datagen::Bytes bytes = datagen::scene_resource_bytes(test::tree_scene());
	RuntimeSceneResource* r = load_scene(bytes);
	test::WorldServices services(0);
	PhysicsSDK& sdk = services.sdk;
	PhysicsSDK* psdk = &sdk;
	scene_resource::bring_in(&psdk, r);
	auto* ground = static_cast<platform::physics::Base*>(scene_resource::get_physics_triangle_mesh(*r, IdString32("ground")));
	auto* rock = static_cast<platform::physics::Base*>(scene_resource::get_physics_convex_mesh(*r, IdString32("rock")));
	ASSERT_NE(ground, nullptr);
	ASSERT_NE(rock, nullptr);
	EXPECT_TRUE(ground->is<platform::physics::TriangleMesh>());
	EXPECT_TRUE(rock->is<platform::physics::ConvexMesh>());
	// Triangle and convex meshes have separate lookups: ground exists as a triangle mesh and must
	// not turn up as a convex one.
	EXPECT_EQ(scene_resource::get_physics_convex_mesh(*r, IdString32("ground")), nullptr);
	EXPECT_EQ(test::num_cooked_meshes(sdk), 2u);
	scene_resource::bring_out(&psdk, r);
	EXPECT_EQ(test::num_cooked_meshes(sdk), 0u);
	EXPECT_EQ(scene_resource::get_physics_triangle_mesh(*r, IdString32("ground")), nullptr);
	// The cooked data went at the first bring-in.
	scene_resource::bring_in(&psdk, r);
	EXPECT_EQ(test::num_cooked_meshes(sdk), 0u);
	scene_resource::destroy(nullptr, r, A(), nullptr);
}

TEST(SceneResource, OnlyRenderMeshesMeansNothingToBringIn)
{
	datagen::SceneResource scene;
	scene.meshes = {{"trunk", test::triangle_geometry()}};
	datagen::Bytes bytes = datagen::scene_resource_bytes(scene);
	RuntimeSceneResource* r = load_scene(bytes);
	test::WorldServices services(0);
	PhysicsSDK& sdk = services.sdk;
	PhysicsSDK* psdk = &sdk;
	scene_resource::bring_in(&psdk, r);
	scene_resource::bring_out(&psdk, r);
	EXPECT_EQ(test::num_cooked_meshes(sdk), 0u);
	EXPECT_EQ(r->meshes.size(), 1u);
	scene_resource::destroy(nullptr, r, A(), nullptr);
}

TEST(SceneResource, CountsAndSizesAreCheckedAgainstTheData)
{
	struct Case {
		const char* fault;
		datagen::SceneResource scene;
		size_t cut;
	};
	// Both deltas make the written numbers disagree with the data: one claims three more meshes
	// than there are entries, the other makes a convex mesh one byte longer than its data.
	datagen::SceneResource more = test::tree_scene(), longer = test::tree_scene();
	more.mesh_count_delta = 3;
	longer.convex_meshes[0].size_delta = 1;
	// The fourth case reaches the same message from the other side, by dropping the last byte of a
	// good scene. The last case has no fault, so check must return null.
	const Case cases[] = {
	    {"cut short before the end of its header", {}, 1},
	    {"mesh entry cut short", more, 0},
	    {"mesh data longer than the resource", longer, 0},
	    {"mesh data longer than the resource", test::tree_scene(), 1},
	    {nullptr, test::tree_scene(), 0},
	};
	for (const Case& c : cases) {
		datagen::Bytes b = datagen::scene_resource_bytes(c.scene);
		b.resize(b.size() - c.cut);
		const char* why = scene_resource::check(b.data(), b.size());
		if (c.fault)
			EXPECT_STREQ(why, c.fault);
		else
			EXPECT_EQ(why, nullptr);
	}
	datagen::Bytes bytes = datagen::scene_resource_bytes(more);
	// Refusal exits with code 1, so load runs in a child process and the test run goes on. The
	// pattern is matched against stderr and accepts any hexadecimal id.
	EXPECT_EXIT(load_scene(bytes), testing::ExitedWithCode(1), "Scene resource #ID\\[[0-9a-f]+\\] refused: mesh entry cut short");
}

TEST(SceneResource, UnitNameOfNoUnitIsTheEmptyId)
{
	EXPECT_EQ(unit_name(nullptr), IdString64());
}
