// Physics scene data instantiated in a world: shared resources counted per
// blob, actors added at their nodes with their free joints' ends placed,
// start velocities, shape overrides, joint breaking and teardown.

#include "engine/physics/physx/physx_scene_objects.h"

#include "engine/physics/physics_properties.h"
#include "engine/physics/physx/physx_resource_manager.h"
#include "engine/physics/physx/physx_sdk.h"
#include "engine/physics/physx/simulation_filter.h"
#include "engine/scene/scene_graph.h"
#include "platform/physics/collection.h"
#include "platform/physics/constraint.h"
#include "platform/physics/geometry.h"
#include "platform/physics/joint.h"
#include "platform/physics/physics.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/scene.h"
#include "platform/physics/shape.h"
#include "tests/engine/physics/physics_world_counts.h"
#include "tests/engine/physics/physics_world_fixture.h"
#include "tests/engine/physics/scene_data_blobs.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace kelvaron;

namespace physics_scene_objects_test_internal {

using datagen::id32;
using test::PhysicsSetup;
using test::SceneBlob;
namespace blobs = test::scene_data_blobs;
namespace px = platform::physics;

// "root" and "bob", at the given world positions.
struct TwoNodes {
	// Both nodes are roots in the graph, so their world poses can be written directly, with no
	// parent to derive them from.
	TwoNodes(const Vector3& root, const Vector3& bob) : graph(2)
	{
		const Vector3 at[2] = {root, bob};
		for (int i = 0; i < 2; ++i) {
			graph.data()._parent[i] = SceneGraphData::Parent{SceneGraphData::Parent::NONE, 0};
			graph.data()._world[i] = matrix4x4_identity();
			translation(graph.data()._world[i]) = at[i];
		}
		graph.data()._names[0] = IdString32("root");
		graph.data()._names[1] = IdString32("bob");
	}
	SceneGraph graph;
};

// An identity matrix whose elements 12 to 14, in its fourth row, hold the translation.
datagen::SceneMatrix translated(float x, float y, float z)
{
	datagen::SceneMatrix m = datagen::SCENE_IDENTITY;
	m[12] = x, m[13] = y, m[14] = z;
	return m;
}

// Counts the messages that contain the text, not how often it occurs in them. The recorder's list
// outlives a single test, so it has to be cleared before the calls whose messages are to be
// counted.
unsigned messages_with(const std::string& text)
{
	unsigned n = 0;
	for (const std::string& m : test::ConsoleRecorder::messages)
		n += m.find(text) != std::string::npos ? 1 : 0;
	return n;
}

TEST(PhysicsSceneObjects, two_instances_share_the_blob_s_resources_and_hang_their_bob_from_its_free_end)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	px::Physics& physics = p.sdk.physx().physics();
	const uint32_t materials_before = physics.get_nb_materials();
	datagen::PhysicsSceneDataDesc d = blobs::scene_desc();
	// The free end: 1 along x in the scene, the scene turned a quarter about
	// z and 1 above the root, the root at (10, 0, 5): (10, 1, 6). The bob
	// hangs 2 below it.
	d.free_joints[0].unattached_end_pose = translated(1, 0, 0);
	d.scene_to_root_point_tm = translated(0, 0, 1);
	// Elements 0 to 2 say where x goes and 4 to 6 where y goes: x becomes y, and y becomes -x. The
	// joint end (1, 0, 0) turns to (0, 1, 0), the move up gives (0, 1, 1), and the root at (10, 0,
	// 5) makes it (10, 1, 6).
	d.scene_to_root_point_tm[0] = 0, d.scene_to_root_point_tm[1] = 1;
	d.scene_to_root_point_tm[4] = -1, d.scene_to_root_point_tm[5] = 0;
	d.actors[1].events[0] = 7;
	d.material_overrides = {{0, id32("stone")}};
	SceneBlob blob(datagen::physics_scene_data(d));
	TwoNodes nodes({10, 0, 5}, {10, 1, 4});

	// Both instances come from one blob, which is the key under which shared resources are
	// counted. Each gets its own collection of scene objects, while the shared part is brought in
	// once.
	physics_scene_objects::Instance a = physics_scene_objects::create(w, blob.data, IdString64("units/a"));
	physics_scene_objects::Instance b = physics_scene_objects::create(w, blob.data, IdString64("units/b"));
	ASSERT_TRUE(a.is_instantiated() && b.is_instantiated());
	EXPECT_NE(a.collection, b.collection);
	EXPECT_EQ(2u, w.resource_manager().ref_count(blob.data));
	EXPECT_EQ(1u, w.resource_manager().num_shared_resources());
	// Two more materials for two instances, not two for each. They belong to the shared part: the
	// count is unchanged when the first instance goes and drops back only with the second.
	EXPECT_EQ(materials_before + 2, physics.get_nb_materials());
	EXPECT_EQ(2u, test::num_scene_object_instances(w));
	// Nothing is in the scene before its actors are added.
	EXPECT_EQ(0u, w.scene().get_nb_actors(px::ActorTypeSelectionFlag::RIGID_STATIC |
	                                      px::ActorTypeSelectionFlag::RIGID_DYNAMIC));

	ActorConnector* base = w.add_actor_from_scene_objects(a, 0, nodes.graph, nullptr, nullptr);
	ActorConnector* bob = w.add_actor_from_scene_objects(a, 1, nodes.graph, nullptr, nullptr);
	ASSERT_TRUE(base && bob);
	EXPECT_EQ(IdString32("bob"), bob->name());
	EXPECT_EQ(10.0f, translation(base->pose()).x);
	EXPECT_EQ(4.0f, translation(bob->pose()).z);
	EXPECT_TRUE(base->is_static());
	EXPECT_EQ(7u, bob->on_start_touch());
	EXPECT_EQ(ActorConnector::NO_EVENT, bob->on_end_touch());
	EXPECT_TRUE(w.awake_dynamic_connectors().has(bob));
	// The actor's user data points back to its connector while it is in the world, and is null
	// again after removal.
	EXPECT_EQ(bob, physics_scene_objects::actor(a, 1)->user_data);
	// The shapes are of the shared material, overridden as "stone".
	px::Shape* bob_shape = nullptr;
	physics_scene_objects::actor(a, 1)->get_shapes(&bob_shape, 1);
	px::Material* material = nullptr;
	bob_shape->get_materials(&material, 1);
	EXPECT_FLOAT_EQ(0.0f, material->get_restitution());
	EXPECT_EQ(px::CombineMode::MIN, material->get_restitution_combine_mode());

	px::Joint* joint = physics_scene_objects::free_joint(a, 0);
	ASSERT_NE(nullptr, joint);
	// The joint has no actor on this side, so the local pose is a pose in the world. That is why
	// the free end can be compared with world coordinates.
	const px::Transform free_end = joint->get_local_pose(px::JointActorIndex::ACTOR1);
	EXPECT_FLOAT_EQ(10.0f, free_end.p.x);
	EXPECT_FLOAT_EQ(1.0f, free_end.p.y);
	EXPECT_FLOAT_EQ(6.0f, free_end.p.z);
	// Thirty steps make half a second. The bob was placed 2 below the free end, so a joint whose
	// end was put there correctly leaves it within 0.02 of (10, 1, 4).
	for (int i = 0; i < 30; ++i)
		w.update(1.0f / 60.0f);
	EXPECT_NEAR(4.0f, translation(bob->pose()).z, 0.02f);
	EXPECT_NEAR(10.0f, translation(bob->pose()).x, 0.02f);
	EXPECT_NEAR(1.0f, translation(bob->pose()).y, 0.02f);

	// Removed actors leave the scene but stay the collection's; added again,
	// they take their node's pose.
	w.remove_scene_object_actor(*bob);
	// The actor is still reached through the instance, but it has lost its connector and its
	// scene. Being in no scene is what allows the same index to be added again; without the
	// removal the next call would be fatal.
	EXPECT_EQ(nullptr, physics_scene_objects::actor(a, 1)->user_data);
	EXPECT_EQ(nullptr, physics_scene_objects::actor(a, 1)->get_scene());
	bob = w.add_actor_from_scene_objects(a, 1, nodes.graph, nullptr, nullptr);
	ASSERT_NE(nullptr, bob);
	w.remove_scene_object_actor(*bob);
	w.remove_scene_object_actor(*base);

	// Destroying also empties the caller's handle. The blob's count goes from 2 to 1, and the
	// materials stay for the instance that still uses them.
	physics_scene_objects::destroy(w, a);
	EXPECT_TRUE(a.is_empty());
	EXPECT_EQ(1u, w.resource_manager().ref_count(blob.data));
	EXPECT_EQ(materials_before + 2, physics.get_nb_materials());
	physics_scene_objects::destroy(w, b);
	EXPECT_EQ(0u, w.resource_manager().ref_count(blob.data));
	EXPECT_EQ(0u, test::num_scene_object_instances(w));
	EXPECT_EQ(materials_before, physics.get_nb_materials());
	EXPECT_EQ(0u, w.actors().size());
}

TEST(PhysicsSceneObjects, an_instance_destroyed_with_actors_in_the_scene_takes_them_and_their_connectors)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	SceneBlob blob(datagen::physics_scene_data(blobs::scene_desc()));
	TwoNodes nodes({0, 0, 5}, {0, 0, 3});
	physics_scene_objects::Instance a = physics_scene_objects::create(w, blob.data, IdString64("units/a"));
	ASSERT_NE(nullptr, w.add_actor_from_scene_objects(a, 0, nodes.graph, nullptr, nullptr));
	ASSERT_NE(nullptr, w.add_actor_from_scene_objects(a, 1, nodes.graph, nullptr, nullptr));
	EXPECT_EQ(2u, w.actors().size());
	// The actors are still in the scene, so destroy has to take them out and drop their connectors
	// as well. Connector pointers obtained from adding them must not be used afterwards.
	physics_scene_objects::destroy(w, a);
	EXPECT_EQ(0u, w.actors().size());
	EXPECT_EQ(0u, w.awake_dynamic_connectors().size());
	EXPECT_EQ(0u, w.scene().get_nb_actors(px::ActorTypeSelectionFlag::RIGID_STATIC |
	                                      px::ActorTypeSelectionFlag::RIGID_DYNAMIC));
	// A step after the teardown would run into anything the world still kept of the destroyed
	// actors.
	w.update(1.0f / 60.0f);
}

TEST(PhysicsSceneObjects, an_actor_takes_its_node_s_scale_each_time_it_is_added_and_no_more)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	SceneBlob blob(datagen::physics_scene_data(blobs::scene_desc()));
	TwoNodes nodes({0, 0, 5}, {0, 0, 3});
	// The scale of a node shows in the length of its axes; an x axis of length 2 doubles the bob
	// along x only.
	x_axis(nodes.graph.data()._world[1]) = {2, 0, 0};
	physics_scene_objects::Instance a = physics_scene_objects::create(w, blob.data, IdString64("units/a"));
	// The box starts with half extents of 0.25. A scale applied on top of the last round's result
	// would give 1.0 along x in the second round in place of 0.5, so scaling has to start from the
	// original size each time.
	for (int round = 0; round < 2; ++round) {
		SCOPED_TRACE(round);
		ActorConnector* bob = w.add_actor_from_scene_objects(a, 1, nodes.graph, nullptr, nullptr);
		ASSERT_NE(nullptr, bob);
		EXPECT_EQ(2.0f, bob->scale().x);
		px::Shape* shape = nullptr;
		physics_scene_objects::actor(a, 1)->get_shapes(&shape, 1);
		px::BoxGeometry box;
		ASSERT_TRUE(shape->get_box_geometry(box));
		EXPECT_FLOAT_EQ(0.5f, box.half_extents.x);
		EXPECT_FLOAT_EQ(0.25f, box.half_extents.y);
		w.remove_scene_object_actor(*bob);
	}
	physics_scene_objects::destroy(w, a);
}

TEST(PhysicsSceneObjects, start_velocities_turn_with_the_transform_and_skip_kinematic_and_static_actors)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	datagen::PhysicsSceneDataDesc d = blobs::scene_desc();
	d.actors[1].linear_velocity[0] = 2;
	d.actors[1].angular_velocity[0] = 1;
	d.actors[0].linear_velocity[0] = 5;
	// The actor's list and the joint table are emptied together, because a list that names a joint
	// the table lacks makes the blob invalid.
	d.actors[1].free_joints.clear();
	d.free_joints.clear();
	SceneBlob blob(datagen::physics_scene_data(d));
	TwoNodes nodes({0, 0, 5}, {0, 0, 3});
	// A quarter turn about z, far away: the translation plays no part.
	Matrix4x4 tm = matrix4x4_identity();
	// x goes to y and y to -x, so a linear velocity of (2, 0, 0) becomes (0, 2, 0) and an angular
	// one of (1, 0, 0) becomes (0, 1, 0).
	x_axis(tm) = {0, 1, 0};
	y_axis(tm) = {-1, 0, 0};
	translation(tm) = {100, 200, 300};

	for (bool kinematic : {false, true}) {
		SCOPED_TRACE(kinematic ? "kinematic" : "simulated");
		physics_scene_objects::Instance a = physics_scene_objects::create(w, blob.data, IdString64("units/a"));
		px::RigidDynamic* body = physics_scene_objects::actor(a, 1)->as<px::RigidDynamic>();
		ASSERT_NE(nullptr, body);
		// Set before the actor is added, since adding sorts its connector into the kinematic or
		// the dynamic awake set by this flag.
		body->set_rigid_dynamic_flag(px::RigidDynamicFlag::KINEMATIC, kinematic);
		ActorConnector* base = w.add_actor_from_scene_objects(a, 0, nodes.graph, nullptr, nullptr);
		ActorConnector* bob = w.add_actor_from_scene_objects(a, 1, nodes.graph, nullptr, nullptr);
		EXPECT_EQ(kinematic, w.awake_kinematic_connectors().has(bob));
		w.apply_initial_velocity_to_scene_object_actor(a, 0, tm, true);
		w.apply_initial_velocity_to_scene_object_actor(a, 1, tm, true);
		const px::Vec3 v = body->get_linear_velocity();
		const px::Vec3 omega = body->get_angular_velocity();
		EXPECT_FLOAT_EQ(0.0f, v.x);
		EXPECT_FLOAT_EQ(kinematic ? 0.0f : 2.0f, v.y);
		EXPECT_FLOAT_EQ(kinematic ? 0.0f : 1.0f, omega.y);
		EXPECT_EQ(kinematic, w.awake_kinematic_connectors().has(bob));
		EXPECT_EQ(!kinematic, w.awake_dynamic_connectors().has(bob));
		w.remove_scene_object_actor(*bob);
		w.remove_scene_object_actor(*base);
		physics_scene_objects::destroy(w, a);
	}
}

TEST(PhysicsSceneObjects, shape_overrides_set_filters_and_roles_and_a_trigger_template_only_warns)
{
	test::ScopedConsole console;
	test::ConsoleRecorder::messages.clear();
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	datagen::PhysicsSceneDataDesc d = blobs::scene_desc();
	// Two of the three overrides use "trigger", one on each shape, which is where the two warnings
	// come from. The bob gets "ghost" first and "trigger" second, and the order decides whose
	// filter stays.
	d.shape_overrides = {{blobs::BASE_SHAPE, id32("trigger")}, {blobs::BOB_SHAPE, id32("ghost")},
	                     {blobs::BOB_SHAPE, id32("trigger")}};
	SceneBlob blob(datagen::physics_scene_data(d));
	physics_scene_objects::Instance a = physics_scene_objects::create(w, blob.data, IdString64("units/a"));
	ASSERT_TRUE(a.is_instantiated());
	const std::string warning = std::string("warning|Physics|Shape template \"") + IdString32("trigger").to_id_hex() +
	                            "\" used as physics scene shape override in " + IdString64("units/a").to_id_hex() +
	                            " specifies the trigger flag. Ignored.";
	EXPECT_EQ(2u, messages_with(warning));

	px::Collection& c = physics_scene_objects::collection(a);
	px::Shape* base = c.get_object(blobs::BASE_SHAPE)->as<px::Shape>();
	px::Shape* bob = c.get_object(blobs::BOB_SHAPE)->as<px::Shape>();
	const PhysicsProperties& properties = physics_properties::global();
	// "trigger" turns queries off and sets its filter, but makes no trigger.
	EXPECT_EQ(0, base->get_flags() & px::ShapeFlag::TRIGGER_SHAPE);
	EXPECT_EQ(0, base->get_flags() & px::ShapeFlag::SCENE_QUERY_SHAPE);
	EXPECT_NE(0, base->get_flags() & px::ShapeFlag::SIMULATION_SHAPE);
	EXPECT_TRUE(pxfilterdata_scene_query(properties.shape_properties(IdString32("trigger")).collision_filter) ==
	            base->get_query_filter_data());
	// The bob's last override wins its filters; "ghost" before it took its simulation role.
	EXPECT_EQ(0, bob->get_flags() & (px::ShapeFlag::SIMULATION_SHAPE | px::ShapeFlag::SCENE_QUERY_SHAPE |
	                                 px::ShapeFlag::TRIGGER_SHAPE));
	// The simulation filter comes from "trigger" even though the bob no longer simulates: an
	// override writes the filters whatever roles the shape is left with.
	EXPECT_TRUE(pxfilterdata_simulation(properties.shape_properties(IdString32("trigger")).collision_filter, true,
	                                    false, false) == bob->get_simulation_filter_data());
	physics_scene_objects::destroy(w, a);
}

TEST(PhysicsSceneObjects, break_joints_breaks_the_joint_between_two_scene_actors_at_the_next_step)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	datagen::PhysicsSceneDataDesc d = blobs::scene_desc();
	// The joint in this collection holds both the base and the bob, so it cannot be listed as a
	// free joint. The lists are emptied because adding an actor that lists such a joint is fatal.
	d.scene_objects = blobs::scene_collection(true);
	d.actors[1].free_joints.clear();
	d.free_joints.clear();
	SceneBlob blob(datagen::physics_scene_data(d));
	TwoNodes nodes({0, 0, 5}, {0, 0, 3});
	physics_scene_objects::Instance a = physics_scene_objects::create(w, blob.data, IdString64("units/a"));
	ActorConnector* base = w.add_actor_from_scene_objects(a, 0, nodes.graph, nullptr, nullptr);
	ActorConnector* bob = w.add_actor_from_scene_objects(a, 1, nodes.graph, nullptr, nullptr);
	// Fetched by its object id, as the emptied joint table no longer leads to it.
	px::Joint* joint = physics_scene_objects::collection(a).get_object(blobs::FREE_JOINT)->as<px::Joint>();
	ASSERT_NE(nullptr, joint);
	w.update(1.0f / 60.0f);
	EXPECT_EQ(0, joint->get_flags() & px::ConstraintFlag::BROKEN);
	w.break_joints(a, 1, a, 0);
	// The request takes effect in the simulation step: the joint is still whole right after the
	// call and broken after the next update.
	EXPECT_EQ(0, joint->get_flags() & px::ConstraintFlag::BROKEN);
	w.update(1.0f / 60.0f);
	EXPECT_NE(0, joint->get_flags() & px::ConstraintFlag::BROKEN);
	w.remove_scene_object_actor(*bob);
	w.remove_scene_object_actor(*base);
	physics_scene_objects::destroy(w, a);
}

TEST(PhysicsSceneObjectsDeathTest, a_free_joint_held_at_both_ends_or_an_actor_added_twice_is_fatal)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	datagen::PhysicsSceneDataDesc d = blobs::scene_desc();
	d.scene_objects = blobs::scene_collection(true);
	SceneBlob both_ends(datagen::physics_scene_data(d));
	SceneBlob good(datagen::physics_scene_data(blobs::scene_desc()));
	TwoNodes nodes({0, 0, 5}, {0, 0, 3});
	// Adding one actor is enough here: placing the joint's free end needs a side without an actor,
	// and this joint has one on both. The instance is created inside the statement, so it lives
	// and dies in the child process and the parent's world stays empty.
	EXPECT_DEATH(
	    {
		    physics_scene_objects::Instance a = physics_scene_objects::create(w, both_ends.data, IdString64("units/a"));
		    w.add_actor_from_scene_objects(a, 1, nodes.graph, nullptr, nullptr);
	    },
	    "Assertion failed: actor0 == nullptr \\|\\| actor1 == nullptr");
	EXPECT_DEATH(
	    {
		    physics_scene_objects::Instance a = physics_scene_objects::create(w, good.data, IdString64("units/a"));
		    w.add_actor_from_scene_objects(a, 0, nodes.graph, nullptr, nullptr);
		    w.add_actor_from_scene_objects(a, 0, nodes.graph, nullptr, nullptr);
	    },
	    "Assertion failed: actor.getScene\\(\\) == nullptr");
	// A default-constructed instance was not made from any blob, and destroying it asserts instead
	// of doing nothing.
	EXPECT_DEATH(
	    {
		    physics_scene_objects::Instance a;
		    physics_scene_objects::destroy(w, a);
	    },
	    "Assertion failed: scene_objects.is_instantiated\\(\\)");
}

}  // namespace physics_scene_objects_test_internal
