#pragma once
// The bounds of a mesh: a box from min to max and the radius of a sphere
// around the object's origin that holds it.

#include "foundation/math/vector3.h"

namespace kelvaron {

struct BoundingVolume {
	Vector3 min;
	Vector3 max;
	float radius;
};

}  // namespace kelvaron
