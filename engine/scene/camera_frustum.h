#pragma once
// View-volume helpers of cameras: frustum planes of a view-projection matrix,
// field-of-view conversion, the eight world corners of a camera's view volume
// and their debug drawing.

#include "engine/scene/camera_data.h"
#include "foundation/math/matrix4x4.h"

#include <cmath>

namespace kelvaron {

class LineObject;
class RenderCamera;

// The planes of the view volume of m (view x projection), normalised.
CameraFrustum create_camera_frustum(const Matrix4x4& m);
float horizontal_to_vertical_fov(float fov, float aspect_ratio);

namespace camera {

// Whether a plane holds numbers: a projection that collapses depth (equal
// near and far ranges, ranges whose difference overflows, a flattening
// post-projection transform) leaves its planes without any.
inline bool finite_plane(const CameraFrustum::Plane& p)
{
	return std::isfinite(p.n.x) && std::isfinite(p.n.y) && std::isfinite(p.n.z) && std::isfinite(p.d);
}

// Near corners 0 to 3, far corners 4 to 7; the far ones lie at near + far range.
void find_frustum_corners(Vector3* corners, const RenderCamera& camera);
void debug_draw_frustum(LineObject& line_object, Vector3* corners, unsigned col);

}  // namespace camera

}  // namespace kelvaron
