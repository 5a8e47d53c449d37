// Height fields: small spheres (that cannot roll) dropped onto a 3 x 3 field
// rest on the triangle each cell's diagonal makes, fall through a hole, report
// the triangle's material, and feel new samples from the next step on.

#include "tests/platform/physics/physics_test_kit.h"

#include "platform/physics/height_field.h"
#include "tools/datagen/physics_cooking_writer.h"

namespace {

using namespace physics_test;

constexpr float RADIUS = 0.1f;
constexpr float CELL = 2.0f;
constexpr float HEIGHT_SCALE = 0.01f;

class HeightFieldRest : public PhysicsKit {
protected:
	void SetUp() override
	{
		PhysicsKit::SetUp();
		// Heights in centimetres; the middle sample is a 1 m bump. Cell (0, 0)
		// has the other diagonal, cell (0, 1) is a hole, cell (r, c) has the
		// materials 2 (r * 2 + c) + 1 and + 2.
		std::vector<datagen::CookedHeightSample> samples(9, datagen::CookedHeightSample{0, 0, 0, false});
		samples[4].height = 100;
		samples[0] = {0, 1, 2, true};
		samples[1] = {0, px::HEIGHT_FIELD_HOLE, px::HEIGHT_FIELD_HOLE, false};
		samples[3] = {0, 5, 6, false};
		samples[4] = {100, 7, 8, false};
		datagen::Bytes cooked = datagen::cooked_height_field(3, 3, samples, -1000.0f);
		field = physics->create_height_field(cooked.data(), cooked.size());
		ASSERT_NE(nullptr, field);

		rough = physics->create_material(1.0f, 1.0f, 0.0f);
		for (auto& m : materials)
			m = physics->create_material(1.0f, 1.0f, 0.0f);
		ground = physics->create_rigid_static(px::Transform());
		// Rows along y, heights along z, columns along x, as the engine lays them.
		px::Quat rows_y_heights_z(2.0943951f, px::Vec3(1, 1, 1).get_normalized());
		terrain = ground->create_shape(px::HeightFieldGeometry(field, 0, HEIGHT_SCALE, CELL, CELL), materials, 9,
		                               px::Transform(rows_y_heights_z));
		ASSERT_NE(nullptr, terrain);
		terrain->set_simulation_filter_data(words(1, 1));
		scene->add_actor(*ground);
	}

	void TearDown() override
	{
		for (px::Material* m : materials)
			if (m)
				m->release();
		if (rough)
			rough->release();
		if (field)
			field->release();
		PhysicsKit::TearDown();
	}

	// A sphere over row coordinate `row` and column coordinate `column`.
	px::RigidDynamic* drop(float row, float column)
	{
		px::RigidDynamic* ball = physics->create_rigid_dynamic(px::Transform(px::Vec3(column * CELL, row * CELL, 2)));
		ball->create_shape(px::SphereGeometry(RADIUS), *rough)->set_simulation_filter_data(words(1, 1));
		ball->set_mass_space_inertia_tensor(px::Vec3(0, 0, 0));
		scene->add_actor(*ball);
		return ball;
	}

	// The face index on the terrain's side of the ball's last reported contact.
	uint32_t terrain_face(px::RigidDynamic* ball)
	{
		for (auto c = events.contacts.rbegin(); c != events.contacts.rend(); ++c) {
			if (c->actors[0] != ball && c->actors[1] != ball)
				continue;
			EXPECT_FALSE(c->points.empty());
			if (c->points.empty())
				return ~0u;
			return c->shapes[0] == terrain ? c->points[0].internal_face_index0 : c->points[0].internal_face_index1;
		}
		ADD_FAILURE() << "no contact of the ball";
		return ~0u;
	}

	px::HeightField* field = nullptr;
	px::Material* rough = nullptr;
	px::Material* materials[9] = {};
	px::RigidStatic* ground = nullptr;
	px::Shape* terrain = nullptr;
};

TEST_F(HeightFieldRest, spheres_rest_on_the_diagonals_triangles_or_fall_through_the_hole)
{
	// Cell (0, 0), its diagonal from (0, 0) to (1, 1): the point lies on the
	// triangle (0,0) (1,1) (1,0), rising to 0.15 m with a slope whose normal
	// is 0.894 upright.
	px::RigidDynamic* flipped = drop(0.3f, 0.15f);
	// Cell (1, 1), its diagonal from (2, 1) to (1, 2): the point lies on the
	// flat triangle away from the bump.
	px::RigidDynamic* flat = drop(1.8f, 1.8f);
	// Cell (0, 1) is a hole.
	px::RigidDynamic* fallen = drop(0.5f, 1.5f);
	step(150);

	// The sloped one may slip a little as it lands; it rests wherever it does on
	// the slope (the other diagonal would have left it on the flat triangle at 0).
	px::Vec3 at = flipped->get_global_pose().p;
	EXPECT_NEAR(0.6f, at.y, 0.02f);
	EXPECT_NEAR(0.3f, at.x, 0.05f);
	EXPECT_NEAR(HEIGHT_SCALE * field->get_height(at.y / CELL, at.x / CELL) + RADIUS / 0.8944272f, at.z, 0.005f);
	EXPECT_GT(at.z, 0.2f);
	EXPECT_NEAR(RADIUS, flat->get_global_pose().p.z, 0.01f);
	EXPECT_LT(fallen->get_global_pose().p.z, -1.0f);

	// Contacts name the triangle: its material is the cell's own.
	uint32_t face = terrain_face(flipped);
	EXPECT_EQ(0u, face);
	EXPECT_EQ(1u, field->get_triangle_material_index(face));
	EXPECT_EQ(materials[1], terrain->get_material_from_internal_face_index(face));
	face = terrain_face(flat);
	EXPECT_EQ((1u * 3 + 1) * 2 + 1, face);
	EXPECT_EQ(8u, field->get_triangle_material_index(face));
	EXPECT_EQ(materials[8], terrain->get_material_from_internal_face_index(face));
}

TEST_F(HeightFieldRest, modified_samples_act_from_the_next_step)
{
	px::RigidDynamic* ball = drop(1.8f, 1.8f);
	step(150);
	ASSERT_NEAR(RADIUS, ball->get_global_pose().p.z, 0.01f);

	// Raising sample (2, 2) by 1 m lifts that triangle to 0.6 m under the ball:
	// the ball is inside the field's solid and is pushed out of it.
	datagen::Bytes raised = datagen::height_field_samples({{100, 0, 0, false}});
	px::HeightFieldDesc desc;
	desc.nb_rows = 1;
	desc.nb_columns = 1;
	desc.samples.data = raised.data();
	desc.samples.stride = 4;
	desc.samples_size = raised.size();
	ASSERT_TRUE(field->modify_samples(2, 2, desc));
	EXPECT_EQ(100, field->get_sample(2, 2).height);
	EXPECT_NEAR(60.0f, field->get_height(1.8f, 1.8f), 1e-3f);

	ball->wake_up();
	events.clear();
	step();
	float deepest = 0;
	for (const Contact& c : events.contacts)
		for (const px::ContactPairPoint& p : c.points)
			deepest = std::fmin(deepest, p.separation);
	// 0.5 m below the triangle's plane, less the radius, along its normal.
	EXPECT_NEAR(-(0.5f + RADIUS / 0.8164966f) * 0.8164966f, deepest, 0.02f);

	step(150);
	// Pushed out along the slope's normal, it rests on the triangle (2,1)
	// (1,2) (2,2), which rises with a normal 0.8165 upright, a little downhill.
	px::Vec3 at = ball->get_global_pose().p;
	EXPECT_GT(at.z, 0.4f);
	EXPECT_NEAR(HEIGHT_SCALE * field->get_height(at.y / CELL, at.x / CELL) + RADIUS / 0.8164966f, at.z, 0.01f);
}

TEST_F(HeightFieldRest, what_gets_below_the_surface_is_pushed_up_only_where_the_field_is_solid)
{
	for (float thickness : {-1000.0f, 0.0f}) {
		// A flat field 1 m up, 20 m square, and a ball that starts half a metre under it.
		datagen::Bytes cooked =
		    datagen::cooked_height_field(2, 2, std::vector<datagen::CookedHeightSample>(4, {100, 0, 0, false}), thickness);
		px::HeightField* flat = physics->create_height_field(cooked.data(), cooked.size());
		px::RigidStatic* slab = physics->create_rigid_static(px::Transform(px::Vec3(20, 0, 0)));
		slab->create_shape(px::HeightFieldGeometry(flat, 0, HEIGHT_SCALE, 20, 20), *rough,
		                   px::Transform(px::Quat(2.0943951f, px::Vec3(1, 1, 1).get_normalized())))
		    ->set_simulation_filter_data(words(1, 1));
		flat->release();
		scene->add_actor(*slab);
		px::RigidDynamic* ball = physics->create_rigid_dynamic(px::Transform(px::Vec3(30, 10, 0.5f)));
		ball->create_shape(px::SphereGeometry(RADIUS), *rough)->set_simulation_filter_data(words(1, 1));
		scene->add_actor(*ball);
		step(60);
		if (thickness < 0)
			EXPECT_NEAR(1.0f + RADIUS, ball->get_global_pose().p.z, 0.01f);
		else
			EXPECT_LT(ball->get_global_pose().p.z, -1.0f);
		ball->release();
		slab->release();
	}
}

TEST_F(HeightFieldRest, heights_follow_the_diagonal_of_each_cell)
{
	struct Case {
		float row, column, height;
	} cases[] = {
	    {0.3f, 0.15f, 15.0f},  // flipped cell, lower triangle
	    {0.15f, 0.3f, 15.0f},  // flipped cell, upper triangle
	    {1.8f, 1.8f, 0.0f},    // flat triangle of cell (1, 1)
	    {1.2f, 1.2f, 60.0f},   // sloped triangle of cell (1, 1)
	    {1.0f, 1.0f, 100.0f},  // the bump's sample
	    {-3.0f, 9.0f, 0.0f},   // clamped to the field
	};
	for (const Case& c : cases)
		EXPECT_NEAR(c.height, field->get_height(c.row, c.column), 1e-3f) << c.row << ", " << c.column;
}

}  // namespace
