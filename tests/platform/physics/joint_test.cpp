// Spherical joints: a pendulum hung from the world keeps its anchor and, with
// a cone, its swing; break limits against the forces the joint applies; and
// what happens to a joint when one of its bodies goes.

#include "tests/platform/physics/physics_test_kit.h"

#include "platform/physics/joint.h"
#include "platform/physics/rigid_body_ext.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>

namespace {

using namespace physics_test;

// A rotation turning the frame's x axis straight down.
const px::Quat X_DOWN(1.5707963f, px::Vec3(0, 1, 0));
const px::Vec3 ANCHOR(0, 0, 5);
constexpr float ROD = 2;

class Joints : public PhysicsKit {
protected:
	// A ball hung by a joint from the world at ANCHOR, ROD below it.
	px::RigidDynamic* hang_ball()
	{
		px::RigidDynamic* ball = physics->create_rigid_dynamic(px::Transform(ANCHOR - px::Vec3(0, 0, ROD)));
		ball->create_shape(px::SphereGeometry(0.25f), *material);
		px::rigid_body_ext::update_mass_and_inertia(*ball, 1000);
		scene->add_actor(*ball);
		return ball;
	}
	px::SphericalJoint* hang(px::RigidDynamic& ball)
	{
		return px::spherical_joint_create(*physics, nullptr, px::Transform(ANCHOR, X_DOWN), &ball,
		                                  px::Transform(px::Vec3(0, 0, ROD), X_DOWN));
	}
	// The pendulum's swing from straight down.
	static float swing(const px::RigidDynamic& ball)
	{
		px::Vec3 rod = ball.get_global_pose().p - ANCHOR;
		return std::acos(std::clamp(rod.dot(px::Vec3(0, 0, -1)) / rod.magnitude(), -1.0f, 1.0f));
	}
	static bool broken(const px::Joint& joint) { return joint.get_constraint_flags() & px::ConstraintFlag::BROKEN; }
};

// Pushed sideways hard enough to swing to 0.7 rad when free, the ball stays in
// the cone; either way it stays on its rod.
TEST_F(Joints, a_pendulum_keeps_its_anchor_and_stays_inside_its_cone)
{
	struct Case {
		const char* name;
		bool cone;
		float most;
	} cases[] = {{"free", false, 0}, {"cone 0.5", true, 0.5f + 0.05f}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		px::RigidDynamic* ball = hang_ball();
		px::SphericalJoint* joint = hang(*ball);
		ASSERT_NE(nullptr, joint);
		if (c.cone)
			joint->set_limit_cone(px::JointLimitCone(0.5f, 0.5f, 0.01f));
		EXPECT_EQ(scene, joint->get_scene());
		ball->set_linear_velocity(px::Vec3(3, 0.5f, 0));
		float widest = 0, worst_rod = 0;
		for (int i = 0; i < 240; ++i) {
			step();
			widest = std::max(widest, swing(*ball));
			worst_rod = std::max(worst_rod, std::fabs((ball->get_global_pose().p - ANCHOR).magnitude() - ROD));
		}
		if (c.cone)
			EXPECT_LT(widest, c.most);
		else
			EXPECT_GT(widest, 0.65f);
		EXPECT_LT(worst_rod, 0.02f);
		EXPECT_FALSE(broken(*joint));
		joint->release();
		ball->release();
	}
	EXPECT_TRUE(events.breaks.empty());
}

// The hanging ball pulls on its joint with its weight: about 640 N.
TEST_F(Joints, break_limits_meet_the_force_the_joint_applies)
{
	struct Case {
		const char* name;
		float force, torque;
		bool breaks;
	} cases[] = {
	    {"zero limits break at the next step", 0, 0, true},
	    {"below the weight", 100, FLT_MAX, true},
	    {"above the weight", 5000, FLT_MAX, false},
	    {"never", FLT_MAX, FLT_MAX, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		events.clear();
		px::RigidDynamic* ball = hang_ball();
		px::SphericalJoint* joint = hang(*ball);
		joint->set_break_force(c.force, c.torque);
		float force, torque;
		joint->get_break_force(force, torque);
		EXPECT_EQ(c.force, force);
		EXPECT_EQ(c.torque, torque);
		step();
		EXPECT_EQ(c.breaks, broken(*joint));
		ASSERT_EQ(c.breaks ? 1u : 0u, events.breaks.size());
		if (c.breaks) {
			EXPECT_EQ(static_cast<px::Constraint*>(joint), events.breaks[0].constraint);
			EXPECT_EQ(nullptr, joint->get_scene());
		}
		// A broken joint holds nothing: the ball falls.
		step(30);
		float fallen = ANCHOR.z - ROD - ball->get_global_pose().p.z;
		if (c.breaks)
			EXPECT_GT(fallen, 1.0f);
		else
			EXPECT_LT(fallen, 0.02f);
		// Broken stays broken, whatever the flags written.
		joint->set_flags(0);
		EXPECT_EQ(c.breaks, broken(*joint));
		joint->release();
		ball->release();
	}
}

// Two balls joined to each other, one of them hung from the world.
TEST_F(Joints, releasing_a_body_breaks_its_joints_first)
{
	px::RigidDynamic* upper = hang_ball();
	px::SphericalJoint* hanger = hang(*upper);
	px::RigidDynamic* lower = physics->create_rigid_dynamic(px::Transform(ANCHOR - px::Vec3(0, 0, 2 * ROD)));
	lower->create_shape(px::SphereGeometry(0.25f), *material);
	scene->add_actor(*lower);
	px::SphericalJoint* link = px::spherical_joint_create(*physics, upper, px::Transform(px::Vec3(0, 0, -ROD / 2)), lower,
	                                                      px::Transform(px::Vec3(0, 0, ROD / 2)));
	ASSERT_NE(nullptr, link);
	EXPECT_EQ(2u, upper->get_nb_constraints());
	EXPECT_EQ(1u, lower->get_nb_constraints());
	step(10);
	EXPECT_FALSE(broken(*link));

	upper->release();
	EXPECT_TRUE(broken(*link));
	EXPECT_TRUE(broken(*hanger));
	px::RigidActor *a0, *a1;
	link->get_actors(a0, a1);
	EXPECT_EQ(nullptr, a0);
	EXPECT_EQ(static_cast<px::RigidActor*>(lower), a1);
	EXPECT_EQ(nullptr, link->get_scene());
	// The scene steps on without the freed body; the lower ball falls free.
	float start = lower->get_global_pose().p.z;
	step(30);
	EXPECT_LT(lower->get_global_pose().p.z, start - 1.0f);
	EXPECT_TRUE(events.breaks.empty()) << "a release is not a break of the solver";

	link->release();
	EXPECT_EQ(0u, lower->get_nb_constraints());
	hanger->release();
	// A joint left alive is freed with the physics object.
	px::RigidDynamic* third = hang_ball();
	ASSERT_NE(nullptr, hang(*third));
}

// What a joint is written while a step is in flight acts from the next step.
class JointsThreaded : public Joints {};

// A joint is solved while its actors share a scene.
TEST_F(JointsThreaded, a_joint_is_solved_only_where_its_actors_meet_and_writes_wait_for_the_step)
{
	px::RigidDynamic* ball = physics->create_rigid_dynamic(px::Transform(ANCHOR - px::Vec3(0, 0, ROD)));
	ball->create_shape(px::SphereGeometry(0.25f), *material);
	px::SphericalJoint* joint = hang(*ball);
	EXPECT_EQ(nullptr, joint->get_scene());
	scene->add_actor(*ball);
	EXPECT_EQ(scene, joint->get_scene());
	step(30);
	EXPECT_NEAR(ANCHOR.z - ROD, ball->get_global_pose().p.z, 0.02f);
	scene->remove_actor(*ball);
	EXPECT_EQ(nullptr, joint->get_scene());
	scene->add_actor(*ball);

	// Breaking it while the step runs acts after that step.
	scene->simulate(1.0f / 60.0f);
	joint->set_break_force(0, 0);
	float force, torque;
	joint->get_break_force(force, torque);
	EXPECT_EQ(FLT_MAX, force);
	ASSERT_TRUE(scene->fetch_results(true));
	EXPECT_FALSE(broken(*joint));
	step();
	EXPECT_TRUE(broken(*joint));
	joint->release();
	ball->release();
}

TEST_F(Joints, bad_joint_arguments_are_invalid_parameters)
{
	px::RigidDynamic* ball = hang_ball();
	px::SphericalJoint* joint = hang(*ball);
	const float nan = std::nanf("");
	struct Case {
		const char* name;
		std::function<void()> call;
	} cases[] = {
	    {"no actor", [&] { EXPECT_EQ(nullptr, px::spherical_joint_create(*physics, nullptr, px::Transform(), nullptr, px::Transform())); }},
	    {"one actor twice", [&] { EXPECT_EQ(nullptr, px::spherical_joint_create(*physics, ball, px::Transform(), ball, px::Transform())); }},
	    {"frame not a pose", [&] { EXPECT_EQ(nullptr, px::spherical_joint_create(*physics, ball, px::Transform(px::Quat(0, 0, 0, 3)), nullptr, px::Transform())); }},
	    {"negative break force", [&] { joint->set_break_force(-1, 1); }},
	    {"nan break torque", [&] { joint->set_break_force(1, nan); }},
	    {"cone of angle 0", [&] { joint->set_limit_cone(px::JointLimitCone(0, 0.5f, 0.01f)); }},
	    {"cone wider than pi", [&] { joint->set_limit_cone(px::JointLimitCone(0.5f, 3.5f, 0.01f)); }},
	    {"negative contact distance", [&] { joint->set_limit_cone(px::JointLimitCone(0.5f, 0.5f, -1)); }},
	    {"local pose not a pose", [&] { joint->set_local_pose(px::JointActorIndex::ACTOR1, px::Transform(px::Vec3(nan, 0, 0))); }},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		c.call();
		EXPECT_EQ(1, errors.count(px::ErrorCode::INVALID_PARAMETER));
		errors.clear();
	}
	// Nothing of it was applied.
	EXPECT_FALSE(joint->has_limit_cone());
	float force, torque;
	joint->get_break_force(force, torque);
	EXPECT_EQ(FLT_MAX, force);
	EXPECT_EQ(FLT_MAX, torque);
	EXPECT_EQ(px::Vec3(0, 0, ROD), joint->get_local_pose(px::JointActorIndex::ACTOR1).p);
	EXPECT_TRUE(joint->is<px::Joint>());
	EXPECT_STREQ("PxJoint", joint->get_concrete_type_name());
	joint->release();
}

}  // namespace
