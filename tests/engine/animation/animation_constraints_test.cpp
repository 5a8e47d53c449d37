#include "engine/animation/animation_constraints.h"

#include "foundation/math/matrix3x3.h"
#include "tests/engine/animation/animation_state_machine_test_support.h"
#include "tests/engine/support/near.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace kelvaron {

namespace animation_constraints_test_file {

using test::MachineRig;
using test::PI;
using test::quaternions_near;

// Four bones standing up the y axis a metre apart: root, b1 at 1, b2 at 2,
// b3 at 3.
datagen::Bytes chain_clip()
{
	std::vector<datagen::AnimationTrack> tracks(4);
	for (unsigned i = 1; i < 4; ++i)
		tracks[i].start_position = {0.0f, 1.0f, 0.0f};
	return datagen::animation_from_tracks(1.0f, tracks, false);
}

// World positions of the bones of a pose in the chain's hierarchy.
std::vector<Vector3> world_positions(const PoseInterface& pose)
{
	std::vector<Vector3> out;
	Matrix4x4 m = matrix4x4_identity();
	for (unsigned i = 1; i < pose.n; ++i) {
		m = matrix4x4(pose.q[i], pose.p[i]) * m;
		out.push_back(translation(m));
	}
	return out;
}

struct ConstraintRigCase {
	uint32_t type;
	std::vector<float> weights;
	Vector3 target;
	uint32_t aim_bone;
};

// The chain playing in a state with one constraint of the case.
AnimationStateMachine& start(MachineRig& rig, const ConstraintRigCase& c)
{
	datagen::StateMachineState s = test::regular("s", "clips/chain");
	s.constraints = {0};
	datagen::StateMachineDesc d;
	d.layers = {{{s}, 0}};
	d.blend_sets = {c.weights};
	d.constraint_targets = {"target"};
	d.constraint_target_positions = {{c.target.x, c.target.y, c.target.z}};
	d.constraints = {{c.type, 0, 0, c.aim_bone}};
	AnimationStateMachine& m = rig.start(d);
	rig.frame(0.0f);
	return m;
}

}  // namespace animation_constraints_test_file

using namespace animation_constraints_test_file;

TEST(AnimationConstraints, a_full_position_constraint_puts_the_bone_on_its_target_and_its_children_stay)
{
	MachineRig rig({{"clips/chain", chain_clip()}}, 4);
	start(rig, {0, {1.0f, 0.0f, 1.0f, 0.0f}, {1, 2, 0}, 0});
	const std::vector<Vector3> world = world_positions(rig.blender.pose());
	EXPECT_TRUE(test::vectors_near({0, 1, 0}, world[0]));
	EXPECT_TRUE(test::vectors_near({1, 2, 0}, world[1]));
	EXPECT_TRUE(test::vectors_near({0, 3, 0}, world[2]));
	// Bone 0 is never moved, whatever its weight.
	EXPECT_TRUE(test::vectors_near({0, 0, 0}, rig.blender.pose().p[0]));
}

TEST(AnimationConstraints, a_half_position_constraint_moves_the_bone_half_way)
{
	MachineRig rig({{"clips/chain", chain_clip()}}, 4);
	start(rig, {0, {0.0f, 0.5f, 0.0f, 0.0f}, {2, 1, 0}, 0});
	const std::vector<Vector3> world = world_positions(rig.blender.pose());
	EXPECT_TRUE(test::vectors_near({1, 1, 0}, world[0]));
	EXPECT_TRUE(test::vectors_near({0, 2, 0}, world[1]));
}

TEST(AnimationConstraints, an_aim_constraint_turns_the_bone_towards_the_target_by_its_weight)
{
	struct Case {
		float weight;
		Quaternion expected;
	};
	const Case cases[] = {
	    {1.0f, test::about_z(-PI / 2)},
	    {0.5f, test::about_z(-PI / 4)},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.weight);
		MachineRig rig({{"clips/chain", chain_clip()}}, 4);
		// b1 looked at b3 straight up the chain; the target lies along x.
		start(rig, {1, {0.0f, c.weight, 0.0f, 0.0f}, {2, 1, 0}, 3});
		EXPECT_TRUE(quaternions_near(c.expected, rig.blender.pose().q[1], 1e-4f));
		EXPECT_TRUE(quaternions_near({0, 0, 0, 1}, rig.blender.pose().q[2]));
	}
}

TEST(AnimationConstraints, an_aim_constraint_stops_at_the_aim_bone)
{
	MachineRig rig({{"clips/chain", chain_clip()}}, 4);
	start(rig, {1, {1.0f, 1.0f, 1.0f, 1.0f}, {2, 1, 0}, 2});
	const PoseInterface pose = rig.blender.pose();
	// b1 turns; b2 is the aim bone itself: it and b3 keep their rotations.
	EXPECT_TRUE(quaternions_near(test::about_z(-PI / 2), pose.q[1], 1e-4f));
	EXPECT_TRUE(quaternions_near({0, 0, 0, 1}, pose.q[2]));
	EXPECT_TRUE(quaternions_near({0, 0, 0, 1}, pose.q[3]));
	// Bone 0 (the root's motion, here none: q or -q) is never turned.
	EXPECT_NEAR(1.0f, std::fabs(pose.q[0].w), 1e-5f);
}

TEST(AnimationConstraints, looking_straight_up_still_gives_a_rotation_towards_the_target)
{
	MachineRig rig({{"clips/chain", chain_clip()}}, 4);
	start(rig, {1, {0.0f, 1.0f, 0.0f, 0.0f}, {0, 1, 5}, 3});
	const Quaternion q = rig.blender.pose().q[1];
	EXPECT_NEAR(1.0f, std::sqrt(dot(q, q)), 1e-5f);
	// The bone's y axis, which pointed at the aim bone, now points up z.
	const Vector3 y = row(matrix3x3(q), 1);
	EXPECT_TRUE(test::vectors_near({0, 0, 1}, y, 1e-4f));
}

TEST(AnimationConstraints, zero_weights_and_bones_without_nodes_leave_the_pose)
{
	for (uint32_t type : {0u, 1u}) {
		SCOPED_TRACE(type);
		MachineRig rig({{"clips/chain", chain_clip()}}, 4);
		start(rig, {type, {0.0f, 0.0f, 0.0f, 0.0f}, {2, 1, 0}, 3});
		const std::vector<Vector3> world = world_positions(rig.blender.pose());
		EXPECT_TRUE(test::vectors_near({0, 2, 0}, world[1]));
		EXPECT_TRUE(quaternions_near({0, 0, 0, 1}, rig.blender.pose().q[1]));
	}
	// A skeleton bone the graph has no node for is skipped by both kinds.
	for (uint32_t type : {0u, 1u}) {
		SCOPED_TRACE(type);
		MachineRig rig({{"clips/chain", chain_clip()}}, 4);
		rig.graph->data()._names[2] = IdString32("elsewhere");
		start(rig, {type, {0.0f, 0.0f, 1.0f, 0.0f}, {2, 1, 0}, 3});
		EXPECT_TRUE(test::vectors_near({0, 1, 0}, rig.blender.pose().p[2]));
		EXPECT_TRUE(quaternions_near({0, 0, 0, 1}, rig.blender.pose().q[2]));
	}
}

TEST(AnimationConstraintsDeathTest, an_unknown_constraint_type_is_reported_and_not_attached)
{
	auto run = [] {
		MachineRig rig({{"clips/chain", chain_clip()}}, 4);
		start(rig, {7, {1.0f, 1.0f, 1.0f, 1.0f}, {2, 1, 0}, 3});
	};
	EXPECT_DEATH(run(), "Assertion failed: false\n\nUnknown constraint type");
}

// A rig is made for its unit's graph; handed another graph's, the constraint
// refuses it instead of copying past either.
TEST(AnimationConstraintsDeathTest, a_rig_of_another_node_count_is_refused)
{
	auto run = [] {
		MachineRig rig({{"clips/chain", chain_clip()}}, 4);
		AnimationStateMachine& m = start(rig, {0, {1.0f, 1.0f, 1.0f, 1.0f}, {2, 1, 0}, 0});
		std::unique_ptr<SceneGraph> other = test::bone_graph(3);
		ConstraintRig* r = make_constraint_rig(memory_globals::default_allocator(), other->data(), *rig.skeleton);
		const ConstraintData data{&animation_state_machine_resource::constraint(rig.resource->constraints, 0), r, {&m}};
		apply_position_constraint(&data, rig.blender.pose(), rig.blender.pose(), 1.0f);
	};
	EXPECT_DEATH(run(), "Assertion failed: src._n == dest._n\n");
}

}  // namespace kelvaron
