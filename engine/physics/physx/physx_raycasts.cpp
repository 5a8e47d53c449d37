// Rays against the world's kit scene: the closest hit, any hit or every hit,
// answered at once, or into a queued copy when the result has a callback.

#include "engine/physics/physx/physx_physics_world.h"

#include "engine/physics/physx/headers.h"
#include "engine/physics/physx/physx_query_hits.h"
#include "engine/physics/physx/simulation_filter.h"
#include "foundation/collection/vector.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "platform/physics/scene.h"

namespace kelvaron {

namespace physx_raycasts_internal {

constexpr unsigned FIRST_HIT_BUFFER = 32;

// A ray in the kit's terms.
struct KitRay {
	px::Vec3 origin, dir;
	float distance;
	px::SceneQueryFlags flags;
	px::SceneQueryFilterData filter_data;
};

}  // namespace physx_raycasts_internal

using namespace physx_raycasts_internal;

px::SceneQueryFilterData PhysxPhysicsWorld::query_filter_data(const QueryFilter& filter)
{
	px::SceneQueryFilterData filter_data;
	filter_data.data = pxfilterdata_scene_query_swapped(filter.filter);
	switch (filter.types) {
	case QueryFilter::STATICS: filter_data.flags = px::SceneQueryFilterFlag::STATIC; break;
	case QueryFilter::DYNAMICS: filter_data.flags = px::SceneQueryFilterFlag::DYNAMIC; break;
	case QueryFilter::BOTH: filter_data.flags = px::SceneQueryFilterFlag::STATIC | px::SceneQueryFilterFlag::DYNAMIC; break;
	default: break;
	}
	return filter_data;
}

void PhysxPhysicsWorld::setup_raycast(const Ray& ray, const RayFilter& filter, RayCache& cache, px::Vec3& origin,
                                      px::Vec3& dir, float& distance, px::SceneQueryFlags& flags,
                                      px::SceneQueryFilterData& filter_data, unsigned cache_version)
{
	origin = pxvec3(ray.from);
	dir = pxvec3(ray.dir);
	distance = ray.length;
	flags = px::SceneQueryFlag::IMPACT | px::SceneQueryFlag::NORMAL | px::SceneQueryFlag::DISTANCE;
	filter_data = query_filter_data(filter);
	// The kit is given no cache and none is written: the cache only tells
	// whether actors left the world since it was last used.
	if (cache.cache_version != cache_version) {
		cache.shape = nullptr;
		cache.cache_version = cache_version;
	}
}

PhysxPhysicsWorld::QueryResult* PhysxPhysicsWorld::allocate_query(const Ray& ray, RayResult& result)
{
	QueryResult* q = _allocator.make_new<QueryResult>(ray, result);
	_query_results.push_back(q);
	return q;
}

// The answer goes to the caller's result, or to a queued copy of it that its
// callback gets at the next process_queries.
RayResult& PhysxPhysicsWorld::ray_target(const Ray& ray, RayResult& result)
{
	return result.callback ? allocate_query(ray, result)->ray_result : result;
}

void PhysxPhysicsWorld::raycast_closest(const Ray& ray, const RayFilter& filter, RayCache& cache, RayResult& result)
{
	KitRay k;
	setup_raycast(ray, filter, cache, k.origin, k.dir, k.distance, k.flags, k.filter_data, _cache_version);
	RayResult& target = ray_target(ray, result);
	px::RaycastHit hit;
	FpuUnsafeScope fpu;
	target.any_hit = _scene->raycast_single(k.origin, k.dir, k.distance, k.flags, hit, k.filter_data);
	if (target.any_hit)
		target.hit = hit_from_px_hit<RayHit>(hit, _connectors);
}

void PhysxPhysicsWorld::raycast_any(const Ray& ray, const RayFilter& filter, RayCache& cache, RayResult& result)
{
	KitRay k;
	setup_raycast(ray, filter, cache, k.origin, k.dir, k.distance, k.flags, k.filter_data, _cache_version);
	RayResult& target = ray_target(ray, result);
	px::SceneQueryHit hit;
	FpuUnsafeScope fpu;
	target.any_hit = _scene->raycast_any(k.origin, k.dir, k.distance, hit, k.filter_data);
}

void PhysxPhysicsWorld::raycast_all(const Ray& ray, const RayFilter& filter, RayCache& cache, RayResult& result)
{
	KitRay k;
	setup_raycast(ray, filter, cache, k.origin, k.dir, k.distance, k.flags, k.filter_data, _cache_version);
	RayResult& target = ray_target(ray, result);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Vector<px::RaycastHit> hits(ta);
	hits.resize(FIRST_HIT_BUFFER);
	int32_t n;
	for (;;) {
		bool blocking_hit;
		FpuUnsafeScope fpu;
		n = _scene->raycast_multiple(k.origin, k.dir, k.distance, k.flags, hits.begin(), hits.size(), blocking_hit,
		                             k.filter_data);
		if (n != -1)
			break;
		hits.resize(hits.size() * 2);
	}
	const unsigned count = static_cast<unsigned>(n);
	target.hits.reserve(target.hits.size() + count);
	target.any_hit = count > 0;
	for (unsigned i = 0; i < count; ++i)
		target.hits.push_back(hit_from_px_hit<RayHit>(hits[i], _connectors));
}

}  // namespace kelvaron
