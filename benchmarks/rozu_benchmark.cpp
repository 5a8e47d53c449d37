// The navigation layer against raw Detour, on the same meshes:
// - bench_rozu_query: 10k random point pairs through our query layer (axes,
//   filter, straight path) against dtNavMeshQuery's findNearestPoly, findPath
//   and findStraightPath called directly, on the sample level and on a
//   generated level of 64 by 64 tiles;
// - bench_rozu_tilecache: 64 obstacles over 30 tiles added and removed, every
//   rebuild done, against the stock dtTileCache's obstacles with a
//   pass-through compressor over the same layers;
// - bench_rozu_crowd: one update of 128 agents walking back and forth across a
//   mesh of 16 tiles, our crowd against the stock dtCrowd with the same agents
//   and goals; ours reports the path queue's iterations per update.

#include "benchmarks/benchmark_support.h"
#include "foundation/collection/array.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/semaphore.h"
#include "rozu/rozu.h"
#include "rozu/rozu_crowd.h"
#include "rozu/rozu_navmesh_query.h"
#include "rozu/rozu_tilecache.h"
#include "rozu/setup.h"
#include "tools/datagen/rozu_writer.h"

#include <DetourCrowd.h>
#include <DetourNavMeshQuery.h>
#include <DetourTileCache.h>
#include <DetourTileCacheBuilder.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

// Each pair takes two consecutive entries of QueryWorld::points, so a world holds 20,000 points
// and the last pair reads entries 19998 and 19999.
constexpr int PAIRS = 10000;
// Size of the search node pool, given to both query objects. A Detour search that uses up its
// nodes ends with a partial path, so the two sides are comparable only while they share this
// limit.
constexpr int NODES = 2048;

// The engine services the navigation layer runs on. `threading` is a member so that its manager
// exists before the constructor body hands it to the loader and to rozu_setup.
struct Layer {
	bench::Threading threading;
	ResourceLoader* loader;
	ResourceManager* resources;
	Layer()
	{
		init_global_waiting_queue_resource_pool(memory_globals::default_allocator());
		loader = memory_globals::default_allocator().make_new<ResourceLoader>(*threading.manager, nullptr);
		resources = memory_globals::default_allocator().make_new<ResourceManager>(*loader);
		rozu_setup(*resources, *threading.manager);
	}
};

// Built on the first call, which has to come after memory_globals::init() in main because the
// constructor takes the default allocator. Every later call returns the same object, so each
// benchmark can call it without setting up twice.
Layer& layer()
{
	static Layer l;
	return l;
}

// The sample level, read once by main before any benchmark runs.
datagen::NavLevel _sample_level;

// From the source tree the program was built from, or KV_SOURCE_DIR's.
bool load_sample_level(std::string& error)
{
	// A KV_SOURCE_DIR that is set but empty counts as unset, and the path compiled in as
	// KV_SOURCE_ROOT is used.
	const char* root = getenv("KV_SOURCE_DIR");
	return datagen::load_sample_nav_level(root && root[0] ? root : KV_SOURCE_ROOT, _sample_level, error);
}

// 0 gives a copy of the sample level, which main must have loaded by then; any other value
// generates the 64 by 64 level with 4 m tiles.
datagen::NavLevel level_of(int which)
{
	return which == 0 ? _sample_level : datagen::generated_nav_level(64, 64, 4.0f);
}

// A loaded set, its mesh and random point pairs on its floor (engine axes).
struct QueryWorld {
	void* bytes = nullptr;
	RozuNavMesh* navmesh = nullptr;
	std::vector<Vector3> points;
	explicit QueryWorld(int which)
	{
		// Runs rozu_setup, if no benchmark has yet, before the first rozu call below.
		layer();
		datagen::Bytes set = datagen::rozu_navmesh_set(level_of(which), datagen::NavBakeSettings{});
		// aligned_alloc wants a size that is a multiple of the alignment. Adding 16 and clearing
		// the low four bits gives the next multiple above the size: 100 becomes 112, and 96 also
		// becomes 112.
		bytes = std::aligned_alloc(16, (set.size() + 16) & ~size_t(15));
		memcpy(bytes, set.data(), set.size());
		navmesh = rozu_navmesh_create(rozu_allocator(), nullptr, bytes, uint32_t(set.size()));
		rozu_navmesh_init(navmesh);
		// The floor's size in metres: the generated level is 64 tiles of 4 m, so 256 each way.
		// These must follow level_of, or points fall outside the mesh. The distributions below
		// stay half a metre inside the edges.
		const float extent_x = which == 0 ? 24.0f : 256.0f, extent_y = which == 0 ? 20.0f : 256.0f;
		// A fixed seed, so every run of the program asks for the same paths.
		std::mt19937 rng(7);
		std::uniform_real_distribution<float> x(0.5f, extent_x - 0.5f), y(0.5f, extent_y - 0.5f);
		for (int i = 0; i < 2 * PAIRS; ++i)
			points.push_back({x(rng), y(rng), 0.0f});
	}
};

// Worlds are made on first use, outside the timed loops, and kept until the program ends, so both
// query benchmarks search one mesh with one list of points. `which` indexes the array unchecked
// and must be 0 or 1, as the registered arguments are.
QueryWorld& query_world(int which)
{
	static QueryWorld* worlds[2] = {};
	if (!worlds[which])
		worlds[which] = new QueryWorld(which);
	return *worlds[which];
}

void BM_RozuQuery_Ours(benchmark::State& state)
{
	QueryWorld& w = query_world(int(state.range(0)));
	RozuNavmeshQuery* query = rozu_navmesh_query_create(rozu_allocator());
	rozu_navmesh_query_init(query, rozu_navmesh_navmesh(w.navmesh), NODES);
	Array<Vector3> path(rozu_allocator());
	size_t points = 0;
	for (auto _ : state) {
		for (int i = 0; i < PAIRS; ++i) {
			// Emptied for each pair so that size() below counts this pair's points alone.
			path.clear();
			rozu_navmesh_query_find_straight_path(query, w.points[2 * i], w.points[2 * i + 1], path);
			points += path.size();
		}
	}
	// The sum of path lengths depends on every query, so using it here keeps the compiler from
	// dropping the work.
	benchmark::DoNotOptimize(points);
	rozu_navmesh_query_destroy(query);
}

void BM_RozuQuery_RawDetour(benchmark::State& state)
{
	QueryWorld& w = query_world(int(state.range(0)));
	dtNavMeshQuery* q = dtAllocNavMeshQuery();
	q->init(rozu_navmesh_navmesh(w.navmesh), NODES);
	dtQueryFilter filter;
	// Half extents of the search box in Detour's axes, where y is up: 1 m to each side and 5 m up
	// and down.
	const float extents[3] = {1, 5, 1};
	dtPolyRef polys[256];
	float straight[3 * 100];
	size_t points = 0;
	for (auto _ : state) {
		for (int i = 0; i < PAIRS; ++i) {
			const Vector3& a = w.points[2 * i];
			const Vector3& b = w.points[2 * i + 1];
			// Engine axes have z up, Detour has y up. The mapping negates x and swaps y and z: (3,
			// 4, 0) becomes (-3, 0, 4).
			const float pa[3] = {-a.x, a.z, a.y}, pb[3] = {-b.x, b.z, b.y};
			dtPolyRef ra = 0, rb = 0;
			float na[3], nb[3];
			q->findNearestPoly(pa, extents, &filter, &ra, na);
			q->findNearestPoly(pb, extents, &filter, &rb, nb);
			// findNearestPoly can succeed without finding a polygon and then leaves the reference
			// 0, so the references are tested rather than the status. Such a pair adds no points.
			if (!ra || !rb)
				continue;
			int n = 0;
			// Only outright failure skips the pair. A partial path, or one cut at 256 polygons,
			// still counts as success and goes on to be straightened.
			if (dtStatusFailed(q->findPath(ra, rb, pa, pb, &filter, polys, &n, 256)))
				continue;
			int m = 0;
			// The limit of 100 points matches `straight`, which holds three floats for each.
			q->findStraightPath(pa, pb, polys, n, straight, nullptr, nullptr, &m, 100, 0);
			points += size_t(m);
		}
	}
	benchmark::DoNotOptimize(points);
	dtFreeNavMeshQuery(q);
}

// Medians of a few runs: a shared machine's load comes and goes.
BENCHMARK(BM_RozuQuery_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_RozuQuery_RawDetour)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// 64 obstacles: 30 on the centres of the floor's tiles, 34 more beside them.
std::vector<Vector3> obstacle_positions()
{
	// The floor is 6 by 5 tiles of 4 m, with centres at 2, 6, 10 and so on. Obstacle 7 stands on
	// tile 7, column 1 and row 1, at (6, 6); obstacle 37 is on the same tile, shifted by (1, -1)
	// to (7, 5). The base at -0.5 with a height of 2 makes the cylinder reach through the floor at
	// 0.
	std::vector<Vector3> out;
	for (int i = 0; i < 64; ++i) {
		int tile = i % 30;
		float dx = i < 30 ? 0.0f : 1.0f;
		out.push_back({2.0f + 4 * (tile % 6) + dx, 2.0f + 4 * (tile / 6) - dx, -0.5f});
	}
	return out;
}

// Baked once and shared, so both tile cache benchmarks start from the same layers.
const datagen::Bytes& sample_tilecache()
{
	static datagen::Bytes b = datagen::rozu_tilecache(level_of(0), datagen::NavBakeSettings{});
	return b;
}

void BM_RozuTileCache_Ours(benchmark::State& state)
{
	layer();
	const datagen::Bytes& b = sample_tilecache();
	void* bytes = std::aligned_alloc(16, (b.size() + 16) & ~size_t(15));
	memcpy(bytes, b.data(), b.size());
	RozuTileCache* cache = rozu_tilecache_create(nullptr, bytes, uint32_t(b.size()));
	std::vector<Vector3> positions = obstacle_positions();
	uint32_t handles[64];
	for (auto _ : state) {
		// Adding fills `handles`, which the removal below needs. The cache thus ends each round
		// without these obstacles, and the next round starts from the same state.
		for (int i = 0; i < 64; ++i)
			rozu_tilecache_add_cylinder_obstacle(cache, positions[i], 0.5f, 2.0f, 0, 0, handles[i]);
		rozu_tilecache_update(cache, 0.0f);
		for (int i = 0; i < 64; ++i)
			rozu_tilecache_remove_obstacle(cache, handles[i]);
		rozu_tilecache_update(cache, 0.0f);
	}
	// Two update calls a round, as a total over all rounds; the stock benchmark reports its own
	// total under the same name.
	state.counters["updates"] = benchmark::Counter(2.0 * double(state.iterations()));
	rozu_tilecache_destroy(cache);
	// The cache was created over this block, so the block is freed only after the cache is
	// destroyed.
	std::free(bytes);
}

// The stock cache's pieces, as a user of the library would write them.
struct PassThrough : dtTileCacheCompressor {
	// Output is exactly as long as input, so the bound is n itself and both directions are plain
	// copies. This leaves the cost of a real compressor out of the stock time.
	int maxCompressedSize(const int n) override { return n; }
	dtStatus compress(const unsigned char* in, const int n, unsigned char* out, const int, int* size) override
	{
		memcpy(out, in, n);
		*size = n;
		return DT_SUCCESS;
	}
	dtStatus decompress(const unsigned char* in, const int n, unsigned char* out, const int, int* size) override
	{
		memcpy(out, in, n);
		*size = n;
		return DT_SUCCESS;
	}
};

// A bump allocator for the scratch memory of tile builds. dtTileCache calls reset() at the start
// of each tile build, which reclaims everything at once, so free() has nothing to do.
struct Linear : dtTileCacheAlloc {
	std::vector<unsigned char> buffer = std::vector<unsigned char>(32768);
	size_t top = 0;
	void reset() override { top = 0; }
	void* alloc(const size_t size) override
	{
		// Offsets are rounded up to 16: with top at 20 the next block starts at 32.
		size_t start = (top + 15) & ~size_t(15);
		// A full buffer gives null, which Detour's builder reports as out of memory, failing that
		// tile's build.
		if (start + size > buffer.size())
			return nullptr;
		top = start + size;
		return buffer.data() + start;
	}
	void free(void*) override {}
};

struct Flags : dtTileCacheMeshProcess {
	void process(dtNavMeshCreateParams* params, unsigned char* areas, unsigned short* flags) override
	{
		// A polygon whose flags are 0 is rejected by the default dtQueryFilter, so both values are
		// nonzero; they share bit 0.
		for (int i = 0; i < params->polyCount; ++i)
			flags[i] = areas[i] == DT_TILECACHE_WALKABLE_AREA ? 1 : 17;
	}
};

void BM_RozuTileCache_StockDetour(benchmark::State& state)
{
	layer();
	const datagen::Bytes& b = sample_tilecache();
	RozuCompressedTileSet set;
	memcpy(&set, b.data() + 12, sizeof set);
	PassThrough comp;
	Linear alloc;
	Flags process;
	dtTileCacheParams params = set.tilecache_params;
	// Must be at least 64, the number of obstacles alive at once in a round.
	params.maxObstacles = 256;
	dtTileCache* tc = dtAllocTileCache();
	dtNavMesh* mesh = dtAllocNavMesh();
	tc->init(&params, &alloc, &comp, &process);
	mesh->init(&set.navmesh_params);
	// The tiles' data begins after 12 bytes, a record of 104 bytes and two 4-byte entries per
	// tile. With 30 tiles that is 12 + 104 + 240 = 356.
	const size_t data_part = 12 + 104 + 8 * size_t(set.num_compressed_tiles);
	for (uint32_t i = 0; i < set.num_compressed_tiles; ++i) {
		uint32_t link;
		// The first table holds each tile's offset from data_part; the layer header starts 4 bytes
		// past that offset.
		memcpy(&link, b.data() + 12 + 104 + 4 * i, 4);
		const unsigned char* tile = b.data() + data_part + link + 4;
		dtTileCacheLayerHeader h;
		// Copied out rather than cast, so the tile's position in the byte buffer need not be
		// aligned for the header.
		memcpy(&h, tile, sizeof h);
		const int cells = h.width * h.height;
		unsigned char* data = nullptr;
		int size = 0;
		// After the 56-byte header come three planes of one byte per cell, in the order the
		// builder takes them: heights, areas, connections. A 32 by 32 layer would have them at 56,
		// 1080 and 2104.
		dtBuildTileCacheLayer(&comp, &h, tile + 56, tile + 56 + cells, tile + 56 + 2 * cells, &data, &size);
		dtCompressedTileRef ref = 0;
		// With this flag the cache owns `data` and frees it, so it is not freed here.
		tc->addTile(data, size, DT_COMPRESSEDTILE_FREE_DATA, &ref);
		// Builds the tile without obstacles before timing, so the loop below measures rebuilds
		// only.
		tc->buildNavMeshTile(ref, mesh);
	}
	std::vector<Vector3> positions = obstacle_positions();
	dtObstacleRef refs[64];
	size_t updates = 0;
	for (auto _ : state) {
		for (int i = 0; i < 64; ++i) {
			const float p[3] = {-positions[i].x, positions[i].z, positions[i].y};
			// dtTileCache only queues the request, and its queue holds 64. A larger batch would
			// need updates in between.
			tc->addObstacle(p, 0.5f, 2.0f, &refs[i]);
		}
		// One stock update rebuilds at most one tile, so it is called until the cache reports that
		// no request or tile is left. The count includes the call that reports it.
		for (bool done = false; !done; ++updates)
			tc->update(0.0f, mesh, &done);
		for (int i = 0; i < 64; ++i)
			tc->removeObstacle(refs[i]);
		for (bool done = false; !done; ++updates)
			tc->update(0.0f, mesh, &done);
	}
	state.counters["updates"] = benchmark::Counter(double(updates));
	dtFreeTileCache(tc);
	dtFreeNavMesh(mesh);
}

BENCHMARK(BM_RozuTileCache_Ours)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_RozuTileCache_StockDetour)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// 128 agents on a mesh of 4 by 4 tiles of 16 m, walking to and fro between
// two points.
constexpr int CROWD_AGENTS = 128;
// 4 tiles of 16 m; the level generated in CrowdWorld has to keep this size, since the rings are
// centred on half of it.
constexpr float CROWD_EXTENT = 64.0f;
constexpr float CROWD_DT = 1.0f / 30.0f;
// Updates before timing starts: the agents leave their start grid.
constexpr int CROWD_WARMUP = 30;

struct CrowdWorld {
	void* bytes = nullptr;
	RozuNavMesh* navmesh = nullptr;
	std::vector<Vector3> starts;
	std::vector<Vector3> goals;
	CrowdWorld()
	{
		layer();
		datagen::NavBakeSettings settings;
		settings.tile_cells = 64;
		datagen::Bytes set = datagen::rozu_navmesh_set(datagen::generated_nav_level(4, 4, 16.0f), settings);
		bytes = std::aligned_alloc(16, (set.size() + 16) & ~size_t(15));
		memcpy(bytes, set.data(), set.size());
		navmesh = rozu_navmesh_create(rozu_allocator(), nullptr, bytes, uint32_t(set.size()));
		rozu_navmesh_init(navmesh);
		// Rings of agents, each walking 12 m in towards the centre and back out:
		// an agent turns round every few seconds, so paths are planned in most updates.
		for (int i = 0; i < CROWD_AGENTS; ++i) {
			// Agents are spread evenly round the circle and take radii of 20, 23 and 26 m in turn.
			// Agent 0 starts at (52, 32) and heads for (40, 32). The widest ring reaches 58 m,
			// still inside the 64 m mesh.
			const float a = 6.2831853f * float(i) / float(CROWD_AGENTS);
			const float r = 20.0f + 3.0f * float(i % 3);
			const Vector3 c{CROWD_EXTENT / 2, CROWD_EXTENT / 2, 0.0f};
			const Vector3 out{std::cos(a), std::sin(a), 0.0f};
			starts.push_back(c + out * r);
			goals.push_back(c + out * (r - 12.0f));
		}
	}
};

CrowdWorld& crowd_world()
{
	static CrowdWorld* w = new CrowdWorld;
	return *w;
}

dtCrowdAgentParams bench_agent_params()
{
	dtCrowdAgentParams p;
	// Fields not set below stay 0, which selects query filter 0 and obstacle avoidance type 0. The
	// stock benchmark looks up its goals with filter 0 too.
	memset(&p, 0, sizeof p);
	p.radius = 0.5f;
	p.height = 2.0f;
	p.maxAcceleration = 8.0f;
	p.maxSpeed = 3.5f;
	p.collisionQueryRange = 6.0f;
	p.pathOptimizationRange = 15.0f;
	p.separationWeight = 2.0f;
	p.updateFlags = DT_CROWD_ANTICIPATE_TURNS | DT_CROWD_OBSTACLE_AVOIDANCE | DT_CROWD_OPTIMIZE_VIS |
	                DT_CROWD_OPTIMIZE_TOPO | DT_CROWD_SEPARATION;
	return p;
}

// An agent near its goal turns round: starts and goals swap.
bool arrived(const Vector3& at, const Vector3& goal)
{
	// Height is left out, since an agent's height on the mesh may differ from the goal's. The
	// squared distance is compared with 1 m squared. Start and goal lie 12 m apart, so an agent
	// that has just turned has not already arrived.
	const Vector3 d = at - goal;
	return d.x * d.x + d.y * d.y < 1.0f;
}

void BM_RozuCrowd_Ours(benchmark::State& state)
{
	CrowdWorld& w = crowd_world();
	RozuCrowd* crowd = rozu_crowd_create(rozu_allocator(), rozu_navmesh_navmesh(w.navmesh));
	// 0.6 is the largest agent radius the crowd is made for; the agents' 0.5 must not exceed it.
	rozu_crowd_init(crowd, CROWD_AGENTS, 0.6f);
	// 1 while an agent walks to its goal, 0 while it walks back to its start.
	std::vector<int> going(CROWD_AGENTS, 1);
	for (int i = 0; i < CROWD_AGENTS; ++i) {
		dtCrowdAgentParams p = bench_agent_params();
		// The result is not used: the calls below take the loop index as the agent's number, so
		// agents have to be added in this order to a new crowd.
		rozu_crowd_add_agent(crowd, w.starts[i], p, 0);
		rozu_crowd_agent_goto(crowd, i, w.goals[i]);
	}
	SizedCallback<24> none;
	auto step = [&]() {
		rozu_crowd_update(crowd, CROWD_DT, none);
		for (int i = 0; i < CROWD_AGENTS; ++i) {
			const Vector3& goal = going[i] ? w.goals[i] : w.starts[i];
			if (arrived(rozu_crowd_agent_position(crowd, i), goal)) {
				going[i] = !going[i];
				rozu_crowd_agent_goto(crowd, i, going[i] ? w.goals[i] : w.starts[i]);
			}
		}
	};
	// 30 steps of 1/30 s, one simulated second.
	for (int i = 0; i < CROWD_WARMUP; ++i)
		step();
	double slices = 0;
	for (auto _ : state) {
		step();
		// Summed over timed updates only, since the warm-up is over; the division below gives the
		// average per update.
		slices += crowd->detour_crowd.getPathQueue()->getLastIterationCount();
	}
	state.counters["path_slices"] = benchmark::Counter(slices / double(state.iterations()));
	rozu_crowd_destroy(crowd);
}

void BM_RozuCrowd_StockDetour(benchmark::State& state)
{
	CrowdWorld& w = crowd_world();
	dtCrowd* crowd = dtAllocCrowd();
	crowd->init(CROWD_AGENTS, 0.6f, rozu_navmesh_navmesh(w.navmesh));
	std::vector<int> going(CROWD_AGENTS, 1);
	// Does what a goto needs in plain Detour: convert the goal's axes, snap it to the nearest
	// polygon with the crowd's own search box, then request the move. requestMoveTarget refuses a
	// reference of 0, so with no polygon nearby the agent keeps its previous target.
	auto order = [&](int i, const Vector3& goal) {
		float g[3], nearest[3];
		const float p[3] = {-goal.x, goal.z, goal.y};
		memcpy(g, p, sizeof g);
		dtPolyRef ref = 0;
		crowd->getNavMeshQuery()->findNearestPoly(g, crowd->getQueryHalfExtents(), crowd->getFilter(0), &ref, nearest);
		crowd->requestMoveTarget(i, ref, nearest);
	};
	for (int i = 0; i < CROWD_AGENTS; ++i) {
		dtCrowdAgentParams p = bench_agent_params();
		const float at[3] = {-w.starts[i].x, w.starts[i].z, w.starts[i].y};
		// dtCrowd gives out the first free slot, so in a new crowd agent i gets index i. The order
		// must follow, because adding an agent clears its move target.
		crowd->addAgent(at, &p);
		order(i, w.goals[i]);
	}
	auto step = [&]() {
		crowd->update(CROWD_DT, nullptr);
		for (int i = 0; i < CROWD_AGENTS; ++i) {
			const float* n = crowd->getAgent(i)->npos;
			// The inverse of the mapping above: negate x again and swap y and z back, so arrived()
			// compares in engine axes.
			const Vector3 at{-n[0], n[2], n[1]};
			const Vector3& goal = going[i] ? w.goals[i] : w.starts[i];
			if (arrived(at, goal)) {
				going[i] = !going[i];
				order(i, going[i] ? w.goals[i] : w.starts[i]);
			}
		}
	};
	for (int i = 0; i < CROWD_WARMUP; ++i)
		step();
	for (auto _ : state)
		step();
	dtFreeCrowd(crowd);
}

BENCHMARK(BM_RozuCrowd_Ours)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_RozuCrowd_StockDetour)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void print_ratios(const bench::RatioReporter& r)
{
	// The names passed to ratio() and time() are those Google Benchmark builds from the
	// registrations: function, argument, then "/repeats:3". Changing an Arg or Repetitions above
	// means changing these strings too.
	std::printf("\nTime, ours / the peer (below 1: ours faster)\n");
	std::printf("bench_rozu_query (ours / raw Detour, target <= 1.1):\n");
	std::printf("  sample level: %.3f\n", r.ratio("BM_RozuQuery_Ours/0/repeats:3", "BM_RozuQuery_RawDetour/0/repeats:3"));
	std::printf("  64 x 64 tiles: %.3f\n", r.ratio("BM_RozuQuery_Ours/1/repeats:3", "BM_RozuQuery_RawDetour/1/repeats:3"));
	std::printf("bench_rozu_tilecache (ours / stock dtTileCache, 64 obstacles over 30 tiles, target <= 1.2):\n");
	std::printf("  add, rebuild, remove, rebuild: %.3f (ours %.2f ms, stock %.2f ms a round)\n",
	            r.ratio("BM_RozuTileCache_Ours/repeats:3", "BM_RozuTileCache_StockDetour/repeats:3"),
	            r.time("BM_RozuTileCache_Ours/repeats:3"), r.time("BM_RozuTileCache_StockDetour/repeats:3"));
	std::printf("bench_rozu_crowd (ours / stock dtCrowd, 128 agents on 16 tiles, target <= 1.2):\n");
	std::printf("  one update: %.3f (ours %.3f ms, stock %.3f ms)\n",
	            r.ratio("BM_RozuCrowd_Ours/repeats:3", "BM_RozuCrowd_StockDetour/repeats:3"),
	            r.time("BM_RozuCrowd_Ours/repeats:3"), r.time("BM_RozuCrowd_StockDetour/repeats:3"));
}

}  // namespace

int main(int argc, char** argv)
{
	std::string error;
	// Loaded before anything else because level_of(0) copies it later, inside the benchmarks. If
	// it can't be read the program ends with status 1 and runs none of them.
	if (!load_sample_level(error)) {
		std::fprintf(stderr, "rozu_benchmark: the sample level is missing: %s\n", error.c_str());
		return 1;
	}
	memory_globals::init();
	return bench::run_with_ratios(argc, argv, print_ratios);
}
