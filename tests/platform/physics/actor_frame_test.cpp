// An actor's pose is its own frame, not its centre of mass: poses, kinematic
// targets and the centre-of-mass local pose round-trip while the body
// underneath moves its centre of mass.

#include "tests/platform/physics/physics_test_kit.h"

#include "platform/physics/rigid_body_ext.h"

namespace {

using namespace physics_test;

void expect_pose(const px::Transform& expected, const px::Transform& actual, float tolerance = 1e-4f)
{
	EXPECT_NEAR(expected.p.x, actual.p.x, tolerance);
	EXPECT_NEAR(expected.p.y, actual.p.y, tolerance);
	EXPECT_NEAR(expected.p.z, actual.p.z, tolerance);
	// q and -q are the same rotation.
	float dot = expected.q.x * actual.q.x + expected.q.y * actual.q.y + expected.q.z * actual.q.z + expected.q.w * actual.q.w;
	EXPECT_NEAR(1.0f, std::fabs(dot), tolerance);
}

class ActorFrame : public PhysicsKit {
protected:
	// Two unit cubes side by side along x from the actor's origin: the centre
	// of mass is at (1, 0, 0).
	px::RigidDynamic* offset_body(const px::Transform& pose)
	{
		px::RigidDynamic* body = physics->create_rigid_dynamic(pose);
		for (float x : {0.5f, 1.5f})
			body->create_shape(px::BoxGeometry(0.5f, 0.5f, 0.5f), *material, px::Transform(px::Vec3(x, 0, 0)))
			    ->set_simulation_filter_data(words(1, 1));
		EXPECT_TRUE(px::rigid_body_ext::update_mass_and_inertia(*body, 1000));
		body->set_actor_flag(px::ActorFlag::DISABLE_GRAVITY, true);
		scene->add_actor(*body);
		return body;
	}
};

TEST_F(ActorFrame, poses_are_the_actors_frame_while_the_body_moves_its_centre_of_mass)
{
	px::Transform start(px::Vec3(3, 4, 5), px::Quat(1.5707963f, px::Vec3(0, 0, 1)));
	px::RigidDynamic* body = offset_body(start);
	expect_pose(px::Transform(px::Vec3(1, 0, 0)), body->get_cmass_local_pose());
	EXPECT_NEAR(2000.0f, body->get_mass(), 1e-2f);
	expect_pose(start, body->get_global_pose());
	px::Vec3 com = body->center_of_mass_world();
	EXPECT_NEAR(3.0f, com.x, 1e-4f);
	EXPECT_NEAR(5.0f, com.y, 1e-4f);

	step(10);
	expect_pose(start, body->get_global_pose());

	// Spinning about z turns the actor's origin around its centre of mass,
	// which stays where it is.
	body->set_angular_velocity(px::Vec3(0, 0, 3.14159265f));
	step(60);
	px::Vec3 spun_com = body->center_of_mass_world();
	EXPECT_NEAR(com.x, spun_com.x, 1e-3f);
	EXPECT_NEAR(com.y, spun_com.y, 1e-3f);
	px::Transform spun = body->get_global_pose();
	EXPECT_NEAR(1.0f, (spun.p - com).magnitude(), 1e-3f);
	px::Vec3 origin_in_com = spun.transform_inv(spun_com);
	EXPECT_NEAR(1.0f, origin_in_com.x, 1e-3f);

	// A pose set now is read back as it was given.
	px::Transform moved(px::Vec3(-1, 2, 0.5f), px::Quat(0.3f, px::Vec3(0, 1, 0)));
	body->set_global_pose(moved);
	expect_pose(moved, body->get_global_pose());
}

TEST_F(ActorFrame, kinematic_targets_are_reached_in_the_actors_frame)
{
	px::RigidDynamic* body = offset_body(px::Transform(px::Vec3(0, 0, 2)));
	body->set_rigid_dynamic_flag(px::RigidDynamicFlag::KINEMATIC, true);
	for (const px::Transform& target :
	     {px::Transform(px::Vec3(-2, 0, 1), px::Quat(0.785398f, px::Vec3(1, 0, 0))),
	      px::Transform(px::Vec3(-2.5f, 0.5f, 1), px::Quat(1.2f, px::Vec3(0, 0, 1))),
	      px::Transform(px::Vec3(4, 4, 4))}) {
		body->set_kinematic_target(target);
		px::Transform kept;
		ASSERT_TRUE(body->get_kinematic_target(kept));
		expect_pose(target, kept, 0);
		step();
		expect_pose(target, body->get_global_pose());
		expect_pose(px::Transform(target.transform(px::Vec3(1, 0, 0))),
		            px::Transform(body->center_of_mass_world()));
		EXPECT_FALSE(body->get_kinematic_target(kept));
	}
	// Without a new target it stays put.
	step(5);
	expect_pose(px::Transform(px::Vec3(4, 4, 4)), body->get_global_pose());
}

// A step too short for the library to simulate still takes each body to its
// target, and the next one starts from there.
TEST_F(ActorFrame, a_kinematic_target_is_reached_in_a_step_too_short_to_simulate)
{
	px::RigidDynamic* body = offset_body(px::Transform(px::Vec3(0, 0, 2)));
	body->set_rigid_dynamic_flag(px::RigidDynamicFlag::KINEMATIC, true);
	const px::Transform target(px::Vec3(1, 2, 3), px::Quat(0.5f, px::Vec3(0, 0, 1)));
	body->set_kinematic_target(target);
	step(1, 1e-9f);
	expect_pose(target, body->get_global_pose());
	px::Transform kept;
	EXPECT_FALSE(body->get_kinematic_target(kept));
	step();
	expect_pose(target, body->get_global_pose());
}

TEST_F(ActorFrame, a_kinematic_body_moving_into_a_ball_pushes_it)
{
	px::RigidDynamic* ball = dynamic_sphere(px::Vec3(2, 0, 0), 0.5f);
	ball->set_actor_flag(px::ActorFlag::DISABLE_GRAVITY, true);
	px::RigidDynamic* pusher = physics->create_rigid_dynamic(px::Transform(px::Vec3(0, 0, 0)));
	pusher->create_shape(px::BoxGeometry(0.5f, 0.5f, 0.5f), *material)->set_simulation_filter_data(words(1, 1));
	pusher->set_rigid_dynamic_flag(px::RigidDynamicFlag::KINEMATIC, true);
	scene->add_actor(*pusher);
	for (int i = 1; i <= 60; ++i) {
		pusher->set_kinematic_target(px::Transform(px::Vec3(i * 0.05f, 0, 0)));
		step();
	}
	EXPECT_NEAR(3.0f, pusher->get_global_pose().p.x, 1e-4f);
	EXPECT_GT(ball->get_global_pose().p.x, 3.9f);
	EXPECT_GT(ball->get_linear_velocity().x, 2.5f);
}

TEST_F(ActorFrame, switching_kinematic_off_lets_the_body_fall_again)
{
	static_box(px::Vec3(0, 0, -0.5f), px::Vec3(5, 5, 0.5f));
	px::RigidDynamic* ball = dynamic_sphere(px::Vec3(0, 0, 3), 0.5f);
	ball->set_rigid_dynamic_flag(px::RigidDynamicFlag::KINEMATIC, true);
	step(30);
	EXPECT_NEAR(3.0f, ball->get_global_pose().p.z, 1e-5f);
	// Kinematic bodies take no forces.
	ball->add_force(px::Vec3(0, 0, 1000), px::ForceMode::IMPULSE);
	EXPECT_EQ(px::Vec3(0, 0, 0), ball->get_linear_velocity());
	ball->set_rigid_dynamic_flag(px::RigidDynamicFlag::KINEMATIC, false);
	step(120);
	EXPECT_NEAR(0.5f, ball->get_global_pose().p.z, 0.01f);
}

// A ray straight down at (x, y): the height it hits, or -1.
float top_at(px::Scene& scene, float x, float y)
{
	px::RaycastHit hit;
	if (!scene.raycast_single(px::Vec3(x, y, 20), px::Vec3(0, 0, -1), 40, px::SceneQueryFlag::IMPACT, hit))
		return -1;
	return hit.impact.z;
}

// The body carries a lone shape at its origin itself and moves its shapes into
// a compound when there are two or one sits elsewhere: wherever the shapes go,
// rays, bounds and contacts find them there.
TEST_F(ActorFrame, shapes_are_found_where_their_poses_put_them_as_they_come_move_and_go)
{
	px::RigidDynamic* body = physics->create_rigid_dynamic(px::Transform(px::Vec3(0, 0, 5)));
	px::Shape* ball = body->create_shape(px::SphereGeometry(0.5f), *material);
	ball->set_simulation_filter_data(words(1, 1));
	body->set_actor_flag(px::ActorFlag::DISABLE_GRAVITY, true);
	scene->add_actor(*body);
	EXPECT_NEAR(5.5f, top_at(*scene, 0, 0), 1e-4f);

	ball->set_local_pose(px::Transform(px::Vec3(2, 0, 0)));
	EXPECT_EQ(-1, top_at(*scene, 0, 0));
	EXPECT_NEAR(5.5f, top_at(*scene, 2, 0), 1e-4f);
	EXPECT_NEAR(2.0f, (body->get_world_bounds().minimum.x + body->get_world_bounds().maximum.x) / 2, 1e-4f);
	ball->set_local_pose(px::Transform());
	EXPECT_NEAR(5.5f, top_at(*scene, 0, 0), 1e-4f);

	px::Shape* box = body->create_shape(px::BoxGeometry(0.5f, 0.5f, 1.0f), *material, px::Transform(px::Vec3(-2, 0, 0)));
	box->set_simulation_filter_data(words(1, 1));
	EXPECT_NEAR(5.5f, top_at(*scene, 0, 0), 1e-4f);
	EXPECT_NEAR(6.0f, top_at(*scene, -2, 0), 1e-4f);
	ball->release();
	EXPECT_EQ(-1, top_at(*scene, 0, 0));
	EXPECT_NEAR(6.0f, top_at(*scene, -2, 0), 1e-4f);
	box->set_local_pose(px::Transform());
	EXPECT_NEAR(6.0f, top_at(*scene, 0, 0), 1e-4f);
	EXPECT_EQ(-1, top_at(*scene, -2, 0));

	// A centre of mass away from the lone shape leaves the shape where it is.
	body->set_cmass_local_pose(px::Transform(px::Vec3(0, 1, 0)));
	EXPECT_NEAR(6.0f, top_at(*scene, 0, 0), 1e-4f);
	EXPECT_EQ(-1, top_at(*scene, 0, 1.6f));
	body->set_cmass_local_pose(px::Transform());

	// A new geometry replaces the old one in the simulation too: the body
	// comes to rest on a floor with the new box's half height.
	box->set_geometry(px::BoxGeometry(0.5f, 0.5f, 0.25f));
	EXPECT_NEAR(5.25f, top_at(*scene, 0, 0), 1e-4f);
	static_box(px::Vec3(0, 0, -0.5f), px::Vec3(5, 5, 0.5f));
	body->set_actor_flag(px::ActorFlag::DISABLE_GRAVITY, false);
	ASSERT_GT(step_until_asleep(*body, 600), 0);
	EXPECT_NEAR(0.25f, body->get_global_pose().p.z, 0.01f);
	events.clear();

	// Without shapes the body's bounds are a point at its origin.
	box->release();
	px::Bounds3 bounds = body->get_world_bounds();
	EXPECT_EQ(bounds.minimum, bounds.maximum);
	EXPECT_NEAR(0.25f, bounds.minimum.z, 0.01f);
	EXPECT_NEAR(0.0f, top_at(*scene, 0, 0), 1e-4f);
}

}  // namespace
