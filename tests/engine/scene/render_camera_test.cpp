/*
 * Checks camera matrices, frustum planes, frustum corners and field-of-view conversion against
 * values worked out by hand. Camera settings go into a RenderCamera together with a world matrix;
 * update(width, height, aspect) then produces the view, projection and planes that the tests read
 * back. Vectors are rows multiplied from the left, so view comes before projection in a product.
 * The camera looks along +y, and clip depth runs from 0 to 1.
 */
#include "engine/scene/camera_frustum.h"
#include "engine/scene/line_object.h"
#include "engine/scene/render_camera.h"
#include "tests/engine/scene/scene_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kelvaron;
using test::matrices_near;
using test::PI;
using test::translation_matrix;
using test::vectors_near;

namespace {

CameraData perspective(float fov, float near_range, float far_range)
{
	CameraData cd = {};
	cd.near_range = near_range;
	cd.far_range = far_range;
	cd.vertical_fov = fov;
	cd.type = CameraData::PERSPECTIVE_PROJECTION;
	return cd;
}

CameraData orthographic(float min_x, float max_x, float min_z, float max_z)
{
	CameraData cd = {};
	cd.near_range = 1.0f;
	cd.far_range = 11.0f;
	cd.min_x = min_x;
	cd.max_x = max_x;
	cd.min_z = min_z;
	cd.max_z = max_z;
	cd.type = CameraData::ORTHOGRAPHIC_PROJECTION;
	return cd;
}

Vector4 clip(const Matrix4x4& m, const Vector3& p)
{
	Vector4 r;
	// A row vector with w = 1 times the matrix: column j gives component j, and row 3 adds the
	// translation. The divide by w is left to the caller.
	for (unsigned j = 0; j < 4; ++j)
		element(r, j) = p.x * element(m, 0, j) + p.y * element(m, 1, j) + p.z * element(m, 2, j) + element(m, 3, j);
	return r;
}

}  // namespace

TEST(RenderCamera, perspective_projection_of_a_right_angle)
{
	RenderCamera c(perspective(PI / 2.0f, 1.0f, 101.0f), matrix4x4_identity());
	c.update(100, 100, 1);
	// With a right angle and aspect 1 both scales are 1 / tan(45 degrees) = 1. Depth uses far /
	// (far - near) = 101 / 100 = 1.01, so y = 1 gives z = 1.01 - 1.01 = 0, and y = 101 gives
	// 102.01 - 1.01 = 101, which is 1 after dividing by w = 101.
	Matrix4x4 expected = matrix4x4_zero();
	element(expected, 0, 0) = 1.0f;
	element(expected, 2, 1) = 1.0f;
	element(expected, 1, 2) = 1.01f;
	element(expected, 1, 3) = 1.0f;
	element(expected, 3, 2) = -1.01f;
	EXPECT_TRUE(matrices_near(expected, c.projection(), 1e-6f));
	// Depth runs from 0 at the near range to 1 at the far range.
	Vector4 n = clip(c.projection(), {0, 1, 0}), f = clip(c.projection(), {0, 101, 0});
	EXPECT_NEAR(0.0f, n.z / n.w, 1e-6f);
	EXPECT_NEAR(1.0f, f.z / f.w, 1e-6f);
}

TEST(RenderCamera, aspect_view_and_last_matrices)
{
	RenderCamera c(perspective(1.0f, 0.5f, 100.0f), translation_matrix(0, 0, 5));
	// A negative aspect asks for width / height; the later update passes 2, which is taken as it
	// is although 1280 x 720 is not 2:1.
	c.update(1280, 720, -1);
	EXPECT_FLOAT_EQ(1280.0f / 720.0f, c.aspect());
	EXPECT_EQ(1280.0f, c.width());
	EXPECT_EQ(720.0f, c.height());
	EXPECT_TRUE(matrices_near(translation_matrix(0, 0, -5), c.view(), 0.0f));
	// The first update's last matrices are those before any update: the identity.
	EXPECT_EQ(matrix4x4_identity(), c.last_view());
	EXPECT_EQ(matrix4x4_identity(), c.last_projection());
	// Copied by value, because the next update overwrites the camera's own matrices.
	const Matrix4x4 view = c.view(), projection = c.projection();
	c.set_world(translation_matrix(1, 2, 3));
	c.update(1280, 720, 2);
	EXPECT_EQ(2.0f, c.aspect());
	EXPECT_EQ(view, c.last_view());
	EXPECT_EQ(projection, c.last_projection());
	EXPECT_TRUE(matrices_near(translation_matrix(-1, -2, -3), c.view(), 0.0f));
}

TEST(RenderCamera, a_turned_camera_looks_along_its_y_axis)
{
	// World y axis along +x: a point ahead at x = 10 projects to the screen centre.
	Matrix4x4 world = matrix4x4_identity();
	axis(world, 0) = {0, -1, 0};
	axis(world, 1) = {1, 0, 0};
	translation(world) = {2, 0, 0};
	RenderCamera c(perspective(1.2f, 1.0f, 50.0f), world);
	c.update(640, 480, -1);
	Vector4 p = clip(c.view() * c.projection(), {12, 0, 0});
	EXPECT_NEAR(0.0f, p.x / p.w, 1e-6f);
	EXPECT_NEAR(0.0f, p.y / p.w, 1e-6f);
	EXPECT_NEAR(10.0f, p.w, 1e-5f);
}

TEST(RenderCamera, frustum_planes_of_the_identity)
{
	// A point is inside a plane when dot(n, p) >= d, with n pointing inwards. For the far plane, n
	// = (0, 0, -1) and d = -1 say z <= 1; for the left plane they say x >= -1.
	const CameraFrustum f = create_camera_frustum(matrix4x4_identity());
	const struct {
		unsigned plane;
		Vector3 n;
		float d;
	} expected[] = {{CameraFrustum::NEAR_PLANE, {0, 0, 1}, 0},    {CameraFrustum::FAR_PLANE, {0, 0, -1}, -1},
	                {CameraFrustum::LEFT_PLANE, {1, 0, 0}, -1},   {CameraFrustum::RIGHT_PLANE, {-1, 0, 0}, -1},
	                {CameraFrustum::BOTTOM_PLANE, {0, 1, 0}, -1}, {CameraFrustum::TOP_PLANE, {0, -1, 0}, -1}};
	for (const auto& e : expected) {
		EXPECT_EQ(e.n, f.planes[e.plane].n) << e.plane;
		EXPECT_EQ(e.d, f.planes[e.plane].d) << e.plane;
	}
}

TEST(RenderCamera, frustum_planes_agree_with_clip_space)
{
	RenderCamera c(perspective(1.0f, 0.5f, 40.0f), translation_matrix(3, -2, 1));
	c.update(800, 600, -1);
	const Matrix4x4 vp = c.view() * c.projection();
	// The camera stands at (3, -2, 1), so y = 10 is a depth of 12. The first point is inside;
	// depth 0.2 is short of near 0.5, depth 47 is past far 40, and the last four lie left, right,
	// below and above.
	const Vector3 points[] = {{3, 10, 1}, {3, -1.8f, 1}, {3, 45, 1}, {-20, 10, 1}, {25, 10, 1}, {3, 10, -20}, {3, 10, 20}};
	for (const Vector3& p : points) {
		Vector4 q = clip(vp, p);
		const bool inside = -q.w < q.x && q.x < q.w && -q.w < q.y && q.y < q.w && 0 < q.z && q.z < q.w;
		bool on_inner_side = true;
		for (const CameraFrustum::Plane& plane : c.frustum().planes) {
			EXPECT_NEAR(1.0f, length(plane.n), 1e-5f);
			on_inner_side = on_inner_side && dot(plane.n, p) >= plane.d;
		}
		EXPECT_EQ(inside, on_inner_side) << p.x << ", " << p.y << ", " << p.z;
	}
}

TEST(RenderCamera, post_projection_transform_shapes_projection_and_frustum)
{
	RenderCamera plain(perspective(1.0f, 1.0f, 10.0f), matrix4x4_identity());
	RenderCamera shifted(perspective(1.0f, 1.0f, 10.0f), matrix4x4_identity());
	// Applied after the projection, the translation adds 0.5 * w to clip x. The left limit x >= -w
	// thereby becomes x >= -1.5 * w in the plain camera's terms, so the two left planes have to
	// differ.
	const Matrix4x4 shift = translation_matrix(0.5f, 0, 0);
	shifted.set_post_projection_transform(shift);
	plain.update(100, 100, -1);
	shifted.update(100, 100, -1);
	EXPECT_TRUE(matrices_near(plain.projection() * shift, shifted.projection(), 0.0f));
	const CameraFrustum::Plane& a = plain.frustum().planes[CameraFrustum::LEFT_PLANE];
	const CameraFrustum::Plane& b = shifted.frustum().planes[CameraFrustum::LEFT_PLANE];
	EXPECT_FALSE(a.n == b.n && a.d == b.d);
}

TEST(RenderCamera, orthographic_bounds_scale_with_the_aspect)
{
	RenderCamera c(orthographic(-2, 4, -1, 3), matrix4x4_identity());
	c.update(200, 100, -1);
	const Matrix4x4& p = c.projection();
	// x from min_x * 2 to max_x * 2, z from min_z to max_z, depth 0 at near.
	const Vector4 lo = clip(p, {-4, 1, -1}), hi = clip(p, {8, 11, 3});
	EXPECT_TRUE(vectors_near({-1, -1, 0}, {lo.x, lo.y, lo.z}, 1e-6f));
	EXPECT_TRUE(vectors_near({1, 1, 1}, {hi.x, hi.y, hi.z}, 1e-6f));
	EXPECT_EQ(1.0f, lo.w);
}

TEST(RenderCamera, field_of_view_conversion)
{
	EXPECT_NEAR(PI / 2.0f, horizontal_to_vertical_fov(PI / 2.0f, 1.0f), 1e-6f);
	// tan(vertical / 2) is tan(horizontal / 2) / aspect, here 1 / 2.
	EXPECT_NEAR(2.0f * std::atan(0.5f), horizontal_to_vertical_fov(PI / 2.0f, 2.0f), 1e-6f);
}

TEST(RenderCamera, frustum_corners_and_their_drawing)
{
	RenderCamera c(perspective(PI / 2.0f, 1.0f, 10.0f), matrix4x4_identity());
	c.update(100, 100, 1);
	Vector3 corners[8];
	camera::find_frustum_corners(corners, c);
	EXPECT_TRUE(vectors_near({1, 1, -1}, corners[0]));
	EXPECT_TRUE(vectors_near({-1, 1, 1}, corners[3]));
	EXPECT_TRUE(vectors_near({-11, 11, 11}, corners[7]));
	c.set_world(translation_matrix(0, 0, 2));
	// No update follows set_world, yet the corners move by 2 in z: they come from the camera's
	// current world matrix, not from the view of the last update.
	camera::find_frustum_corners(corners, c);
	EXPECT_TRUE(vectors_near({-11, 11, 13}, corners[7]));

	RenderCamera o(orthographic(-2, 4, -1, 3), matrix4x4_identity());
	o.update(200, 100, -1);
	camera::find_frustum_corners(corners, o);
	EXPECT_TRUE(vectors_near({8, 1, -1}, corners[0]));
	EXPECT_TRUE(vectors_near({-4, 12, 3}, corners[7]));

	LineObject lines(memory_globals::default_allocator(), 3);
	Vector3 numbered[8];
	// Each corner carries its index in x, so the ends of a segment tell which two corners it
	// joins.
	for (unsigned i = 0; i < 8; ++i)
		numbered[i] = {static_cast<float>(i), 0, 0};
	camera::debug_draw_frustum(lines, numbered, 0xFFFF0000u);
	// Corners 0 and 3 are diagonal, so a ring goes 0, 1, 3, 2 and back: four near edges, four far
	// ones, then four joining each near corner to the far corner four places on.
	const unsigned order[12][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {4, 5}, {5, 7},
	                               {7, 6}, {6, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
	ASSERT_EQ(12u, lines.line_segments().size());
	for (unsigned i = 0; i < 12; ++i) {
		EXPECT_EQ(static_cast<float>(order[i][0]), lines.line_segments()[i].p0.x);
		EXPECT_EQ(static_cast<float>(order[i][1]), lines.line_segments()[i].p1.x);
		EXPECT_EQ(0xFFFF0000u, lines.line_segments()[i].c);
	}
}
