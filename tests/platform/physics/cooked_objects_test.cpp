// The cooked object readers: what they read from our writer's streams, and
// the streams they refuse (each with its status and an invalid-parameter
// report), never reading past the bytes they are given.

#include "tests/platform/physics/physics_test_kit.h"

#include "platform/physics/convex_mesh.h"
#include "platform/physics/height_field.h"
#include "platform/physics/triangle_mesh.h"
#include "tools/datagen/physics_cooking_writer.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace {

using namespace physics_test;
using datagen::Bytes;

// Overwrites four bytes in place through memcpy, so `at` need not be a multiple of 4. The caller
// keeps at + 4 within b.size(), since nothing here checks it, and the value lands in the machine's
// own byte order.
void put_u32_at(Bytes& b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }
void put_f32_at(Bytes& b, size_t at, float v) { memcpy(b.data() + at, &v, 4); }

// Adds one checked read to the kit's fixture. Whatever the bytes are, read() holds the factory to
// one contract: status OK comes with an object and no report, and another status comes with null
// and exactly one invalid-parameter report.
class CookedObjects : public PhysicsKit {
protected:
	// Reads `bytes` as the given kind; the status, and whether an object came back.
	px::CookedStatus::Enum read(char kind, const Bytes& bytes, size_t size)
	{
		px::CookedStatus::Enum status = px::CookedStatus::OK;
		// Reports left from an earlier call would spoil the exact count below, so counting starts
		// from nothing.
		errors.clear();
		// The bytes are copied to a block of exactly `size`, so that a reader
		// going past them meets the address sanitizer.
		std::vector<uint8_t> exact(bytes.begin(), bytes.begin() + std::min(size, bytes.size()));
		// An empty stream goes in as a null pointer with size 0, whatever data() gives for an
		// empty vector. The "no bytes" case relies on this and expects TRUNCATED.
		const void* data = exact.empty() ? nullptr : exact.data();
		px::RefCounted* object = nullptr;
		// A letter outside these three leaves status OK beside a null object, which fails the
		// first expectation below.
		switch (kind) {
		case 'm': object = physics->create_triangle_mesh(data, exact.size(), &status); break;
		case 'c': object = physics->create_convex_mesh(data, exact.size(), &status); break;
		case 'h': object = physics->create_height_field(data, exact.size(), &status); break;
		}
		EXPECT_EQ(status == px::CookedStatus::OK, object != nullptr);
		EXPECT_EQ(status == px::CookedStatus::OK ? 0 : 1, errors.count(px::ErrorCode::INVALID_PARAMETER));
		errors.clear();
		// A successful read hands back a reference that this helper owns and must drop, as callers
		// get only the status.
		if (object)
			object->release();
		return status;
	}
};

TEST_F(CookedObjects, triangle_meshes_read_back_as_written)
{
	// Four vertices and two triangles, with materials 5 and 9 given per triangle. Without the last
	// argument used further down, the indices are expected to come back 16 bits wide.
	Bytes narrow = datagen::cooked_triangle_mesh({{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 4}}, {0, 1, 2, 0, 2, 3}, {5, 9});
	px::TriangleMesh* mesh = physics->create_triangle_mesh(narrow.data(), narrow.size());
	ASSERT_NE(nullptr, mesh);
	EXPECT_EQ(4u, mesh->get_nb_vertices());
	EXPECT_EQ(px::Vec3(0, 3, 0), mesh->get_vertices()[2]);
	EXPECT_EQ(2u, mesh->get_nb_triangles());
	// This has to stop the test on failure, because the cast below is only right for 16-bit
	// indices.
	ASSERT_TRUE(mesh->has_16bit_triangle_indices());
	const auto* indices = static_cast<const uint16_t*>(mesh->get_triangles());
	EXPECT_EQ(3, indices[5]);
	EXPECT_EQ(9, mesh->get_triangle_material_index(1));
	// Triangle 2 is one past the end, and the answer for it is material 0.
	EXPECT_EQ(0, mesh->get_triangle_material_index(2));
	// Each component of the maximum comes from a different vertex: x from (2, 0, 0), y from (0, 3,
	// 0) and z from (0, 0, 4).
	EXPECT_EQ(px::Vec3(2, 3, 4), mesh->get_local_bounds().maximum);
	mesh->release();

	// Three vertices would fit 16-bit indices, so the final true is what makes them 32-bit here.
	// The empty material list makes triangle 0 answer material 0.
	Bytes wide = datagen::cooked_triangle_mesh({{0, 0, 0}, {2, 0, 0}, {0, 3, 0}}, {0, 1, 2}, {}, true);
	mesh = physics->create_triangle_mesh(wide.data(), wide.size());
	ASSERT_NE(nullptr, mesh);
	EXPECT_FALSE(mesh->has_16bit_triangle_indices());
	EXPECT_EQ(2u, static_cast<const uint32_t*>(mesh->get_triangles())[2]);
	EXPECT_EQ(0, mesh->get_triangle_material_index(0));
	mesh->release();
}

TEST_F(CookedObjects, convex_hulls_read_back_with_their_polygons_and_mass)
{
	Bytes box = datagen::cooked_box_hull(1, 2, 3);
	px::ConvexMesh* hull = physics->create_convex_mesh(box.data(), box.size());
	ASSERT_NE(nullptr, hull);
	EXPECT_EQ(8u, hull->get_nb_vertices());
	EXPECT_EQ(6u, hull->get_nb_polygons());
	EXPECT_EQ(24u, hull->get_nb_indices());
	px::HullPolygon p;
	// Polygon 5 is the last of six. With four corners each, its indices start at 5 * 4 = 20, and
	// its plane (0, 0, 1, -3) satisfies n.p + d = 0 on the face z = 3.
	ASSERT_TRUE(hull->get_polygon_data(5, p));
	EXPECT_EQ(4, p.nb_verts);
	EXPECT_EQ(20, p.index_base);
	EXPECT_FLOAT_EQ(1, p.plane[2]);
	EXPECT_FLOAT_EQ(-3, p.plane[3]);
	EXPECT_FALSE(hull->get_polygon_data(6, p));
	float mass;
	px::Mat33 inertia;
	px::Vec3 center;
	hull->get_mass_information(mass, inertia, center);
	// The mass is the volume at density 1: the half extents 1, 2, 3 give 2 * 4 * 6 = 48.
	EXPECT_NEAR(48.0f, mass, 1e-3f);
	EXPECT_NEAR(0, center.magnitude(), 1e-5f);
	// A box's inertia: m (b^2 + c^2) / 3 with half extents a, b, c.
	EXPECT_NEAR(48.0f * (4 + 9) / 3, inertia[0].x, 1e-2f);
	EXPECT_NEAR(48.0f * (1 + 9) / 3, inertia[1].y, 1e-2f);
	EXPECT_NEAR(48.0f * (1 + 4) / 3, inertia[2].z, 1e-2f);
	// The box is centred and aligned with the axes, so the products of inertia vanish.
	EXPECT_NEAR(0, inertia[0].y, 1e-3f);
	hull->release();
}

TEST_F(CookedObjects, height_fields_read_back_their_samples)
{
	// Samples run row by row, so sample (row, column) is element row * 3 + column: (0, 1) is -4
	// and (1, 1) is element 4, -300. That height needs both bytes of a signed 16-bit value.
	std::vector<datagen::CookedHeightSample> samples = {{1, 2, 3, true}, {-4, 5, 6, false}, {7, 8, 9, false},
	                                                    {10, 11, 12, false}, {-300, 0, 0, false}, {32767, 1, 1, false}};
	Bytes cooked = datagen::cooked_height_field(2, 3, samples, -1000.0f, 0.5f, 1);
	px::HeightField* field = physics->create_height_field(cooked.data(), cooked.size());
	ASSERT_NE(nullptr, field);
	EXPECT_EQ(2u, field->get_nb_rows());
	EXPECT_EQ(3u, field->get_nb_columns());
	EXPECT_EQ(-1000.0f, field->get_thickness());
	EXPECT_EQ(0.5f, field->get_convex_edge_threshold());
	EXPECT_EQ(px::HeightFieldFlag::NO_BOUNDARY_EDGES, field->get_flags());
	EXPECT_EQ(4u, field->get_sample_stride());
	EXPECT_EQ(-4, field->get_sample(0, 1).height);
	EXPECT_EQ(-300, field->get_sample(1, 1).height);
	EXPECT_TRUE(field->get_sample(0, 0).tess_flag());
	// The same sample has its tessellation flag set, so this also shows that the flag does not
	// leak into the material number.
	EXPECT_EQ(2, field->get_sample(0, 0).material0());
	EXPECT_EQ(3, field->get_triangle_material_index(1));
	uint8_t copy[24];
	// Six samples of 4 bytes need 24. A buffer one byte smaller gets nothing and a count of 0, not
	// a partial copy.
	EXPECT_EQ(0u, field->save_cells(copy, 23));
	ASSERT_EQ(24u, field->save_cells(copy, 24));
	// The samples start at byte 32 of the stream, after the header and the field's own values, and
	// are saved in the same form.
	EXPECT_EQ(0, memcmp(copy, cooked.data() + 32, 24));
	field->release();
}

TEST_F(CookedObjects, malformed_streams_are_refused_with_their_status)
{
	using S = px::CookedStatus;
	// After the 12-byte header come the flags at 12, the vertex count at 16, the triangle count at
	// 20, and the vertices from 24. Three vertices take 36 bytes, so the 16-bit indices start at
	// 60, and byte 24 + 36 + 4 = 64 is the low byte of the third one. Setting it to 3 names a
	// vertex past the last, 2.
	const Bytes mesh = datagen::cooked_triangle_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {1});
	// Half extents of 1 put every face plane at d = -1. Changing one d to -2 leaves that face's
	// corners 1 behind its plane, and moving the first vertex to x = -3 puts it 2 in front of the
	// -x face. For the index range, a start of 22 plus four corners reaches 26, past the 24
	// indices.
	const Bytes hull = datagen::cooked_box_hull(1, 1, 1);
	// The row count is at 12, columns at 16, thickness at 20 and flags at 28. Four samples fill
	// bytes 32 to 48. Three rows are a legal count but would need samples up to 56, hence BAD_SIZE
	// and not BAD_COUNT.
	const Bytes field = datagen::cooked_height_field(2, 2, std::vector<datagen::CookedHeightSample>(4));
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	// Hull layout: header 12, counts 12, 8 vertices from 24, 6 polygons of 20 from 120, indices from 240.
	constexpr size_t HULL_POLYGONS = 120, HULL_INDICES = 240;
	struct Case {
		const char* what;
		char kind;
		// Refers to one of the three streams above, which outlive the table. They are shared
		// between cases, so edits must go to a copy.
		const Bytes& base;
		std::function<void(Bytes&)> edit;
		S::Enum status;
		// Bytes added to the length handed to the reader after the edit. The size stored at offset
		// 8 stays as written, so a negative change makes the stream claim more than it holds.
		long size_change = 0;
	};
	const Case cases[] = {
	    {"mesh as written", 'm', mesh, [](Bytes&) {}, S::OK},
	    {"mesh cut by a byte", 'm', mesh, [](Bytes&) {}, S::TRUNCATED, -1},
	    {"mesh header only", 'm', mesh, [](Bytes&) {}, S::TRUNCATED, -(long(mesh.size()) - 12)},
	    {"no bytes", 'm', mesh, [](Bytes&) {}, S::TRUNCATED, -long(mesh.size())},
	    {"mesh claiming more bytes", 'm', mesh, [](Bytes& b) { put_u32_at(b, 8, uint32_t(b.size() + 4)); }, S::TRUNCATED},
	    {"mesh claiming fewer bytes", 'm', mesh, [](Bytes& b) { put_u32_at(b, 8, uint32_t(b.size() - 2)); }, S::BAD_SIZE},
	    {"mesh read as a hull", 'c', mesh, [](Bytes&) {}, S::BAD_MAGIC},
	    {"mesh of version 2", 'm', mesh, [](Bytes& b) { put_u32_at(b, 4, 2); }, S::BAD_VERSION},
	    {"mesh with an unknown flag", 'm', mesh, [](Bytes& b) { put_u32_at(b, 12, 7); }, S::BAD_VALUE},
	    {"mesh of 2 vertices", 'm', mesh, [](Bytes& b) { put_u32_at(b, 16, 2); }, S::BAD_COUNT},
	    {"mesh counting more triangles", 'm', mesh, [](Bytes& b) { put_u32_at(b, 20, 2); }, S::BAD_SIZE},
	    {"mesh of 2^32 - 1 triangles", 'm', mesh, [](Bytes& b) { put_u32_at(b, 20, 0xFFFFFFFF); }, S::BAD_COUNT},
	    {"mesh index past the vertices", 'm', mesh, [](Bytes& b) { b[24 + 36 + 4] = 3; }, S::BAD_INDEX},
	    {"mesh vertex NaN", 'm', mesh, [&](Bytes& b) { put_f32_at(b, 28, nan); }, S::BAD_VALUE},
	    {"mesh vertex infinite", 'm', mesh, [&](Bytes& b) { put_f32_at(b, 28, -inf); }, S::BAD_VALUE},
	    // Finite, but their bounds' extent is not.
	    {"mesh vertices far apart", 'm', mesh,
	     [&](Bytes& b) {
		     put_f32_at(b, 32, 1.7e38f);
		     put_f32_at(b, 44, -1.7e38f);
	     },
	     S::BAD_VALUE},
	    {"mesh vertex past the kit's range", 'm', mesh, [&](Bytes& b) { put_f32_at(b, 24, 2 * px::MAX_COOKED_COORDINATE); }, S::BAD_VALUE},
	    {"mesh vertex at the kit's range", 'm', mesh, [&](Bytes& b) { put_f32_at(b, 24, -px::MAX_COOKED_COORDINATE); }, S::OK},
	    {"hull as written", 'c', hull, [](Bytes&) {}, S::OK},
	    {"hull cut short", 'c', hull, [](Bytes&) {}, S::TRUNCATED, -5},
	    {"hull of 3 vertices", 'c', hull, [](Bytes& b) { put_u32_at(b, 12, 3); }, S::BAD_COUNT},
	    {"hull of 300 vertices", 'c', hull, [](Bytes& b) { put_u32_at(b, 12, 300); }, S::BAD_COUNT},
	    {"hull with fewer indices than polygons need", 'c', hull, [](Bytes& b) { put_u32_at(b, 20, 11); }, S::BAD_COUNT},
	    {"hull polygon past the index buffer", 'c', hull,
	     [](Bytes& b) { b[HULL_POLYGONS + 5 * 20 + 18] = 22; }, S::BAD_POLYGON},
	    {"hull polygon of 2 vertices", 'c', hull, [](Bytes& b) { b[HULL_POLYGONS + 16] = 2; }, S::BAD_POLYGON},
	    {"hull index past the vertices", 'c', hull, [](Bytes& b) { b[HULL_INDICES + 3] = 8; }, S::BAD_INDEX},
	    {"hull plane not of unit length", 'c', hull, [](Bytes& b) { put_f32_at(b, HULL_POLYGONS, -2); }, S::BAD_POLYGON},
	    {"hull plane NaN", 'c', hull, [&](Bytes& b) { put_f32_at(b, HULL_POLYGONS + 12, nan); }, S::BAD_VALUE},
	    {"hull vertex past the kit's range", 'c', hull, [&](Bytes& b) { put_f32_at(b, 24, 1e30f); }, S::BAD_VALUE},
	    {"hull plane off its polygon", 'c', hull, [](Bytes& b) { put_f32_at(b, HULL_POLYGONS + 12, -2); }, S::BAD_POLYGON},
	    {"hull vertex in front of a plane", 'c', hull, [](Bytes& b) { put_f32_at(b, 24, -3); }, S::BAD_POLYGON},
	    {"field as written", 'h', field, [](Bytes&) {}, S::OK},
	    {"field cut short", 'h', field, [](Bytes&) {}, S::TRUNCATED, -4},
	    {"field of 1 row", 'h', field, [](Bytes& b) { put_u32_at(b, 12, 1); }, S::BAD_COUNT},
	    {"field of 0 columns", 'h', field, [](Bytes& b) { put_u32_at(b, 16, 0); }, S::BAD_COUNT},
	    {"field of 3 rows in the bytes of 2", 'h', field, [](Bytes& b) { put_u32_at(b, 12, 3); }, S::BAD_SIZE},
	    {"field of 2^31 rows", 'h', field, [](Bytes& b) { put_u32_at(b, 12, 0x80000000); }, S::BAD_COUNT},
	    {"field thickness NaN", 'h', field, [&](Bytes& b) { put_f32_at(b, 20, nan); }, S::BAD_VALUE},
	    {"field with an unknown flag", 'h', field, [](Bytes& b) { put_u32_at(b, 28, 2); }, S::BAD_VALUE},
	};
	for (const Case& c : cases) {
		// Each case edits a fresh copy, so no damage carries over to the next.
		Bytes b = c.base;
		c.edit(b);
		// The sum is done in signed long because size_change may be negative; minus the whole size
		// gives 0, the empty stream.
		EXPECT_EQ(c.status, read(c.kind, b, size_t(long(b.size()) + c.size_change))) << c.what;
	}
}

TEST_F(CookedObjects, height_field_descriptions_must_hold_their_samples)
{
	Bytes samples = datagen::height_field_samples(std::vector<datagen::CookedHeightSample>(6));
	px::HeightFieldDesc desc;
	desc.nb_rows = 2;
	desc.nb_columns = 3;
	desc.samples.data = samples.data();
	desc.samples.stride = 4;
	// Two rows of three samples at a stride of 4 need exactly 24 bytes, so this description has
	// none to spare.
	desc.samples_size = samples.size();
	EXPECT_TRUE(desc.is_valid());
	px::HeightField* field = physics->create_height_field(desc);
	ASSERT_NE(nullptr, field);

	// Each variant breaks one rule of the valid description: 23 bytes where 24 are needed, a
	// stride smaller than a 4-byte sample, and a single row.
	px::HeightFieldDesc short_of_one = desc;
	short_of_one.samples_size = samples.size() - 1;
	px::HeightFieldDesc narrow_stride = desc;
	narrow_stride.samples.stride = 2;
	px::HeightFieldDesc one_row = desc;
	one_row.nb_rows = 1;
	for (const px::HeightFieldDesc* d : {&short_of_one, &narrow_stride, &one_row}) {
		EXPECT_FALSE(d->is_valid());
		EXPECT_EQ(nullptr, physics->create_height_field(*d));
	}
	// One report for each refused creation. The is_valid() calls on the same descriptions add
	// none.
	EXPECT_EQ(3, errors.count(px::ErrorCode::INVALID_PARAMETER));
	// Modifying takes any rectangle of whole samples, clipped to the field.
	px::HeightFieldDesc patch = desc;
	// Starting at (1, 1), a 2 by 3 patch hangs over the edge of a 2 by 3 field, and is still
	// accepted.
	EXPECT_TRUE(field->modify_samples(1, 1, patch));
	EXPECT_FALSE(field->modify_samples(1, 1, short_of_one));
	// An offset of 5 lies outside both the 2 rows and the 3 columns, so nothing is left after
	// clipping and the call is refused.
	EXPECT_FALSE(field->modify_samples(5, 0, patch));
	// The three refused creations plus the two refused modifications; the accepted patch reports
	// nothing.
	EXPECT_EQ(5, errors.count(px::ErrorCode::INVALID_PARAMETER));
	errors.clear();
	field->release();
}

}  // namespace
