/*
 * Turns cylinder obstacles into rebuilt navigation mesh tiles. add_obstacle() and
 * remove_obstacle() only append requests; update() matches these to slots, finds the tiles a new
 * cylinder touches, queues them and rebuilds the queue through build_navmesh_tile(). An obstacle
 * keeps two tile lists: touched decides where it is marked, while pending shrinks as rebuilds
 * finish, and settle() moves the obstacle on once pending is empty. The slots live in one array
 * threaded by a free list, which init() has to set up before obstacles can be added.
 */
#include "rozu/tile_cache_obstacles.h"

#include "foundation/profiler/statistics.h"
#include "rozu/tile_cache_layer.h"

#include <DetourAlloc.h>
#include <DetourAssert.h>
#include <DetourNavMeshBuilder.h>
#include <DetourTileCacheBuilder.h>

#include <cstring>

namespace kelvaron::rozu {

namespace tile_cache_obstacles_internal {

const char* const NUM_OF_OBSTACLES = "rozu.num_of_obstacles";

// The salt takes the high 16 bits and the slot index the low 16: salt 3 and index 5 give
// 0x00030005, which the two decoders split back into 3 and 5. A reference can thus name slots 0 to
// 65535.
dtObstacleRef encode(unsigned salt, unsigned index) { return (dtObstacleRef(salt) << 16) | dtObstacleRef(index); }
unsigned decode_salt(dtObstacleRef ref) { return (ref >> 16) & 0xFFFF; }
unsigned decode_index(dtObstacleRef ref) { return ref & 0xFFFF; }

// Removes ref from a list of n entries, the last taking its place; false
// when it is not there.
bool remove_from(dtCompressedTileRef* list, uint8_t& n, dtCompressedTileRef ref)
{
	for (int i = 0; i < n; ++i)
		if (list[i] == ref) {
			list[i] = list[n - 1];
			--n;
			return true;
		}
	return false;
}

// What a build takes from the build allocator, handed back in every case.
struct BuildScratch {
	dtTileCacheAlloc* alloc;
	dtTileCacheLayer* layer = nullptr;
	dtTileCacheContourSet* contours = nullptr;
	dtTileCachePolyMesh* polys = nullptr;
	explicit BuildScratch(dtTileCacheAlloc* a) : alloc(a) {}
	// Runs on every return of build_navmesh_tile(), so after an early failure some of these
	// pointers are still null. The allocator has to outlive this object.
	~BuildScratch()
	{
		dtFreeTileCachePolyMesh(alloc, polys);
		dtFreeTileCacheContourSet(alloc, contours);
		dtFreeTileCacheLayer(alloc, layer);
	}
};

}  // namespace tile_cache_obstacles_internal

using namespace tile_cache_obstacles_internal;

// Only the slot array is owned; the cache and the mesh process belong to the caller.
TileCacheObstacles::~TileCacheObstacles() { dtFree(_obstacles); }

// A second call drops every obstacle and request. References from before it must not be used
// again, because the salts restart at 1.
dtStatus TileCacheObstacles::init(dtTileCache& cache, int max_obstacles, dtTileCacheMeshProcess* process)
{
	_cache = &cache;
	_process = process;
	dtFree(_obstacles);
	_obstacles = static_cast<TileCacheObstacle*>(dtAlloc(sizeof(TileCacheObstacle) * max_obstacles, DT_ALLOC_PERM));
	if (!_obstacles)
		return DT_FAILURE | DT_OUT_OF_MEMORY;
	memset(_obstacles, 0, sizeof(TileCacheObstacle) * max_obstacles);
	_max_obstacles = max_obstacles;
	_next_free = nullptr;
	// Counting down leaves slot 0 at the head of the free list, so the first obstacle gets it.
	// Starting the salt at 1 keeps even that reference apart from 0: salt 1 and index 0 make
	// 65536.
	for (int i = max_obstacles - 1; i >= 0; --i) {
		_obstacles[i].salt = 1;
		_obstacles[i].next = _next_free;
		_next_free = &_obstacles[i];
	}
	_nreqs = 0;
	_max_nreqs = 0;
	_nupdate = 0;
	return DT_SUCCESS;
}

dtObstacleRef TileCacheObstacles::obstacle_ref(const TileCacheObstacle* o) const
{
	return o ? encode(o->salt, unsigned(o - _obstacles)) : 0;
}

dtStatus TileCacheObstacles::add_obstacle(const float* pos, float radius, float height, uint8_t hollow, uint8_t area,
                                          dtObstacleRef* result)
{
	// Checked before a slot is taken, so that a refused call leaves the free list as it was.
	if (_nreqs >= MAX_REQUESTS)
		return DT_FAILURE | DT_BUFFER_TOO_SMALL;
	TileCacheObstacle* o = _next_free;
	if (!o)
		return DT_FAILURE | DT_OUT_OF_MEMORY;
	_next_free = o->next;
	// The salt must survive the clearing, as it tells this use of the slot from earlier ones. The
	// zeroed ntouched also keeps the obstacle out of any tile built before its request is read.
	uint16_t salt = o->salt;
	memset(o, 0, sizeof *o);
	o->salt = salt;
	o->state = DT_OBSTACLE_PROCESSING;
	memcpy(o->pos, pos, sizeof o->pos);
	o->radius = radius;
	o->height = height;
	o->hollow = hollow;
	o->area = area;
	Request& r = _reqs[_nreqs++];
	r.action = REQUEST_ADD;
	r.ref = obstacle_ref(o);
	if (result)
		*result = r.ref;
	if (_nreqs > _max_nreqs)
		_max_nreqs = _nreqs;
	return DT_SUCCESS;
}

// The reference is not checked here: a stale one is accepted, takes a request slot and is dropped
// by update() when its salt does not match. A reference of 0 succeeds without using a slot.
dtStatus TileCacheObstacles::remove_obstacle(dtObstacleRef ref)
{
	if (!ref)
		return DT_SUCCESS;
	if (_nreqs >= MAX_REQUESTS)
		return DT_FAILURE | DT_BUFFER_TOO_SMALL;
	Request& r = _reqs[_nreqs++];
	r.action = REQUEST_REMOVE;
	r.ref = ref;
	if (_nreqs > _max_nreqs)
		_max_nreqs = _nreqs;
	return DT_SUCCESS;
}

void TileCacheObstacles::settle(TileCacheObstacle& o)
{
	if (o.state == DT_OBSTACLE_PROCESSING) {
		o.state = DT_OBSTACLE_PROCESSED;
	} else if (o.state == DT_OBSTACLE_REMOVING) {
		// Advancing the salt makes all copies of the old reference stale. The slot goes to the
		// head of the free list, so the next add_obstacle() reuses it first.
		o.state = DT_OBSTACLE_EMPTY;
		// 16 bits, never 0: a reference of 0 is no obstacle.
		o.salt = uint16_t(o.salt + 1) ? uint16_t(o.salt + 1) : 1;
		o.next = _next_free;
		_next_free = &o;
	}
}

bool TileCacheObstacles::queued(dtCompressedTileRef ref) const
{
	for (int i = 0; i < _nupdate; ++i)
		if (_update[i] == ref)
			return true;
	return false;
}

// Starts the wait for rebuilds afresh. A tile already queued for another obstacle is not queued
// twice but still goes into pending, so one rebuild serves both.
void TileCacheObstacles::queue_touched(TileCacheObstacle& o)
{
	o.npending = 0;
	for (int j = 0; j < o.ntouched; ++j) {
		if (_nupdate >= MAX_UPDATE)
			continue;
		if (!queued(o.touched[j]))
			_update[_nupdate++] = o.touched[j];
		o.pending[o.npending++] = o.touched[j];
	}
}

dtStatus TileCacheObstacles::update(float, dtNavMesh* navmesh)
{
	// Requests are read only once the queue has run dry. Tiles left by a failed update are rebuilt
	// first, and the obstacles waiting for them settle before newer requests change their lists.
	if (_nupdate == 0) {
		for (int i = 0; i < _nreqs; ++i) {
			const Request& r = _reqs[i];
			unsigned index = decode_index(r.ref);
			if (int(index) >= _max_obstacles)
				continue;
			TileCacheObstacle& o = _obstacles[index];
			if (o.salt != decode_salt(r.ref))
				continue;
			// A free slot is already on the free list: removing it again would
			// link it in twice.
			if (o.state == DT_OBSTACLE_EMPTY)
				continue;
			if (r.action == REQUEST_ADD) {
				// The position is the centre of the cylinder's base, so the box grows sideways by
				// the radius but only upwards by the height: position (10, 2, 5), radius 1 and
				// height 3 span (9, 2, 4) to (11, 5, 6).
				const float bmin[3] = {o.pos[0] - o.radius, o.pos[1], o.pos[2] - o.radius};
				const float bmax[3] = {o.pos[0] + o.radius, o.pos[1] + o.height, o.pos[2] + o.radius};
				int n = 0;
				_cache->queryTiles(bmin, bmax, o.touched, &n, MAX_TOUCHED_TILES);
				o.ntouched = uint8_t(n);
			} else {
				// The tiles found when the obstacle was added are used again. Once the state is
				// REMOVING, build_navmesh_tile() no longer marks the obstacle, so rebuilding those
				// tiles erases it.
				o.state = DT_OBSTACLE_REMOVING;
			}
			queue_touched(o);
			// An obstacle over no tile (or only over tiles the full queue
			// refused) waits for no rebuild: left waiting, it would never be
			// processed, and once removed its slot would never come free.
			if (!o.npending)
				settle(o);
		}
		_nreqs = 0;
	}

	while (_nupdate > 0) {
		const dtCompressedTileRef ref = _update[0];
		dtStatus status = build_navmesh_tile(ref, navmesh);
		// The tile leaves the queue and the pending lists before its status is looked at, so a
		// failing tile is not tried again by the next update.
		--_nupdate;
		memmove(_update, _update + 1, sizeof(dtCompressedTileRef) * _nupdate);
		for (int i = 0; i < _max_obstacles; ++i) {
			TileCacheObstacle& o = _obstacles[i];
			if (o.state != DT_OBSTACLE_PROCESSING && o.state != DT_OBSTACLE_REMOVING)
				continue;
			// Only an obstacle that waited for this tile is done with it: one
			// whose request is still unread waits for nothing yet.
			if (remove_from(o.pending, o.npending, ref) && !o.npending)
				settle(o);
		}
		if (dtStatusFailed(status))
			return status;
	}
	update_statistics();
	return DT_SUCCESS;
}

void TileCacheObstacles::update_statistics()
{
	int n = 0;
	for (int i = 0; i < _max_obstacles; ++i)
		n += _obstacles[i].state != DT_OBSTACLE_EMPTY ? 1 : 0;
	// Threads without a statistics recorder (tools, tests) have nowhere to record.
	if (statistics::thread_statistics())
		record_statistics(NUM_OF_OBSTACLES, float(n));
}

// Obstacles being removed are left out here, whereas update_statistics() counts them. The request
// figure is the highest number waiting at once since init(), not the current one.
void TileCacheObstacles::get_stats(int* obstacle_count, int* max_requests, int* obstacle_limit,
                                   int* request_limit) const
{
	int n = 0;
	for (int i = 0; i < _max_obstacles; ++i)
		n += _obstacles[i].state == DT_OBSTACLE_PROCESSING || _obstacles[i].state == DT_OBSTACLE_PROCESSED ? 1 : 0;
	*obstacle_count = n;
	*max_requests = _max_nreqs;
	*obstacle_limit = _max_obstacles;
	*request_limit = MAX_REQUESTS;
}

dtStatus TileCacheObstacles::build_navmesh_tile(dtCompressedTileRef ref, dtNavMesh* navmesh)
{
	dtTileCacheAlloc* alloc = _cache->getAlloc();
	dtTileCacheCompressor* comp = _cache->getCompressor();
	dtAssert(alloc);
	dtAssert(comp);
	(void)comp;
	const dtCompressedTile* tile = _cache->getTileByRef(ref);
	if (!tile || !tile->header)
		return DT_FAILURE | DT_INVALID_PARAM;
	const dtTileCacheParams& params = *_cache->getParams();

	// Has to come before the first allocation of the build, since all blocks of the previous tile
	// are given up here.
	alloc->reset();
	// The climb in whole height steps, rounded down: a climb of 0.9 with steps of 0.2 gives 4.
	const int walkable_climb = int(params.walkableClimb / params.ch);
	BuildScratch b(alloc);
	// The stored bytes begin with the header, and dataSize counts it too: a layer of 48 x 48 cells
	// has 56 + 3 * 2304 = 6968 bytes. The layer is not compressed, hence the compressor is only
	// asserted.
	const unsigned char* stored = reinterpret_cast<const unsigned char*>(tile->header);
	dtStatus status = decompress_tile_cache_layer(alloc, stored, tile->dataSize, &b.layer);
	if (dtStatusFailed(status))
		return status;
	dtTileCacheLayer& layer = *b.layer;
	const dtTileCacheLayerHeader& header = *layer.header;

	for (int i = 0; i < _max_obstacles; ++i) {
		const TileCacheObstacle& o = _obstacles[i];
		if (o.state == DT_OBSTACLE_EMPTY || o.state == DT_OBSTACLE_REMOVING)
			continue;
		for (int j = 0; j < o.ntouched; ++j)
			if (o.touched[j] == ref) {
				mark_cylinder_area(layer, header.bmin, params.cs, params.ch, o.pos, o.radius, o.height, o.hollow,
				                   o.area);
				break;
			}
	}

	// Comes after the marking because regions are split by area; a cylinder marked later would not
	// show in the contours or polygons.
	status = dtBuildTileCacheRegions(alloc, layer, walkable_climb);
	if (dtStatusFailed(status))
		return status;
	b.contours = dtAllocTileCacheContourSet(alloc);
	if (!b.contours)
		return status;
	status = dtBuildTileCacheContours(alloc, layer, walkable_climb, params.maxSimplificationError, *b.contours);
	if (dtStatusFailed(status))
		return status;
	b.polys = dtAllocTileCachePolyMesh(alloc);
	if (!b.polys)
		return status;
	status = dtBuildTileCachePolyMesh(alloc, *b.contours, *b.polys);
	if (dtStatusFailed(status))
		return status;
	const dtTileCachePolyMesh& mesh = *b.polys;
	if (mesh.npolys == 0)
		return DT_SUCCESS;

	// Fields left at zero mean no detail mesh and no off-mesh connections; Detour then makes plain
	// detail triangles from the polygons.
	dtNavMeshCreateParams p;
	memset(&p, 0, sizeof p);
	p.verts = mesh.verts;
	p.vertCount = mesh.nverts;
	p.polys = mesh.polys;
	p.polyAreas = mesh.areas;
	p.polyFlags = mesh.flags;
	p.polyCount = mesh.npolys;
	p.nvp = DT_VERTS_PER_POLYGON;
	p.walkableHeight = params.walkableHeight;
	p.walkableRadius = params.walkableRadius;
	p.walkableClimb = params.walkableClimb;
	p.tileX = header.tx;
	p.tileY = header.ty;
	p.tileLayer = header.tlayer;
	p.cs = params.cs;
	p.ch = params.ch;
	p.buildBvTree = false;
	memcpy(p.bmin, header.bmin, sizeof p.bmin);
	memcpy(p.bmax, header.bmax, sizeof p.bmax);
	if (_process)
		_process->process(&p, mesh.areas, mesh.flags);

	unsigned char* data = nullptr;
	int size = 0;
	if (!dtCreateNavMeshData(&p, &data, &size))
		return DT_FAILURE;
	// addTile() refuses a place that is taken, so the old tile has to go first. Where there is
	// none, the reference is 0 and the failed removal is ignored.
	navmesh->removeTile(navmesh->getTileRefAt(header.tx, header.ty, header.tlayer), nullptr, nullptr);
	status = navmesh->addTile(data, size, DT_TILE_FREE_DATA, 0, nullptr);
	if (dtStatusFailed(status)) {
		// The mesh owns the data only once addTile() has succeeded; until then it has to be freed
		// here.
		dtFree(data);
		return status;
	}
	return DT_SUCCESS;
}

}  // namespace kelvaron::rozu
