// Shapes placed in the world (overlaps) and shapes moved along a line
// (sweeps), against the world's kit scene. Overlaps with a callback are
// answered into a queued copy; sweeps are answered at once.

#include "engine/physics/physx/physx_physics_world.h"

#include "engine/physics/physx/headers.h"
#include "engine/physics/physx/physx_query_hits.h"
#include "foundation/collection/vector.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "platform/physics/geometry.h"
#include "platform/physics/scene.h"
#include "platform/physics/shape.h"

#include <cmath>

namespace kelvaron {

namespace physx_overlaps_and_sweeps_internal {

// Room for the first try of a query that returns many hits. The buffer doubles from here: 64, 128
// and so on.
constexpr unsigned FIRST_BUFFER = 32;

// The kit's capsule lies along its x axis, an overlap capsule along the y
// axis of its matrix: a quarter turn about z takes one to the other.
const Matrix4x4& align_with_x_axis()
{
	static const Matrix4x4 m = matrix4x4(quaternion(Vector3{0.0f, 0.0f, 1.0f}, 3.14159265f / 2.0f));
	return m;
}

// The translation of tm with no rotation.
px::Transform at_translation(const Matrix4x4& tm) { return px::Transform(pxvec3(translation(tm))); }

// Relies on create_actor having stored the connector in user_data. The cast itself checks nothing.
ActorConnectorReference reference_of_shape(ActorConnectorCollection& connectors, const px::Shape& shape)
{
	return connectors.reference(static_cast<ActorConnector*>(shape.get_actor().user_data));
}

}  // namespace physx_overlaps_and_sweeps_internal

using namespace physx_overlaps_and_sweeps_internal;

// Turns an overlap shape into the kit's geometry, pose and filter. The geometry comes from the
// given allocator and the caller must deallocate it. An unsupported type gives null and leaves the
// pose unset.
px::Geometry* PhysxPhysicsWorld::setup_overlap(Allocator& a, const OverlapShape& shape, const OverlapFilter& filter,
                                               px::Transform& pose, px::SceneQueryFilterData& filter_data)
{
	filter_data = query_filter_data(filter);
	const Vector3& s = shape.size;
	switch (shape.type) {
	case OverlapShape::SPHERE:
		pose = at_translation(shape.tm);
		// The largest component is the radius: a size of (1, 2, 3) gives a sphere of radius 3.
		return a.make_new<px::SphereGeometry>(std::fmax(s.x, std::fmax(s.y, s.z)));
	// Drops the rotation of tm, so the box stays along the world's axes. The oriented box below
	// keeps it.
	case OverlapShape::AABB: pose = at_translation(shape.tm); return a.make_new<px::BoxGeometry>(pxvec3(s));
	case OverlapShape::OOBB: pose = pxtransform(shape.tm); return a.make_new<px::BoxGeometry>(pxvec3(s));
	case OverlapShape::CAPSULE: {
		// size.y is half the whole height, caps included, so the cap radius comes off: (0.5, 2,
		// 0.3) gives a radius of 0.5 and a half cylinder of 1.5. For any cylinder to remain,
		// size.y must exceed the radius.
		const float r = std::fmax(s.x, s.z);
		pose = pxtransform(align_with_x_axis() * shape.tm);
		return a.make_new<px::CapsuleGeometry>(r, s.y - r);
	}
	default: KV_ERROR("Unsupported overlap shape"); return nullptr;
	}
}

// Queues a copy of the shape and result. The list holds pointers, so the returned entry stays in
// place when the list grows. The world deletes those still queued at its end.
PhysxPhysicsWorld::QueryResult* PhysxPhysicsWorld::allocate_query(const OverlapShape& shape, OverlapResult& result)
{
	QueryResult* q = _allocator.make_new<QueryResult>(shape, result);
	_query_results.push_back(q);
	return q;
}

// Asks for a single shape, since one is enough to answer yes.
void PhysxPhysicsWorld::overlap_any(const OverlapShape& shape, const OverlapFilter& filter, OverlapResult& result)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	px::Transform pose;
	px::SceneQueryFilterData filter_data;
	px::Geometry* geometry = setup_overlap(ta, shape, filter, pose, filter_data);
	if (!geometry)
		return;
	// With a callback the answer goes into the queued copy and the caller's own result is left
	// untouched.
	OverlapResult& target = result.callback ? allocate_query(shape, result)->overlap_result : result;
	px::Shape* hit = nullptr;
	int32_t n;
	{
		FpuUnsafeScope fpu;
		n = _scene->overlap_multiple(*geometry, pose, &hit, 1, filter_data);
	}
	// -1: more than the one overlapping shape the buffer holds.
	if (n != 0 && hit) {
		// Set only on a hit and not cleared on a miss, so the result must come in with any_hit
		// false.
		target.any_hit = true;
		target.hit = reference_of_shape(_connectors, *hit);
	}
	ta.deallocate(geometry);
}

// Collects all overlapping shapes, then reduces them to their actors, because an actor with
// several shapes would otherwise be reported several times.
void PhysxPhysicsWorld::overlap(const OverlapShape& shape, const OverlapFilter& filter, OverlapResult& result)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	px::Transform pose;
	px::SceneQueryFilterData filter_data;
	px::Geometry* geometry = setup_overlap(ta, shape, filter, pose, filter_data);
	if (!geometry)
		return;
	OverlapResult& target = result.callback ? allocate_query(shape, result)->overlap_result : result;
	TempAllocatorWithStackBuffer<256> shapes_ta(memory_globals::thread_pool());
	Vector<px::Shape*> shapes(shapes_ta);
	shapes.resize(FIRST_BUFFER);
	int32_t n;
	for (;;) {
		FpuUnsafeScope fpu;
		// -1 says the buffer was too small, and the whole query runs again with twice the room: 40
		// shapes fail at 32 and fit at 64.
		n = _scene->overlap_multiple(*geometry, pose, shapes.begin(), shapes.size(), filter_data);
		if (n != -1)
			break;
		shapes.resize(shapes.size() * 2);
	}
	const unsigned count = static_cast<unsigned>(n);
	// Hits are added behind any already there. The shape count is an upper bound, as shapes of one
	// actor share an entry.
	target.actors.reserve(target.actors.size() + count);
	target.any_hit = count > 0;
	// Each actor once, where its first shape stands.
	Vector<const px::RigidActor*> seen(shapes_ta);
	for (unsigned i = 0; i < count; ++i) {
		const px::RigidActor* actor = &shapes[i]->get_actor();
		bool listed = false;
		// A plain scan over the actors found so far, so the cost grows with shapes times actors.
		for (const px::RigidActor* s : seen)
			listed |= s == actor;
		if (listed)
			continue;
		seen.push_back(actor);
		target.actors.push_back(reference_of_shape(_connectors, *shapes[i]));
	}
	ta.deallocate(geometry);
}

// Like setup_overlap, but also gives the direction, distance and the hit fields wanted. The kit
// expects a direction of unit length, and it is passed on as given. The caller deallocates the
// geometry.
px::Geometry* PhysxPhysicsWorld::setup_sweep(Allocator& a, const Sweep& sweep, const SweepFilter& filter,
                                             px::Transform& pose, px::Vec3& dir, float& distance,
                                             px::SceneQueryFlags& flags, px::SceneQueryFilterData& filter_data)
{
	distance = sweep.distance;
	dir = pxvec3(sweep.direction);
	flags = px::SceneQueryFlag::IMPACT | px::SceneQueryFlag::NORMAL | px::SceneQueryFlag::DISTANCE;
	if (sweep.flags & Sweep::REPORT_INITIAL_OVERLAP)
		flags |= px::SceneQueryFlag::INITIAL_OVERLAP | px::SceneQueryFlag::INITIAL_OVERLAP_KEEP;
	filter_data = query_filter_data(filter);
	switch (sweep.type) {
	case Sweep::SPHERE: {
		const SphereSweep& s = sweep.as_sphere_sweep();
		pose = px::Transform(pxvec3(s.from));
		return a.make_new<px::SphereGeometry>(s.radius);
	}
	case Sweep::CAPSULE: {
		const CapsuleSweep& s = sweep.as_capsule_sweep();
		pose = px::Transform(pxvec3(s.from), pxquat(s.rotation));
		// half_height includes the cap: 1.0 with a radius of 0.3 leaves 0.7, and equal values
		// leave a sphere. There is no quarter turn here as for overlaps, so the rotation must
		// itself lay the kit's x axis along the capsule.
		const float half_height_without_radius = s.half_height - s.radius;
		KV_ASSERT_TEXT(half_height_without_radius >= 0.0f, "half_height_without_radius >= 0.0f", "");
		return a.make_new<px::CapsuleGeometry>(s.radius, half_height_without_radius);
	}
	case Sweep::OBB: {
		const OBBSweep& s = sweep.as_obb_sweep();
		Matrix4x4 m = s.rotation;
		set_translation(m, s.center);
		pose = pxtransform(m);
		return a.make_new<px::BoxGeometry>(pxvec3(s.extents));
	}
	default: KV_ERROR("Unsupported sweep shape"); return nullptr;
	}
}

// Answers at once, with the single hit the kit returns or with all of them. New hits go behind
// those already in the result, while any_hit is overwritten either way.
void PhysxPhysicsWorld::sweep(const Sweep& sweep, const SweepFilter& filter, SweepResult& result)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	px::Transform pose;
	px::Vec3 dir;
	float distance;
	px::SceneQueryFlags flags;
	px::SceneQueryFilterData filter_data;
	px::Geometry* geometry = setup_sweep(ta, sweep, filter, pose, dir, distance, flags, filter_data);
	if (!geometry)
		return;
	if (!sweep.multiple_hits) {
		px::SweepHit hit;
		FpuUnsafeScope fpu;
		result.any_hit = _scene->sweep_single(*geometry, pose, dir, distance, flags, hit, filter_data);
		// The hit is filled only when the kit reports one, so it is not read otherwise.
		if (result.any_hit)
			result.hits.push_back(hit_from_px_hit<SweepHit>(hit, _connectors));
	} else {
		TempAllocatorWithStackBuffer<256> hits_ta(memory_globals::thread_pool());
		Vector<px::SweepHit> hits(hits_ta);
		hits.resize(FIRST_BUFFER);
		int32_t n;
		for (;;) {
			// The kit's call demands it, but nothing here reads it.
			bool blocking_hit;
			FpuUnsafeScope fpu;
			n = _scene->sweep_multiple(*geometry, pose, dir, distance, flags, hits.begin(), hits.size(), blocking_hit,
			                           filter_data);
			if (n != -1)
				break;
			// As in overlap, a full buffer repeats the whole sweep with twice the room.
			hits.resize(hits.size() * 2);
		}
		const unsigned count = static_cast<unsigned>(n);
		result.hits.reserve(result.hits.size() + count);
		result.any_hit = count > 0;
		for (unsigned i = 0; i < count; ++i)
			result.hits.push_back(hit_from_px_hit<SweepHit>(hits[i], _connectors));
	}
	ta.deallocate(geometry);
}

}  // namespace kelvaron
