// Swept integration: a small fast ball shot at a thin wall stops at it when
// its shape asks for swept bounds, its pair with the wall is swept and the
// scene sweeps; otherwise it passes through within one step.

#include "tests/platform/physics/physics_test_kit.h"

namespace {

using namespace physics_test;

// The wall's face towards the ball, and the ball's radius.
constexpr float FACE = 4.99f;
constexpr float RADIUS = 0.05f;

struct ShotCase {
	const char* name;
	bool swept_bounds;
	bool swept_pair;
	bool scene_sweeps;
	bool stops;
};

class SweptIntegration : public PhysicsKit, public testing::WithParamInterface<ShotCase> {
protected:
	void SetUp() override
	{
		PhysicsKit::SetUp();
		if (!GetParam().scene_sweeps) {
			scene->release();
			px::SceneDesc desc(physics->get_tolerances_scale());
			desc.gravity = px::Vec3(0, 0, -9.82f);
			desc.filter_shader = group_shader;
			desc.simulation_event_callback = &events;
			desc.cpu_dispatcher = dispatcher;
			scene = physics->create_scene(desc);
		}
	}
};

TEST_P(SweptIntegration, a_fast_ball_shot_at_a_thin_wall)
{
	const ShotCase& c = GetParam();
	// 2 cm thick; the ball covers 7 m a step, from 5 m before it.
	static_box(px::Vec3(5, 0, 0), px::Vec3(0.01f, 5, 5));
	px::RigidDynamic* ball = dynamic_sphere(px::Vec3(0, 0, 0), RADIUS, words(1, 1, true, c.swept_pair));
	px::Shape* shape;
	ASSERT_EQ(1u, ball->get_shapes(&shape, 1));
	shape->set_flag(px::ShapeFlag::USE_SWEPT_BOUNDS, c.swept_bounds);
	ball->set_actor_flag(px::ActorFlag::DISABLE_GRAVITY, true);
	ball->set_linear_velocity(px::Vec3(420, 30, 0));
	step();
	const px::Vec3 at = ball->get_global_pose().p;
	if (c.stops) {
		EXPECT_NEAR(FACE - RADIUS, at.x, 0.01f);
		// Only the velocity into the wall is gone (as far as the cast tells
		// the wall's normal).
		EXPECT_NEAR(0.0f, ball->get_linear_velocity().x, 0.1f);
		EXPECT_NEAR(30.0f, ball->get_linear_velocity().y, 1.0f);
		step(30);
		EXPECT_LT(ball->get_global_pose().p.x, FACE);
	} else {
		EXPECT_NEAR(7.0f, at.x, 1e-3f);
	}
}

INSTANTIATE_TEST_SUITE_P(
    Shots, SweptIntegration,
    testing::Values(ShotCase{"swept", true, true, true, true}, ShotCase{"plain", false, false, true, false},
                    ShotCase{"bounds_without_swept_pair", true, false, true, false},
                    ShotCase{"swept_pair_without_bounds", false, true, true, false},
                    ShotCase{"scene_without_sweeps", true, true, false, false}),
    [](const testing::TestParamInfo<ShotCase>& info) { return std::string(info.param.name); });

// A swept ball rolling fast on a floor it touches is not held back by it.
TEST_F(PhysicsKit, a_swept_ball_rolls_fast_along_the_floor_it_touches)
{
	static_box(px::Vec3(0, 0, -0.5f), px::Vec3(50, 5, 0.5f));
	px::RigidDynamic* ball = dynamic_sphere(px::Vec3(-40, 0, RADIUS), RADIUS, words(1, 1, true, true));
	px::Shape* shape;
	ASSERT_EQ(1u, ball->get_shapes(&shape, 1));
	shape->set_flag(px::ShapeFlag::USE_SWEPT_BOUNDS, true);
	step(10);
	ball->set_linear_velocity(px::Vec3(60, 0, 0));
	step(30);
	EXPECT_GT(ball->get_global_pose().p.x, -40 + 25.0f);
	EXPECT_NEAR(RADIUS, ball->get_global_pose().p.z, 0.01f);
}

}  // namespace
