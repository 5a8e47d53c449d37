// Every kind of shape rests where its surface is: the margins the library
// underneath keeps inside convex shapes do not lift or sink anything. Floors of
// every static kind, bodies of every solid kind.

#include "tests/platform/physics/physics_test_kit.h"

#include "platform/physics/convex_mesh.h"
#include "platform/physics/height_field.h"
#include "platform/physics/rigid_body_ext.h"
#include "platform/physics/triangle_mesh.h"
#include "tools/datagen/physics_cooking_writer.h"

namespace {

using namespace physics_test;

class ShapeKinds : public PhysicsKit {
protected:
	void SetUp() override
	{
		PhysicsKit::SetUp();
		datagen::Bytes hull_bytes = datagen::cooked_box_hull(0.3f, 0.3f, 0.3f);
		hull = physics->create_convex_mesh(hull_bytes.data(), hull_bytes.size());
		// Two triangles making a 20 m square at z 0.
		datagen::Bytes mesh_bytes =
		    datagen::cooked_triangle_mesh({{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}}, {0, 1, 2, 0, 2, 3});
		mesh = physics->create_triangle_mesh(mesh_bytes.data(), mesh_bytes.size());
		datagen::Bytes field_bytes = datagen::cooked_height_field(2, 2, std::vector<datagen::CookedHeightSample>(4));
		field = physics->create_height_field(field_bytes.data(), field_bytes.size());
		ASSERT_TRUE(hull && mesh && field);
	}
	void TearDown() override
	{
		for (px::RefCounted* r : {static_cast<px::RefCounted*>(hull), static_cast<px::RefCounted*>(mesh),
		                          static_cast<px::RefCounted*>(field)})
			if (r)
				r->release();
		PhysicsKit::TearDown();
	}

	// A floor whose surface is the plane z = 0.
	void floor_of(int kind)
	{
		px::RigidStatic* floor = physics->create_rigid_static(px::Transform());
		px::Shape* s = nullptr;
		switch (kind) {
		case 0: s = floor->create_shape(px::BoxGeometry(10, 10, 1), *material, px::Transform(px::Vec3(0, 0, -1))); break;
		// The plane's normal is its x axis: turned up.
		case 1: s = floor->create_shape(px::PlaneGeometry(), *material, px::Transform(px::Quat(-1.5707963f, px::Vec3(0, 1, 0)))); break;
		case 2: s = floor->create_shape(px::TriangleMeshGeometry(mesh), *material); break;
		// Heights along z, a 20 m square from (-10, -10).
		case 3:
			s = floor->create_shape(px::HeightFieldGeometry(field, 0, 1, 20, 20), *material,
			                        px::Transform(px::Vec3(-10, -10, 0), px::Quat(2.0943951f, px::Vec3(1, 1, 1).get_normalized())));
			break;
		}
		ASSERT_NE(nullptr, s);
		s->set_simulation_filter_data(words(1, 1));
		scene->add_actor(*floor);
	}

	px::RigidDynamic* body_of(int kind, float x)
	{
		px::RigidDynamic* body = physics->create_rigid_dynamic(px::Transform(px::Vec3(x, 0, 1.5f)));
		px::Shape* s = nullptr;
		switch (kind) {
		case 0: s = body->create_shape(px::SphereGeometry(0.3f), *material); break;
		case 1: s = body->create_shape(px::BoxGeometry(0.3f, 0.2f, 0.1f), *material); break;
		case 2: s = body->create_shape(px::CapsuleGeometry(0.3f, 0.5f), *material); break;
		case 3: s = body->create_shape(px::ConvexMeshGeometry(hull), *material); break;
		}
		s->set_simulation_filter_data(words(1, 1));
		px::rigid_body_ext::update_mass_and_inertia(*body, 500);
		scene->add_actor(*body);
		return body;
	}

	px::ConvexMesh* hull = nullptr;
	px::TriangleMesh* mesh = nullptr;
	px::HeightField* field = nullptr;
};

TEST_F(ShapeKinds, every_body_rests_on_every_floor_at_its_own_surface)
{
	const char* floors[] = {"box", "plane", "triangle mesh", "height field"};
	const char* bodies[] = {"sphere", "box", "capsule", "convex hull"};
	// How far the centre of each body is above its lowest point, lying as it falls.
	const float rest[] = {0.3f, 0.1f, 0.3f, 0.3f};
	for (int f = 0; f < 4; ++f) {
		SCOPED_TRACE(floors[f]);
		scene->release();
		px::SceneDesc desc(physics->get_tolerances_scale());
		desc.gravity = px::Vec3(0, 0, -9.82f);
		desc.filter_shader = group_shader;
		desc.cpu_dispatcher = dispatcher;
		scene = physics->create_scene(desc);
		floor_of(f);
		px::RigidDynamic* placed[4];
		for (int b = 0; b < 4; ++b)
			placed[b] = body_of(b, -4.5f + 3 * b);
		step(180);
		for (int b = 0; b < 4; ++b)
			EXPECT_NEAR(rest[b], placed[b]->get_global_pose().p.z, 0.005f) << bodies[b];
	}
}

TEST_F(ShapeKinds, materials_combine_by_the_stronger_mode)
{
	struct Case {
		px::CombineMode::Enum a, b;
		float expected;
	} cases[] = {
	    {px::CombineMode::AVERAGE, px::CombineMode::AVERAGE, 0.5f},
	    {px::CombineMode::AVERAGE, px::CombineMode::MIN, 0.2f},
	    {px::CombineMode::MULTIPLY, px::CombineMode::MIN, 0.16f},
	    {px::CombineMode::MULTIPLY, px::CombineMode::MAX, 0.8f},
	};
	for (const Case& c : cases)
		EXPECT_NEAR(c.expected, px::combine_material_values(c.a, c.b, 0.2f, 0.8f), 1e-6f);
	// A ball of restitution 1 on a floor of restitution 0: averaged it bounces
	// to a quarter of its height, at the maximum it comes back up to about all
	// of it (the solver's push out of the floor adds a little).
	for (px::CombineMode::Enum mode : {px::CombineMode::AVERAGE, px::CombineMode::MAX}) {
		scene->release();
		px::SceneDesc desc(physics->get_tolerances_scale());
		desc.gravity = px::Vec3(0, 0, -9.82f);
		desc.filter_shader = group_shader;
		desc.cpu_dispatcher = dispatcher;
		scene = physics->create_scene(desc);
		static_box(px::Vec3(0, 0, -1), px::Vec3(10, 10, 1));
		px::Material* bouncy = physics->create_material(0, 0, 1);
		bouncy->set_restitution_combine_mode(mode);
		px::RigidDynamic* ball = physics->create_rigid_dynamic(px::Transform(px::Vec3(0, 0, 2.3f)));
		ball->create_shape(px::SphereGeometry(0.3f), *bouncy)->set_simulation_filter_data(words(1, 1));
		scene->add_actor(*ball);
		bouncy->release();
		float highest_after_bounce = 0;
		bool bounced = false;
		for (int i = 0; i < 120; ++i) {
			step();
			float z = ball->get_global_pose().p.z;
			bounced |= ball->get_linear_velocity().z > 0;
			if (bounced)
				highest_after_bounce = std::fmax(highest_after_bounce, z - 0.3f);
		}
		if (mode == px::CombineMode::AVERAGE)
			EXPECT_NEAR(0.5f, highest_after_bounce, 0.1f);
		else
			EXPECT_NEAR(2.0f, highest_after_bounce, 0.25f);
	}
}

}  // namespace
