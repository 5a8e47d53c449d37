// The scatter system over 100k placements on a square kilometre, 1 to 4
// observers walking 5 m a frame, against what a user would otherwise pick to
// find what is in reach each frame: a nanoflann radius query per observer
// over a k-d tree of the same points, and a full scan of them.
//
// - scatter_update: the whole per-frame update in a world, spawning and
//   unspawning the units that come into and out of reach (recycled) and their fades.
// - scatter_grid_scan: only its search, the grid scan each observer makes for
//   that movement, the part the peers stand for.
// - pool_recycle against world_spawn_destroy: a unit taken from the pool and
//   given back, against a unit spawned and destroyed.

#include "application/level/scatter_grids.h"
#include "application/level/scatter_pools.h"
#include "application/level/scatter_system.h"
#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "benchmarks/benchmark_support.h"
#include "benchmarks/world_services.h"
#include "engine/input/ps4_pad.h"
#include "foundation/math/random.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/semaphore.h"
#include "tools/datagen/scene_records.h"
#include "tools/datagen/unit_resource_writer.h"

#include <benchmark/benchmark.h>
#include <nanoflann.hpp>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

using namespace kelvaron;

namespace {

constexpr unsigned PLACEMENTS = 100000;
constexpr float SIDE = 1000.0f;
constexpr float SPAWN = 30.0f;
constexpr float UNSPAWN = 35.0f;
constexpr float STEP = 5.0f;

const std::vector<Vector3>& points()
{
	static const std::vector<Vector3> p = [] {
		std::vector<Vector3> out;
		Random r(11);
		for (unsigned i = 0; i < PLACEMENTS; ++i) {
			const float x = r(0.0f, SIDE);
			out.push_back({x, r(0.0f, SIDE), 0});
		}
		return out;
	}();
	return p;
}

// Observer i walks a circle about the middle, 5 m a frame.
struct Walkers {
	explicit Walkers(unsigned n) : angle(n, 0.0f)
	{
		for (unsigned i = 0; i < n; ++i)
			angle[i] = 1.5f * static_cast<float>(i);
	}
	static float radius(unsigned i) { return 250.0f + 50.0f * static_cast<float>(i); }
	Vector3 position(unsigned i) const
	{
		return {SIDE / 2 + radius(i) * std::cos(angle[i]), SIDE / 2 + radius(i) * std::sin(angle[i]), 0};
	}
	void step()
	{
		for (unsigned i = 0; i < angle.size(); ++i)
			angle[i] += STEP / radius(i);
	}
	std::vector<float> angle;
};

// The engine's services run over a loose database holding the one-node unit
// "units/pebble".
datagen::LooseDatabase database()
{
	datagen::UnitResourceDesc pebble;
	pebble.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
	datagen::LooseDatabase db;
	db.resources.push_back(
	    {datagen::id64("unit"), datagen::id64("units/pebble"), {{0, datagen::unit_resource(pebble), {}}}});
	return db;
}

void register_types(ResourceManager& rm)
{
	rm.register_type(IdString64("unit"))
	    .load(&unit_resource::load, &unit_resource::destroy)
	    .resource_lookup(&unit_resource::resource_lookup);
}

bench::WorldServices& services()
{
	static bench::WorldServices* s = new bench::WorldServices("scatter_benchmark", database(), &register_types);
	return *s;
}

struct Scene : bench::WorldScene {
	Scene() : bench::WorldScene(services()) {}
};

ScatterSystem::ScatterBrushConfiguration pebbles()
{
	ScatterSystem::ScatterBrushConfiguration c;
	c.unit = IdString64("units/pebble");
	c.spawn_distance = SPAWN;
	c.unspawn_distance = UNSPAWN;
	c.fade_method = ScatterSystem::SCALE;
	c.fade_range = 20.0f;
	c.fade_from = 0.0f;
	c.fade_to = 1.0f;
	c.pool_size = ScatterSystem::NONE;
	c.preheat_pool = false;
	c.user_setting_density = true;
	return c;
}

void scatter_update(benchmark::State& state)
{
	const unsigned n = static_cast<unsigned>(state.range(0));
	Scene scene;
	ScatterSystem& scatter = *scene.world->scatter_system();
	const ScatterSystem::ScatterBrushId b = scatter.make_brush(pebbles());
	for (const Vector3& p : points())
		scatter.spawn(b, p, quaternion_identity());
	Walkers walkers(n);
	std::vector<ScatterSystem::ObserverId> observers;
	for (unsigned i = 0; i < n; ++i)
		observers.push_back(scatter.make_observer(walkers.position(i), quaternion_identity()));
	const auto frame = [&] {
		walkers.step();
		for (unsigned i = 0; i < n; ++i)
			scatter.move_observer(observers[i], walkers.position(i), quaternion_identity());
		scatter.update(1.0f / 60.0f);
		scene.srs.reset();
	};
	// The pools have grown to what the walk needs at once.
	for (int i = 0; i < 400; ++i)
		frame();
	for (auto _ : state)
		frame();
	state.counters["live_units"] = static_cast<double>(scene.world->num_units());
}

// The search alone: each observer's scan of its grid cell for its movement.
void scatter_grid_scan(benchmark::State& state)
{
	const unsigned n = static_cast<unsigned>(state.range(0));
	Allocator& a = memory_globals::default_allocator();
	scatter::ScatterUnits units(a);
	scatter::Grid grid(a, SPAWN);
	for (const Vector3& p : points()) {
		const unsigned id = units.allocate();
		units[id] = scatter::ScatterUnit{0, p, quaternion_identity(), SPAWN * SPAWN, scatter::NONE};
		grid.insert(id, p, SPAWN);
	}
	Walkers walkers(n);
	std::vector<unsigned> iterators(n, 0);
	std::vector<float> accumulators(n, 0.0f);
	Array<unsigned> found(a);
	size_t total = 0;
	for (auto _ : state) {
		walkers.step();
		for (unsigned i = 0; i < n; ++i) {
			found.resize(0);
			grid.units_to_spawn(walkers.position(i), STEP, iterators[i], accumulators[i], units, found);
			total += found.size();
		}
	}
	benchmark::DoNotOptimize(total);
	state.counters["found_per_observer"] = static_cast<double>(total) / static_cast<double>(state.iterations() * n);
	state.counters["cells"] = static_cast<double>(grid.num_cells());
}

struct Cloud {
	size_t kdtree_get_point_count() const { return points().size(); }
	float kdtree_get_pt(size_t i, size_t dim) const { return dim == 0 ? points()[i].x : points()[i].y; }
	template <class Box>
	bool kdtree_get_bbox(Box&) const
	{
		return false;
	}
};
using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>, Cloud, 2, unsigned>;

void nanoflann_radius_query(benchmark::State& state)
{
	const unsigned n = static_cast<unsigned>(state.range(0));
	Cloud cloud;
	Tree tree(2, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
	Walkers walkers(n);
	std::vector<std::pair<unsigned, float>> found;
	found.reserve(1024);
	const nanoflann::SearchParams params(32, 0.0f, false);
	size_t total = 0;
	for (auto _ : state) {
		walkers.step();
		for (unsigned i = 0; i < n; ++i) {
			const Vector3 p = walkers.position(i);
			const float q[2] = {p.x, p.y};
			found.clear();
			total += tree.radiusSearch(q, SPAWN * SPAWN, found, params);
		}
	}
	benchmark::DoNotOptimize(total);
	state.counters["found_per_observer"] = static_cast<double>(total) / static_cast<double>(state.iterations() * n);
}

void full_scan(benchmark::State& state)
{
	const unsigned n = static_cast<unsigned>(state.range(0));
	Walkers walkers(n);
	const std::vector<Vector3>& p = points();
	size_t total = 0;
	for (auto _ : state) {
		walkers.step();
		for (unsigned i = 0; i < n; ++i) {
			const Vector3 o = walkers.position(i);
			for (const Vector3& q : p) {
				const float dx = q.x - o.x, dy = q.y - o.y;
				total += dx * dx + dy * dy < SPAWN * SPAWN;
			}
		}
	}
	benchmark::DoNotOptimize(total);
}

// A unit from the pool and back: recycled from the detached units.
void pool_recycle(benchmark::State& state)
{
	Scene scene;
	ScatterSystem::ScatterBrushConfiguration conf = pebbles();
	conf.fade_method = ScatterSystem::POP;
	scatter::Pool pool(memory_globals::default_allocator(), *scene.world, conf);
	const scatter::ScatterUnit u{0, {1, 2, 0}, quaternion_identity(), SPAWN * SPAWN, scatter::NONE};
	pool.unspawn(pool.spawn(0, u, true), true);
	for (auto _ : state) {
		pool.unspawn(pool.spawn(0, u, true), true);
		scene.srs.reset();
	}
	state.SetItemsProcessed(state.iterations());
}

void world_spawn_destroy(benchmark::State& state)
{
	Scene scene;
	const Matrix4x4 pose = matrix4x4(quaternion_identity(), Vector3{1, 2, 0});
	for (auto _ : state) {
		Unit* unit = scene.world->spawn_unit(IdString64("units/pebble"), pose);
		scene.world->destroy_unit(*unit);
		scene.world->destroy_deferred_units();
		scene.srs.reset();
	}
	state.SetItemsProcessed(state.iterations());
}

void print_ratios(const bench::RatioReporter& r)
{
	printf("\n");
	for (int n = 1; n <= 4; ++n) {
		const std::string s = "/" + std::to_string(n);
		printf("%d observer(s): scatter update / nanoflann query %.2f, grid scan / nanoflann query %.2f, "
		       "full scan / nanoflann query %.2f\n",
		       n, r.ratio("scatter_update" + s, "nanoflann_radius_query" + s),
		       r.ratio("scatter_grid_scan" + s, "nanoflann_radius_query" + s),
		       r.ratio("full_scan" + s, "nanoflann_radius_query" + s));
	}
	printf("pool recycle / world spawn + destroy: %.2f\n", r.ratio("pool_recycle", "world_spawn_destroy"));
}

}  // namespace

BENCHMARK(scatter_update)->DenseRange(1, 4);
BENCHMARK(scatter_grid_scan)->DenseRange(1, 4);
BENCHMARK(nanoflann_radius_query)->DenseRange(1, 4);
BENCHMARK(full_scan)->DenseRange(1, 4);
BENCHMARK(pool_recycle);
BENCHMARK(world_spawn_destroy);

int main(int argc, char** argv)
{
	memory_globals::init();
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	init_ps4pad();
	return bench::run_with_ratios(argc, argv, print_ratios);
}
