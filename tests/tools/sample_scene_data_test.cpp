// The sample scene's cube as its lighting, culling and texturing need it: every
// corner carries its face's outward unit normal and a corner of the texture,
// and every triangle winds counter-clockwise seen from outside, since back
// faces are culled.

#include "tools/datagen/sample_scene.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

using namespace datagen;

namespace sample_scene_data_test {

using Vec = std::array<float, 3>;

Vec read_vec(const MeshGeometryRecord& g, uint32_t vertex, uint32_t offset)
{
	Vec v;
	memcpy(v.data(), g.vertex_data.data() + vertex * g.stride + offset, sizeof(v));
	return v;
}

Vec sub(Vec a, Vec b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec cross(Vec a, Vec b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
float dot(Vec a, Vec b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace sample_scene_data_test

using namespace sample_scene_data_test;

TEST(SampleSceneData, every_cube_triangle_faces_out_along_its_corners_normals)
{
	const float h = 1.5f;
	const MeshGeometryRecord g = cube_geometry(h);
	ASSERT_EQ(32u, g.stride);
	ASSERT_EQ(3u, g.channels.size());
	EXPECT_EQ(VC_NORMAL, g.channels[1].component);
	EXPECT_EQ(VC_TEXCOORD, g.channels[2].component);
	EXPECT_EQ(CT_FLOAT2, g.channels[2].type);
	ASSERT_EQ(36u, g.indices.size());
	ASSERT_EQ(size_t(g.vertices) * g.stride, g.vertex_data.size());
	// Each face once: the outward normals of the triangles, per axis and side.
	int faces[3][2] = {};
	for (size_t t = 0; t < g.indices.size(); t += 3) {
		const Vec p0 = read_vec(g, g.indices[t], 0), p1 = read_vec(g, g.indices[t + 1], 0),
		          p2 = read_vec(g, g.indices[t + 2], 0);
		const Vec n = read_vec(g, g.indices[t], 12);
		EXPECT_FLOAT_EQ(1.0f, dot(n, n)) << "triangle " << t / 3;
		for (uint32_t k = 1; k < 3; ++k)
			EXPECT_EQ(n, read_vec(g, g.indices[t + k], 12)) << "triangle " << t / 3;
		// Counter-clockwise seen from outside: the edges' cross product
		// points along the normal, and the face lies on the normal's side.
		EXPECT_GT(dot(cross(sub(p1, p0), sub(p2, p0)), n), 0.0f) << "triangle " << t / 3;
		for (const Vec& p : {p0, p1, p2})
			EXPECT_FLOAT_EQ(h, dot(p, n)) << "triangle " << t / 3;
		for (int axis = 0; axis < 3; ++axis)
			if (n[axis] != 0)
				++faces[axis][n[axis] > 0];
	}
	for (int axis = 0; axis < 3; ++axis)
		for (int side = 0; side < 2; ++side)
			EXPECT_EQ(2, faces[axis][side]) << "axis " << axis << " side " << side;
	// Each face's four corners are the texture's four corners: the whole
	// texture once over every face.
	for (uint32_t face = 0; face < 6; ++face) {
		int corners = 0;
		for (uint32_t k = 0; k < 4; ++k) {
			float uv[2];
			memcpy(uv, g.vertex_data.data() + (face * 4 + k) * g.stride + 24, sizeof(uv));
			ASSERT_TRUE((uv[0] == 0 || uv[0] == 1) && (uv[1] == 0 || uv[1] == 1)) << "face " << face;
			corners |= 1 << int(uv[0] * 2 + uv[1]);
		}
		EXPECT_EQ(15, corners) << "face " << face;
	}
}
