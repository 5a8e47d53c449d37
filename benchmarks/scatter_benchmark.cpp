// The scatter system over 100k placements on a square kilometre, 1 to 4
// observers walking 5 m a frame, against what a user would otherwise pick to
// find what is in reach each frame: a nanoflann radius query per observer
// over a k-d tree of the same points, and a full scan of them.
//
// - scatter_update: the whole per-frame update in a world, spawning and
//   unspawning the units that come into and out of reach (recycled) and their fades.
// - nanoflann_scatter_frame: the fair peer, the same frame's work written
//   over nanoflann: a radius query per observer, then the same spawned set,
//   spawn and unspawn distances, fades and recycled units through the same
//   world calls as the pools make.
// - scatter_grid_scan: only its search, the grid scan each observer makes for
//   that movement, the part the bare radius query stands for.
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
#include "foundation/math/local_transform.h"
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

// Frames of the walk: every observer moved, then the update. The first 400,
// untimed, grow the pools to what the walk needs at once.
template <class Move, class Update>
void walk(benchmark::State& state, Scene& scene, Walkers& walkers, const Move& move, const Update& update)
{
	const auto frame = [&] {
		walkers.step();
		for (unsigned i = 0; i < walkers.angle.size(); ++i)
			move(i, walkers.position(i));
		update();
		scene.srs.reset();
	};
	for (int i = 0; i < 400; ++i)
		frame();
	for (auto _ : state)
		frame();
	state.counters["live_units"] = static_cast<double>(scene.world->num_units());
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
	walk(
	    state, scene, walkers,
	    [&](unsigned i, const Vector3& p) { scatter.move_observer(observers[i], p, quaternion_identity()); },
	    [&] { scatter.update(1.0f / 60.0f); });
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

// What a user would write over nanoflann to do the scatter update's work:
// every frame each observer's radius query spawns the points within reach
// that are not spawned yet, fading them in; every spawned point beyond the
// unspawn distance of every observer (a thirtieth of the slots examined a
// frame) fades out and its unit goes back to a list of detached units for
// reuse; fades advance by the observers' summed movement over the fade range,
// scaling the unit as the pools do.
class NanoflannScatter {
public:
	NanoflannScatter(World& world, unsigned observers)
	    : _world(world), _tree(2, _cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10)),
	      _slot(points().size(), NONE), _observers(observers)
	{
		_found.reserve(1024);
	}
	~NanoflannScatter()
	{
		for (const Spawned& s : _spawned)
			if (s.unit)
				_world.destroy_unit(*s.unit);
		for (const Fade& f : _fades)
			if (f.out)
				_world.destroy_unit(*f.unit);
		_world.destroy_deferred_units();
		for (Unit* u : _detached)
			_world.destroy_detached_unit(*u);
	}

	void move_observer(unsigned i, const Vector3& p)
	{
		if (_moved_once)
			_move += std::sqrt(scatter::distance_sq(_observers[i], p));
		_observers[i] = p;
	}

	void update()
	{
		const nanoflann::SearchParams params(32, 0.0f, false);
		for (const Vector3& o : _observers) {
			const float q[2] = {o.x, o.y};
			_found.clear();
			_tree.radiusSearch(q, SPAWN * SPAWN, _found, params);
			for (const auto& f : _found)
				if (_slot[f.first] == NONE)
					spawn(f.first);
		}
		// A thirtieth of the spawned slots a frame, as the pools examine.
		const unsigned size = _spawned.size();
		const unsigned k = size / 30 + 1;
		for (unsigned j = 0; j < k && size; ++j) {
			const unsigned i = (_cursor + j) % size;
			if (_spawned[i].unit && far(points()[_spawned[i].point]))
				unspawn(i);
		}
		_cursor += k;
		update_fades(_moved_once ? _move : 1000.0f);
		_moved_once = true;
		_move = 0.0f;
	}

private:
	static constexpr unsigned NONE = 0xFFFFFFFFu;
	static constexpr float FADE_RANGE = 20.0f;
	// A free slot has no unit.
	struct Spawned {
		unsigned point = NONE;
		Unit* unit = nullptr;
		unsigned fade = NONE;
	};
	struct Fade {
		Unit* unit;
		bool out;
		float t;
		Matrix4x4 pose;
		// A fade-in's place in the spawned list.
		unsigned spawned;
	};

	bool far(const Vector3& p) const
	{
		for (const Vector3& o : _observers)
			if (UNSPAWN * UNSPAWN > scatter::distance_sq(p, o))
				return false;
		return true;
	}

	void spawn(unsigned point)
	{
		const Matrix4x4 pose = matrix4x4(quaternion_identity(), points()[point]);
		Unit* u;
		if (_detached.empty()) {
			u = _world.spawn_unit(IdString64("units/pebble"), pose);
		} else {
			u = _detached.back();
			_detached.pop_back();
			_world.recycle_unit(*u, pose);
		}
		if (_free.empty()) {
			_free.push_back(_spawned.size());
			_spawned.push_back({});
		}
		_slot[point] = _free.back();
		_free.pop_back();
		_spawned[_slot[point]] = {point, u, static_cast<unsigned>(_fades.size())};
		_fades.push_back({u, false, 0.0f, pose, _slot[point]});
		set_fade(_fades.back());
	}

	void unspawn(unsigned i)
	{
		const Spawned s = _spawned[i];
		if (s.fade != NONE)
			remove_fade(s.fade);
		LocalTransform lt = s.unit->scene_graph().local(0);
		lt.scale = {1.0f, 1.0f, 1.0f};
		_fades.push_back({s.unit, true, 0.0f, matrix4x4(lt), NONE});
		_slot[s.point] = NONE;
		_spawned[i] = {};
		_free.push_back(i);
	}

	void remove_fade(unsigned i)
	{
		if (!_fades[i].out)
			_spawned[_fades[i].spawned].fade = NONE;
		_fades[i] = _fades.back();
		_fades.pop_back();
		if (i < _fades.size() && !_fades[i].out)
			_spawned[_fades[i].spawned].fade = i;
	}

	void set_fade(Fade& f)
	{
		if (!(f.t <= 1.0f))
			f.t = 1.0f;
		const float v = f.out ? 1.0f - f.t : f.t;
		LocalTransform lt = f.unit->scene_graph().local(0);
		lt.rot = matrix3x3(f.pose);
		lt.scale = {v, v, v};
		f.unit->scene_graph().set_local(0, lt);
		_world.set_anim_moving(*f.unit, 1);
	}

	void update_fades(float total)
	{
		for (unsigned i = 0; i < _fades.size();) {
			Fade& f = _fades[i];
			f.t += total / FADE_RANGE;
			set_fade(f);
			if (f.t < 1.0f) {
				++i;
				continue;
			}
			Unit* u = f.unit;
			const bool out = f.out;
			remove_fade(i);
			if (out) {
				_world.detach_unit(*u);
				_detached.push_back(u);
			}
		}
	}

	World& _world;
	Cloud _cloud;
	Tree _tree;
	std::vector<std::pair<unsigned, float>> _found;
	// Per point: its slot in _spawned, NONE while not spawned.
	std::vector<unsigned> _slot;
	std::vector<Spawned> _spawned;
	// The free slots of _spawned, the last freed reused first.
	std::vector<unsigned> _free;
	std::vector<Fade> _fades;
	std::vector<Unit*> _detached;
	std::vector<Vector3> _observers;
	unsigned _cursor = 0;
	float _move = 0.0f;
	bool _moved_once = false;
};

void nanoflann_scatter_frame(benchmark::State& state)
{
	const unsigned n = static_cast<unsigned>(state.range(0));
	Scene scene;
	Walkers walkers(n);
	NanoflannScatter scatter(*scene.world, n);
	for (unsigned i = 0; i < n; ++i)
		scatter.move_observer(i, walkers.position(i));
	walk(
	    state, scene, walkers, [&](unsigned i, const Vector3& p) { scatter.move_observer(i, p); },
	    [&] { scatter.update(); });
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
	printf("\nTime, ours / the peer (below 1: ours faster)\n");
	for (int n = 1; n <= 4; ++n) {
		const std::string s = "/" + std::to_string(n);
		printf("%d observer(s): scatter update / nanoflann scatter frame %.2f (goal <= 1), "
		       "scatter update / nanoflann query %.2f (the query alone, for reference), "
		       "grid scan / nanoflann query %.2f, full scan / nanoflann query %.2f\n",
		       n, r.ratio("scatter_update" + s, "nanoflann_scatter_frame" + s),
		       r.ratio("scatter_update" + s, "nanoflann_radius_query" + s),
		       r.ratio("scatter_grid_scan" + s, "nanoflann_radius_query" + s),
		       r.ratio("full_scan" + s, "nanoflann_radius_query" + s));
	}
	printf("pool recycle / world spawn + destroy: %.2f\n", r.ratio("pool_recycle", "world_spawn_destroy"));
}

}  // namespace

BENCHMARK(scatter_update)->DenseRange(1, 4);
BENCHMARK(scatter_grid_scan)->DenseRange(1, 4);
BENCHMARK(nanoflann_radius_query)->DenseRange(1, 4);
BENCHMARK(nanoflann_scatter_frame)->DenseRange(1, 4);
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
