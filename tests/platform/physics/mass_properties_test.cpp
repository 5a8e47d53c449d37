// Mass, centre of mass and inertia from shapes and density, and forces and
// velocities at points of a body.

#include "tests/platform/physics/physics_test_kit.h"

#include "platform/physics/convex_mesh.h"
#include "platform/physics/rigid_body_ext.h"
#include "platform/physics/triangle_mesh.h"
#include "tools/datagen/physics_cooking_writer.h"

#include <cmath>

namespace {

using namespace physics_test;

constexpr float PI = 3.14159265f;

// The fixture's teardown expects the allocator's live count to be zero, so a test releases the
// bodies and meshes it keeps out of the scene; bodies added to the scene are left to the teardown.
class MassProperties : public PhysicsKit {};

// Each solid is weighed at density 1, so its mass equals its volume, and is compared with the
// closed formula for that solid.
TEST_F(MassProperties, shapes_of_every_solid_kind_give_their_mass_and_inertia)
{
	datagen::Bytes box_bytes = datagen::cooked_box_hull(1, 2, 3);
	px::ConvexMesh* hull = physics->create_convex_mesh(box_bytes.data(), box_bytes.size());
	ASSERT_NE(nullptr, hull);
	struct Case {
		const char* what;
		// A reference keeps the derived geometry whole; the named geometries below have to outlive
		// the table.
		const px::Geometry& geometry;
		float mass;
		px::Vec3 inertia;
	};
	px::SphereGeometry sphere(2);
	px::BoxGeometry box(1, 2, 3);
	px::CapsuleGeometry capsule(1, 2);
	px::ConvexMeshGeometry scaled_hull(hull, px::MeshScale(px::Vec3(2, 1, 1), px::Quat()));
	const float sphere_mass = 4.0f / 3.0f * PI * 8;
	// The capsule: a cylinder of length 4 and two half spheres of radius 1.
	const float cylinder = PI * 4, caps = 4.0f / 3.0f * PI;
	// About its axis the cylinder gives m r^2 / 2 and the two caps together 2/5 m r^2, with r = 1.
	const float capsule_axial = cylinder / 2 + caps * 0.4f;
	// Across the axis the cylinder gives m (L^2 / 12 + r^2 / 4) with L = 4. The caps are half
	// spheres moved out by h = 2: 2/5 r^2 + h^2 + 2 h (3/8 r) = 0.4 + 4 + 1.5 per unit of mass.
	const float capsule_across = cylinder * (16.0f / 12 + 0.25f) + caps * (0.4f + 4 + 1.5f);
	// A box of half extents a, b, c has mass 8abc and inertia m (b^2 + c^2) / 3 about x: for 1, 2,
	// 3 that is 48 and 16 * (4 + 9).
	const Case cases[] = {
	    {"sphere", sphere, sphere_mass, {0.4f * sphere_mass * 4, 0.4f * sphere_mass * 4, 0.4f * sphere_mass * 4}},
	    {"box", box, 48, {16 * 13, 16 * 10, 16 * 5}},
	    {"capsule", capsule, cylinder + caps, {capsule_axial, capsule_across, capsule_across}},
	    // Scaled by 2 along x: a box of half extents 2, 2, 3.
	    {"convex hull", scaled_hull, 96, {32 * 13, 32 * 13, 32 * 8}},
	};
	for (const Case& c : cases) {
		px::RigidDynamic* body = physics->create_rigid_dynamic(px::Transform());
		// The shape sits 0.5 m off the body's origin, so the centre of mass must follow it, while
		// the inertia, taken about that centre, must not grow by the offset.
		body->create_shape(c.geometry, *material, px::Transform(px::Vec3(0.5f, 0, 0)));
		ASSERT_TRUE(px::rigid_body_ext::update_mass_and_inertia(*body, 1)) << c.what;
		EXPECT_NEAR(c.mass, body->get_mass(), c.mass * 1e-4f) << c.what;
		EXPECT_NEAR(0.5f, body->get_cmass_local_pose().p.x, 1e-4f) << c.what;
		// The principal axes may come in any order.
		px::Vec3 got = body->get_mass_space_inertia_tensor();
		// Sum and product do not depend on the order of the axes: the box gives 208 + 160 + 80 =
		// 448 in any order.
		float sum_got = got.x + got.y + got.z, sum_expected = c.inertia.x + c.inertia.y + c.inertia.z;
		EXPECT_NEAR(sum_expected, sum_got, sum_expected * 1e-3f) << c.what;
		float product_got = got.x * got.y * got.z, product_expected = c.inertia.x * c.inertia.y * c.inertia.z;
		// Three factors multiply their relative errors together, hence three times the tolerance
		// of the sum.
		EXPECT_NEAR(product_expected, product_got, product_expected * 3e-3f) << c.what;
		body->release();
	}
	hull->release();
}

TEST_F(MassProperties, only_simulation_shapes_with_volume_count_and_a_mass_can_be_asked_for)
{
	datagen::Bytes mesh_bytes = datagen::cooked_triangle_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
	px::TriangleMesh* mesh = physics->create_triangle_mesh(mesh_bytes.data(), mesh_bytes.size());
	px::RigidDynamic* body = physics->create_rigid_dynamic(px::Transform());
	body->create_shape(px::TriangleMeshGeometry(mesh), *material);
	px::Shape* ghost = body->create_shape(px::BoxGeometry(10, 10, 10), *material);
	// The ghost stays on the body to the end. Its 8000 cubic metres would swamp the two unit cubes
	// if it were counted, so the later checks also prove it is left out.
	ghost->set_flag(px::ShapeFlag::SIMULATION_SHAPE, false);
	// Neither shape counts, so the call fails and the mass keeps its earlier value of 1.
	EXPECT_FALSE(px::rigid_body_ext::update_mass_and_inertia(*body, 1000));
	EXPECT_EQ(1.0f, body->get_mass());
	// Two unit cubes, one of them turned, 4 m apart.
	body->create_shape(px::BoxGeometry(0.5f, 0.5f, 0.5f), *material, px::Transform(px::Vec3(-2, 0, 0)));
	body->create_shape(px::BoxGeometry(0.5f, 0.5f, 0.5f), *material,
	                   px::Transform(px::Vec3(2, 0, 0), px::Quat(0.7f, px::Vec3(0, 1, 0))));
	// The mass of 10 is shared by volume, 5 to each cube. A cube's inertia is the same about every
	// axis through its centre, so the turned one changes nothing.
	ASSERT_TRUE(px::rigid_body_ext::set_mass_and_update_inertia(*body, 10));
	EXPECT_NEAR(10.0f, body->get_mass(), 1e-4f);
	EXPECT_NEAR(0.0f, body->get_cmass_local_pose().p.magnitude(), 1e-4f);
	// About the long axis each cube gives m/6; across it, m/6 + m d^2.
	px::Vec3 inertia = body->get_mass_space_inertia_tensor();
	float smallest = std::fmin(inertia.x, std::fmin(inertia.y, inertia.z));
	float largest = std::fmax(inertia.x, std::fmax(inertia.y, inertia.z));
	EXPECT_NEAR(10.0f / 6, smallest, 1e-3f);
	// 10/6 + 40 = 41.67, with each cube's centre 2 m from the common centre.
	EXPECT_NEAR(10.0f / 6 + 10 * 4, largest, 1e-2f);
	px::Vec3 at(0, 1, 0);
	// A centre of mass passed in replaces the computed one, which was at the origin.
	ASSERT_TRUE(px::rigid_body_ext::update_mass_and_inertia(*body, 1, &at));
	EXPECT_NEAR(1.0f, body->get_cmass_local_pose().p.y, 1e-5f);
	EXPECT_FALSE(px::rigid_body_ext::update_mass_and_inertia(*body, -1));
	// The count of one also shows that the refusal for lack of volume above was not reported under
	// this code.
	EXPECT_EQ(1, errors.count(px::ErrorCode::INVALID_PARAMETER));
	// A report left here would fail the teardown.
	errors.clear();
	body->release();
	mesh->release();
}

TEST_F(MassProperties, forces_at_points_turn_the_body_about_its_centre_of_mass)
{
	px::RigidDynamic* body = physics->create_rigid_dynamic(px::Transform(px::Vec3(0, 0, 10)));
	body->create_shape(px::BoxGeometry(1, 1, 1), *material);
	// Gravity would take about 0.16 m/s from z in each step, as much as the force tested below
	// adds.
	body->set_actor_flag(px::ActorFlag::DISABLE_GRAVITY, true);
	ASSERT_TRUE(px::rigid_body_ext::set_mass_and_update_inertia(*body, 6));
	scene->add_actor(*body);
	// An impulse of 6 N s at 1 m from the centre: 1 m/s, and 6 / (m (1 + 1) / 3) = 1.5 rad/s.
	px::rigid_body_ext::add_force_at_pos(*body, px::Vec3(0, 6, 0), px::Vec3(1, 0, 10), px::ForceMode::IMPULSE);
	// No step has run yet: an impulse changes the velocities at once.
	EXPECT_NEAR(1.0f, body->get_linear_velocity().y, 1e-5f);
	EXPECT_NEAR(1.5f, body->get_angular_velocity().z, 1e-4f);
	px::Vec3 v = px::rigid_body_ext::get_velocity_at_pos(*body, px::Vec3(1, 0, 10));
	// The centre moves at 1 m/s and the spin adds 1.5 rad/s * 1 m at that point.
	EXPECT_NEAR(2.5f, v.y, 1e-4f);
	// A velocity change ignores the mass.
	body->add_force(px::Vec3(1, 0, 0), px::ForceMode::VELOCITY_CHANGE);
	// An impulse of the same size would have given only 1/6 m/s to the 6 kg body.
	EXPECT_NEAR(1.0f, body->get_linear_velocity().x, 1e-5f);
	// A force acts through one step, then is gone.
	body->set_linear_velocity(px::Vec3(0, 0, 0));
	body->set_angular_velocity(px::Vec3(0, 0, 0));
	body->add_force(px::Vec3(0, 0, 60), px::ForceMode::FORCE);
	step();
	// 60 N on 6 kg is 10 m/s^2, held for one step of 1/60 s.
	EXPECT_NEAR(10.0f / 60.0f, body->get_linear_velocity().z, 1e-4f);
	step();
	// Had the force stayed on, a second step would have doubled the velocity to 0.33.
	EXPECT_NEAR(10.0f / 60.0f, body->get_linear_velocity().z, 1e-4f);
	body->add_force(px::Vec3(0, 0, 60), px::ForceMode::FORCE);
	// Clearing before the step drops the force just added, so the velocity stays as it was.
	body->clear_force();
	step();
	EXPECT_NEAR(10.0f / 60.0f, body->get_linear_velocity().z, 1e-4f);
}

TEST_F(MassProperties, damping_decays_velocity_exponentially)
{
	px::RigidDynamic* body = dynamic_sphere(px::Vec3(0, 0, 10), 0.5f);
	body->set_actor_flag(px::ActorFlag::DISABLE_GRAVITY, true);
	body->set_linear_damping(2.0f);
	body->set_linear_velocity(px::Vec3(4, 0, 0));
	step(60);
	// Sixty steps make one second, leaving 4 e^-2 = 0.541. Multiplying by 1 - 2/60 in each step
	// would give 0.523, outside the tolerance.
	EXPECT_NEAR(4.0f * std::exp(-2.0f), body->get_linear_velocity().x, 0.01f);
	EXPECT_EQ(2.0f, body->get_linear_damping());
}

}  // namespace
