#pragma once
// What a camera projects (perspective with a vertical field of view, or
// orthographic bounds, between near and far ranges) and the six planes of its
// view volume. Camera space looks along +y, x right, z up.

#include "foundation/math/vector3.h"

#include <cstdint>

namespace kelvaron {

struct CameraData {
	enum ProjectionType : uint32_t { ORTHOGRAPHIC_PROJECTION = 0, PERSPECTIVE_PROJECTION = 1 };

	float near_range;
	float far_range;
	float vertical_fov;
	// Horizontal bounds are scaled by the aspect ratio when used.
	float min_x, max_x;
	float min_z, max_z;
	ProjectionType type;
};
static_assert(sizeof(CameraData) == 32, "camera data travels in packages as it is");

struct CameraFrustum {
	enum { NEAR_PLANE = 0, FAR_PLANE = 1, LEFT_PLANE = 2, RIGHT_PLANE = 3, BOTTOM_PLANE = 4, TOP_PLANE = 5 };
	// A point p is on the inner side when dot(n, p) >= d; n has unit length.
	struct Plane {
		Vector3 n;
		float d;
	};
	Plane planes[6];
};

}  // namespace kelvaron
