/*
 * Follows joints from their stored records to their behaviour in a stepped world. The helper read
 * turns written records back into JointDesc values, which the first tests compare field by field.
 * The world tests place small boxes, pass a description to create_joint and look at the kit's
 * joint behind the returned connector: its actors, frames and swing cone. Later tests step the
 * world to see the cone hold and joints break, and the last one covers the calls that end the
 * process. Joints that a test does not release go with the world.
 */
#include "engine/physics/joint.h"

#include "engine/physics/physx/headers.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "platform/physics/constraint.h"
#include "platform/physics/joint.h"
#include "platform/physics/rigid_actor.h"
#include "tests/engine/physics/physics_world_counts.h"
#include "tests/engine/physics/physics_world_fixture.h"
#include "tests/engine/physics/world_actors.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/unit_resource_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

using namespace kelvaron;

namespace physics_joints_test_internal {

using test::at;
using test::make;
using test::PhysicsSetup;
using test::solid;
namespace px = platform::physics;

// The records read one after the other from the bytes of `records`; the
// position after each is appended to `ends`.
std::vector<JointDesc> read(const std::vector<datagen::JointRecord>& records, std::vector<int64_t>* ends = nullptr)
{
	// The records are joined into one buffer and read through one archive, so a description that
	// takes too few or too many bytes spoils the records after it and the final position.
	Allocator& a = memory_globals::default_allocator();
	datagen::Bytes bytes;
	for (const datagen::JointRecord& r : records) {
		const datagen::Bytes one = datagen::joint_record(r);
		bytes.insert(bytes.end(), one.begin(), one.end());
	}
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	std::vector<JointDesc> out(records.size());
	for (JointDesc& d : out) {
		EXPECT_TRUE(d.serialize(archive));
		if (ends)
			ends->push_back(archive.position());
	}
	// Nothing may be left over: the last record has to end exactly where the bytes do.
	EXPECT_EQ(archive.size(), archive.position());
	return out;
}

ActorConnector* box(PhysicsWorld& w, const Matrix4x4& tm, bool dynamic, const char* name)
{
	ActorDesc d(w.allocator());
	// Without this flag the actor is static, which the tests use for fixed supports.
	if (dynamic)
		d.actor().flags |= test::DYNAMIC_ACTOR;
	d.add_box({0.25f, 0.25f, 0.25f}, MaterialProperties(), solid());
	return make(w, d, tm, name);
}

// A spherical joint at the origins of both actors' frames.
JointDesc spherical(float swing_limit = -FLT_MAX)
{
	JointDesc d;
	// -FLT_MAX means no swing limit; a value above it asks for a cone of that angle in radians.
	d._spherical.swing_limit = swing_limit;
	return d;
}

// The frame's z axis follows from its x and y axes, so checking z shows that the normal and the
// axis both reached the kit.
px::Vec3 z_of(const px::Transform& t) { return t.q.rotate(px::Vec3(0.0f, 0.0f, 1.0f)); }

}  // namespace physics_joints_test_internal

using namespace physics_joints_test_internal;

TEST(JointDesc, records_are_read_whole_and_the_next_follows_the_parameters_of_its_type)
{
	datagen::JointRecord s;
	s.name = 7;
	s.enabled = false;
	s.actor_1 = 8;
	s.normal_1 = {0, 1, 0};
	s.axis_2 = {1, 0, 0};
	s.anchor_1 = {1, 2, 3};
	s.global_anchor = {4, 5, 6};
	s.max_force = 10;
	s.max_torque = 20;
	s.flags = 3;
	// Fifteen floats in stored order: the swing axis (0, 1, 0), the twist limits -0.5 and 0.5, the
	// swing limit 0.25, then the twist, swing and joint springs with three values each. A spring's
	// target is its third value, so the targets are 3, 6 and 9.
	s.parameters = {0, 1, 0, -0.5f, 0.5f, 0.25f, 1, 2, 3, 4, 5, 6, 7, 8, 9};
	datagen::JointRecord fixed;
	fixed.type = datagen::JointRecord::FIXED;
	datagen::JointRecord hinge;
	hinge.type = datagen::JointRecord::REVOLUTE;
	hinge.parameters = {-1, 1, 2, 3, 4, 5, 6};
	datagen::JointRecord rope;
	rope.type = datagen::JointRecord::DISTANCE;
	rope.parameters = {1, 2, 3, 4, 5};
	std::vector<int64_t> ends;
	const std::vector<JointDesc> d = read({s, fixed, hinge, rope, fixed}, &ends);
	// A record is 125 bytes plus four for each parameter of its type. The spherical one ends at
	// 125 + 15 * 4 = 185, the fixed one adds 125, the hinge 125 + 7 * 4 = 153, the rope 125 + 5 *
	// 4 = 145 and the last fixed one 125 again.
	EXPECT_EQ((std::vector<int64_t>{185, 310, 463, 608, 733}), ends);

	EXPECT_EQ(IdString32(7u), d[0]._name);
	EXPECT_FALSE(d[0]._enabled);
	EXPECT_EQ(IdString32(8u), d[0]._actor_1);
	// Fields the record was not given, such as this name, the second normal and the first axis,
	// arrive with the writer's defaults.
	EXPECT_TRUE(d[0]._actor_2.empty());
	EXPECT_EQ(1.0f, d[0]._normal_1.y);
	EXPECT_EQ(1.0f, d[0]._normal_2.x);
	EXPECT_EQ(1.0f, d[0]._axis_1.z);
	EXPECT_EQ(1.0f, d[0]._axis_2.x);
	EXPECT_EQ(3.0f, d[0]._anchor_1.z);
	EXPECT_EQ(6.0f, d[0]._global_anchor.z);
	EXPECT_EQ(10.0f, d[0]._max_force);
	EXPECT_EQ(20.0f, d[0]._max_torque);
	EXPECT_TRUE(d[0].has_flag(JointDesc::HAS_GLOBAL_ANCHOR));
	EXPECT_TRUE(d[0].has_flag(JointDesc::HAS_GLOBAL_AXIS));
	EXPECT_EQ(JointDesc::SPHERICAL_JOINT, d[0]._type);
	EXPECT_EQ(1.0f, d[0]._spherical.swing_axis.y);
	EXPECT_EQ(-0.5f, d[0]._spherical.twist_limit_low);
	EXPECT_EQ(0.5f, d[0]._spherical.twist_limit_high);
	EXPECT_EQ(0.25f, d[0]._spherical.swing_limit);
	EXPECT_EQ(3.0f, d[0]._spherical.twist_spring.target);
	EXPECT_EQ(4.0f, d[0]._spherical.swing_spring.spring);
	EXPECT_EQ(9.0f, d[0]._spherical.joint_spring.target);
	EXPECT_EQ(JointDesc::FIXED_JOINT, d[1]._type);
	EXPECT_EQ(-1.0f, d[2]._revolute.limit_low);
	EXPECT_EQ(2.0f, d[2]._revolute.motor.velocity_target);
	EXPECT_EQ(3.0f, d[2]._revolute.motor.max_force);
	EXPECT_EQ(6.0f, d[2]._revolute.spring.target);
	EXPECT_EQ(2.0f, d[3]._distance.max_distance);
	EXPECT_EQ(5.0f, d[3]._distance.spring.target);
}

TEST(JointDesc, the_world_side_s_frame_is_moved_as_a_point_and_turned_as_directions)
{
	JointDesc d;
	d._anchor_1 = {1.0f, 0.0f, 0.0f};
	// The translation applies to the anchor alone: (1, 0, 0) becomes (1, 0, 5), while the normal
	// and the axis, being directions, stay as they were.
	d.transform_1(at(0.0f, 0.0f, 5.0f));
	EXPECT_EQ((Vector3{1.0f, 0.0f, 5.0f}), d._anchor_1);
	EXPECT_EQ((Vector3{1.0f, 0.0f, 0.0f}), d._normal_1);
	EXPECT_EQ((Vector3{0.0f, 0.0f, 1.0f}), d._axis_1);

	// A quarter turn about z, doubled: directions turn and stretch, unnormalised.
	Matrix4x4 tm = matrix4x4_identity();
	// The normal (1, 0, 0) lands on this axis and comes out as (0, 2, 0), its length doubled. The
	// z axis is untouched, so the joint axis stays (0, 0, 1), and the anchor at the origin moves
	// to the translation.
	x_axis(tm) = {0.0f, 2.0f, 0.0f};
	y_axis(tm) = {-2.0f, 0.0f, 0.0f};
	set_translation(tm, {0.0f, 0.0f, 1.0f});
	d.transform_2(tm);
	EXPECT_EQ((Vector3{0.0f, 2.0f, 0.0f}), d._normal_2);
	EXPECT_EQ((Vector3{0.0f, 0.0f, 1.0f}), d._axis_2);
	EXPECT_EQ((Vector3{0.0f, 0.0f, 1.0f}), d._anchor_2);
	EXPECT_EQ((Vector3{1.0f, 0.0f, 5.0f}), d._anchor_1) << "side 1 is left alone";
}

TEST(JointDescDeathTest, a_type_outside_the_kinds_is_fatal_with_an_empty_message)
{
	// One value beyond each end of the range of kinds, so both the upper and the lower bound are
	// checked.
	for (int32_t type : {8, -1}) {
		datagen::JointRecord r;
		r.type = type;
		// The bare error of the reader, with no assertion text.
		EXPECT_DEATH(read({r}), "Error in [^\n]*engine/physics/joint\\.cpp:[0-9]+[^\n]*\n\n\n") << type;
	}
}

TEST(PhysicsWorldJoints, a_spherical_joint_takes_both_frames_and_a_cone_only_above_minus_flt_max)
{
	PhysicsSetup p;
	PhysicsWorld& w = *p.world;
	ActorConnector* upper = box(w, at(0.0f, 0.0f, 5.0f), false, "upper");
	ActorConnector* lower = box(w, at(0.0f, 0.0f, 4.0f), true, "lower");
	const struct {
		float swing_limit;
		bool cone;
	} cases[] = {{-FLT_MAX, false}, {0.5f, true}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.swing_limit);
		JointDesc d = spherical(c.swing_limit);
		// The lower box stands one unit below the upper, so this anchor meets the upper box's
		// origin at z = 5 and the joint starts without being pulled.
		d._anchor_2 = {0.0f, 0.0f, 1.0f};
		JointConnector* j = w.create_joint(d, upper, lower);
		ASSERT_NE(nullptr, j);
		EXPECT_FALSE(j->broken());
		px::Joint& kit = j->internal_joint();
		// The kit's joint points back to its connector, which is how the one can be found from the
		// other.
		EXPECT_EQ(j, kit.user_data);
		px::RigidActor* a0;
		px::RigidActor* a1;
		kit.get_actors(a0, a1);
		EXPECT_EQ(&upper->internal_actor(), a0);
		EXPECT_EQ(&lower->internal_actor(), a1);
		// Default frames: x (1, 0, 0) and y (0, 0, 1) make z (0, -1, 0).
		for (auto side : {px::JointActorIndex::ACTOR0, px::JointActorIndex::ACTOR1}) {
			const px::Vec3 z = z_of(kit.get_local_pose(side));
			EXPECT_NEAR(0.0f, z.x, 1e-6f);
			EXPECT_NEAR(-1.0f, z.y, 1e-6f);
			EXPECT_NEAR(0.0f, z.z, 1e-6f);
		}
		EXPECT_EQ(1.0f, kit.get_local_pose(px::JointActorIndex::ACTOR1).p.z);
		// The cast relies on the description's default type being spherical; the kit's base joint
		// has no access to the cone.
		auto* s = static_cast<px::SphericalJoint*>(&kit);
		EXPECT_EQ(c.cone, s->has_limit_cone());
		if (c.cone) {
			// The single swing limit is used for both angles, which makes the cone round.
			EXPECT_EQ(0.5f, s->get_limit_cone().y_angle);
			EXPECT_EQ(0.5f, s->get_limit_cone().z_angle);
			EXPECT_EQ(0.01f, s->get_limit_cone().contact_distance);
		}
		// Released inside the loop so that the second case does not join the same two boxes twice,
		// and the count below can reach zero.
		w.release_joint(*j);
	}
	EXPECT_EQ(0u, test::num_joints(w));
	// A joint to the world holds a null actor there; a description made in
	// code asks for no cone.
	JointConnector* to_world = w.create_joint(JointDesc(), nullptr, lower);
	EXPECT_FALSE(static_cast<px::SphericalJoint&>(to_world->internal_joint()).has_limit_cone());
	px::RigidActor* a0;
	px::RigidActor* a1;
	to_world->internal_joint().get_actors(a0, a1);
	EXPECT_EQ(nullptr, a0);
	EXPECT_EQ(1u, test::num_joints(w));
	// Left to the world: it releases the joint with itself.
}

TEST(PhysicsWorldJoints, a_global_anchor_and_axis_stay_with_the_description_and_never_move_the_frames)
{
	PhysicsSetup p;
	PhysicsWorld& w = *p.world;
	ActorConnector* upper = box(w, at(0.0f, 0.0f, 5.0f), false, "upper");
	ActorConnector* lower = box(w, at(0.0f, 0.0f, 4.0f), true, "lower");
	JointDesc d = spherical();
	// The two anchors meet in the world, at 5 - 0.5 = 4.5 and 4 + 0.5 = 4.5. The global anchor
	// lies well away from that point, so a frame built from it would show in the positions below.
	d._anchor_1 = {0.0f, 0.0f, -0.5f};
	d._anchor_2 = {0.0f, 0.0f, 0.5f};
	d._global_anchor = {3.0f, 2.0f, 1.0f};
	d._global_axis = {1.0f, 0.0f, 0.0f};
	d.set_flag(JointDesc::HAS_GLOBAL_ANCHOR);
	d.set_flag(JointDesc::HAS_GLOBAL_AXIS);
	JointConnector* j = w.create_joint(d, upper, lower);
	ASSERT_NE(nullptr, j);
	const px::Transform frames[] = {j->internal_joint().get_local_pose(px::JointActorIndex::ACTOR0),
	                                j->internal_joint().get_local_pose(px::JointActorIndex::ACTOR1)};
	EXPECT_EQ(px::Vec3(0.0f, 0.0f, -0.5f), frames[0].p);
	EXPECT_EQ(px::Vec3(0.0f, 0.0f, 0.5f), frames[1].p);
	// The default normal and axis: z is (0, -1, 0) on both sides.
	for (const px::Transform& f : frames) {
		const px::Vec3 z = z_of(f);
		EXPECT_NEAR(0.0f, z.x, 1e-6f);
		EXPECT_NEAR(-1.0f, z.y, 1e-6f);
		EXPECT_NEAR(0.0f, z.z, 1e-6f);
	}
	w.release_joint(*j);
}

// The kit takes only rotations for frames: an axis of another length, or one
// that does not stand square to the normal is made the nearest frame that is one; a zero axis any square one.
TEST(PhysicsWorldJoints, frames_of_axes_off_square_or_length_are_made_rotations)
{
	PhysicsSetup p;
	PhysicsWorld& w = *p.world;
	ActorConnector* upper = box(w, at(0.0f, 0.0f, 5.0f), false, "upper");
	ActorConnector* lower = box(w, at(0.0f, 0.0f, 4.0f), true, "lower");
	// With a normal along x these are, in turn, an axis square to it but too long, one at 45
	// degrees, a zero one, and one parallel to the normal. The last two leave no direction square
	// to the normal to start from.
	const Vector3 axes[] = {{0.0f, 0.0f, 7.0f}, {1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, {3.0f, 0.0f, 0.0f}};
	for (const Vector3& axis : axes) {
		SCOPED_TRACE(testing::Message() << axis.x << " " << axis.y << " " << axis.z);
		JointDesc d = spherical();
		d._normal_1 = {2.0f, 0.0f, 0.0f};
		d._axis_1 = axis;
		JointConnector* j = w.create_joint(d, upper, lower);
		ASSERT_NE(nullptr, j);
		const px::Transform pose = j->internal_joint().get_local_pose(px::JointActorIndex::ACTOR0);
		// A valid pose has finite values and a unit quaternion, which an axis used without being
		// normalised could spoil.
		EXPECT_TRUE(pose.is_valid());
		// The normal stays the frame's x axis.
		const px::Vec3 x = pose.q.rotate(px::Vec3(1, 0, 0));
		// Only x is checked, because for the zero and the parallel axis the turn about x is free.
		EXPECT_NEAR(1.0f, x.x, 1e-5f);
		w.release_joint(*j);
	}
}

TEST(PhysicsWorldJoints, a_pendulum_swings_no_further_than_its_cone)
{
	PhysicsSetup p;
	PhysicsWorld& w = *p.world;
	// The joint frames' x axes point down the rope, one metre long.
	ActorConnector* upper = box(w, at(0.0f, 0.0f, 5.0f), false, "upper");
	ActorConnector* bob = box(w, at(0.0f, 0.0f, 4.0f), true, "bob");
	JointDesc d = spherical(0.5f);
	// The kit measures swing as the angle between the two frames' x axes. With both pointing down,
	// the bob at rest has zero swing and the cone opens around the vertical.
	d._normal_1 = d._normal_2 = {0.0f, 0.0f, -1.0f};
	d._axis_1 = d._axis_2 = {1.0f, 0.0f, 0.0f};
	// In the bob's own frame the pivot is one unit up, at z = 4 + 1 = 5, where the upper box has
	// its origin.
	d._anchor_2 = {0.0f, 0.0f, 1.0f};
	w.create_joint(d, upper, bob);
	// A sideways push off both horizontal axes, so the swing is not confined to one of the cone's
	// two angles.
	bob->set_velocity({4.0f, 1.0f, 0.0f});
	float widest = 0.0f;
	float rope = 0.0f;
	// Two seconds of steps, with the worst value of each measure kept, since a breach in a single
	// step would otherwise go unseen.
	for (int i = 0; i < 120; ++i) {
		w.update(1.0f / 60.0f);
		const Vector3 from_pivot = translation(bob->pose()) - Vector3{0.0f, 0.0f, 5.0f};
		rope = std::max(rope, std::fabs(length(from_pivot) - 1.0f));
		// The angle from straight down: directly below the pivot the ratio is 1 and the angle 0.
		// Rounding can carry the ratio just past 1, where acos gives NaN, hence the clamp.
		widest = std::max(widest, std::acos(std::clamp(-from_pivot.z / length(from_pivot), -1.0f, 1.0f)));
	}
	// Without this lower bound a bob that hardly moved would pass. The upper bound allows 0.05
	// radians of overshoot past the limit of 0.5.
	EXPECT_GT(widest, 0.4f) << "it swings out to the cone";
	EXPECT_LE(widest, 0.55f);
	EXPECT_LT(rope, 0.05f) << "the joint holds the bob at the rope's length";
}

TEST(PhysicsWorldJoints, break_joints_breaks_those_between_the_two_actors_in_either_order_at_the_next_step)
{
	PhysicsSetup p;
	PhysicsWorld& w = *p.world;
	ActorConnector* a = box(w, at(0.0f, 0.0f, 5.0f), true, "a");
	ActorConnector* b = box(w, at(1.0f, 0.0f, 5.0f), true, "b");
	ActorConnector* c = box(w, at(2.0f, 0.0f, 5.0f), true, "c");
	JointConnector* ab = w.create_joint(spherical(), a, b);
	// The same pair with its sides exchanged, while the next two joints share only actor a and
	// have to survive.
	JointConnector* ba = w.create_joint(spherical(), b, a);
	JointConnector* ac = w.create_joint(spherical(), a, c);
	JointConnector* a_world = w.create_joint(spherical(), a, nullptr);
	w.break_joints(*a, *b);
	EXPECT_FALSE(ab->broken()) << "the kit breaks it when it steps";
	w.update(1.0f / 60.0f);
	EXPECT_TRUE(ab->broken());
	EXPECT_TRUE(ba->broken());
	EXPECT_FALSE(ac->broken());
	EXPECT_FALSE(a_world->broken());
	// Broken joints stay until released.
	EXPECT_EQ(4u, test::num_joints(w));
	w.release_joint(*ab);
	w.release_joint(*ba);
	EXPECT_EQ(2u, test::num_joints(w));
}

TEST(PhysicsWorldJoints, releasing_an_actor_breaks_its_joints_and_leaves_them_safe_to_release)
{
	PhysicsSetup p;
	PhysicsWorld& w = *p.world;
	ActorConnector* a = box(w, at(0.0f, 0.0f, 5.0f), true, "a");
	ActorConnector* b = box(w, at(1.0f, 0.0f, 5.0f), true, "b");
	JointConnector* j = w.create_joint(spherical(), a, b);
	w.release_actor(*a);
	// Broken at once, without a step, unlike the joints that break_joints marks.
	EXPECT_TRUE(j->broken());
	// The world has to step with the broken joint still in it, and the joint is released only
	// after its actor has gone.
	w.update(1.0f / 60.0f);
	w.release_joint(*j);
	// The other actor steps on alone.
	w.update(1.0f / 60.0f);
	// Having fallen below its starting height, the box is no longer held by anything and is still
	// simulated.
	EXPECT_LT(translation(b->pose()).z, 5.0f);
	EXPECT_EQ(0u, test::num_joints(w));
}

TEST(PhysicsWorldJointsDeathTest, kinds_other_than_spherical_are_not_made_and_statics_cannot_be_broken_apart)
{
	PhysicsSetup p;
	ActorConnector* a = box(*p.world, at(0.0f, 0.0f, 5.0f), true, "a");
	for (int type : {JointDesc::REVOLUTE_JOINT, JointDesc::PRISMATIC_JOINT, JointDesc::CYLINDRICAL_JOINT,
	                 JointDesc::FIXED_JOINT, JointDesc::DISTANCE_JOINT, JointDesc::POINT_IN_PLANE_JOINT,
	                 JointDesc::POINT_ON_LINE_JOINT}) {
		SCOPED_TRACE(type);
		JointDesc d;
		// Set directly, so the kind gets past the reader and create_joint itself has to refuse it.
		// Each attempt dies in a child process, so the same world and actor serve for all kinds.
		d._type = type;
		EXPECT_DEATH(p.world->create_joint(d, a, nullptr),
		             "Assertion failed: joint\n\ncreate_joint\\(\\) not implemented for joint type");
	}
	ActorConnector* floor = box(*p.world, at(0.0f, 0.0f, 0.0f), false, "floor");
	// The other actor is dynamic, so the static floor alone causes the failure.
	EXPECT_DEATH(p.world->break_joints(*floor, *a), "Actor must be a rigid body.");
}
