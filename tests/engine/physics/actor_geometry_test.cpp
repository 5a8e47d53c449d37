// An actor's collision geometry read through actor_utils: kinds in the kit's
// numbering, world poses, sizes, and the kit's own mesh, hull and height-field
// data with the matrices that carry them to the world.

#include "engine/physics/actor_utils.h"

#include "engine/physics/physx/physx_physics_world.h"
#include "engine/physics/physx/physx_sdk.h"
#include "tests/engine/physics/physics_world_fixture.h"
#include "tests/engine/physics/world_actors.h"
#include "tools/datagen/physics_cooking_writer.h"
#include "platform/physics/convex_mesh.h"
#include "platform/physics/height_field.h"
#include "platform/physics/physics.h"
#include "platform/physics/triangle_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace kelvaron;

namespace actor_geometry_test_file {

using test::PhysicsSetup;

// Copies the bytes out instead of casting the pointer, since the getters give an untyped char
// buffer with no promise of alignment. With a stride of 12, vertex 2 starts at byte 24.
Vector3 vertex(const char* positions, unsigned stride, unsigned i)
{
	Vector3 v;
	memcpy(&v, positions + stride * i, sizeof(v));
	return v;
}

// Here i counts indices, not triangles: corner c of triangle t is 3 * t + c. Width is the bytes
// per index, and anything but 2 is read as 32 bits, so index 4 lies at byte 8 or at byte 16.
unsigned triangle_index(const char* data, unsigned width, unsigned i)
{
	if (width == 2) {
		uint16_t v;
		memcpy(&v, data + 2 * i, 2);
		return v;
	}
	uint32_t v;
	memcpy(&v, data + 4 * i, 4);
	return v;
}

}  // namespace actor_geometry_test_file

using namespace actor_geometry_test_file;

TEST(ActorGeometry, solids_give_their_pose_and_size_and_other_kinds_nothing)
{
	PhysicsSetup p;
	PhysicsWorld& w = *p.world;
	ActorDesc d(w.allocator());
	d.add_sphere(0.5f, MaterialProperties(), test::solid());
	const unsigned box = static_cast<unsigned>(d.add_box({1.0f, 2.0f, 3.0f}, MaterialProperties(), test::solid()));
	// The box's own offset is added to the actor's position: (1, 2, 3) plus (0, 4, 0) gives the
	// (1, 6, 3) expected below.
	set_translation(d.shape(box).local_tm, {0.0f, 4.0f, 0.0f});
	d.add_capsule(0.5f, 2.0f, MaterialProperties(), test::solid());
	ActorConnector* a = test::make(w, d, test::at(1.0f, 2.0f, 3.0f));

	ASSERT_EQ(3, actor_utils::get_actor_num_shapes(*a));
	// The numbers name the kind, not the place in the description: the box is the second shape
	// added and reports 3, the capsule is the third and reports 2.
	EXPECT_EQ(0, actor_utils::get_actor_shape_type(*a, 0));
	EXPECT_EQ(3, actor_utils::get_actor_shape_type(*a, 1));
	EXPECT_EQ(2, actor_utils::get_actor_shape_type(*a, 2));
	Matrix4x4 m;
	float radius, half_height;
	Vector3 half;
	ASSERT_TRUE(actor_utils::get_actor_sphere(*a, 0, m, radius));
	// Sizes come back 0.025 larger than described: radius 0.5 gives 0.525, half extent 2 gives
	// 2.025, and a capsule of height 2 has half height 1 and gives 1.025.
	EXPECT_FLOAT_EQ(0.525f, radius);
	EXPECT_EQ((Vector3{1.0f, 2.0f, 3.0f}), translation(m));
	ASSERT_TRUE(actor_utils::get_actor_box(*a, 1, m, half));
	EXPECT_FLOAT_EQ(2.025f, half.y);
	EXPECT_EQ((Vector3{1.0f, 6.0f, 3.0f}), translation(m));
	// Sizes are returned on their own, so the pose must keep unit axes; a caller applying both
	// would otherwise scale twice.
	for (unsigned i = 0; i < 3; ++i)
		EXPECT_NEAR(1.0f, length(axis(m, i)), 1e-6f);
	ASSERT_TRUE(actor_utils::get_actor_capsule(*a, 2, m, radius, half_height));
	EXPECT_FLOAT_EQ(0.525f, radius);
	EXPECT_FLOAT_EQ(1.025f, half_height);

	// The wrong kind writes nothing.
	Matrix4x4 untouched = matrix4x4_identity();
	// Makes the matrix differ from identity, so a getter that reset it to identity before refusing
	// would be caught as well.
	untouched.v[0] = 7.0f;
	m = untouched;
	radius = -1.0f;
	EXPECT_FALSE(actor_utils::get_actor_sphere(*a, 1, m, radius));
	EXPECT_EQ(0, memcmp(&untouched, &m, sizeof(m)));
	EXPECT_EQ(-1.0f, radius);
	const char* data = nullptr;
	unsigned count = 0, stride = 0, width = 0;
	EXPECT_FALSE(actor_utils::get_actor_trimesh(*a, 0, m, data, count, data, stride, width));
	EXPECT_FALSE(actor_utils::get_actor_convex_mesh(*a, 0, m, data, count, data, stride, width));
	EXPECT_EQ(nullptr, data);
	EXPECT_EQ(0, actor_utils::get_actor_convex_mesh_get_polygon_num_vertices(*a, 0, 0));
	EXPECT_EQ(0, actor_utils::get_actor_convex_mesh_get_polygon_base_index(*a, 0, 0));
	float row_scale = -1.0f;
	EXPECT_FALSE(actor_utils::get_actor_heightfield(*a, 0, count, count, row_scale, row_scale));
	EXPECT_EQ(-1.0f, row_scale);
}

TEST(ActorGeometry, a_plane_is_kind_one_and_no_getter_reads_it)
{
	PhysicsSetup p;
	PhysicsWorld& w = *p.world;
	ActorDesc d(w.allocator());
	d.add_plane({0.0f, 0.0f, 1.0f}, MaterialProperties(), test::solid());
	ActorConnector* a = test::make(w, d, matrix4x4_identity(), "floor");
	EXPECT_EQ(1, actor_utils::get_actor_shape_type(*a, 0));
	Matrix4x4 m;
	float f;
	Vector3 v;
	const char* data;
	unsigned u;
	EXPECT_FALSE(actor_utils::get_actor_sphere(*a, 0, m, f));
	EXPECT_FALSE(actor_utils::get_actor_capsule(*a, 0, m, f, f));
	EXPECT_FALSE(actor_utils::get_actor_box(*a, 0, m, v));
	EXPECT_FALSE(actor_utils::get_actor_trimesh(*a, 0, m, data, u, data, u, u));
	EXPECT_FALSE(actor_utils::get_actor_convex_mesh(*a, 0, m, data, u, data, u, u));
	EXPECT_FALSE(actor_utils::get_actor_heightfield(*a, 0, u, u, f, f));
	EXPECT_FALSE(actor_utils::get_actor_heightfield_position(*a, 0, 0.0f, 0.0f, v));
}

TEST(ActorGeometry, triangle_meshes_give_their_own_buffers_and_a_matrix_with_their_scale)
{
	PhysicsSetup p;
	PhysicsWorld& w = *p.world;
	px::Physics& physics = p.sdk.physx().physics();
	const std::vector<datagen::CookedVertex> vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
	const std::vector<uint32_t> indices = {0, 1, 2, 0, 2, 3};
	// Four vertices fit either index width, so the same mesh is made both ways and only the
	// reported width may differ.
	for (bool wide : {false, true}) {
		SCOPED_TRACE(wide ? "32-bit indices" : "16-bit indices");
		const datagen::Bytes bytes = datagen::cooked_triangle_mesh(vertices, indices, {}, wide);
		px::TriangleMesh* mesh = physics.create_triangle_mesh(bytes.data(), bytes.size());
		ASSERT_NE(nullptr, mesh);
		ActorConnector* a = test::cooked_actor(w, ActorDesc::MESH_SHAPE, mesh, test::scaled({2, 3, 1}, {1, 2, 3}));
		// Drops the reference from creation; the actor's shape keeps the mesh alive, and the
		// buffers read below belong to that mesh.
		mesh->release();
		EXPECT_EQ(5, actor_utils::get_actor_shape_type(*a, 0));
		Matrix4x4 m;
		const char* triangles;
		const char* positions;
		unsigned num_triangles, stride, width;
		ASSERT_TRUE(actor_utils::get_actor_trimesh(*a, 0, m, triangles, num_triangles, positions, stride, width));
		EXPECT_EQ(2u, num_triangles);
		EXPECT_EQ(12u, stride);
		EXPECT_EQ(wide ? 4u : 2u, width);
		for (unsigned i = 0; i < 6; ++i)
			EXPECT_EQ(indices[i], triangle_index(triangles, width, i));
		// The stored vertices, carried to the world: scaled, then placed.
		const Vector3 far = transform(m, vertex(positions, stride, 2));
		// Vertex 2 is stored as (1, 1, 0): scaling by (2, 3, 1) gives (2, 3, 0), and moving by (1,
		// 2, 3) gives (3, 5, 3).
		EXPECT_NEAR(3.0f, far.x, 1e-5f);
		EXPECT_NEAR(5.0f, far.y, 1e-5f);
		EXPECT_NEAR(3.0f, far.z, 1e-5f);
		w.release_actor(*a);
	}
}

TEST(ActorGeometry, hull_polygons_name_their_vertices_through_byte_indices)
{
	PhysicsSetup p;
	PhysicsWorld& w = *p.world;
	const datagen::Bytes bytes = datagen::cooked_box_hull(0.5f, 1.0f, 1.5f);
	px::ConvexMesh* hull = p.sdk.physx().physics().create_convex_mesh(bytes.data(), bytes.size());
	ASSERT_NE(nullptr, hull);
	ActorConnector* a = test::cooked_actor(w, ActorDesc::CONVEX_SHAPE, hull, test::scaled({2, 1, 1}, {0, 0, 10}));
	hull->release();
	EXPECT_EQ(4, actor_utils::get_actor_shape_type(*a, 0));
	Matrix4x4 m;
	const char* indices;
	const char* positions;
	unsigned num_polygons, stride, width;
	ASSERT_TRUE(actor_utils::get_actor_convex_mesh(*a, 0, m, indices, num_polygons, positions, stride, width));
	EXPECT_EQ(6u, num_polygons);
	EXPECT_EQ(12u, stride);
	EXPECT_EQ(1u, width);
	const float half[3] = {0.5f, 1.0f, 1.5f};
	for (unsigned poly = 0; poly < num_polygons; ++poly) {
		SCOPED_TRACE(poly);
		// A polygon is a run of n entries in the index buffer starting at base, and each entry
		// picks a vertex.
		const int n = actor_utils::get_actor_convex_mesh_get_polygon_num_vertices(*a, 0, poly);
		const int base = actor_utils::get_actor_convex_mesh_get_polygon_base_index(*a, 0, poly);
		ASSERT_EQ(4, n);
		// A face of the box: one coordinate is the same half extent at every corner.
		std::vector<Vector3> corners;
		// The cast to unsigned char matters where char is signed: an index above 127 would
		// otherwise turn negative and miss its vertex.
		for (int k = 0; k < n; ++k)
			corners.push_back(vertex(positions, stride, static_cast<unsigned char>(indices[base + k])));
		// On the face x = 0.5, x is the same at all four corners while y and z take both signs, so
		// the count is 1. A count of 0 would mean the corners do not share a face.
		int shared_axes = 0;
		for (unsigned axis_index = 0; axis_index < 3; ++axis_index) {
			bool shared = true;
			for (const Vector3& c : corners)
				shared &= std::fabs((&c.x)[axis_index]) == half[axis_index] && (&c.x)[axis_index] == (&corners[0].x)[axis_index];
			shared_axes += shared ? 1 : 0;
		}
		EXPECT_EQ(1, shared_axes);
	}
	// A polygon index past the end yields zero, whereas a shape index past the end is fatal.
	EXPECT_EQ(0, actor_utils::get_actor_convex_mesh_get_polygon_num_vertices(*a, 0, num_polygons));
	// The hull's corner (0.5, 1, 1.5) in the world, stretched along x.
	bool found = false;
	// The order of the hull's corners is left open, so all eight are tried: (0.5, 1, 1.5) becomes
	// (1, 1, 1.5) by the scale and (1, 1, 11.5) by the offset.
	for (unsigned i = 0; i < 8; ++i) {
		const Vector3 v = transform(m, vertex(positions, stride, i));
		found |= std::fabs(v.x - 1.0f) < 1e-5f && std::fabs(v.y - 1.0f) < 1e-5f && std::fabs(v.z - 11.5f) < 1e-5f;
	}
	EXPECT_TRUE(found);
}

TEST(ActorGeometry, a_height_field_gives_its_size_and_surface_points_with_the_height_scale)
{
	PhysicsSetup p;
	PhysicsWorld& w = *p.world;
	std::vector<datagen::CookedHeightSample> samples(9, datagen::CookedHeightSample{0, 0, 0, false});
	// One raised sample at row 0, column 0 brings out the height scale: 10 times 0.5, on top of
	// the actor's height of 2, gives 7, while flat ground stays at 2.
	samples[0].height = 10;
	const datagen::Bytes bytes = datagen::cooked_height_field(3, 3, samples);
	px::HeightField* field = p.sdk.physx().physics().create_height_field(bytes.data(), bytes.size());
	ASSERT_NE(nullptr, field);
	ActorConnector* a = test::cooked_actor(w, ActorDesc::HEIGHT_FIELD_SHAPE, field, test::at(1.0f, 2.0f, 3.0f),
	                                      {nullptr, 3, 3, 0.5f, 2.0f, 4.0f, false});
	field->release();
	EXPECT_EQ(6, actor_utils::get_actor_shape_type(*a, 0));
	unsigned rows, columns;
	float row_scale, column_scale;
	ASSERT_TRUE(actor_utils::get_actor_heightfield(*a, 0, rows, columns, row_scale, column_scale));
	EXPECT_EQ(3u, rows);
	EXPECT_EQ(3u, columns);
	EXPECT_EQ(2.0f, row_scale);
	EXPECT_EQ(4.0f, column_scale);
	// Sample space: rows along x, heights along y, columns along z.
	Vector3 at;
	ASSERT_TRUE(actor_utils::get_actor_heightfield_position(*a, 0, 0.0f, 0.0f, at));
	EXPECT_NEAR(1.0f, at.x, 1e-5f);
	EXPECT_NEAR(2.0f + 10.0f * 0.5f, at.y, 1e-5f);
	EXPECT_NEAR(3.0f, at.z, 1e-5f);
	// Row 2 times scale 2 and column 1 times scale 4 both give 4. Swapping the two scales would
	// give 8 and 2 instead. Row 2 is also the last of three, so the edge of the field still has a
	// position.
	ASSERT_TRUE(actor_utils::get_actor_heightfield_position(*a, 0, 2.0f, 1.0f, at));
	EXPECT_NEAR(1.0f + 4.0f, at.x, 1e-5f);
	EXPECT_NEAR(2.0f, at.y, 1e-5f);
	EXPECT_NEAR(3.0f + 4.0f, at.z, 1e-5f);
}

// With one shape, index 1 is the first out of range. GoogleTest runs suites whose names end in
// DeathTest before the others.
TEST(ActorGeometryDeathTest, a_shape_index_at_the_count_is_fatal)
{
	PhysicsSetup p;
	PhysicsWorld& w = *p.world;
	ActorDesc d(w.allocator());
	d.add_sphere(0.5f, MaterialProperties(), test::solid());
	ActorConnector* a = test::make(w, d, matrix4x4_identity());
	Matrix4x4 m;
	float radius;
	EXPECT_DEATH(actor_utils::get_actor_sphere(*a, 1, m, radius), "Assertion failed: shape_index < shapes.size\\(\\)");
	EXPECT_DEATH(actor_utils::get_actor_shape_type(*a, 1), "Assertion failed: shape_index < shapes.size\\(\\)");
}
