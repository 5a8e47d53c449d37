// Entities with a transform: 100k created, looked up and destroyed, and their
// world matrices iterated, through the entity manager and the transform
// component against a plain std::vector of structs and a std::unordered_map
// registry keyed by the entity id. The sweep row times the reclaiming of dead
// transforms alone. The goal is the floor of the component's design: the
// same entity manager, the component's arrays in one block and its entity
// map, with each dead entity's transform removed when it dies instead of
// found later by the random sweep the component reclaims them with. Ours,
// the floor and the std::unordered_map registry also run by turns, for
// ratios a slow moment of the machine does not tip.

#include "application/entity/transform_component.h"
#include "application/world/world_render_interface.h"
#include "benchmarks/benchmark_support.h"
#include "foundation/entity/entity_manager.h"
#include "foundation/entity/entity_map.h"
#include "foundation/entity/instance_data.h"
#include "foundation/math/local_transform.h"
#include "foundation/memory/memory_globals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

using namespace kelvaron;

namespace {

constexpr unsigned ENTITIES = 100000;

// What a registry of the user's own would hold per entity.
struct Record {
	unsigned id;
	LocalTransform local;
	Matrix4x4 world;
};

LocalTransform at(unsigned i)
{
	return local_transform(matrix3x3_identity(), {float(i), 0.0f, 1.0f});
}

void create_with_transforms(EntityManager& em, TransformComponent& tc, std::vector<Entity>& entities)
{
	for (unsigned i = 0; i < ENTITIES; ++i) {
		entities[i] = em.create(nullptr);
		tc.set_local(tc.create(entities[i]), at(i));
	}
}

void destroy_all(EntityManager& em, const std::vector<Entity>& entities)
{
	for (Entity e : entities)
		em.destroy(e);
}

using Clock = std::chrono::steady_clock;

// One lifecycle through the component; the seconds its sweep took.
double ours_once(EntityManager& em, TransformComponent& tc, std::vector<Entity>& entities)
{
	create_with_transforms(em, tc, entities);
	float sum = 0.0f;
	for (unsigned i = 0; i < ENTITIES; ++i)
		sum += tc.world(tc.lookup(entities[i])).v[12];
	benchmark::DoNotOptimize(sum);
	destroy_all(em, entities);
	// Transforms of dead entities go with the sweeps of the next frames.
	const Clock::time_point sweep = Clock::now();
	while (tc.size() > 1)
		tc.gc();
	return std::chrono::duration<double>(Clock::now() - sweep).count();
}

void lifecycle_ours(benchmark::State& state)
{
	WorldRenderInterface wri(memory_globals::default_allocator(), false);
	EntityManager& em = entity_manager::get();
	std::vector<Entity> entities(ENTITIES);
	// One component for the run, as a world keeps its own.
	TransformComponent tc(wri);
	for (auto _ : state)
		ours_once(em, tc, entities);
}

// The part of the lifecycle the component's design fixes: dead transforms are
// reclaimed by random probes, each reading a random slot of every array.
void lifecycle_ours_sweep_alone(benchmark::State& state)
{
	WorldRenderInterface wri(memory_globals::default_allocator(), false);
	EntityManager& em = entity_manager::get();
	std::vector<Entity> entities(ENTITIES);
	TransformComponent tc(wri);
	for (auto _ : state) {
		state.PauseTiming();
		create_with_transforms(em, tc, entities);
		destroy_all(em, entities);
		state.ResumeTiming();
		while (tc.size() > 1)
			tc.gc();
	}
}

// The component's arrays, in one block as it keeps them, and its entity map;
// a transform goes when its entity does, the last slot moved into its place.
// What the component's header keeps inline is inline here; what it compiles
// apart is called here too, so that the floor's callers copy their
// arguments as the component's do instead of keeping them in registers.
class ArraysAndMap {
public:
	explicit ArraysAndMap(Allocator& a) : _allocator(a), _map(a)
	{
		grow(instance_data::INITIAL_CAPACITY);
		fill(nil_entity());
	}
	~ArraysAndMap() { _allocator.deallocate(_buffer); }
	ArraysAndMap(const ArraysAndMap&) = delete;
	ArraysAndMap& operator=(const ArraysAndMap&) = delete;

	[[gnu::noinline]] Instance create(Entity e)
	{
		unsigned& slot = _map[e];
		if (slot == 0)
			slot = fill(e);
		return instance(slot);
	}
	Instance lookup(Entity e) const { return instance(_map.get(e, 0u)); }
	const Matrix4x4& world(Instance i) const { return _world[i.i]; }
	// A root with no children, as every transform here is.
	[[gnu::noinline]] void set_local(Instance i, const LocalTransform& local)
	{
		_local[i.i] = local;
		_world[i.i] = matrix4x4(local);
	}
	[[gnu::noinline]] void remove(Entity e)
	{
		const unsigned i = _map.get(e, 0u);
		if (i == 0)
			return;
		const unsigned last = _size - 1;
		if (i != last) {
			_entity[i] = _entity[last];
			_local[i] = _local[last];
			_world[i] = _world[last];
			_parent[i] = _parent[last];
			_first_child[i] = _first_child[last];
			_next_sibling[i] = _next_sibling[last];
			_scene_graph[i] = _scene_graph[last];
			_map[_entity[i]] = i;
		}
		_map.erase(e);
		--_size;
	}
	unsigned size() const { return _size; }

private:
	void grow(unsigned capacity)
	{
		_buffer = instance_data::reallocate(_allocator, _buffer, _size, capacity, _entity, _local, _world, _parent,
		                                    _first_child, _next_sibling, _scene_graph);
		_capacity = capacity;
	}
	unsigned fill(Entity e)
	{
		if (_size == _capacity)
			grow(_capacity * 2);
		const unsigned i = _size++;
		_entity[i] = e;
		_local[i] = local_transform_identity();
		_world[i] = matrix4x4_identity();
		_parent[i] = nil_instance();
		_first_child[i] = nil_instance();
		_next_sibling[i] = nil_instance();
		_scene_graph[i] = nullptr;
		return i;
	}

	Allocator& _allocator;
	EntityMap _map;
	unsigned _size = 0;
	unsigned _capacity = 0;
	void* _buffer = nullptr;
	Entity* _entity = nullptr;
	LocalTransform* _local = nullptr;
	Matrix4x4* _world = nullptr;
	Instance* _parent = nullptr;
	Instance* _first_child = nullptr;
	Instance* _next_sibling = nullptr;
	void** _scene_graph = nullptr;
};

// One lifecycle over the same manager, arrays and map, without the sweep.
void floor_once(EntityManager& em, ArraysAndMap& tc, std::vector<Entity>& entities)
{
	for (unsigned i = 0; i < ENTITIES; ++i) {
		entities[i] = em.create(nullptr);
		tc.set_local(tc.create(entities[i]), at(i));
	}
	float sum = 0.0f;
	for (unsigned i = 0; i < ENTITIES; ++i)
		sum += tc.world(tc.lookup(entities[i])).v[12];
	benchmark::DoNotOptimize(sum);
	for (Entity e : entities) {
		em.destroy(e);
		tc.remove(e);
	}
}

void lifecycle_floor(benchmark::State& state)
{
	EntityManager& em = entity_manager::get();
	std::vector<Entity> entities(ENTITIES);
	ArraysAndMap tc(memory_globals::default_allocator());
	for (auto _ : state)
		floor_once(em, tc, entities);
	if (tc.size() != 1)
		state.SkipWithError("the floor kept transforms of dead entities");
}

void lifecycle_vector(benchmark::State& state)
{
	std::vector<Record> records;
	for (auto _ : state) {
		records.clear();
		for (unsigned i = 0; i < ENTITIES; ++i) {
			LocalTransform l = at(i);
			records.push_back({i, l, matrix4x4(l)});
		}
		float sum = 0.0f;
		for (unsigned i = 0; i < ENTITIES; ++i)
			sum += records[i].world.v[12];
		benchmark::DoNotOptimize(sum);
		records.clear();
	}
}

void unordered_map_once(std::unordered_map<unsigned, Record>& records)
{
	for (unsigned i = 0; i < ENTITIES; ++i) {
		LocalTransform l = at(i);
		records.emplace(i + 1, Record{i + 1, l, matrix4x4(l)});
	}
	float sum = 0.0f;
	for (unsigned i = 0; i < ENTITIES; ++i)
		sum += records.find(i + 1)->second.world.v[12];
	benchmark::DoNotOptimize(sum);
	for (unsigned i = 0; i < ENTITIES; ++i)
		records.erase(i + 1);
}

void lifecycle_unordered_map(benchmark::State& state)
{
	std::unordered_map<unsigned, Record> records;
	for (auto _ : state)
		unordered_map_once(records);
}

// Ours, the floor and the unordered_map registry by turns: each iteration
// runs one lifecycle of each, the order turning through all six, and times
// them apart, ours with its sweep timed inside it, so that a slow moment of
// the machine falls on both sides of an iteration's ratios instead of on one
// row. The counters are the medians of the iterations' time ratios.
void lifecycle_by_turns(benchmark::State& state)
{
	WorldRenderInterface wri(memory_globals::default_allocator(), false);
	EntityManager& em = entity_manager::get();
	std::vector<Entity> entities(ENTITIES);
	TransformComponent ours(wri);
	ArraysAndMap floor(memory_globals::default_allocator());
	std::unordered_map<unsigned, Record> records;
	constexpr int ORDERS[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
	std::vector<double> ours_per_floor, rest_per_floor, ours_per_map, floor_per_map, sweep_share;
	for (auto _ : state) {
		double seconds[3] = {}, sweep = 0.0;
		for (int who : ORDERS[ours_per_floor.size() % 6]) {
			const Clock::time_point start = Clock::now();
			if (who == 0)
				sweep = ours_once(em, ours, entities);
			else if (who == 1)
				floor_once(em, floor, entities);
			else
				unordered_map_once(records);
			seconds[who] = std::chrono::duration<double>(Clock::now() - start).count();
		}
		ours_per_floor.push_back(seconds[0] / seconds[1]);
		rest_per_floor.push_back((seconds[0] - sweep) / seconds[1]);
		ours_per_map.push_back(seconds[0] / seconds[2]);
		floor_per_map.push_back(seconds[1] / seconds[2]);
		sweep_share.push_back(sweep / seconds[0]);
	}
	state.counters["ours_per_floor"] = bench::median_of(ours_per_floor);
	state.counters["rest_per_floor"] = bench::median_of(rest_per_floor);
	state.counters["ours_per_map"] = bench::median_of(ours_per_map);
	state.counters["floor_per_map"] = bench::median_of(floor_per_map);
	state.counters["sweep_share"] = bench::median_of(sweep_share);
}

void iterate_ours(benchmark::State& state)
{
	WorldRenderInterface wri(memory_globals::default_allocator(), false);
	TransformComponent tc(wri);
	EntityManager& em = entity_manager::get();
	for (unsigned i = 0; i < ENTITIES; ++i)
		tc.set_local(tc.create(em.create(nullptr)), at(i));
	for (auto _ : state) {
		float sum = 0.0f;
		for (unsigned i = 1; i < tc.size(); ++i)
			sum += tc.world(instance(i)).v[12];
		benchmark::DoNotOptimize(sum);
	}
}

void iterate_vector(benchmark::State& state)
{
	std::vector<Record> records;
	for (unsigned i = 0; i < ENTITIES; ++i)
		records.push_back({i, at(i), matrix4x4(at(i))});
	for (auto _ : state) {
		float sum = 0.0f;
		for (const Record& r : records)
			sum += r.world.v[12];
		benchmark::DoNotOptimize(sum);
	}
}

void iterate_unordered_map(benchmark::State& state)
{
	std::unordered_map<unsigned, Record> records;
	for (unsigned i = 0; i < ENTITIES; ++i)
		records.emplace(i + 1, Record{i + 1, at(i), matrix4x4(at(i))});
	for (auto _ : state) {
		float sum = 0.0f;
		for (const auto& r : records)
			sum += r.second.world.v[12];
		benchmark::DoNotOptimize(sum);
	}
}

void print_ratios(const bench::RatioReporter& reporter)
{
	auto ratio = [&](const char* a, const char* b) { return reporter.ratio(a, b); };
	printf("\nTime, ours / theirs (below 1 means ours is faster), 100k entities with a transform\n");
	const double rest = reporter.time("lifecycle/ours") - reporter.time("lifecycle/ours_sweep_alone");
	const double floor = reporter.time("lifecycle/floor");
	printf("create, look up, destroy / its floor:          %6.3f  (%.3f ms against %.3f ms)\n",
	       ratio("lifecycle/ours", "lifecycle/floor"), reporter.time("lifecycle/ours"), floor);
	printf("  the floor: the same manager, arrays and map, each transform removed when its entity dies, no sweep\n");
	printf("  ours less the random sweep the component reclaims by / the floor: %6.3f  (goal <= 1: the floor)\n",
	       floor > 0 ? rest / floor : 0.0);
	const char* turns = "lifecycle/by_turns/min_time:2.000";
	printf("  by turns, the medians of each turn's ratios: ours / the floor %.3f; ours less its sweep / the floor %.3f\n"
	       "  (goal <= 1); ours / std::unordered_map %.3f; the floor / std::unordered_map %.3f; the sweep %.1f%% of ours\n",
	       reporter.counter(turns, "ours_per_floor"), reporter.counter(turns, "rest_per_floor"),
	       reporter.counter(turns, "ours_per_map"), reporter.counter(turns, "floor_per_map"),
	       100.0 * reporter.counter(turns, "sweep_share"));
	printf("create, look up, destroy / std::vector:        %6.3f  (the floor / std::vector: %.3f)\n",
	       ratio("lifecycle/ours", "lifecycle/vector"), ratio("lifecycle/floor", "lifecycle/vector"));
	printf("create, look up, destroy / std::unordered_map: %6.3f  (the floor / std::unordered_map: %.3f)\n",
	       ratio("lifecycle/ours", "lifecycle/unordered_map"), ratio("lifecycle/floor", "lifecycle/unordered_map"));
	printf("  of which the random sweep of dead transforms: %5.1f%%\n",
	       100.0 * ratio("lifecycle/ours_sweep_alone", "lifecycle/ours"));
	const double map = reporter.time("lifecycle/unordered_map"), vector = reporter.time("lifecycle/vector");
	printf("  the rest / std::vector:                       %6.3f\n", vector > 0 ? rest / vector : 0.0);
	printf("  the rest / std::unordered_map:                %6.3f\n", map > 0 ? rest / map : 0.0);
	printf("iterate world matrices   / std::vector:        %6.3f\n", ratio("iterate/ours", "iterate/vector"));
	printf("iterate world matrices   / std::unordered_map: %6.3f\n", ratio("iterate/ours", "iterate/unordered_map"));
}

}  // namespace

// The memory system is built in main, as in the program.
int main(int argc, char** argv)
{
	memory_globals::init();
	entity_manager::init();
	benchmark::RegisterBenchmark("lifecycle/ours", lifecycle_ours)->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("lifecycle/ours_sweep_alone", lifecycle_ours_sweep_alone)->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("lifecycle/floor", lifecycle_floor)->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("lifecycle/vector", lifecycle_vector)->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("lifecycle/unordered_map", lifecycle_unordered_map)->Unit(benchmark::kMillisecond);
	// Two seconds a repetition: some 100 turns for each median.
	benchmark::RegisterBenchmark("lifecycle/by_turns", lifecycle_by_turns)->Unit(benchmark::kMillisecond)->MinTime(2.0);
	benchmark::RegisterBenchmark("iterate/ours", iterate_ours)->Unit(benchmark::kMicrosecond);
	benchmark::RegisterBenchmark("iterate/vector", iterate_vector)->Unit(benchmark::kMicrosecond);
	benchmark::RegisterBenchmark("iterate/unordered_map", iterate_unordered_map)->Unit(benchmark::kMicrosecond);
	int result = bench::run_with_ratios(argc, argv, print_ratios);
	entity_manager::shutdown();
	return result;
}
