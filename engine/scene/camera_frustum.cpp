/*
 * Derives the planes of a view volume from a view-projection matrix, and its eight corners from a
 * camera's description. The planes come from sums and differences of matrix columns, each scaled
 * to a unit normal. The corners are built in camera space and then moved to the world, in an order
 * that debug_draw_frustum relies on for its edges.
 */
#include "engine/scene/camera_frustum.h"

#include "engine/scene/line_object_shapes.h"
#include "engine/scene/render_camera.h"

#include <cmath>

namespace kelvaron {

namespace camera_frustum_internal {

// One clip coordinate as a function of a point: for a row vector (x, y, z, 1) it is a*x + b*y +
// c*z + w.
struct Column {
	float a, b, c, w;
};

inline Column column(const Matrix4x4& m, unsigned j)
{
	return {element(m, 0, j), element(m, 1, j), element(m, 2, j), element(m, 3, j)};
}
inline Column operator+(const Column& x, const Column& y) { return {x.a + y.a, x.b + y.b, x.c + y.c, x.w + y.w}; }
inline Column operator-(const Column& x, const Column& y) { return {x.a - y.a, x.b - y.b, x.c - y.c, x.w - y.w}; }

// The inner side is where the column's value is at least 0, which is dot(n, p) >= -w once the
// normal is split off. For (0, 2, 0, -1) the scale is 0.5, giving n = (0, 1, 0) and d = 0.5. A
// column with a zero normal gives no finite plane, which finite_plane detects.
inline CameraFrustum::Plane normalised_plane(const Column& v)
{
	const Vector3 n = {v.a, v.b, v.c};
	const float s = 1.0f / length(n);
	return {n * s, -v.w * s};
}

}  // namespace camera_frustum_internal

CameraFrustum create_camera_frustum(const Matrix4x4& m)
{
	using namespace camera_frustum_internal;
	const Column c0 = column(m, 0), c1 = column(m, 1), c2 = column(m, 2), c3 = column(m, 3);
	CameraFrustum f;
	// Clip space holds 0 <= z <= w and -w <= x, y <= w. Depth starts at 0, so the near plane is
	// the z column alone, while the left and bottom planes need w added.
	f.planes[CameraFrustum::NEAR_PLANE] = normalised_plane(c2);
	f.planes[CameraFrustum::FAR_PLANE] = normalised_plane(c3 - c2);
	f.planes[CameraFrustum::LEFT_PLANE] = normalised_plane(c3 + c0);
	f.planes[CameraFrustum::RIGHT_PLANE] = normalised_plane(c3 - c0);
	f.planes[CameraFrustum::BOTTOM_PLANE] = normalised_plane(c3 + c1);
	f.planes[CameraFrustum::TOP_PLANE] = normalised_plane(c3 - c1);
	return f;
}

float horizontal_to_vertical_fov(float fov, float aspect_ratio)
{
	// The aspect ratio divides the tangent of the half angle, not the angle: 90 degrees at an
	// aspect of 2 gives 2 * atan(0.5), about 53 degrees.
	return 2.0f * std::atan(std::tan(fov / 2.0f) / aspect_ratio);
}

namespace camera {

// corners needs room for eight. Within each group of four, x goes from plus to minus first, then z
// from low to high.
void find_frustum_corners(Vector3* corners, const RenderCamera& camera)
{
	const CameraData& cd = camera.camera_data();
	const float a = camera.aspect();
	const float n = cd.near_range;
	const float f = n + cd.far_range;
	if (cd.type == CameraData::PERSPECTIVE_PROJECTION) {
		// t is the half height at distance 1. With a field of view of 90 degrees, an aspect of 2
		// and a near range of 1, corner 0 is (2, 1, -1).
		const float t = std::tan(cd.vertical_fov / 2.0f);
		for (unsigned k = 0; k < 2; ++k) {
			const float y = k == 0 ? n : f;
			corners[4 * k + 0] = {t * a * y, y, -t * y};
			corners[4 * k + 1] = {-t * a * y, y, -t * y};
			corners[4 * k + 2] = {t * a * y, y, t * y};
			corners[4 * k + 3] = {-t * a * y, y, t * y};
		}
	} else {
		// Only the horizontal bounds follow the aspect ratio: a max_x of 1 at an aspect of 1.5
		// reaches 1.5.
		const float xp = cd.max_x * a, xm = cd.min_x * a;
		for (unsigned k = 0; k < 2; ++k) {
			const float y = k == 0 ? n : f;
			corners[4 * k + 0] = {xp, y, cd.min_z};
			corners[4 * k + 1] = {xm, y, cd.min_z};
			corners[4 * k + 2] = {xp, y, cd.max_z};
			corners[4 * k + 3] = {xm, y, cd.max_z};
		}
	}
	for (unsigned i = 0; i < 8; ++i)
		corners[i] = transform(camera.world(), corners[i]);
}

void debug_draw_frustum(LineObject& line_object, Vector3* corners, unsigned col)
{
	// The near ring, the far ring, then the four edges joining them. A ring runs 0, 1, 3, 2
	// because corners 1 and 2 lie diagonally opposite; counting straight up would draw diagonals.
	const unsigned char edges[12][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {4, 5}, {5, 7},
	                                    {7, 6}, {6, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
	for (const auto& e : edges)
		line_object::line(line_object, col, corners[e[0]], corners[e[1]]);
}

}  // namespace camera

}  // namespace kelvaron
