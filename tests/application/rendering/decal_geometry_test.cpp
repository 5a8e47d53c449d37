// The geometry of decals: boxes, clipping to the decal box with its windings,
// the projection matrix, tangent frames and reading triangles out of meshes.

#include "application/rendering/decal_geometry.h"
#include "engine/geometry/mesh_geometry.h"
#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace kelvaron;
using namespace kelvaron::decal_geometry;

namespace decal_geometry_test {

std::vector<Vector4> clipped(const Vector4 (&triangle)[3])
{
	Array<Vector4> out(memory_globals::default_allocator());
	out.push_back({9, 9, 9, 9});  // dropped by the clip
	clip_triangle(&out, triangle);
	return std::vector<Vector4>(out.begin(), out.end());
}

// The signed area of a clip-space triangle seen along z, for its winding.
float winding(const Vector4& a, const Vector4& b, const Vector4& c)
{
	return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

bool near(const Vector3& a, const Vector3& b) { return length(a - b) < 1e-5f; }

}  // namespace decal_geometry_test

using namespace decal_geometry_test;

TEST(DecalGeometry, boxes_grow_and_overlap_when_they_touch)
{
	AABB t = triangle_aabb({1, 5, -2}, {-1, 2, 0}, {0, 3, 4});
	EXPECT_EQ((Vector3{-1, 2, -2}), t.min);
	EXPECT_EQ((Vector3{1, 5, 4}), t.max);
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const struct {
		const char* what;
		AABB a, b;
		bool overlap;
	} cases[] = {
	    {"nested", {{0, 0, 0}, {4, 4, 4}}, {{1, 1, 1}, {2, 2, 2}}, true},
	    {"sharing a face", {{0, 0, 0}, {1, 1, 1}}, {{1, 0, 0}, {2, 1, 1}}, true},
	    {"apart on z only", {{0, 0, 0}, {1, 1, 1}}, {{0, 0, 1.5f}, {1, 1, 2}}, false},
	    {"a NaN corner", {{0, 0, 0}, {1, 1, 1}}, {{0, nan, 0}, {1, 1, 1}}, false},
	};
	for (const auto& c : cases)
		EXPECT_EQ(c.overlap, overlaps(c.a, c.b)) << c.what;
}

TEST(DecalGeometry, the_projection_maps_the_decal_box_onto_clip_space)
{
	const Matrix4x4 m = calc_decal_projection({2, 4, 8});
	const Vector4 p{1, 4, 4, 1};
	Vector4 c{};
	for (unsigned j = 0; j < 4; ++j)
		element(c, j) = p.x * element(m, 0, j) + p.y * element(m, 1, j) + p.z * element(m, 2, j) + p.w * element(m, 3, j);
	EXPECT_EQ((Vector4{1, 1, 1, 1}), c);
	unsigned nonzero = 0;
	for (float f : m.v)
		nonzero += f != 0.0f;
	EXPECT_EQ(4u, nonzero);
}

TEST(DecalGeometry, the_clip_planes_and_what_inside_means)
{
	const Vector4 expected[6] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, 1, 0, 1}, {0, -1, 0, 1}, {0, 0, 1, 0}, {0, 0, -1, 1}};
	for (unsigned i = 0; i < 6; ++i)
		EXPECT_EQ(expected[i], clip_planes()[i]) << i;
	EXPECT_FALSE(inside({-1, 0, 0, 1}, clip_planes()[0])) << "on the plane is outside";
	EXPECT_TRUE(inside({-0.99f, 0, 0, 1}, clip_planes()[0]));
	EXPECT_FALSE(inside({0, 0, 0, 1}, clip_planes()[4])) << "z = 0 is outside";
	const Vector4 i = intersection({0, 0, 0.5f, 1}, {2, 4, 0.5f, 1}, clip_planes()[1]);
	EXPECT_EQ((Vector4{1, 2, 0.5f, 1}), i) << "every component interpolated";
}

TEST(DecalGeometry, clipping_keeps_drops_or_cuts_triangles_with_their_windings)
{
	// Inside: unchanged, in order.
	const Vector4 in[3] = {{0, 0, 0.5f, 1}, {0.5f, 0, 0.5f, 1}, {0, 0.5f, 0.5f, 1}};
	EXPECT_EQ(std::vector<Vector4>(std::begin(in), std::end(in)), clipped(in));
	// Beyond one plane: nothing.
	const Vector4 out[3] = {{2, 0, 0.5f, 1}, {3, 0, 0.5f, 1}, {2, 1, 0.5f, 1}};
	EXPECT_TRUE(clipped(out).empty());
	// A vertex on the plane counts as outside: a sliver with two on it is dropped.
	const Vector4 on[3] = {{1, 0, 0.5f, 1}, {1, 0.5f, 0.5f, 1}, {2, 0, 0.5f, 1}};
	EXPECT_TRUE(clipped(on).empty());

	const float w_in = winding(in[0], in[1], in[2]);
	const struct {
		const char* what;
		Vector4 t[3];
		size_t vertices;
		float second_winding_sign;  // against the input's
	} cases[] = {
	    // V1 outside x < w, V0 inside: (P, PQ, R), then (QR, PQ, R), which winds the other way.
	    {"V1 out", {{0, 0, 0.5f, 1}, {2, 0, 0.5f, 1}, {0, 0.5f, 0.5f, 1}}, 6, -1},
	    // V2 outside: (P, Q, PR), then (QR, PR, Q), same winding.
	    {"V2 out", {{0, 0, 0.5f, 1}, {0.5f, 0, 0.5f, 1}, {0, 2, 0.5f, 1}}, 6, 1},
	    // Two outside: one triangle (P, PQ, PR).
	    {"V1 and V2 out", {{0, 0, 0.5f, 1}, {2, 0, 0.5f, 1}, {2, 0.5f, 0.5f, 1}}, 3, 0},
	};
	for (const auto& c : cases) {
		std::vector<Vector4> r = clipped(c.t);
		ASSERT_EQ(c.vertices, r.size()) << c.what;
		const float input = winding(c.t[0], c.t[1], c.t[2]);
		EXPECT_GT(winding(r[0], r[1], r[2]) * input, 0.0f) << c.what << ": the first keeps the winding";
		if (c.vertices == 6)
			EXPECT_GT(winding(r[3], r[4], r[5]) * input * c.second_winding_sign, 0.0f) << c.what;
		for (const Vector4& v : r)
			EXPECT_TRUE(v.x <= 1 && v.y <= 1) << c.what;
	}
	EXPECT_GT(w_in, 0.0f);
	// The V1-out case exactly: P = V0, PQ at x = 1, R = V2, then QR, PQ, R.
	std::vector<Vector4> r = clipped(cases[0].t);
	EXPECT_EQ(cases[0].t[0], r[0]);
	EXPECT_EQ((Vector4{1, 0, 0.5f, 1}), r[1]);
	EXPECT_EQ(cases[0].t[2], r[2]);
	EXPECT_EQ(r[1], r[4]);
	EXPECT_EQ(r[2], r[5]);
	EXPECT_EQ(1.0f, r[3].x);
}

TEST(DecalGeometry, tangent_frames_come_from_each_vertex_own_triangle)
{
	// The worked example: an axis-aligned triangle keeps its axes.
	Vertex v[6] = {};
	v[0] = {{0, 0, 0}, {0, 0}};
	v[1] = {{1, 0, 0}, {1, 0}};
	v[2] = {{0, 1, 0}, {0, 1}};
	// Zero texture-coordinate area and zero normal: the last fallback row.
	v[3] = {{0, 0, 0}, {0.5f, 0.5f}};
	v[4] = {{0, 0, 0}, {0.5f, 0.5f}};
	v[5] = {{0, 0, 0}, {0.5f, 0.5f}};
	generate_tangent_space(v, 2);
	for (unsigned i = 0; i < 3; ++i) {
		EXPECT_TRUE(near({1, 0, 0}, v[i].tangent)) << i;
		EXPECT_TRUE(near({0, 1, 0}, v[i].binormal)) << i;
	}
	for (unsigned i = 3; i < 6; ++i) {
		EXPECT_EQ((Vector3{0, 0, 1}), v[i].tangent) << i;
		EXPECT_EQ((Vector3{0, 0, 0}), v[i].binormal) << i;
	}

	// Skewed texture axes come back at right angles, each on its own side.
	Vertex s[3] = {};
	s[0] = {{0, 0, 0}, {0, 0}};
	s[1] = {{1, 0, 0}, {1, 0}};
	s[2] = {{0.5f, 1, 0}, {0, 1}};
	generate_tangent_space(s, 1);
	for (const Vertex& x : s) {
		EXPECT_NEAR(0.0f, dot(x.tangent, x.binormal), 1e-5f);
		EXPECT_NEAR(1.0f, length(x.tangent), 1e-5f);
		EXPECT_GT(x.tangent.x, 0.0f);
		EXPECT_GT(x.binormal.y, 0.0f);
		EXPECT_NEAR(0.0f, x.tangent.z, 1e-6f);
	}
}

TEST(DecalGeometry, triangles_are_read_from_the_geometry_position_channel)
{
	Allocator& a = memory_globals::default_allocator();
	for (IndexStream::Format format : {IndexStream::INDEX16, IndexStream::INDEX32}) {
		MeshGeometry g(a);
		const VertexDeclaration::Channel channels[] = {
		    {geometry::VC_COLOR, geometry::CT_UBYTE4, 0, 0, false},
		    {geometry::VC_TEXCOORD, geometry::CT_FLOAT2, 0, 0, false},
		    {geometry::VC_POSITION, geometry::CT_FLOAT3, 0, 0, false},
		};
		g.vertex_declaration = VertexDeclaration(3, channels);
		g.vertex_stream.stride = 24;
		ASSERT_EQ(12u, position_offset(g));
		g.vertex_data.resize(3 * 24);
		for (unsigned i = 0; i < 3; ++i) {
			const float p[3] = {float(i), float(10 * i), float(100 * i)};
			memcpy(g.vertex_data.begin() + i * 24 + 12, p, 12);
		}
		g.index_stream.format = format;
		const unsigned indices[] = {2, 0, 1};
		for (unsigned i : indices) {
			const size_t at = g.triangle_indices.size();
			const unsigned size = format == IndexStream::INDEX32 ? 4 : 2;
			g.triangle_indices.resize(static_cast<unsigned>(at + size));
			const uint16_t i16 = static_cast<uint16_t>(i);
			memcpy(g.triangle_indices.begin() + at, size == 4 ? static_cast<const void*>(&i) : &i16, size);
		}
		GeometryAccessor acc(&g);
		EXPECT_EQ(format == IndexStream::INDEX32, acc._indices32 != nullptr);
		EXPECT_EQ(format == IndexStream::INDEX16, acc._indices16 != nullptr);
		EXPECT_EQ((Vector3{2, 20, 200}), acc.position(0, 0, 12));
		EXPECT_EQ((Vector3{0, 0, 0}), acc.position(0, 1, 12));
		EXPECT_EQ((Vector3{1, 10, 100}), acc.position(0, 2, 12));
	}
}

TEST(DecalGeometryDeathTest, a_geometry_without_positions_stops)
{
	MeshGeometry g(memory_globals::default_allocator());
	const VertexDeclaration::Channel channels[] = {{geometry::VC_NORMAL, geometry::CT_FLOAT3, 0, 0, false}};
	g.vertex_declaration = VertexDeclaration(1, channels);
	EXPECT_EXIT(position_offset(g), testing::ExitedWithCode(1), "Assertion failed: c!=n_channels\n");
}
