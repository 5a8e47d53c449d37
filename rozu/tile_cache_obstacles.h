#pragma once
// Obstacles of a tile cache, kept beside Detour's stock dtTileCache, whose
// obstacle state is private: cylinders that carry an area id and may be hollow,
// 256 pending requests, 512 queued tile rebuilds, 16 tiles per obstacle, every
// queued rebuild finished in the update that queued it, and statistics. The
// stock cache keeps the stored tiles; the tiles are built here from them with
// the library's region, contour and polygon builders.

#include <DetourNavMesh.h>
#include <DetourTileCache.h>

#include <cstdint>

namespace kelvaron::rozu {

constexpr int MAX_REQUESTS = 256;
constexpr int MAX_UPDATE = 512;
constexpr int MAX_TOUCHED_TILES = 16;

struct TileCacheObstacle {
	float pos[3];
	float radius;
	float height;
	dtCompressedTileRef touched[MAX_TOUCHED_TILES];
	dtCompressedTileRef pending[MAX_TOUCHED_TILES];
	uint16_t salt;
	uint8_t state;  // ObstacleState
	uint8_t ntouched;
	uint8_t npending;
	uint8_t hollow;
	uint8_t area;
	TileCacheObstacle* next;
};

class TileCacheObstacles {
public:
	TileCacheObstacles() = default;
	~TileCacheObstacles();
	TileCacheObstacles(const TileCacheObstacles&) = delete;
	TileCacheObstacles& operator=(const TileCacheObstacles&) = delete;

	// Over an initialised cache, with max_obstacles slots (from Detour's
	// allocator); process (may be null) sees every tile built with polygons.
	dtStatus init(dtTileCache& cache, int max_obstacles, dtTileCacheMeshProcess* process);

	dtStatus add_obstacle(const float* pos, float radius, float height, uint8_t hollow, uint8_t area,
	                      dtObstacleRef* result);
	dtStatus remove_obstacle(dtObstacleRef ref);
	// Every request slot until the next update is taken.
	bool requests_full() const { return _nreqs >= MAX_REQUESTS; }
	// Turns the requests into queued tiles when no rebuild is waiting, then
	// rebuilds the whole queue; a failing build ends the update with its status
	// and the rest waits for the next one.
	dtStatus update(float dt, dtNavMesh* navmesh);
	dtStatus build_navmesh_tile(dtCompressedTileRef ref, dtNavMesh* navmesh);
	// Records the obstacles not EMPTY as "rozu.num_of_obstacles".
	void update_statistics();
	void get_stats(int* obstacle_count, int* max_requests, int* obstacle_limit, int* request_limit) const;

	int obstacle_limit() const { return _max_obstacles; }
	const TileCacheObstacle* obstacle(int i) const { return &_obstacles[i]; }
	dtObstacleRef obstacle_ref(const TileCacheObstacle* o) const;

private:
	enum { REQUEST_ADD = 0, REQUEST_REMOVE = 1 };
	struct Request {
		int action;
		dtObstacleRef ref;
	};

	void queue_touched(TileCacheObstacle& o);
	// PROCESSING becomes PROCESSED; REMOVING becomes EMPTY, its salt advanced
	// and its slot free again.
	void settle(TileCacheObstacle& o);
	bool queued(dtCompressedTileRef ref) const;

	dtTileCache* _cache = nullptr;
	dtTileCacheMeshProcess* _process = nullptr;
	TileCacheObstacle* _obstacles = nullptr;
	int _max_obstacles = 0;
	TileCacheObstacle* _next_free = nullptr;
	Request _reqs[MAX_REQUESTS];
	int _nreqs = 0;
	int _max_nreqs = 0;
	dtCompressedTileRef _update[MAX_UPDATE];
	int _nupdate = 0;
};

}  // namespace kelvaron::rozu
