#pragma once
// Particle collision against the physics world without touching it from the
// render side: grids of ground heights that the game side samples with
// downward rays for a cloud, single queries along a particle's motion, and a
// cache of the answers keyed by a coarse cell and the main direction, so
// that particles moving the same way through the same place are answered at
// once.

#include "foundation/math/vector3.h"

#include <atomic>
#include <cstdint>

namespace kelvaron {

class Allocator;
class LineObject;
class PhysicsWorld;

// A hit describes the plane {p : p . normal = offset}.
struct QueryResult {
	bool hit;
	Vector3 normal;
	float offset;
};

// A square grid of heights: height (ix, iy) is z[iy * cells + ix], at
// (min_x + ix * cell_size, min_y + iy * cell_size). The heights follow the
// record in the same block. The game thread writes them while the render
// side reads them: every height goes through relaxed atomic loads and stores.
struct CollisionGrid {
	float min_x;
	float min_y;
	float cell_size;
	unsigned cells;
	float* z;
};
static_assert(sizeof(CollisionGrid) == 24);

// The bilinear ground at a point, and its normal.
struct CollisionPoint {
	float z;
	Vector3 normal;
};

namespace collision_grid {
// No ground found, and a grid not sampled yet.
constexpr float EMPTY_HEIGHT = -10000.0f;
constexpr float RAY_LENGTH = 30.0f;

inline float height(const CollisionGrid& g, unsigned i)
{
	return std::atomic_ref<float>(g.z[i]).load(std::memory_order_relaxed);
}
inline void set_height(CollisionGrid& g, unsigned i, float z)
{
	std::atomic_ref<float>(g.z[i]).store(z, std::memory_order_relaxed);
}
}  // namespace collision_grid

// Lays the grid out centred on (cx, cy), grid_size across, with grid_cells
// points a side, all of them empty. The memory holds the record and then
// grid_cells² heights; grid_cells is at least 2.
void initialize(CollisionGrid& grid, float cx, float cy, float grid_size, unsigned grid_cells);
// Every height from a downward ray from height z (game thread).
void sample(CollisionGrid& grid, PhysicsWorld& physics_world, float z);
// The ground at (x, y): empty (-10000, up) outside the grid.
CollisionPoint sample(const CollisionGrid& grid, float x, float y);
void debug_draw(const CollisionGrid& grid, LineObject& lines);

// The plane a particle at `pos` moving at `vel` (per second) is about to hit:
// one ray along its motion, long enough for a few seconds of travel, or
// straight down for a particle at rest. `hit` is false when it hits nothing.
QueryResult query_collision(PhysicsWorld& physics_world, const Vector3& pos, const Vector3& vel);

namespace collision_cache {
constexpr unsigned GENERATION_SIZE = 1000;
// Keys sit in buckets of eight that one compare of two registers reads; a
// full bucket spills into the next. Twice a generation's size keeps spills rare.
constexpr unsigned BUCKET_KEYS = 8;
constexpr unsigned BUCKETS = 256;
static_assert(BUCKETS * BUCKET_KEYS > 2 * GENERATION_SIZE);
}  // namespace collision_cache

// One generation's answers. A bucket's head is its generation's stamp above
// the number of keys it holds: a bucket of an older stamp is empty, so a
// clear is a new stamp.
struct CollisionCacheGeneration {
	uint64_t* heads;
	uint32_t* keys;
	QueryResult* answers;
	unsigned stamp;
	unsigned count;
};

// Two generations of answers: new ones go into the current one, and when it
// holds 1000 the older one is cleared and becomes the current one.
struct CollisionCache {
	explicit CollisionCache(Allocator& alloc);
	~CollisionCache();
	CollisionCache(const CollisionCache&) = delete;
	CollisionCache& operator=(const CollisionCache&) = delete;
	Allocator& allocator;
	CollisionCacheGeneration generations[2];
	unsigned current;
};

CollisionCache* make_collision_cache(Allocator& a);
void destroy_collision_cache(Allocator& a, CollisionCache& cache);
// The 3-unit cell of the position and the velocity's direction class, hashed.
unsigned make_cache_key(const Vector3& pos, const Vector3& vel);
QueryResult query_cache(const CollisionCache& cache, const Vector3& pos, const Vector3& vel);
void update_cache(CollisionCache& cache, const Vector3& pos, const Vector3& vel, const QueryResult& qr);

}  // namespace kelvaron
