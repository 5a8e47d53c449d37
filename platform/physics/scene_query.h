#pragma once
// Scene queries: rays, sweeps of a sphere, box or capsule, and overlaps, asked
// of the shapes of a scene's actors (Scene::raycast_single and the others).
//
// Which shapes a query sees: shapes with SCENE_QUERY_SHAPE set, of actors of
// the kinds the query's filter flags name (STATIC, DYNAMIC; kinematic bodies
// are dynamic), whose query filter data passes the query's: a shape passes
// when the query's four words are all 0, or when
//   (q.word0 & s.word0) | (q.word1 & s.word1) | (q.word2 & s.word2) | (q.word3 & s.word3)
// is not 0. With PREFILTER and a filter callback, the callback then decides
// for each shape that passed: NONE skips it, TOUCH and BLOCK make its hit
// touching or blocking. Without a verdict, hits of single and any queries
// block and hits of multiple queries touch.
//
// A single query answers the nearest blocking hit, an any query some blocking
// hit (it stops at the first it finds). A multiple query answers every
// touching hit nearer than the nearest blocking one, in no particular order,
// then that blocking hit last (and sets blocking_hit); when they do not all
// fit in the caller's buffer it answers -1. Each shape gives one hit at most:
// its nearest.
//
// Triangle meshes and height fields are hit from their front only (the side a
// triangle's vertices turn counter-clockwise around; a height field's top)
// unless their geometry is DOUBLE_SIDED; solids (spheres, boxes, capsules,
// planes, convex hulls) that already hold a ray's origin are hit at distance 0
// with the normal against the ray.
//
// A sweep moves its shape from `pose` along `unit_dir`. A shape the swept one
// overlaps at the start is reported at distance 0 with the normal against the
// sweep when the query asks for INITIAL_OVERLAP, and is passed over otherwise.
//
// Queries read the scene as it stands; one asked while a step runs on a
// worker waits for the step. Bad arguments (a non-finite or negative value,
// a zero-size or negative query shape, a geometry other than sphere, box and
// capsule for sweeps and overlaps) are reported as invalid parameters and
// answer nothing.

#include "platform/physics/filtering.h"
#include "platform/physics/math.h"

namespace platform::physics {

class RigidActor;
class Shape;

struct SceneQueryFlag {
	enum Enum : uint32_t {
		// Which fields of a hit to fill.
		IMPACT = 0x1,
		NORMAL = 0x2,
		DISTANCE = 0x4,
		// Sweeps: report the shapes overlapped at the start at distance 0.
		INITIAL_OVERLAP = 0x10,
		// Sweeps: such hits touch, whatever the filter says, so that the sweep
		// goes on past them.
		INITIAL_OVERLAP_KEEP = 0x20,
		// Set in answered hits: the hit touches or blocks.
		TOUCHING_HIT = 0x40,
		BLOCKING_HIT = 0x80,
	};
};
using SceneQueryFlags = uint32_t;

struct SceneQueryHit {
	Shape* shape = nullptr;
	RigidActor* actor = nullptr;
	// The triangle hit, for a triangle mesh or height field (else 0).
	uint32_t face_index = 0;
	SceneQueryFlags flags = 0;
};

struct LocationHit : SceneQueryHit {
	Vec3 impact;
	// The surface's normal at the impact, facing the query.
	Vec3 normal;
	float distance = 0;
};

struct RaycastHit : LocationHit {};

struct SweepHit : LocationHit {};

struct SceneQueryFilterFlag {
	enum Enum : uint32_t {
		STATIC = 0x1,
		DYNAMIC = 0x2,
		// Ask the filter callback about every shape that passes the words.
		PREFILTER = 0x4,
	};
};
using SceneQueryFilterFlags = uint32_t;

struct SceneQueryFilterData {
	FilterData data;
	SceneQueryFilterFlags flags = SceneQueryFilterFlag::STATIC | SceneQueryFilterFlag::DYNAMIC;

	SceneQueryFilterData() = default;
	SceneQueryFilterData(const FilterData& d, SceneQueryFilterFlags f) : data(d), flags(f) {}
	explicit SceneQueryFilterData(SceneQueryFilterFlags f) : flags(f) {}
};

struct SceneQueryHitType {
	enum Enum : int { NONE = 0, TOUCH = 1, BLOCK = 2 };
};

class SceneQueryFilterCallback {
public:
	virtual ~SceneQueryFilterCallback() = default;
	// Called on the querying thread for each shape that passed the filter words.
	virtual SceneQueryHitType::Enum pre_filter(const FilterData& query_filter_data, const Shape* shape,
	                                           SceneQueryFilterFlags& filter_flags) = 0;
};

}  // namespace platform::physics
