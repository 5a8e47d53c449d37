// Bodies the simulation can no longer follow: a velocity or force beyond what
// one step can hold makes the rigid-body library drop the body; the kit
// reports it once, through the error callback, and shows it asleep where it
// was, and the library's own warnings reach the callback too.

#include "tests/platform/physics/physics_test_kit.h"

#include "platform/physics/rigid_body_ext.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace {

using namespace physics_test;

class LostBody : public PhysicsKit {
protected:
	// The reports that hold `text`; all reports are taken out of `errors`,
	// so the fixture does not count them as unexpected.
	int take_reports(const char* text, int code = px::ErrorCode::DEBUG_WARNING)
	{
		std::lock_guard<std::mutex> hold(errors.lock);
		int n = 0;
		for (const Report& r : errors.reports)
			n += r.code == code && r.message.find(text) != std::string::npos;
		errors.reports.clear();
		return n;
	}
};

TEST_F(LostBody, a_body_given_a_velocity_of_1e30_is_reported_once_and_sleeps_where_it_was)
{
	px::RigidDynamic* ball = dynamic_sphere(px::Vec3(1, 2, 3), 0.5f);
	step();
	const px::Vec3 before = ball->get_global_pose().p;
	ball->set_linear_velocity(px::Vec3(1e30f, 0, 0));
	EXPECT_FALSE(ball->is_sleeping());
	events.clear();
	step();
	EXPECT_EQ(1, take_reports("RigidDynamic: a body left the simulation"));
	EXPECT_TRUE(ball->is_sleeping());
	ASSERT_EQ(1u, events.slept.size());
	EXPECT_EQ(ball, events.slept[0]);
	const px::Vec3 at = ball->get_global_pose().p;
	EXPECT_EQ(before.x, at.x);
	EXPECT_EQ(before.y, at.y);
	EXPECT_EQ(before.z, at.z);
	EXPECT_EQ(0.0f, ball->get_linear_velocity().magnitude());

	// Asleep, it is not reported again.
	step(5);
	EXPECT_EQ(0, take_reports("left the simulation"));
	EXPECT_TRUE(ball->is_sleeping());

	// A velocity the simulation can follow wakes it and it moves again.
	ball->set_linear_velocity(px::Vec3(1, 0, 0));
	step(6);
	EXPECT_EQ(0, take_reports("left the simulation"));
	EXPECT_FALSE(ball->is_sleeping());
	EXPECT_GT(ball->get_global_pose().p.x, before.x + 0.05f);
}

TEST_F(LostBody, a_force_that_overflows_the_velocity_is_reported_as_well)
{
	px::RigidDynamic* ball = dynamic_sphere(px::Vec3(0, 0, 0), 0.5f);
	ball->set_mass(1e-3f);
	ball->add_force(px::Vec3(0, 3e38f, 0), px::ForceMode::FORCE);
	step();
	EXPECT_EQ(1, take_reports("left the simulation"));
	EXPECT_TRUE(ball->is_sleeping());
	EXPECT_TRUE(ball->get_global_pose().p.is_finite());
	EXPECT_TRUE(ball->get_linear_velocity().is_finite());
}

// A kinematic body's motion is saved from the poses it is given: two finite
// poses far enough apart overflow its velocity. It is reported once, and
// again only after a step in which it moved as the simulation can follow.
TEST_F(LostBody, a_kinematic_body_whose_saved_motion_overflows_is_reported_once_each_time)
{
	px::RigidDynamic* body = dynamic_sphere(px::Vec3(0, 0, 0), 0.5f);
	body->set_rigid_dynamic_flag(px::RigidDynamicFlag::KINEMATIC, true);
	step();
	const px::Transform far(px::Vec3(1e37f, 0, 0)), near(px::Vec3(0, 0, 0));
	body->set_kinematic_target(far);
	step();
	EXPECT_EQ(1, take_reports("left the simulation"));
	EXPECT_FALSE(body->get_linear_velocity().is_finite());
	// Still at its target: no motion, nothing to report.
	body->set_kinematic_target(far);
	step(3);
	EXPECT_EQ(0, take_reports("left the simulation"));
	EXPECT_TRUE(body->get_linear_velocity().is_finite());
	EXPECT_EQ(1e37f, body->get_global_pose().p.x);
	body->set_kinematic_target(near);
	step();
	EXPECT_EQ(1, take_reports("left the simulation"));
	step();
	EXPECT_EQ(0, take_reports("left the simulation"));
	EXPECT_EQ(0.0f, body->get_global_pose().p.x);
	EXPECT_FALSE(body->is_sleeping());
}

// A body asleep when it turns kinematic is awake from then on, and the event
// callback hears so once.
TEST_F(LostBody, a_sleeping_body_made_kinematic_is_told_awake_once)
{
	static_box(px::Vec3(0, 0, -0.5f), px::Vec3(5, 5, 0.5f));
	px::RigidDynamic* ball = dynamic_sphere(px::Vec3(0, 0, 0.5f), 0.5f);
	ASSERT_GT(step_until_asleep(*ball, 600), 0);
	events.clear();
	ball->set_rigid_dynamic_flag(px::RigidDynamicFlag::KINEMATIC, true);
	step();
	ASSERT_EQ(1u, events.woken.size());
	EXPECT_EQ(ball, events.woken[0]);
	EXPECT_TRUE(events.slept.empty());
	events.clear();
	ball->set_kinematic_target(px::Transform(px::Vec3(0, 0, 2)));
	step(5);
	EXPECT_TRUE(events.woken.empty());
	EXPECT_TRUE(events.slept.empty());
	EXPECT_FALSE(ball->is_sleeping());
	EXPECT_EQ(0, take_reports("left the simulation"));
}

// The library's gyroscopic step squares inertias: a body of 2 km at the
// density of water would spin into NaN and be lost.
TEST_F(LostBody, a_large_body_spins_and_stays_in_the_simulation)
{
	px::RigidDynamic* rock = dynamic_sphere(px::Vec3(0, 0, 0), 2000.0f);
	ASSERT_TRUE(px::rigid_body_ext::update_mass_and_inertia(*rock, 1000.0f));
	EXPECT_GT(rock->get_mass_space_inertia_tensor().x, 1e19f);
	rock->set_angular_velocity(px::Vec3(0, 0, 1));
	step(3);
	EXPECT_EQ(0, take_reports("left the simulation"));
	EXPECT_TRUE(rock->get_angular_velocity().is_finite());
	EXPECT_NEAR(1.0f, rock->get_angular_velocity().z, 0.01f);
	EXPECT_FALSE(rock->is_sleeping());
}

// The library warns once per process at most: the warning is looked for in a
// process of its own. Of the library's several lines, one of ours arrives,
// without the library's request to mail its authors.
TEST_F(LostBody, the_librarys_own_warning_reaches_the_error_callback_as_one_line)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
	    {
		    px::RigidDynamic* ball = dynamic_sphere(px::Vec3(0, 0, 0), 0.5f);
		    ball->set_linear_velocity(px::Vec3(1e30f, 0, 0));
		    step();
		    std::string library;
		    int lines = 0;
		    {
			    std::lock_guard<std::mutex> hold(errors.lock);
			    for (const Report& r : errors.reports)
				    if (r.message.find("rigid-body library: ") != std::string::npos) {
					    library += r.message + "\n";
					    ++lines;
				    }
		    }
		    const bool ours = library.find("rigid-body library: Overflow in AABB: a body moved beyond what the "
		                                   "library can place and left the simulation") != std::string::npos;
		    fprintf(stderr, "%s", library.c_str());
		    take_reports("");
		    _exit(lines == 1 && ours ? 0 : 1);
	    },
	    testing::ExitedWithCode(0), "");
	GTEST_FLAG_SET(death_test_style, "fast");
	take_reports("");
}

}  // namespace
