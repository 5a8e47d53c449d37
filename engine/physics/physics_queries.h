#pragma once
// What a physics world is asked and answers: rays (the closest hit, any hit,
// every hit), overlaps of a sphere, box or capsule placed in the world, and
// sweeps of a sphere, capsule or oriented box along a line. Rays and overlaps
// whose result carries a callback are answered into a copy the world queues
// and hands to the callback at its next process_queries; sweeps are always
// answered at once.

#include "engine/physics/actor_connector.h"
#include "engine/physics/collision_filter.h"
#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"

#include <cfloat>

namespace platform::physics {
class Shape;
}  // namespace platform::physics

namespace kelvaron {

class PhysicsWorld;

// `dir` is a unit direction, handed to the kit as it is.
struct Ray {
	Vector3 from{0.0f, 0.0f, 0.0f};
	Vector3 dir{0.0f, 0.0f, 0.0f};
	float length = FLT_MAX;
};

// Which kinds of actor a query may meet, and the groups the query is in and
// collides with.
struct QueryFilter {
	enum Types { STATICS = 1, DYNAMICS = 2, BOTH = 3 };

	Types types = BOTH;
	CollisionFilter filter{CollisionFilter::COLLIDES_WITH_ALL()};
};
using RayFilter = QueryFilter;
using OverlapFilter = QueryFilter;
using SweepFilter = QueryFilter;

// One per recurring ray, passed to each of its queries: it tells whether
// actors left the world since the ray was last cast.
struct RayCache {
	platform::physics::Shape* shape = nullptr;
	unsigned cache_version = 0;
};

struct RayHit {
	Vector3 position{0.0f, 0.0f, 0.0f};
	Vector3 normal{0.0f, 0.0f, 0.0f};
	// From the ray's start along its direction.
	float distance = 0.0f;
	ActorConnectorReference actor;
};

// Nearest first.
struct RayHitSmallerDistance {
	bool operator()(const RayHit& a, const RayHit& b) const { return a.distance < b.distance; }
};

struct RayResult {
	using Callback = void (*)(PhysicsWorld& world, RayResult& result);
	// Which query the caller made; the world does not read it.
	enum Type { TEST = 0, SINGLE = 1, MULTIPLE = 2 };

	// The hit array is bound to no allocator: such a result serves the
	// closest and any rays, not raycast_all.
	RayResult() : hits(NoAllocator()) {}
	explicit RayResult(Allocator& a) : hits(a) {}

	void* ud = nullptr;
	Callback callback = nullptr;
	int type = SINGLE;
	bool any_hit = false;
	RayHit hit;
	Array<RayHit> hits;
};

struct OverlapShape {
	// A sphere of radius max(size); a box of half extents size placed at the
	// translation of tm (AABB) or by tm (OOBB); a capsule along tm's y axis of
	// radius max(size.x, size.z) and size.y half its whole length.
	enum Type { SPHERE = 0, AABB = 1, OOBB = 2, CAPSULE = 3 };

	int type = SPHERE;
	Matrix4x4 tm = matrix4x4_identity();
	Vector3 size{1.0f, 1.0f, 1.0f};
};

struct OverlapResult {
	using Callback = void (*)(PhysicsWorld& world, OverlapResult& result);

	// The actor array is bound to no allocator: such a result serves
	// overlap_any only.
	OverlapResult() : actors(NoAllocator()) {}
	explicit OverlapResult(Allocator& a) : actors(a) {}

	void* ud = nullptr;
	Callback callback = nullptr;
	bool any_hit = false;
	ActorConnectorReference hit;
	Array<ActorConnectorReference> actors;
};

struct SphereSweep;
struct CapsuleSweep;
struct OBBSweep;

struct Sweep {
	enum Types { SPHERE = 1, CAPSULE = 2, OBB = 3 };
	enum Flags { NONE = 0, REPORT_INITIAL_OVERLAP = 1 };

	explicit Sweep(Types t) : type(t) {}

	const SphereSweep& as_sphere_sweep() const;
	const CapsuleSweep& as_capsule_sweep() const;
	const OBBSweep& as_obb_sweep() const;

	Types type;
	Vector3 from{0.0f, 0.0f, 0.0f};
	Vector3 direction{0.0f, 0.0f, 0.0f};
	float distance = 0.0f;
	bool multiple_hits = false;
	Flags flags = NONE;
};

struct SphereSweep : Sweep {
	SphereSweep() : Sweep(SPHERE) {}
	float radius;
};

// Along the x axis of `rotation`; half_height is half the whole length.
struct CapsuleSweep : Sweep {
	CapsuleSweep() : Sweep(CAPSULE) {}
	Quaternion rotation;
	float radius;
	float half_height;
};

// Starts at `center`; only the 3x3 part of `rotation` is read.
struct OBBSweep : Sweep {
	OBBSweep() : Sweep(OBB) {}
	Vector3 center;
	Vector3 extents;
	Matrix4x4 rotation;
};

// Only the actor is set before a sweep writes the hit.
struct SweepHit {
	Vector3 position;
	Vector3 normal;
	float distance;
	ActorConnectorReference actor;
};

struct SweepSmallerDistance {
	bool operator()(const SweepHit& a, const SweepHit& b) const { return a.distance < b.distance; }
};

struct SweepResult {
	explicit SweepResult(Allocator& a) : hits(a) {}

	void* ud = nullptr;
	bool any_hit = false;
	Vector<SweepHit> hits;
};

}  // namespace kelvaron
