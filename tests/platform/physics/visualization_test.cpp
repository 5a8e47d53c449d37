// The scene's visualisation: what its render buffer holds after a step for
// the parameters set, and the parameters read back as written.

#include "tests/platform/physics/physics_test_kit.h"

#include "platform/physics/joint.h"
#include "platform/physics/render_buffer.h"

#include <cmath>
#include <set>
#include <tuple>

namespace {

using namespace physics_test;
using VP = px::VisualizationParameter;

class Visualization : public PhysicsKit {
protected:
	// A box of half extents (1, 2, 3) at (10, 0, 0), turned a quarter about z.
	px::RigidStatic* box()
	{
		px::RigidStatic* a = physics->create_rigid_static(
		    px::Transform(px::Vec3(10, 0, 0), px::Quat(1.5707963f, px::Vec3(0, 0, 1))));
		a->create_shape(px::BoxGeometry(1, 2, 3), *material);
		scene->add_actor(*a);
		return a;
	}
	const px::RenderBuffer& drawn()
	{
		step();
		return scene->get_render_buffer();
	}
};

using Corner = std::tuple<int, int, int>;

Corner rounded(const px::Vec3& v)
{
	return {int(std::lround(v.x * 10)), int(std::lround(v.y * 10)), int(std::lround(v.z * 10))};
}

TEST_F(Visualization, a_box_draws_its_twelve_edges_at_scale_one_and_nothing_at_zero)
{
	box();
	scene->set_visualization_parameter(VP::COLLISION_SHAPES, 1);
	EXPECT_EQ(0u, drawn().get_nb_lines()) << "scale 0 draws nothing";

	scene->set_visualization_parameter(VP::SCALE, 1);
	const px::RenderBuffer& buffer = drawn();
	ASSERT_EQ(12u, buffer.get_nb_lines());
	EXPECT_EQ(0u, buffer.get_nb_points());
	EXPECT_EQ(0u, buffer.get_nb_triangles());
	// Turned a quarter about z, the box spans 4 along x, 2 along y, 6 along z.
	std::set<Corner> corners;
	std::set<Corner> expected;
	for (int x : {80, 120})
		for (int y : {-10, 10})
			for (int z : {-30, 30})
				expected.insert({x, y, z});
	for (uint32_t i = 0; i < buffer.get_nb_lines(); ++i) {
		const px::DebugLine& line = buffer.get_lines()[i];
		corners.insert(rounded(line.pos0));
		corners.insert(rounded(line.pos1));
		px::Vec3 edge = line.pos1 - line.pos0;
		// Every edge runs along one axis.
		int along = (std::fabs(edge.x) > 1e-3f) + (std::fabs(edge.y) > 1e-3f) + (std::fabs(edge.z) > 1e-3f);
		EXPECT_EQ(1, along);
		EXPECT_EQ(uint32_t(px::DebugColor::WHITE), line.color0);
	}
	EXPECT_EQ(expected, corners);

	scene->set_visualization_parameter(VP::SCALE, 0);
	EXPECT_EQ(0u, drawn().get_nb_lines());
}

// What each switch adds, against a box and a ball resting on it.
TEST_F(Visualization, each_parameter_draws_its_own_part)
{
	static_box(px::Vec3(0, 0, -0.5f), px::Vec3(5, 5, 0.5f));
	px::RigidDynamic* ball = dynamic_sphere(px::Vec3(0, 0, 0.5f), 0.5f);
	px::SphericalJoint* joint = px::spherical_joint_create(*physics, nullptr, px::Transform(px::Vec3(0, 0, 3)), ball,
	                                                       px::Transform(px::Vec3(0, 0, 2.5f)));
	ASSERT_NE(nullptr, joint);
	step(5);
	scene->set_visualization_parameter(VP::SCALE, 2);
	struct Case {
		VP::Enum parameter;
		uint32_t lines, points;
	} cases[] = {
	    {VP::WORLD_AXES, 3, 0},
	    {VP::ACTOR_AXES, 6, 0},
	    {VP::COLLISION_AABBS, 24, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.parameter);
		scene->set_visualization_parameter(c.parameter, 0.5f);
		const px::RenderBuffer& buffer = drawn();
		EXPECT_EQ(c.lines, buffer.get_nb_lines());
		EXPECT_EQ(c.points, buffer.get_nb_points());
		scene->set_visualization_parameter(c.parameter, 0);
	}
	// Axes are as long as the scale times the parameter.
	scene->set_visualization_parameter(VP::WORLD_AXES, 0.5f);
	const px::DebugLine& x_axis = drawn().get_lines()[0];
	EXPECT_EQ(px::Vec3(), x_axis.pos0);
	EXPECT_EQ(px::Vec3(1, 0, 0), x_axis.pos1);
	EXPECT_EQ(uint32_t(px::DebugColor::RED), x_axis.color0);
	scene->set_visualization_parameter(VP::WORLD_AXES, 0);

	// The resting ball touches the box.
	scene->set_visualization_parameter(VP::CONTACT_POINT, 1);
	EXPECT_GE(drawn().get_nb_points(), 1u);
	EXPECT_NEAR(0, scene->get_render_buffer().get_points()[0].pos.z, 0.05f);
	scene->set_visualization_parameter(VP::CONTACT_POINT, 0);

	scene->set_visualization_parameter(VP::JOINT_LOCAL_FRAMES, 1);
	EXPECT_GT(drawn().get_nb_lines(), 0u);
	joint->set_constraint_flag(px::ConstraintFlag::VISUALIZATION, false);
	EXPECT_EQ(0u, drawn().get_nb_lines());
	scene->set_visualization_parameter(VP::JOINT_LOCAL_FRAMES, 0);

	// Shapes and actors without their visualisation flag are not drawn.
	scene->set_visualization_parameter(VP::COLLISION_SHAPES, 1);
	uint32_t both = drawn().get_nb_lines();
	ball->set_actor_flag(px::ActorFlag::VISUALIZATION, false);
	uint32_t box_only = drawn().get_nb_lines();
	EXPECT_EQ(12u, box_only);
	EXPECT_GT(both, box_only);
	px::Shape* floor_shape;
	px::Actor* statics[1];
	ASSERT_EQ(1u, scene->get_actors(px::ActorTypeSelectionFlag::RIGID_STATIC, statics, 1));
	static_cast<px::RigidActor*>(statics[0])->get_shapes(&floor_shape, 1);
	floor_shape->set_flag(px::ShapeFlag::VISUALIZATION, false);
	EXPECT_EQ(0u, drawn().get_nb_lines());
	joint->release();
}

TEST_F(Visualization, parameters_read_back_exactly_and_bad_ones_are_refused)
{
	for (uint32_t p = 0; p < VP::NUM_VALUES; ++p) {
		float value = 0.125f + float(p) * 0.37f;
		ASSERT_TRUE(scene->set_visualization_parameter(VP::Enum(p), value));
		EXPECT_EQ(value, scene->get_visualization_parameter(VP::Enum(p)));
	}
	EXPECT_FALSE(scene->set_visualization_parameter(VP::NUM_VALUES, 1));
	EXPECT_FALSE(scene->set_visualization_parameter(VP::SCALE, std::nanf("")));
	EXPECT_EQ(2, errors.count(px::ErrorCode::INVALID_PARAMETER));
	errors.clear();
	EXPECT_EQ(0.125f, scene->get_visualization_parameter(VP::SCALE));
	// The buffer is read after the step: written while it runs, a parameter
	// acts from the next one.
	box();
	scene->set_visualization_parameter(VP::SCALE, 0);
	scene->simulate(1.0f / 60.0f);
	scene->set_visualization_parameter(VP::SCALE, 1);
	ASSERT_TRUE(scene->fetch_results(true));
	EXPECT_EQ(0u, scene->get_render_buffer().get_nb_lines());
	step();
	EXPECT_GT(scene->get_render_buffer().get_nb_lines(), 0u);
}

}  // namespace
