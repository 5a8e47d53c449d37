// Entities with a transform: 100k created, looked up and destroyed, and their
// world matrices iterated, through the entity manager and the transform
// component against a plain std::vector of structs (the floor) and a
// std::unordered_map registry keyed by the entity id. The sweep row times the
// reclaiming of dead transforms alone.

#include "application/entity/transform_component.h"
#include "application/world/world_render_interface.h"
#include "benchmarks/benchmark_support.h"
#include "foundation/entity/entity_manager.h"
#include "foundation/math/local_transform.h"
#include "foundation/memory/memory_globals.h"

#include <benchmark/benchmark.h>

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

void lifecycle_ours(benchmark::State& state)
{
	WorldRenderInterface wri(memory_globals::default_allocator(), false);
	EntityManager& em = entity_manager::get();
	std::vector<Entity> entities(ENTITIES);
	// One component for the run, as a world keeps its own.
	TransformComponent tc(wri);
	for (auto _ : state) {
		create_with_transforms(em, tc, entities);
		float sum = 0.0f;
		for (unsigned i = 0; i < ENTITIES; ++i)
			sum += tc.world(tc.lookup(entities[i])).v[12];
		benchmark::DoNotOptimize(sum);
		destroy_all(em, entities);
		// Transforms of dead entities go with the sweeps of the next frames.
		while (tc.size() > 1)
			tc.gc();
	}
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

void lifecycle_unordered_map(benchmark::State& state)
{
	std::unordered_map<unsigned, Record> records;
	for (auto _ : state) {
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
	printf("\nTime ratios (ours / theirs; below 1 means ours is faster), 100k entities with a transform\n");
	printf("create, look up, destroy / std::vector:        %6.3f  (goal <= 3)\n",
	       ratio("lifecycle/ours", "lifecycle/vector"));
	printf("create, look up, destroy / std::unordered_map: %6.3f  (goal <= 1)\n",
	       ratio("lifecycle/ours", "lifecycle/unordered_map"));
	printf("  of which the random sweep of dead transforms: %5.1f%%\n",
	       100.0 * ratio("lifecycle/ours_sweep_alone", "lifecycle/ours"));
	const double rest = reporter.time("lifecycle/ours") - reporter.time("lifecycle/ours_sweep_alone");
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
	benchmark::RegisterBenchmark("lifecycle/vector", lifecycle_vector)->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("lifecycle/unordered_map", lifecycle_unordered_map)->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("iterate/ours", iterate_ours)->Unit(benchmark::kMicrosecond);
	benchmark::RegisterBenchmark("iterate/vector", iterate_vector)->Unit(benchmark::kMicrosecond);
	benchmark::RegisterBenchmark("iterate/unordered_map", iterate_unordered_map)->Unit(benchmark::kMicrosecond);
	int result = bench::run_with_ratios(argc, argv, print_ratios);
	entity_manager::shutdown();
	return result;
}
