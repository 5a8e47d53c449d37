#pragma once
// One collision shape of an actor as the physics layer numbers shape kinds:
// its kind, its place relative to the actor and its dimensions.

#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector3.h"

namespace kelvaron {

struct ActorShape {
	enum Type : unsigned { SPHERE = 0, BOX = 1, CAPSULE = 2, CONVEX_MESH = 3, TRIANGLE_MESH = 4, HEIGHT_FIELD = 5, PLANE = 6 };

	unsigned type = SPHERE;
	// Relative to the actor.
	Matrix4x4 local = matrix4x4_identity();
	float radius = 0.0f;
	float half_height = 0.0f;
	Vector3 half_extents = {0.0f, 0.0f, 0.0f};
};

}  // namespace kelvaron
