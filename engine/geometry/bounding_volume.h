#pragma once
// The bounds of a mesh: a box from min to max and the radius of a sphere
// around the object's origin that holds it.

#include "foundation/math/vector3.h"

namespace kelvaron {

class InputArchive;

struct BoundingVolume {
	// Reads min x, y, z, max x, y, z and the radius as seven floats.
	void serialize(InputArchive& a);

	Vector3 min;
	Vector3 max;
	float radius;
};

// Inside-out bounds (min at the largest float, max at its negation, radius 0)
// that any union replaces.
BoundingVolume bounding_volume_empty();
// The box around both boxes and the larger radius (not the radius of the
// combined box).
BoundingVolume bounding_volume_union(const BoundingVolume& a, const BoundingVolume& b);

}  // namespace kelvaron
