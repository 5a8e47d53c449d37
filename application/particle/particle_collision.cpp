#include "application/particle/particle_collision.h"

namespace kelvaron {

QueryResult query_collision(PhysicsWorld&, const Vector3&, const Vector3&) { return QueryResult{false, {0.0f, 0.0f, 0.0f}, 0.0f}; }

void sample(CollisionGrid& grid, PhysicsWorld&, float z)
{
	++grid.samples;
	grid.z = z;
}

}  // namespace kelvaron
