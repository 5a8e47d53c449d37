#pragma once
// Particle collision against the physics world: single queries along a
// particle's motion, and grids of heights sampled for whole clouds.
//
// Grids are not sampled yet: a sample only counts itself and keeps its height.

#include "foundation/math/vector3.h"

namespace kelvaron {

class PhysicsWorld;

// A hit describes the plane {p : p . normal = offset}.
struct QueryResult {
	bool hit;
	Vector3 normal;
	float offset;
};

struct CollisionGrid {
	// Samples taken so far, and the height of the last.
	unsigned samples = 0;
	float z = 0.0f;
};

// Answers to earlier collision queries, which particles near an asked place
// reuse. Nothing is kept yet: every particle asks.
struct CollisionCache {};

// The plane a particle at `pos` moving at `vel` (per second) is about to hit:
// one ray along its motion, long enough for a few seconds of travel, or
// straight down for a particle at rest. `hit` is false when it hits nothing.
QueryResult query_collision(PhysicsWorld& physics_world, const Vector3& pos, const Vector3& vel);
void sample(CollisionGrid& grid, PhysicsWorld& physics_world, float z);

}  // namespace kelvaron
