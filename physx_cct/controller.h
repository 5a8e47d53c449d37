#pragma once
// The character controller: an upright capsule moved through the physics
// scene without simulating it. A move lifts the capsule (by the skin and the
// step height), moves it sideways, lowers it again and, on ground too steep to
// stand on, lets it slide down; each pass sweeps and slides against the scene
// cache (scene_cache.h) and the caller's obstacles, stops one skin short of
// what it touches and reports one hit per contact. The caller keeps the caches
// between moves; the controller keeps nothing.

#include "foundation/collection/array.h"
#include "physx_cct/scene_cache.h"

namespace kelvaron::cct {

struct ControllerParameters {
	px::Vec3 up_direction{0, 1, 0};
	float slope_limit = 0.707f;
	float skin = 0.05f;
	float invisible_wall_height = 0;
	float auto_step_height = 0;
	float radius = 0;
	// Between the centres of the two end spheres.
	float height = 0;
	Filter filter;
};

struct ControllerMoveResult {
	bool side_collision = false;
	bool up_collision = false;
	bool down_collision = false;
	bool down_walkable = false;
	// The new foot point.
	px::Vec3 position;
	// The record of the ground touched last; type LAST when there is none.
	CachedGeom down_geom;

	ControllerMoveResult() { down_geom.type = LAST; }
};

enum HitType : uint32_t { SHAPE = 0, BOX_OBSTACLE = 1, CAPSULE_OBSTACLE = 2 };

struct Hit {
	HitType type;
	px::Vec3 world_pos;
	px::Vec3 world_normal;
	// Unit direction and remaining length (without the skin) of the sub-move.
	px::Vec3 dir;
	float length;
	union {
		px::Shape* shape;
		uint32_t index;
	};
};

// The face each pass's mesh sweeps try first: up, side, down, slide.
struct SweepCache {
	uint32_t cached_face_hit = 0;
};
constexpr uint32_t NUM_PASSES = 4;
struct MoveCache {
	SweepCache passes[NUM_PASSES];
};

// Moves the foot point position by direction; hits of every pass are appended
// to hitstream. A position or direction that is not finite moves nothing.
ControllerMoveResult move(const ControllerParameters& cc, SceneCache& scene_cache, MoveCache& move_cache,
                          px::Scene* scene, const UserObstacles& obstacles, const px::Vec3& position,
                          const px::Vec3& direction, Array<Hit>& hitstream);

// The controller's capsule centred on position, without the skin.
void get_capsule(const ControllerParameters& cc, const px::Vec3& position, px::Capsule& capsule);

// The capsule being swept, without the skin.
struct SweptCapsule {
	float radius;
	float height;
	px::Vec3 center;
};

// The closest contact of one sweep: distance is the sweep's length on entry.
struct SweptContact {
	px::Vec3 world_pos;
	px::Vec3 world_normal;
	float distance;
	const CachedGeom* geom;
};

// Sweeps the capsule from center along the unit dir against every record of
// the stream; true with the closest contact (and its face hint) when one lies
// within the contact's distance.
bool collide_geoms(const SceneCache& cache, const ControllerParameters& cc, const SweptCapsule& volume,
                   const IntArray& geom_stream, const px::Vec3& center, const px::Vec3& dir, SweptContact& impact,
                   uint32_t& cache_index);

}  // namespace kelvaron::cct
