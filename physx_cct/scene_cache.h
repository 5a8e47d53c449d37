#pragma once
// The character controller's copy of the scene around a motion: one overlap
// query over a box turns each touched shape into a compact record (sphere,
// capsule, box) or a run of triangles (triangle mesh, height field, convex
// hull, plane), and the caller's obstacles are added. A static part (shapes of
// static actors) is kept while the motion stays inside the cached region; the
// dynamic part (dynamic shapes, then obstacles) is rebuilt when asked.
// Positions are stored relative to the centre of the cached region.

#include "physx_cct/invisible_walls.h"
#include "platform/physics/geometry_utils.h"
#include "platform/physics/kit_support.h"
#include "platform/physics/scene_query.h"

#include <cstdint>
#include <cstring>

namespace platform::physics {
class Scene;
class Shape;
}  // namespace platform::physics

namespace kelvaron::cct {

using IntArray = px::detail::KitArray<uint32_t>;

enum CachedGeomType : uint32_t { USER_BOX = 0, USER_CAPSULE = 1, MESH = 2, BOX = 3, SPHERE = 4, CAPSULE = 5, LAST = 6 };

// The header of every record. Records lie back to back in a stream of 32-bit
// words, so the shape pointer is kept as two words.
struct CachedGeom {
	uint32_t type;
	px::Vec3 offset;
	uint32_t words[2];

	CachedGeom() = default;
	uint32_t index() const { return words[0]; }
	void set_index(uint32_t i) { words[0] = i, words[1] = 0; }
	px::Shape* shape() const
	{
		px::Shape* s;
		memcpy(&s, words, sizeof s);
		return s;
	}
	void set_shape(px::Shape* s) { memcpy(words, &s, sizeof s); }
};
static_assert(sizeof(px::Shape*) <= 8 && sizeof(CachedGeom) % 4 == 0);

struct CachedUserBox : CachedGeom {
	px::Box box;
};
struct CachedUserCapsule : CachedGeom {
	px::Capsule capsule;
};
struct CachedMesh : CachedGeom {
	uint32_t num_tris;
	uint32_t index_world_triangles;
};
struct CachedBox : CachedGeom {
	px::Vec3 center;
	px::Vec3 extents;
	px::Quat rot;
};
struct CachedSphere : CachedGeom {
	px::Vec3 center;
	float radius;
};
struct CachedCapsule : CachedGeom {
	px::Vec3 p0, p1;
	float radius;
};

// Words of each kind's record, by kind.
extern const uint32_t geom_sizes[LAST];

struct Filter {
	const px::FilterData* data = nullptr;
	px::SceneQueryFilterCallback* callback = nullptr;
	uint16_t flags = px::SceneQueryFilterFlag::STATIC | px::SceneQueryFilterFlag::DYNAMIC | px::SceneQueryFilterFlag::PREFILTER;

	Filter() = default;
	Filter(const px::FilterData* d, px::SceneQueryFilterCallback* c) : data(d), callback(c) {}
};

// Obstacles outside the scene, in world space, for one move.
struct UserObstacles {
	uint32_t num_boxes = 0;
	const px::Box* boxes = nullptr;
	uint32_t num_capsules = 0;
	const px::Capsule* capsules = nullptr;
};

class SceneCache {
public:
	SceneCache() { clear(); }
	SceneCache(const SceneCache&) = delete;
	SceneCache& operator=(const SceneCache&) = delete;

	// Empty bounds, so that nothing lies inside; the arrays keep their storage.
	void clear();
	// Back to the static part.
	void clear_dynamic();

	px::Bounds3 bounds;
	TriArray world_triangles;
	IntArray geom_stream;
	uint32_t static_stream_size = 0;
	uint32_t num_static_triangles = 0;
};

// Rebuilds the static part (and with it the dynamic one) from sample_bounds
// when bounds does not lie inside the cached region, and the dynamic part
// alone when refresh_dynamic asks; true when anything was rebuilt, which makes
// record pointers taken before stale. bounds must lie inside sample_bounds.
bool update_cache(SceneCache& cache, const px::Bounds3& bounds, const px::Bounds3& sample_bounds, bool refresh_dynamic,
                  px::Scene* scene, const Filter& in_filter, const UserObstacles& user_obstacles,
                  const WallGenerationParams& walls);

// Whether every face of inner lies within outer (touching counts as inside).
bool is_inside(const px::Bounds3& inner, const px::Bounds3& outer);

}  // namespace kelvaron::cct
