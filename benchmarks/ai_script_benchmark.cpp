// The AI modules from Lua, in the started application's own Lua state,
// against what a user would otherwise pick on the same data:
//
// - ai_pairs_*: the pairs among 1000 and 10000 standing units of one radius
//   (0.5, at the broadphase benchmark's density). AI.find_intersecting_units
//   over a table of the units, beside the floor of its binding alone (the
//   same units read, the same pairs written, no prune), against a naive loop
//   over every pair, against
//   Bullet's btDbvtBroadphase finding the pairs of the same cubes from scratch
//   (proxies added, one calculateOverlappingPairs), the peer: the call keeps
//   nothing from one call to the next, so a broadphase must be built for
//   each. A standing btDbvtBroadphase asked again each frame with its pairs
//   walked is kept for reference only: for units that did not move it has
//   nothing to do. ai_pairs_prune is the same sort and sweep from C++,
//   without the binding; with the binding's floor it is the call's floor.
// - ai_search_*: 2000 searches between random polygons of a 64 x 64 floor of
//   unit quads, centroid to centroid: NavigationMesh.search from Lua, the
//   engine's search from C++, and dtNavMeshQuery::findPath between the same
//   polygons and points on Detour's copy of the floor.
// - ai_flock_*: one frame of 500 agents on that floor, each sent to a random
//   point: Flock.update from Lua, the engine's flock from C++ on the same job
//   manager, and dtCrowd::update with the same agents.

#include "application/level/level.h"
#include "application/script/lua_stack.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "benchmarks/benchmark_support.h"
#include "benchmarks/booted_lua_program.h"
#include "benchmarks/detour_crowd.h"
#include "benchmarks/lua_game_data.h"
#include "engine/ai/box_prune.h"
#include "engine/ai/flock.h"
#include "engine/ai/navigation_mesh.h"
#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/thread/job_manager.h"
#include "tools/datagen/game_data.h"
#include "tools/datagen/level_writer.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/navigation_mesh_writer.h"
#include "tools/datagen/scene_records.h"
#include "tools/datagen/unit_resource_writer.h"

#include <DetourNavMeshQuery.h>
#include <benchmark/benchmark.h>
#include <btBulletCollisionCommon.h>
#include <lua.hpp>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

constexpr float UNIT_RADIUS = 0.5f;
constexpr int SIDE = 64;
// One search node for each polygon of the floor, 64 * 64 = 4096, so a search cannot run out of
// nodes before it has seen the whole floor. It also serves as the polygon count when SearchPairs
// draws indices. The Lua script repeats it as the literal 4096.
constexpr int MAX_NODES = SIDE * SIDE;
constexpr int SEARCHES = 2000;
// Room for Detour's path. A direct path between opposite corners crosses 63 + 63 + 1 = 127 quads,
// well within 512.
constexpr int MAX_PATH = 512;
constexpr int AGENTS = 500;
// The script's make_flock and step_flock repeat this radius, the speed and the time step as 0.4, 2
// and 1 / 30, and its pair functions repeat UNIT_RADIUS as 0.5. Change both places together, or
// the Lua and C++ rows time different work.
constexpr float AGENT_RADIUS = 0.4f;
constexpr float AGENT_SPEED = 2.0f;
constexpr float DT = 1.0f / 30;

// Set by build_data and read by Program's constructor, so the data must be built before the first
// Program is.
std::string data_directory;

// Empty callbacks, so the booted application adds no game work of its own to the timings.
const char* const BOOT = R"(
function init() end
function update(dt) end
function render() end
function shutdown() end
)";

// The functions here are called by name from C++. They read the globals units, from, to, starts
// and goals, which the benchmark must set before the call. Global names are looked up when a
// function runs, so binding_floor may be registered after this script has been loaded. Each result
// is kept in a global so the benchmark can read it back once the timing is over.
const char* const SCRIPT = R"(
w = Application.new_world()
l = World.load_level(w, 'levels/floor')
m = Level.navigation_mesh(l)
npairs = 0
function pairs_of_units() npairs = #AI.find_intersecting_units(units, 0.5) end
function pairs_of_units_floor() npairs = #binding_floor(units, 0.5) end
found = 0
function searches(n)
	local total = 0
	local search = NavigationMesh.search
	for i = 1, n do total = total + #search(m, from[i], to[i], 1.1, 4096) end
	found = total
end
function make_flock(n)
	f = Flock()
	Flock.set_navigation_mesh(f, m)
	for i = 1, n do
		local a = Flock.add_agent(f, Vector3(starts[2 * i - 1], starts[2 * i], 0), 0.4, 2)
		Flock.go_to(f, a, Vector3(goals[2 * i - 1], goals[2 * i], 0))
	end
end
function step_flock() Flock.update(f, 1 / 30) end
)";

// Copies by range and not as a C string, so zero bytes inside the binary resource survive.
std::string text(const datagen::Bytes& b) { return std::string(b.begin(), b.end()); }

// Built on the first call and shared from then on. The benchmarks call it before their timed
// loops, so building the floor is never part of a measured time.
bench::Floor& ground()
{
	static bench::Floor g(SIDE, MAX_NODES);
	return g;
}

void build_data()
{
	datagen::UnitResourceDesc pebble;
	// A single root node, at index 0, which is the node binding_floor reads for a unit's position.
	pebble.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
	datagen::LevelRecord floor;
	// The level's mesh is written from the same source as the floor used from C++, so polygon
	// indices drawn for one side mean the same polygons on the other.
	floor.navmesh = datagen::navigation_mesh_blob(ground().source);
	const std::string material = text(datagen::material_resource({}));
	data_directory = bench::write_lua_game("ai_script_benchmark",
	                                       "unit units/pebble\nlevel levels/floor\n"
	                                       "material core/editor_slave/prototype\nmaterial core/editor_slave/volume\n",
	                                       BOOT,
	                                       {
	                                           {"units/pebble.unit", text(datagen::unit_resource(pebble))},
	                                           {"levels/floor.level", text(datagen::level_blob(floor))},
	                                           {"core/editor_slave/prototype.material", material},
	                                           {"core/editor_slave/volume.material", material},
	                                       });
}

// Each benchmark that runs Lua boots its own application, which goes before
// the memory system does.
struct Program : bench::BootedLuaProgram {
	Program() : bench::BootedLuaProgram(data_directory + "/loose", SCRIPT) {}
	World& world() { return *first_world(); }
	// Reads a global number and leaves the Lua stack as it was. A global that is nil or not a
	// number reads as 0.
	double number(const char* global)
	{
		lua_getglobal(state(), global);
		const double v = lua_tonumber(state(), -1);
		lua_pop(state(), 1);
		return v;
	}
};

// --- pairs of units ----------------------------------------------------------

// n standing centres at the broadphase benchmark's density.
std::vector<Vector3> unit_positions(int n)
{
	// The side grows with the square root of n, so the density stays at 10000 / 300^2, about 0.11
	// units per unit of area. 10000 units get a side of 300 and 1000 units get about 94.9. The
	// pairs then grow in step with n, to very roughly 2200 and 220.
	const float side = 300.0f * std::sqrt(float(n) / 10000);
	// A fixed seed gives every pair benchmark the same positions for the same n, so their pair
	// counters can be compared.
	std::mt19937 rng(2);
	std::uniform_real_distribution<float> at(0.0f, side);
	std::vector<Vector3> p;
	for (int i = 0; i < n; ++i)
		p.push_back({at(rng), at(rng), 0.0f});
	return p;
}

// Spawns a unit at each position into the Lua global "units"; the units go
// with the returned guard.
struct SpawnedUnits {
	// Holds the Program by reference, so it must be declared after it: locals are destroyed in
	// reverse order, and the units have to go while the world still exists.
	SpawnedUnits(Program& program, const std::vector<Vector3>& positions) : p(program)
	{
		lua_State* L = p.state();
		lua_createtable(L, int(positions.size()), 0);
		for (size_t i = 0; i < positions.size(); ++i) {
			Matrix4x4 pose = matrix4x4_identity();
			translation(pose) = positions[i];
			Unit* u = p.world().spawn_unit(IdString64("units/pebble"), pose);
			units.push_back(u);
			LuaStack(L).push_unit_reference(u->reference());
			// Pops the reference just pushed and leaves the table on top for the next turn.
			// Position 0 goes to Lua index 1.
			lua_rawseti(L, -2, int(i + 1));
		}
		lua_setglobal(L, "units");
	}
	~SpawnedUnits()
	{
		// The global is cleared before the units are destroyed, so the script is not left with a
		// table of references to dead units.
		lua_pushnil(p.state());
		lua_setglobal(p.state(), "units");
		for (Unit* u : units)
			p.world().destroy_unit(*u);
	}
	Program& p;
	std::vector<Unit*> units;
};

void ai_pairs_lua(benchmark::State& state)
{
	Program p;
	SpawnedUnits spawned(p, unit_positions(int(state.range(0))));
	for (auto _ : state)
		if (!p.call("pairs_of_units", 0))
			state.SkipWithError("pairs_of_units");
	// The returned list holds two entries for each pair, so a length of 440 means 220 pairs. The
	// halved count matches what the C++ benchmarks report.
	state.counters["pairs"] = p.number("npairs") / 2;
}

// The floor the call's design sets whatever its prune costs: the units read
// from their table and their positions taken, as AI.find_intersecting_units
// reads them, and a table of the same pairs written (found once beforehand),
// with no prune in between.
std::vector<box_prune::CollisionPair>& floor_pairs()
{
	// A static, because binding_floor is a plain Lua C function and gets nothing but the Lua
	// state. ai_pairs_binding_floor fills it before its loop starts.
	static std::vector<box_prune::CollisionPair> pairs;
	return pairs;
}

// Takes the same arguments as AI.find_intersecting_units, the unit table and the radius, and
// returns one table. The minimum and the sum stand in for the use a real call makes of the
// positions.
int binding_floor(lua_State* L)
{
	LuaStack stack(L);
	const int n = stack.table_size(1);
	const int t = stack.index(1);
	Vector3 lo = {FLT_MAX, FLT_MAX, FLT_MAX};
	Vector3 sum = {0.0f, 0.0f, 0.0f};
	for (int i = 1; i <= n; ++i) {
		lua_rawgeti(L, t, i);
		const Vector3 p = translation(stack.get_unit(-1)->scene_graph().world(0));
		lua_pop(L, 1);
		lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
		sum = sum + p;
	}
	// Nothing else uses these values, so without DoNotOptimize the compiler could drop the
	// arithmetic and make the floor look cheaper than it is.
	benchmark::DoNotOptimize(lo);
	benchmark::DoNotOptimize(sum);
	benchmark::DoNotOptimize(stack.get_non_negative_float(2));
	const std::vector<box_prune::CollisionPair>& pairs = floor_pairs();
	// Sized for both entries of each pair, so the table does not have to grow while it is filled.
	lua_createtable(L, static_cast<int>(2 * pairs.size()), 0);
	int k = 0;
	// Writes the pairs flat: the first goes to indices 1 and 2, the second to 3 and 4. k is raised
	// before each use because Lua lists start at 1.
	for (const box_prune::CollisionPair& pair : pairs) {
		lua_pushnumber(L, pair.i1);
		lua_rawseti(L, -2, ++k);
		lua_pushnumber(L, pair.i2);
		lua_rawseti(L, -2, ++k);
	}
	return 1;
}

void ai_pairs_binding_floor(benchmark::State& state)
{
	Program p;
	const std::vector<Vector3> positions = unit_positions(int(state.range(0)));
	SpawnedUnits spawned(p, positions);
	{
		// Finds the pairs once, outside the timed loop, from the same positions as the spawned
		// units. They are copied out because these vectors end with the block.
		Allocator& a = memory_globals::default_allocator();
		Vector<Vector3> c(a);
		for (const Vector3& v : positions)
			c.push_back(v);
		Vector<box_prune::CollisionPair> pairs(a);
		box_prune::sphere_prune(c, UNIT_RADIUS, 0, pairs);
		floor_pairs().assign(pairs.begin(), pairs.end());
	}
	lua_register(p.state(), "binding_floor", &binding_floor);
	for (auto _ : state)
		if (!p.call("pairs_of_units_floor", 0))
			state.SkipWithError("pairs_of_units_floor");
	state.counters["pairs"] = p.number("npairs") / 2;
}

void ai_pairs_prune(benchmark::State& state)
{
	const std::vector<Vector3> positions = unit_positions(int(state.range(0)));
	Allocator& a = memory_globals::default_allocator();
	Vector<Vector3> c(a);
	Vector<box_prune::CollisionPair> pairs(a);
	for (auto _ : state) {
		// The centres are copied again in each pass, so the copy is part of this time and of the
		// floor that print_ratios adds up. Emptying the pairs keeps the counter below at one
		// pass's count.
		c.clear();
		for (const Vector3& p : positions)
			c.push_back(p);
		pairs.clear();
		box_prune::sphere_prune(c, UNIT_RADIUS, 0, pairs);
		benchmark::DoNotOptimize(pairs.begin());
	}
	state.counters["pairs"] = double(pairs.size());
}

void ai_pairs_naive(benchmark::State& state)
{
	const std::vector<Vector3> p = unit_positions(int(state.range(0)));
	// Two cubes of half size 0.5 overlap when their centres lie less than 1 apart on every axis.
	// Centres at (0, 0) and (0.9, 0.9) make a pair although they are about 1.27 apart, so this is
	// a box test and not a sphere test.
	const float d = 2 * UNIT_RADIUS;
	std::vector<std::pair<unsigned, unsigned>> pairs;
	for (auto _ : state) {
		pairs.clear();
		// Starting j at i + 1 meets each pair once and never a unit with itself: n * (n - 1) / 2
		// tests, which is 499500 for 1000 units and 49995000 for 10000.
		for (size_t i = 0; i < p.size(); ++i)
			for (size_t j = i + 1; j < p.size(); ++j)
				if (std::fabs(p[i].x - p[j].x) < d && std::fabs(p[i].y - p[j].y) < d && std::fabs(p[i].z - p[j].z) < d)
					pairs.push_back({unsigned(i), unsigned(j)});
		benchmark::DoNotOptimize(pairs.data());
	}
	state.counters["pairs"] = double(pairs.size());
}

btVector3 bt(const Vector3& v) { return btVector3(v.x, v.y, v.z); }

// The dispatcher is built from the configuration's address, so the configuration must be declared
// first. It is then also destroyed last.
struct BulletPairs {
	btDefaultCollisionConfiguration configuration;
	btCollisionDispatcher dispatcher{&configuration};
};

// Each proxy carries its unit's index in the client object pointer, which is never followed. Group
// 1 with mask -1 lets every proxy pair with every other, so filtering drops nothing.
void add_proxies(btDbvtBroadphase& bp, const std::vector<Vector3>& p, btDispatcher* dispatcher)
{
	const btVector3 r(UNIT_RADIUS, UNIT_RADIUS, UNIT_RADIUS);
	for (size_t i = 0; i < p.size(); ++i)
		bp.createProxy(bt(p[i]) - r, bt(p[i]) + r, 0, reinterpret_cast<void*>(uintptr_t(i)), 1, -1, dispatcher);
}

void ai_pairs_bullet_rebuilt(benchmark::State& state)
{
	const std::vector<Vector3> p = unit_positions(int(state.range(0)));
	BulletPairs b;
	int count = 0;
	for (auto _ : state) {
		btDbvtBroadphase bp;
		add_proxies(bp, p, &b.dispatcher);
		bp.calculateOverlappingPairs(&b.dispatcher);
		// Copied out because the pair cache is owned by the broadphase, which ends with this
		// iteration, while the counter is set after the loop.
		count = bp.getOverlappingPairCache()->getNumOverlappingPairs();
		benchmark::DoNotOptimize(count);
		// Counted with the rest: the proxies go as the broadphase does.
	}
	state.counters["pairs"] = double(count);
}

void ai_pairs_bullet_standing(benchmark::State& state)
{
	const std::vector<Vector3> p = unit_positions(int(state.range(0)));
	BulletPairs b;
	btDbvtBroadphase bp;
	// Adding the proxies and finding the first pairs happen before timing starts. The loop sees
	// only a broadphase that is already settled.
	add_proxies(bp, p, &b.dispatcher);
	bp.calculateOverlappingPairs(&b.dispatcher);
	long sum = 0;
	int count = 0;
	for (auto _ : state) {
		bp.calculateOverlappingPairs(&b.dispatcher);
		btBroadphasePairArray& pairs = bp.getOverlappingPairCache()->getOverlappingPairArray();
		count = pairs.size();
		// Reads both proxies of each pair, as a user of the pairs would. The sum means nothing in
		// itself and only keeps the walk from being optimized away.
		for (int i = 0; i < count; ++i)
			sum += reinterpret_cast<uintptr_t>(pairs[i].m_pProxy0->m_clientObject) +
			       reinterpret_cast<uintptr_t>(pairs[i].m_pProxy1->m_clientObject);
		benchmark::DoNotOptimize(sum);
	}
	state.counters["pairs"] = double(count);
}

// --- searches ----------------------------------------------------------------

struct SearchPairs {
	// The fixed seed gives the Lua, C++ and Detour searches the same list. The bounds of
	// uniform_int_distribution are inclusive, hence MAX_NODES - 1. A start and its goal may be the
	// same polygon.
	SearchPairs()
	{
		std::mt19937 rng(7);
		std::uniform_int_distribution<int> polygon(0, MAX_NODES - 1);
		for (int i = 0; i < SEARCHES; ++i) {
			from.push_back(polygon(rng));
			to.push_back(polygon(rng));
		}
	}
	std::vector<int> from, to;
};

// Only the position shifts for Lua: v[0] is stored at index 1, while the polygon indices
// themselves stay zero-based as drawn.
void set_index_global(lua_State* L, const char* name, const std::vector<int>& v)
{
	lua_createtable(L, int(v.size()), 0);
	for (size_t i = 0; i < v.size(); ++i) {
		lua_pushnumber(L, v[i]);
		lua_rawseti(L, -2, int(i + 1));
	}
	lua_setglobal(L, name);
}

void ai_search_lua(benchmark::State& state)
{
	Program p;
	const SearchPairs pairs;
	set_index_global(p.state(), "from", pairs.from);
	set_index_global(p.state(), "to", pairs.to);
	for (auto _ : state)
		if (!p.call("searches", SEARCHES))
			state.SkipWithError("searches");
	// searches overwrites found on each call, so this is the total path length of one pass of 2000
	// searches. Comparing it with the other two benchmarks shows whether the paths found are of
	// like length.
	state.counters["polygons"] = p.number("found");
	state.SetItemsProcessed(state.iterations() * SEARCHES);
}

void ai_search_native(benchmark::State& state)
{
	const SearchPairs pairs;
	navigation::Mesh mesh(memory_globals::default_allocator(), matrix4x4_identity(), ground().resource());
	navigation::Mesh::SearchOptions o;
	o.max_search_nodes = MAX_NODES;
	Array<int> path(memory_globals::default_allocator());
	long length = 0;
	for (auto _ : state) {
		// Restarted in each pass, so the counter reports one pass however many iterations were
		// run. A failed search adds nothing.
		length = 0;
		for (int i = 0; i < SEARCHES; ++i) {
			path.clear();
			if (mesh.search(pairs.from[i], pairs.to[i], o, path))
				length += path.size();
		}
		benchmark::DoNotOptimize(length);
	}
	state.counters["polygons"] = double(length);
	state.SetItemsProcessed(state.iterations() * SEARCHES);
}

void ai_search_detour(benchmark::State& state)
{
	const SearchPairs pairs;
	bench::Floor& g = ground();
	// Used only for the centroids. The search itself runs on Detour's copy of the floor.
	navigation::Mesh mesh(memory_globals::default_allocator(), matrix4x4_identity(), g.resource());
	const dtNavMesh& detour_mesh = *g.detour.mesh;
	// A Detour polygon reference is its tile's base combined with the polygon's index in the tile.
	// The floor is read as one tile, so polygon 5 is base | 5. This needs Detour's copy to number
	// its polygons as the engine's mesh does.
	const dtPolyRef base = detour_mesh.getPolyRefBase(detour_mesh.getTile(0));
	dtQueryFilter filter;
	dtPolyRef path[MAX_PATH];
	long length = 0;
	for (auto _ : state) {
		length = 0;
		for (int i = 0; i < SEARCHES; ++i) {
			const Vector3 a = mesh.centroid(unsigned(pairs.from[i]));
			const Vector3 b = mesh.centroid(unsigned(pairs.to[i]));
			// Swaps y and z, because the engine's floor lies in x and y while Detour takes y as
			// up. The point (3.5, 7.5, 0) becomes (3.5, 0, 7.5).
			const float pa[3] = {a.x, a.z, a.y}, pb[3] = {b.x, b.z, b.y};
			int count = 0;
			const dtStatus s = g.detour.query->findPath(base | dtPolyRef(pairs.from[i]), base | dtPolyRef(pairs.to[i]), pa,
			                                            pb, &filter, path, &count, MAX_PATH);
			// findPath also reports success when it only got near the goal, and marks that with
			// DT_PARTIAL_RESULT. Such paths are left out, so the total holds complete ones only.
			if (dtStatusSucceed(s) && !dtStatusDetail(s, DT_PARTIAL_RESULT))
				length += count;
		}
		benchmark::DoNotOptimize(length);
	}
	state.counters["polygons"] = double(length);
	state.SetItemsProcessed(state.iterations() * SEARCHES);
}

// --- flocks ------------------------------------------------------------------

struct Orders {
	Orders()
	{
		std::mt19937 rng(11);
		// Keeps starts and goals at least 0.5 from the floor's edge, more than the agent radius of
		// 0.4, so no agent begins or ends overlapping the border.
		std::uniform_real_distribution<float> at(0.5f, SIDE - 0.5f);
		for (int i = 0; i < AGENTS; ++i) {
			start.push_back({at(rng), at(rng), 0});
			goal.push_back({at(rng), at(rng), 0});
		}
	}
	std::vector<Vector3> start, goal;
};

// Flattens the points to x, y, x, y: v[1] goes to indices 3 and 4, which make_flock reads as 2 * i
// - 1 and 2 * i for i = 2. The z is dropped, and the script puts 0 in its place.
void set_xy_global(lua_State* L, const char* name, const std::vector<Vector3>& v)
{
	lua_createtable(L, int(2 * v.size()), 0);
	for (size_t i = 0; i < v.size(); ++i) {
		lua_pushnumber(L, v[i].x);
		lua_rawseti(L, -2, int(2 * i + 1));
		lua_pushnumber(L, v[i].y);
		lua_rawseti(L, -2, int(2 * i + 2));
	}
	lua_setglobal(L, name);
}

void ai_flock_lua(benchmark::State& state)
{
	Program p;
	const Orders orders;
	set_xy_global(p.state(), "starts", orders.start);
	set_xy_global(p.state(), "goals", orders.goal);
	// Setting up the agents and their goals is not timed. Without the flock there is nothing to
	// step, so a failure ends the benchmark here.
	if (!p.call("make_flock", AGENTS)) {
		state.SkipWithError("make_flock");
		return;
	}
	// The flock lives on between iterations, so each one times the next frame of the same walk and
	// not the same frame again.
	for (auto _ : state)
		if (!p.call("step_flock", 0))
			state.SkipWithError("step_flock");
}

// The threads the application's flock runs on: its pool's workers and the
// updating thread. Read from the booted application.
unsigned flock_threads = 0;

void ai_flock_native(benchmark::State& state)
{
	// Booted for its job manager alone. It is declared first so that it outlives the flock, which
	// runs its updates on that manager. The mesh likewise comes before the flock that is given its
	// address.
	Program p;
	JobManager* jobs = p.app().job_manager();
	flock_threads = jobs->thread_pool().num_threads() + 1;
	const Orders orders;
	navigation::Mesh mesh(memory_globals::default_allocator(), matrix4x4_identity(), ground().resource());
	Flock flock(*jobs);
	flock.set_navigation_mesh(&mesh);
	for (int i = 0; i < AGENTS; ++i)
		flock.go_to(flock.add_agent(orders.start[i], AGENT_RADIUS, AGENT_SPEED), orders.goal[i]);
	for (auto _ : state)
		flock.update(DT);
	benchmark::DoNotOptimize(flock.agent_position(0));
}

void ai_flock_detour(benchmark::State& state)
{
	const Orders orders;
	// The crowd is a raw pointer freed by hand after the loop. The early return has nothing to
	// free, since it is taken only when there is no crowd.
	dtCrowd* crowd = bench::stock_crowd(ground().detour, orders.start, orders.goal, AGENT_RADIUS, AGENT_SPEED);
	if (!crowd) {
		state.SkipWithError("Detour refused the crowd");
		return;
	}
	for (auto _ : state)
		crowd->update(DT, nullptr);
	dtFreeCrowd(crowd);
}

// On standard error: standard output is dropped with the program's log.
void print_ratios(const bench::RatioReporter& r)
{
	fprintf(stderr,
	        "\nAI.find_intersecting_units, time, ours / peer (below 1: ours faster). The call keeps nothing between\n"
	        "calls, so its peer is Bullet's btDbvtBroadphase built for each call (proxies added, the pairs found).\n"
	        "The goal is the floor of the call's design: its binding alone (the units read from their Lua table, the\n"
	        "pairs written into a new one, nothing between) plus the sort and sweep it is made of, timed from C++.\n"
	        "A standing broadphase, asked again each frame, does nothing for units that did not move: for reference\n");
	fprintf(stderr, "  %-6s %9s %12s %13s %10s %10s %10s %14s %14s %13s %14s\n", "units", "Lua (ms)", "Bullet (ms)",
	        "Lua / Bullet", "floor (ms)", "binding", "prune", "Lua / floor", "Lua / binding", "Lua / naive",
	        "Lua / standing");
	// These strings must match the registered names, with the Arg value after the slash. A new
	// size in the BENCHMARK lines needs an entry here to appear in the table.
	for (const char* n : {"1000", "10000"}) {
		const std::string lua = std::string("ai_pairs_lua/") + n;
		const std::string rebuilt = std::string("ai_pairs_bullet_rebuilt/") + n;
		const std::string binding = std::string("ai_pairs_binding_floor/") + n;
		const std::string prune = std::string("ai_pairs_prune/") + n;
		// The cost of the binding and of the prune are timed apart and added. With 100 us for the
		// binding and 150 us for the prune the floor is 250 us, and a Lua call of 300 us prints as
		// 1.20. The test for a floor above 0 avoids a division by zero.
		const double floor = r.time(binding) + r.time(prune);
		fprintf(stderr, "  %-6s %9.3f %12.3f %13.3f %10.3f %10.3f %10.3f %14.2f %14.2f %13.3f %14.1f\n", n,
		        r.time(lua) / 1000.0, r.time(rebuilt) / 1000.0, r.ratio(lua, rebuilt), floor / 1000.0,
		        r.time(binding) / 1000.0, r.time(prune) / 1000.0, floor > 0 ? r.time(lua) / floor : 0.0,
		        r.ratio(lua, binding), r.ratio(lua, std::string("ai_pairs_naive/") + n),
		        r.ratio(lua, std::string("ai_pairs_bullet_standing/") + n));
	}
	fprintf(stderr, "  (goal: Lua / floor 1.00)\n");
	fprintf(stderr, "\nNavigationMesh.search, %d searches, time (below 1: ours faster; goal: Lua within 1.2x of "
	        "dtNavMeshQuery::findPath)\n",
	        SEARCHES);
	fprintf(stderr, "  Lua / Detour %.2f, C++ / Detour %.2f, Lua / C++ %.2f\n", r.ratio("ai_search_lua", "ai_search_detour"),
	       r.ratio("ai_search_native", "ai_search_detour"), r.ratio("ai_search_lua", "ai_search_native"));
	fprintf(stderr, "\nFlock.update, %d agents, time (no goal; dtCrowd::update is the reference), on the application's "
	        "pool: %s\n",
	        AGENTS, flock_threads ? bench::threads_on_cores(flock_threads).c_str() : "not run");
	fprintf(stderr, "  Lua %.3f ms per frame; Lua / dtCrowd %.2f, C++ / dtCrowd %.2f, Lua / C++ %.2f\n",
	       r.time("ai_flock_lua") / 1000.0, r.ratio("ai_flock_lua", "ai_flock_detour"),
	       r.ratio("ai_flock_native", "ai_flock_detour"), r.ratio("ai_flock_lua", "ai_flock_native"));
}

}  // namespace

// Times are kept in microseconds, which is why print_ratios divides by 1000 for its millisecond
// columns. Each Arg adds one run, with its value read through state.range(0).
BENCHMARK(ai_pairs_lua)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ai_pairs_binding_floor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ai_pairs_prune)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ai_pairs_naive)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ai_pairs_bullet_rebuilt)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ai_pairs_bullet_standing)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ai_search_lua)->Unit(benchmark::kMicrosecond);
BENCHMARK(ai_search_native)->Unit(benchmark::kMicrosecond);
BENCHMARK(ai_search_detour)->Unit(benchmark::kMicrosecond);
BENCHMARK(ai_flock_lua)->Unit(benchmark::kMicrosecond);
BENCHMARK(ai_flock_native)->Unit(benchmark::kMicrosecond);
BENCHMARK(ai_flock_detour)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
	// The building of the data and the printing of the ratios are handed over as functions, and
	// the result becomes the exit code.
	const int rc = bench::run_booting_the_application(argc, argv, build_data, data_directory, print_ratios);
	return rc;
}
