#include "application/particle/particle_collision.h"

#include "engine/physics/physics_world.h"

namespace kelvaron {

namespace particle_collision_internal {

// At or below this speed a particle is taken to be at rest and looks down.
constexpr double MIN_SPEED = 0.001;
constexpr float MIN_RAY_LENGTH = 2.0f;
// Seconds of travel the ray covers beyond its least length.
constexpr float MAX_RAY_TIME = 5.0f;

}  // namespace particle_collision_internal

using namespace particle_collision_internal;

QueryResult query_collision(PhysicsWorld& physics_world, const Vector3& pos, const Vector3& vel)
{
	const float speed = length(vel);
	const Vector3 direction = static_cast<double>(speed) > MIN_SPEED ? vel / speed : Vector3{0.0f, 0.0f, -1.0f};
	Ray ray;
	ray.from = pos;
	ray.dir = direction;
	ray.length = MIN_RAY_LENGTH + MAX_RAY_TIME * speed;
	RayCache cache;
	RayResult result;
	physics_world.raycast_closest(ray, RayFilter(), cache, result);
	if (!result.any_hit)
		return QueryResult{false, {0.0f, 0.0f, 0.0f}, 0.0f};
	return QueryResult{true, result.hit.normal, dot(result.hit.normal, result.hit.position)};
}

void sample(CollisionGrid& grid, PhysicsWorld&, float z)
{
	++grid.samples;
	grid.z = z;
}

}  // namespace kelvaron
