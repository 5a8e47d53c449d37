// Cameras a script can leave without a near plane to measure depths from:
// equal near and far ranges, ranges whose difference overflows, and a
// post-projection transform that flattens depth.

#pragma once

#include "engine/scene/camera_data.h"
#include "engine/scene/render_camera.h"
#include "foundation/math/matrix4x4.h"

namespace kelvaron::test {

struct CameraWithoutNearPlane {
	const char* what;
	float near_range, far_range;
	bool flatten;
};

inline constexpr CameraWithoutNearPlane CAMERAS_WITHOUT_NEAR_PLANE[] = {
    {"equal ranges", 10.0f, 10.0f, false},
    {"ranges whose difference overflows", -3e38f, 3e38f, false},
    {"a flattening post-projection transform", 1.0f, 100.0f, true},
};

// The camera data of `base` with the ranges of `c`.
inline CameraData with_ranges(CameraData base, const CameraWithoutNearPlane& c)
{
	base.near_range = c.near_range;
	base.far_range = c.far_range;
	return base;
}

// Gives a camera made from with_ranges the post-projection transform of `c`
// and updates it for a view of that size.
inline void finish(RenderCamera& camera, const CameraWithoutNearPlane& c, float width, float height)
{
	if (c.flatten) {
		Matrix4x4 squash = matrix4x4_identity();
		element(squash, 2, 2) = 0.0f;
		camera.set_post_projection_transform(squash);
	}
	camera.update(width, height, -1.0f);
}

}  // namespace kelvaron::test
