#pragma once
// Particle collision against the physics world: single queries along a
// particle's motion, and grids of heights sampled for whole clouds.
//
// The physics stand-in has no geometry to hit, so queries miss and grids stay
// as they are.

#include "foundation/math/vector3.h"

namespace kelvaron {

class PhysicsWorld;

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

QueryResult query_collision(PhysicsWorld& physics_world, const Vector3& pos, const Vector3& vel);
void sample(CollisionGrid& grid, PhysicsWorld& physics_world, float z);

}  // namespace kelvaron
