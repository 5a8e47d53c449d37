#include "application/particle/collision.h"

#include "engine/physics/physics_world.h"
#include "engine/scene/line_object.h"
#include "foundation/collection/murmur_hash.h"
#include "foundation/memory/allocator.h"
#include "foundation/profiler/profile.h"

#include <cmath>
#include <cstring>
#include <emmintrin.h>

namespace kelvaron {

namespace collision_internal {

// At or below this speed a particle is taken to be at rest and looks down.
constexpr double MIN_SPEED = 0.001;
constexpr float MIN_RAY_LENGTH = 2.0f;
// Seconds of travel the ray covers beyond its least length.
constexpr float MAX_RAY_TIME = 5.0f;
constexpr float CACHE_CELL_SCALE = 0.33333334f;
constexpr double DIRECTION_THRESHOLD = 0.5;
constexpr uint32_t GRID_LINE_COLOR = 0xFFFFFFFFu;

using collision_grid::EMPTY_HEIGHT;
using collision_grid::height;

// Truncated toward zero as the processor converts: out-of-range values and
// NaN give INT_MIN rather than an undefined conversion.
int32_t cell_of(float x) { return _mm_cvttss_si32(_mm_set_ss(x * CACHE_CELL_SCALE)); }

unsigned direction_class(const Vector3& vel)
{
	const Vector3 d = normalize(vel);
	if (static_cast<double>(d.z) > DIRECTION_THRESHOLD)
		return 1;
	if (static_cast<double>(d.z) < -DIRECTION_THRESHOLD)
		return 2;
	if (static_cast<double>(d.x) > DIRECTION_THRESHOLD)
		return 3;
	if (static_cast<double>(d.x) < -DIRECTION_THRESHOLD)
		return 4;
	if (static_cast<double>(d.y) > DIRECTION_THRESHOLD)
		return 5;
	if (static_cast<double>(d.y) < -DIRECTION_THRESHOLD)
		return 6;
	return 0;
}

using collision_cache::BUCKET_KEYS;
using collision_cache::BUCKETS;
constexpr unsigned BUCKET_MASK = BUCKETS - 1;
static_assert((BUCKETS & BUCKET_MASK) == 0);
constexpr size_t CACHE_BLOCK_SIZE = 2 * BUCKETS * (sizeof(uint64_t) + BUCKET_KEYS * (sizeof(uint32_t) + sizeof(QueryResult)));

unsigned keys_in(const CollisionCacheGeneration& g, unsigned bucket)
{
	const uint64_t head = g.heads[bucket];
	return unsigned(head >> 32) == g.stamp ? unsigned(head) : 0;
}

// The bit of each of the bucket's first n keys that equals key.
unsigned matches(const CollisionCacheGeneration& g, unsigned bucket, unsigned n, unsigned key)
{
	const __m128i* k = reinterpret_cast<const __m128i*>(g.keys + bucket * BUCKET_KEYS);
	const __m128i want = _mm_set1_epi32(int(key));
	const unsigned low = unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_load_si128(k), want))));
	const unsigned high = unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_load_si128(k + 1), want))));
	return (low | high << 4) & ((1u << n) - 1);
}

const QueryResult NO_ANSWER{false, {0.0f, 0.0f, 0.0f}, 0.0f};

// The answer of the key in the generation, or NO_ANSWER. A key lies in its own
// bucket or, past full ones, in the first that is not full; a generation
// always keeps buckets that are not, so the walk ends. Half the keys a frame
// asks about are missing, so the answer is chosen without a branch.
const QueryResult* find(const CollisionCacheGeneration& g, unsigned key)
{
	unsigned b = key & BUCKET_MASK;
	unsigned n = keys_in(g, b);
	unsigned m = matches(g, b, n, key);
	while (__builtin_expect(m == 0 && n == BUCKET_KEYS, 0)) {
		b = (b + 1) & BUCKET_MASK;
		n = keys_in(g, b);
		m = matches(g, b, n, key);
	}
	// The first match, or slot 0 of the bucket when there is none.
	const unsigned slot = unsigned(__builtin_ctz(m | 1u << BUCKET_KEYS)) & (BUCKET_KEYS - 1);
	const QueryResult* found = &g.answers[b * BUCKET_KEYS + slot];
	return m ? found : &NO_ANSWER;
}

void clear(CollisionCacheGeneration& g)
{
	g.count = 0;
	// Stamps start at 1 over zeroed heads; when they come round, the heads are zeroed again.
	if (++g.stamp == 0) {
		memset(g.heads, 0, BUCKETS * sizeof(uint64_t));
		g.stamp = 1;
	}
}

}  // namespace collision_internal

using namespace collision_internal;

void initialize(CollisionGrid& grid, float cx, float cy, float grid_size, unsigned grid_cells)
{
	grid.min_x = cx - grid_size / 2.0f;
	grid.min_y = cy - grid_size * 0.5f;
	grid.cell_size = grid_size / static_cast<float>(grid_cells - 1);
	grid.cells = grid_cells;
	grid.z = reinterpret_cast<float*>(&grid + 1);
	for (unsigned i = 0, n = grid_cells * grid_cells; i < n; ++i)
		collision_grid::set_height(grid, i, EMPTY_HEIGHT);
}

void sample(CollisionGrid& grid, PhysicsWorld& physics_world, float z)
{
	Profile profile("CollisionGrid::sample");
	RayCache cache;
	Ray ray;
	ray.dir = {0.0f, 0.0f, -1.0f};
	ray.length = collision_grid::RAY_LENGTH;
	const RayFilter filter;
	for (unsigned iy = 0; iy < grid.cells; ++iy)
		for (unsigned ix = 0; ix < grid.cells; ++ix) {
			ray.from = {grid.min_x + static_cast<float>(ix) * grid.cell_size,
			            grid.min_y + static_cast<float>(iy) * grid.cell_size, z};
			RayResult result;
			physics_world.raycast_closest(ray, filter, cache, result);
			collision_grid::set_height(grid, iy * grid.cells + ix, result.any_hit ? result.hit.position.z : EMPTY_HEIGHT);
		}
}

CollisionPoint sample(const CollisionGrid& g, float x, float y)
{
	const CollisionPoint outside{EMPTY_HEIGHT, {0.0f, 0.0f, 1.0f}};
	const float gx = (x - g.min_x) / g.cell_size, gy = (y - g.min_y) / g.cell_size;
	// Compared before the conversion, so that far points and NaN stay outside;
	// points less than a cell below the grid truncate to cell 0 and are inside.
	const float last = static_cast<float>(g.cells) - 1.0f;
	if (!(gx > -1.0f && gx < last && gy > -1.0f && gy < last))
		return outside;
	const unsigned ix = static_cast<unsigned>(static_cast<int>(gx)), iy = static_cast<unsigned>(static_cast<int>(gy));
	if (ix + 1 >= g.cells || iy + 1 >= g.cells)
		return outside;
	const float fx = (x - (g.min_x + static_cast<float>(ix) * g.cell_size)) / g.cell_size;
	const float fy = (y - (g.min_y + static_cast<float>(iy) * g.cell_size)) / g.cell_size;
	const unsigned at = iy * g.cells + ix;
	const float z00 = height(g, at), z10 = height(g, at + 1), z01 = height(g, at + g.cells),
	            z11 = height(g, at + g.cells + 1);
	CollisionPoint p;
	p.z = (1.0f - fy) * ((1.0f - fx) * z00 + fx * z10) + fy * ((1.0f - fx) * z01 + fx * z11);
	const float nx = ((z00 - z10) * (1.0f - fy) + (z01 - z11) * fy) / g.cell_size;
	const float ny = ((z00 - z01) * (1.0f - fx) + (z10 - z11) * fx) / g.cell_size;
	p.normal = normalize(Vector3{nx, ny, 1.0f});
	return p;
}

void debug_draw(const CollisionGrid& g, LineObject& lines)
{
	auto point = [&g](unsigned ix, unsigned iy) {
		return Vector3{g.min_x + static_cast<float>(ix) * g.cell_size, g.min_y + static_cast<float>(iy) * g.cell_size,
		               height(g, iy * g.cells + ix)};
	};
	for (unsigned iy = 0; iy < g.cells; ++iy)
		for (unsigned ix = 0; ix < g.cells; ++ix) {
			if (ix + 1 < g.cells)
				lines.add(point(ix, iy), point(ix + 1, iy), GRID_LINE_COLOR);
			if (iy + 1 < g.cells)
				lines.add(point(ix, iy), point(ix, iy + 1), GRID_LINE_COLOR);
		}
}

QueryResult query_collision(PhysicsWorld& physics_world, const Vector3& pos, const Vector3& vel)
{
	const float speed = length(vel);
	const float reach = MIN_RAY_LENGTH + MAX_RAY_TIME * speed;
	// The kit refuses a ray from a point that is not finite, or of a length
	// that is not (a speed whose square overflows), with an error that stops
	// the engine: such a particle, which a script's values can make, meets
	// nothing.
	if (!std::isfinite(pos.x) || !std::isfinite(pos.y) || !std::isfinite(pos.z) || !std::isfinite(reach))
		return QueryResult{false, {0.0f, 0.0f, 0.0f}, 0.0f};
	const Vector3 direction = static_cast<double>(speed) > MIN_SPEED ? vel / speed : Vector3{0.0f, 0.0f, -1.0f};
	Ray ray;
	ray.from = pos;
	ray.dir = direction;
	ray.length = reach;
	RayCache cache;
	RayResult result;
	physics_world.raycast_closest(ray, RayFilter(), cache, result);
	if (!result.any_hit)
		return QueryResult{false, {0.0f, 0.0f, 0.0f}, 0.0f};
	return QueryResult{true, result.hit.normal, dot(result.hit.normal, result.hit.position)};
}

CollisionCache::CollisionCache(Allocator& alloc) : allocator(alloc), current(0)
{
	// Heads, then keys, then answers, each for both generations.
	char* block = static_cast<char*>(alloc.allocate(CACHE_BLOCK_SIZE, 16));
	memset(block, 0, CACHE_BLOCK_SIZE);
	uint64_t* heads = reinterpret_cast<uint64_t*>(block);
	uint32_t* keys = reinterpret_cast<uint32_t*>(heads + 2 * BUCKETS);
	QueryResult* answers = reinterpret_cast<QueryResult*>(keys + 2 * BUCKETS * BUCKET_KEYS);
	for (unsigned i = 0; i < 2; ++i)
		generations[i] = {heads + i * BUCKETS, keys + i * BUCKETS * BUCKET_KEYS, answers + i * BUCKETS * BUCKET_KEYS, 1, 0};
}

CollisionCache::~CollisionCache() { allocator.deallocate(generations[0].heads); }

CollisionCache* make_collision_cache(Allocator& a) { return a.make_new<CollisionCache>(a); }

void destroy_collision_cache(Allocator& a, CollisionCache& cache) { a.make_delete(&cache); }

unsigned make_cache_key(const Vector3& pos, const Vector3& vel)
{
	const int32_t words[4] = {cell_of(pos.x), cell_of(pos.y), cell_of(pos.z), static_cast<int32_t>(direction_class(vel))};
	return murmur_hash(words, sizeof(words), 0);
}

QueryResult query_cache(const CollisionCache& cache, const Vector3& pos, const Vector3& vel)
{
	const unsigned key = make_cache_key(pos, vel);
	// A miss stored in the current generation leaves the older one to answer.
	const QueryResult* now = find(cache.generations[cache.current], key);
	const QueryResult* older = find(cache.generations[cache.current ^ 1], key);
	return *(now->hit ? now : older);
}

void update_cache(CollisionCache& cache, const Vector3& pos, const Vector3& vel, const QueryResult& qr)
{
	CollisionCacheGeneration& now = cache.generations[cache.current];
	const unsigned key = make_cache_key(pos, vel);
	for (unsigned b = key & BUCKET_MASK;; b = (b + 1) & BUCKET_MASK) {
		const unsigned n = keys_in(now, b);
		if (const unsigned m = matches(now, b, n, key)) {
			now.answers[b * BUCKET_KEYS + unsigned(__builtin_ctz(m))] = qr;
			return;
		}
		if (n < BUCKET_KEYS) {
			now.keys[b * BUCKET_KEYS + n] = key;
			now.answers[b * BUCKET_KEYS + n] = qr;
			now.heads[b] = uint64_t(now.stamp) << 32 | (n + 1);
			break;
		}
	}
	if (++now.count >= collision_cache::GENERATION_SIZE) {
		clear(cache.generations[cache.current ^ 1]);
		cache.current ^= 1;
	}
}

}  // namespace kelvaron
