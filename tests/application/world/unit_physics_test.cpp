#include "application/world/unit.h"

#include "engine/physics/actor_connector.h"
#include "engine/physics/physics_world.h"
#include "engine/physics/physx/physx_physics_world.h"
#include "engine/physics/physx/physx_resource_manager.h"
#include "platform/physics/joint.h"
#include "tools/datagen/physics_cooking_writer.h"
#include "tools/datagen/physics_scene_data_writer.h"
#include "tests/application/world/unit_test_support.h"
#include "tests/engine/physics/physics_world_counts.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace kelvaron {

namespace unit_physics_test_file {

using test::LoadedUnit;
using test::spawn;


// Two templates (the second disabled) and a collection of three actors, one
// named like the first template.
datagen::UnitResourceDesc physical_unit()
{
	datagen::UnitResourceDesc d = test::three_node_unit();
	d.actors = {datagen::actor_record_on("body", "root", "dynamic"),
	            datagen::actor_record_on("spare", "arm", "kinematic", false)};
	d.actors[0].events = {5, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 9};
	d.physics_scene_data = datagen::physics_scene_boxes({{datagen::id32("c0"), datagen::id32("arm"), true},
	                                                     {datagen::id32("body"), datagen::id32("hand")},
	                                                     {datagen::id32("c2"), datagen::id32("hand"), true}});
	datagen::JointRecord j;
	j.name = datagen::id32("hinge");
	j.actor_1 = datagen::id32("body");
	j.actor_2 = datagen::id32("c0");
	datagen::JointRecord off = j;
	off.name = datagen::id32("off");
	off.enabled = false;
	d.joints = {j, off};
	d.movers = {{datagen::id32("walker"), 1.8f, 0.4f, datagen::id32("player")}};
	return d;
}

}  // namespace unit_physics_test_file

using namespace unit_physics_test_file;

TEST(UnitPhysics, actor_indices_run_over_templates_then_the_collection)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	LoadedUnit ur(physical_unit());
	ASSERT_TRUE(ur->valid());
	Unit* u = spawn(*w, *ur);
	PhysicsWorld& pw = *w->physics_world();
	ASSERT_EQ(5u, u->num_actors());
	EXPECT_NE(nullptr, u->actor(0));
	EXPECT_EQ(nullptr, u->actor(1));
	for (int i = 2; i < 5; ++i)
		EXPECT_NE(nullptr, u->actor(i)) << i;
	EXPECT_EQ(4u, pw.num_actors());
	// A name held by a template and by the collection: the template's index.
	EXPECT_EQ(0u, u->find_actor(IdString32("body")));
	EXPECT_EQ(2u, u->find_actor(IdString32("c0")));
	EXPECT_EQ(4u, u->find_actor(IdString32("c2")));
	EXPECT_EQ(4294967295u, u->find_actor(IdString32("nobody")));
	// Actors sit at their nodes.
	EXPECT_EQ(1.0f, translation(u->actor(2)->pose()).x);
	EXPECT_EQ(2.0f, translation(u->actor(3)->pose()).y);

	// The disabled template is made on demand, without velocity for 0.
	ActorConnector* spare = u->create_actor_unless_exists(1, 0.0f);
	ASSERT_NE(nullptr, spare);
	EXPECT_EQ(spare, u->create_actor_unless_exists(1, 0.0f));
	EXPECT_EQ(0.0f, spare->velocity().x);
	// Motion kinds come from the actor templates, flow events from the records.
	EXPECT_TRUE(u->actor(0)->is_physical());
	EXPECT_TRUE(spare->is_kinematic());
	EXPECT_EQ(5u, u->actor(0)->on_start_touch());
	EXPECT_EQ(9u, u->actor(0)->on_trigger_stay());
	EXPECT_EQ(ActorConnector::NO_EVENT, u->actor(0)->on_end_touch());
	EXPECT_EQ(5u, pw.num_actors());

	// Joints: the disabled one waits for create_joint; a broken one is replaced.
	ASSERT_EQ(2u, u->num_joints());
	EXPECT_NE(nullptr, u->joint(0));
	EXPECT_EQ(nullptr, u->joint(1));
	EXPECT_NE(nullptr, u->create_joint(1));
	EXPECT_FALSE(u->joint(0)->broken());
	// A template actor's release breaks its joints; they stay the unit's until replaced.
	u->destroy_actor_if_exists(0);
	ASSERT_TRUE(u->joint(0)->broken());
	ASSERT_NE(nullptr, u->create_actor_unless_exists(0, 0.0f));
	JointConnector* replaced = u->create_joint(0);
	EXPECT_FALSE(replaced->broken());
	EXPECT_EQ(2u, test::num_joints(pw));
	// A scene actor taken out stays its collection's: its joint holds, and
	// acts again once the actor is back.
	u->destroy_actor_if_exists(2);
	EXPECT_EQ(nullptr, u->actor(2));
	EXPECT_FALSE(u->joint(0)->broken());
	ASSERT_NE(nullptr, u->create_actor_unless_exists(2, 0.0f));
	EXPECT_EQ(1.0f, translation(u->actor(2)->pose()).x);
	EXPECT_FALSE(u->joint(0)->broken());

	// The mover keeps its position when swapped; without one node 0 gives it.
	ASSERT_NE(nullptr, u->mover());
	u->set_mover(0);
	EXPECT_EQ(0.0f, u->mover()->position().x);

	u->destroy_actor_if_exists(0);
	u->destroy_actor_if_exists(0);
	EXPECT_EQ(nullptr, u->actor(0));
	u->disable_physics();
	EXPECT_EQ(0u, u->num_actors());
	EXPECT_EQ(0u, pw.num_actors());
	EXPECT_EQ(0u, test::num_joints(pw));
	EXPECT_EQ(0u, test::num_scene_object_instances(pw));
	EXPECT_EQ(nullptr, u->mover());
	u->enable_physics();
	EXPECT_EQ(5u, u->num_actors());
	w->destroy_unit(*u);
	w->destroy_deferred_units();
	EXPECT_EQ(0u, pw.num_actors());
}

TEST(UnitPhysics, two_units_of_one_resource_share_its_scene_data_s_resources_until_the_last_goes)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	datagen::UnitResourceDesc d = test::three_node_unit();
	datagen::SceneBox held;
	held.name = datagen::id32("held");
	held.node = datagen::id32("hand");
	held.dynamic = true;
	held.free_joint = true;
	held.linear_velocity[0] = 3;
	d.physics_scene_data = datagen::physics_scene_boxes({{datagen::id32("post"), datagen::id32("root")}, held});
	LoadedUnit ur(d);
	ASSERT_TRUE(ur->valid());
	auto& pw = static_cast<PhysxPhysicsWorld&>(*w->physics_world());
	const unsigned materials_before = pw.num_materials();
	Unit* a = spawn(*w, *ur);
	Matrix4x4 aside = matrix4x4_identity();
	aside.v[13] = 10.0f;
	Unit* b = spawn(*w, *ur, aside);
	ASSERT_EQ(2u, a->num_actors());
	EXPECT_EQ(2u, pw.resource_manager().ref_count(ur->physics_scene_data()));
	EXPECT_EQ(1u, pw.resource_manager().num_shared_resources());
	EXPECT_EQ(2u, test::num_scene_object_instances(pw));
	EXPECT_EQ(materials_before, pw.num_materials());
	// Each unit's actors are its own, at its own nodes.
	EXPECT_NE(a->actor(1), b->actor(1));
	EXPECT_EQ(translation(b->scene_graph().world(2)).y, translation(b->actor(1)->pose()).y);
	EXPECT_EQ(1u, a->find_actor(IdString32("held")));
	// Start velocities go to the simulated actor only.
	a->apply_initial_actor_velocities(true);
	EXPECT_FLOAT_EQ(3.0f, a->actor(1)->velocity().x);
	EXPECT_FLOAT_EQ(0.0f, b->actor(1)->velocity().x);

	w->destroy_unit(*a);
	w->destroy_deferred_units();
	EXPECT_EQ(1u, pw.resource_manager().ref_count(ur->physics_scene_data()));
	w->destroy_unit(*b);
	w->destroy_deferred_units();
	EXPECT_EQ(0u, pw.resource_manager().ref_count(ur->physics_scene_data()));
	EXPECT_EQ(0u, pw.resource_manager().num_shared_resources());
	EXPECT_EQ(0u, test::num_scene_object_instances(pw));
	EXPECT_EQ(0u, pw.actors().size());
}

TEST(UnitPhysics, a_world_without_physics_gives_units_no_actors)
{
	test::WorldServices s(1);
	WorldConfig config;
	config.disable_physics = true;
	test::TestWorld w(s, config);
	LoadedUnit ur(physical_unit());
	Unit* u = spawn(*w, *ur);
	EXPECT_EQ(0u, u->num_actors());
	EXPECT_EQ(nullptr, u->mover());
	u->disable_physics();
	w->destroy_unit(*u);
	// Before the resource, which the unit's scene objects read to the end.
	w->destroy_deferred_units();
}

TEST(UnitPhysics, a_joint_naming_an_unknown_actor_is_left_out_with_an_error)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	datagen::UnitResourceDesc d = physical_unit();
	d.joints[0].actor_2 = datagen::id32("ghost");
	LoadedUnit ur(d);
	test::ScopedConsole console;
	Unit* u = spawn(*w, *ur);
	ASSERT_EQ(2u, u->num_joints());
	EXPECT_EQ(nullptr, u->joint(0));
	EXPECT_EQ(0u, test::num_joints(*w->physics_world()));
	ASSERT_EQ(1u, test::ConsoleRecorder::messages.size());
	EXPECT_EQ(0u, test::ConsoleRecorder::messages[0].find("error|Unit|Joint "));
	EXPECT_EQ(5u, u->num_actors());
	w->destroy_unit(*u);
	// Before the resource, which the unit's scene objects read to the end.
	w->destroy_deferred_units();
}

TEST(UnitPhysics, simulated_poses_reach_the_nodes_unless_unchanged)
{
	const struct {
		const char* what;
		float x;
		bool written;
	} cases[] = {
	    {"a moved pose is written and propagated", 4.0f, true},
	    {"an unchanged pose writes nothing", 0.0f, false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		test::WorldServices s(1);
		test::TestWorld w(s);
		datagen::UnitResourceDesc d = test::three_node_unit();
		d.actors = {datagen::actor_record_on("body", "root", "dynamic")};
		LoadedUnit ur(d);
		Unit* u = spawn(*w, *ur);
		ActorConnector* a = u->actor(0);
		Matrix4x4 pose = matrix4x4_identity();
		pose.v[12] = c.x;
		a->teleport_pose(pose);
		SceneFlags df;
		u->write_physics(&df);
		EXPECT_EQ(c.written, df.is_set(0));
		EXPECT_EQ(c.written ? 4.0f : 0.0f, translation(u->scene_graph().world(0)).x);
		// Children follow a written root.
		EXPECT_EQ(c.written ? 5.0f : 1.0f, translation(u->scene_graph().world(1)).x);
		EXPECT_TRUE(std::isfinite(translation(u->scene_graph().world(2)).x));
		w->destroy_unit(*u);
	}
}

TEST(UnitPhysics, ragdolls_switch_named_actors_and_skip_unknown_or_flattened_ones)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	LoadedUnit ur(physical_unit());
	Unit* u = spawn(*w, *ur);
	const IdString32 phys[] = {IdString32("spare"), IdString32("nobody")};
	const IdString32 kin[] = {IdString32("c2")};
	u->enable_ragdoll(phys, phys + 2, kin, kin + 1);
	ASSERT_NE(nullptr, u->actor(1));
	EXPECT_FALSE(u->actor(1)->is_kinematic());
	EXPECT_TRUE(u->actor(4)->is_kinematic());
	u->disable_ragdoll(phys, phys + 2, kin, kin + 1);
	EXPECT_EQ(nullptr, u->actor(1));
	EXPECT_EQ(nullptr, u->actor(4));

	// A node scaled to zero on any axis keeps its actor out.
	LocalTransform flat = u->scene_graph().local(1);
	flat.scale.y = 0.0f;
	u->scene_graph().set_local(1, flat);
	u->scene_graph().transform_with_external(nullptr);
	u->enable_ragdoll(phys, phys + 1, kin, kin);
	EXPECT_EQ(nullptr, u->actor(1));
	w->destroy_unit(*u);
	// Before the resource, which the unit's scene objects read to the end.
	w->destroy_deferred_units();
}

TEST(UnitPhysics, reload_keeps_the_unit_and_its_disabled_physics)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	LoadedUnit first(physical_unit(), "units/reloaded");
	datagen::UnitResourceDesc d = physical_unit();
	datagen::CameraRecord c;
	d.cameras = {c};
	LoadedUnit second(d, "units/reloaded");
	const struct {
		const char* what;
		bool disable;
		unsigned actors;
	} cases[] = {{"physics on stays on", false, 5}, {"physics off stays off", true, 0}};
	for (const auto& k : cases) {
		SCOPED_TRACE(k.what);
		Unit* u = spawn(*w, *first, test::translation_matrix(3, 0, 0));
		const UnitReference r = u->reference();
		if (k.disable)
			u->disable_physics();
		u->reload(second.resource);
		// The unit leaves its lock alone: the resource manager moves the locks
		// of a reloaded resource to its replacement, as done here by hand.
		EXPECT_TRUE(s.rm.is_locked(first.resource));
		EXPECT_FALSE(s.rm.is_locked(second.resource));
		const IdString32 lock_name(second->name().id());
		s.rm.unlock(first.resource, lock_name);
		s.rm.lock(second.resource, lock_name);
		EXPECT_EQ(r, u->reference());
		EXPECT_EQ(second.resource, u->resource());
		EXPECT_EQ(1u, u->num_cameras());
		EXPECT_EQ(k.actors, u->num_actors());
		EXPECT_EQ(3.0f, translation(u->scene_graph().world(0)).x);
		w->destroy_unit(*u);
		w->destroy_deferred_units();
		EXPECT_FALSE(s.rm.is_locked(second.resource));
	}
}

}  // namespace kelvaron

namespace kelvaron {

// A ball unit dropped 3 m onto a floor unit, frames of 1/30 s with the
// default settings (60 steps a second, at most 4 a frame): the ball's root
// node follows its actor down and rests on the floor; the contact is found
// once and logged with event logging on.
TEST(UnitPhysics, a_dropped_unit_s_node_follows_its_actor_onto_the_floor)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	datagen::UnitResourceDesc floor_desc = test::three_node_unit();
	// A material nothing bounces off: the ball lands once.
	datagen::ActorShapeRecord floor_box = datagen::box_shape({5, 5, 0.5f}), ball_sphere = datagen::sphere_shape(0.5f);
	floor_box.material = ball_sphere.material = datagen::id32("stone");
	floor_desc.actors = {datagen::actor_record_on("floor", "root", "static", true, {floor_box})};
	datagen::UnitResourceDesc ball_desc = test::three_node_unit();
	ball_desc.actors = {datagen::actor_record_on("ball", "root", "dynamic", true, {ball_sphere})};
	ball_desc.actors[0].events = {1, 2, 3, 4, 5, 6};
	LoadedUnit floor_resource(floor_desc, "units/floor");
	LoadedUnit ball_resource(ball_desc, "units/ball");
	Unit* floor = spawn(*w, *floor_resource);
	Unit* ball = spawn(*w, *ball_resource, test::translation_matrix(0, 0, 3));
	test::ScopedConsole console;
	s.sdk.set_log_posted_events(true);
	float lowest = 3.0f;
	for (int f = 0; f < 150; ++f) {
		w->update(1.0f / 30.0f, 1.0f / 30.0f);
		const float z = translation(ball->scene_graph().world(0)).z;
		EXPECT_NEAR(translation(ball->actor(0)->pose()).z, z, 1e-5f) << "frame " << f;
		lowest = std::min(lowest, z);
	}
	s.sdk.set_log_posted_events(false);
	// Resting: the sphere's and the box's kit shapes each carry 2.5 cm of skin.
	EXPECT_NEAR(1.05f, translation(ball->scene_graph().world(0)).z, 0.01f);
	// It never sinks into the floor further than the impact presses it.
	EXPECT_GT(lowest, 0.95f);
	unsigned found = 0;
	const std::string line = std::string("Contact: ") + IdString32("ball").to_id_hex() + " found " +
	                         IdString32("floor").to_id_hex();
	const std::string swapped = std::string("Contact: ") + IdString32("floor").to_id_hex() + " found " +
	                            IdString32("ball").to_id_hex();
	for (const std::string& m : test::ConsoleRecorder::messages)
		found += m.find(line) != std::string::npos || m.find(swapped) != std::string::npos ? 1 : 0;
	EXPECT_EQ(1u, found);
	w->destroy_unit(*ball);
	w->destroy_unit(*floor);
}

// Heights are i16 samples times the height scale; the field's height runs
// along its local y, which the shape's transform turns up.
TEST(UnitPhysics, a_terrain_s_height_field_follows_a_height_edit_and_a_ball_rests_on_the_new_height)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	constexpr uint32_t N = 5;
	auto samples = [](int16_t raised) { return test::raised_height_samples(N, raised); };
	datagen::ActorShapeRecord field;
	field.type = datagen::SHAPE_HEIGHT_FIELD;
	field.rows = N;
	field.columns = N;
	field.height_scale = 0.01f;
	field.shape_data = samples(0);
	field.local_tm = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
	field.material = datagen::id32("stone");
	datagen::UnitResourceDesc terrain_desc = test::three_node_unit();
	terrain_desc.actors = {datagen::actor_record_on("ground", "root", "static", true, {field})};
	datagen::ActorShapeRecord ball_sphere = datagen::sphere_shape(0.5f);
	ball_sphere.material = datagen::id32("stone");
	datagen::UnitResourceDesc ball_desc = test::three_node_unit();
	ball_desc.actors = {datagen::actor_record_on("ball", "root", "dynamic", true, {ball_sphere})};
	LoadedUnit terrain_resource(terrain_desc, "units/terrain");
	LoadedUnit ball_resource(ball_desc, "units/ball");
	terrain_resource->create_physics_resources(s.sdk);
	Unit* terrain = spawn(*w, *terrain_resource);

	// The middle of the field, raised by 1.5 m; the ball falls onto that cell.
	datagen::Bytes raised = samples(150);
	terrain->terrain_update_height_field(raised.data());
	Unit* ball = spawn(*w, *ball_resource, test::translation_matrix(2, -2, 4));
	for (int f = 0; f < 90; ++f)
		w->update(1.0f / 30.0f, 1.0f / 30.0f);
	// Resting on 1.5 m, with the sphere's 2.5 cm of skin (the field has none).
	EXPECT_NEAR(2.025f, translation(ball->scene_graph().world(0)).z, 0.01f);
	EXPECT_NEAR(2.0f, translation(ball->scene_graph().world(0)).x, 0.02f);

	// Edited back down: a ball dropped there lands on the old height.
	datagen::Bytes flat = samples(0);
	terrain->terrain_update_height_field(flat.data());
	w->destroy_unit(*ball);
	ball = spawn(*w, *ball_resource, test::translation_matrix(2, -2, 4));
	for (int f = 0; f < 90; ++f)
		w->update(1.0f / 30.0f, 1.0f / 30.0f);
	EXPECT_NEAR(0.525f, translation(ball->scene_graph().world(0)).z, 0.01f);
	w->destroy_unit(*ball);
	w->destroy_unit(*terrain);
	w->destroy_deferred_units();
	terrain_resource->release_physics_resources(s.sdk);
}

TEST(UnitPhysics, a_joint_side_without_an_actor_is_placed_in_the_world_by_the_unit_s_root)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	datagen::UnitResourceDesc d = test::three_node_unit();
	d.actors = {datagen::actor_record_on("body", "root", "dynamic")};
	datagen::JointRecord j;
	j.name = datagen::id32("hook");
	j.actor_2 = datagen::id32("body");
	j.anchor_1 = {0, 0, 1};
	d.joints = {j};
	LoadedUnit ur(d);
	Unit* u = spawn(*w, *ur, test::translation_matrix(3, 0, 5));
	ASSERT_NE(nullptr, u->joint(0));
	platform::physics::Joint& kit = u->joint(0)->internal_joint();
	EXPECT_EQ(6.0f, kit.get_local_pose(platform::physics::JointActorIndex::ACTOR0).p.z);
	EXPECT_EQ(3.0f, kit.get_local_pose(platform::physics::JointActorIndex::ACTOR0).p.x);
	EXPECT_EQ(0.0f, kit.get_local_pose(platform::physics::JointActorIndex::ACTOR1).p.z);
	w->destroy_unit(*u);
	w->destroy_deferred_units();
	EXPECT_EQ(0u, test::num_joints(*w->physics_world()));
}

}  // namespace kelvaron
