// A level of 10k placed units spawned into a world and destroyed again,
// against what a game would otherwise write: a loop of World::spawn_unit over
// the same placements and one of World::destroy_unit. Both free the
// destroyed units before the next round.
//
// - level_spawn_destroy: World::load_level and World::destroy_level of the
//   level (its units with ids, levels and their index, its prototype unit).
// - spawn_unit_loop: the same 10k units at the same poses, one call each.

#include "application/level/level.h"
#include "application/level/level_resource.h"
#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "benchmarks/benchmark_support.h"
#include "benchmarks/world_services.h"
#include "engine/input/ps4_pad.h"
#include "engine/material/material_resource.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/resource_manager.h"
#include "tools/datagen/level_writer.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/scene_records.h"
#include "tools/datagen/unit_resource_writer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace kelvaron;

namespace {

constexpr unsigned UNITS = 10000;

// Placement i on a 100 x 100 grid, 2 m apart.
std::array<float, 3> placement(unsigned i) { return {2.0f * float(i % 100), 2.0f * float(i / 100), 0.0f}; }

datagen::LevelRecord field()
{
	datagen::LevelRecord r;
	for (unsigned i = 0; i < UNITS; ++i) {
		datagen::LevelUnitRecord u;
		u.id = i + 1;
		u.type = datagen::id64("units/pebble");
		u.pos = placement(i);
		r.units.push_back(u);
	}
	return r;
}

// The engine's services run over a loose database holding the one-node unit
// "units/pebble", the material of a level's prototype unit and the level
// "levels/field", loaded in that order.
datagen::LooseDatabase database()
{
	datagen::UnitResourceDesc pebble;
	pebble.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
	datagen::LooseDatabase db;
	db.resources.push_back(
	    {datagen::id64("unit"), datagen::id64("units/pebble"), {{0, datagen::unit_resource(pebble), {}}}});
	db.resources.push_back({datagen::id64("material"),
	                        datagen::id64("core/editor_slave/prototype"),
	                        {{0, datagen::material_resource({}), {}}}});
	db.resources.push_back(
	    {datagen::id64("level"), datagen::id64("levels/field"), {{0, datagen::level_blob(field()), {}}}});
	return db;
}

void register_types(ResourceManager& rm)
{
	rm.register_type(IdString64("unit"))
	    .load(&unit_resource::load, &unit_resource::destroy)
	    .resource_lookup(&unit_resource::resource_lookup);
	rm.register_type(IdString64("level")).load(&level_resource::load, &level_resource::destroy);
	rm.register_type(IdString64("material"))
	    .load(&material_resource::load, &material_resource::destroy)
	    .resource_lookup(&material_resource::resource_lookup);
}

bench::WorldServices& services()
{
	static bench::WorldServices* s = new bench::WorldServices("level_benchmark", database(), &register_types);
	return *s;
}

struct Scene : bench::WorldScene {
	Scene() : bench::WorldScene(services()) {}
};

void level_spawn_destroy(benchmark::State& state)
{
	Scene scene;
	const LevelResource& resource = scene.s.rm->get<LevelResource>(IdString64("level"), IdString64("levels/field"));
	for (auto _ : state) {
		Level* level = scene.world->load_level(&resource, matrix4x4_identity(), IdString64("field"));
		benchmark::DoNotOptimize(level);
		scene.world->destroy_level(*level);
		scene.world->destroy_deferred_units();
		scene.srs.reset();
	}
	state.SetItemsProcessed(state.iterations() * UNITS);
}

void spawn_unit_loop(benchmark::State& state)
{
	Scene scene;
	std::vector<Matrix4x4> poses;
	for (unsigned i = 0; i < UNITS; ++i) {
		const std::array<float, 3> p = placement(i);
		poses.push_back(matrix4x4(quaternion_identity(), Vector3{p[0], p[1], p[2]}));
	}
	std::vector<Unit*> units(UNITS);
	const IdString64 pebble("units/pebble");
	for (auto _ : state) {
		for (unsigned i = 0; i < UNITS; ++i)
			units[i] = scene.world->spawn_unit(pebble, poses[i]);
		for (unsigned i = 0; i < UNITS; ++i)
			scene.world->destroy_unit(*units[i]);
		scene.world->destroy_deferred_units();
		scene.srs.reset();
	}
	state.SetItemsProcessed(state.iterations() * UNITS);
}

void print_ratios(const bench::RatioReporter& r)
{
	printf("\nlevel spawn + destroy / spawn_unit loop, time (below 1: the level faster): %.2f (goal: within 1.20)\n",
	       r.ratio("level_spawn_destroy", "spawn_unit_loop"));
}

}  // namespace

BENCHMARK(level_spawn_destroy)->Unit(benchmark::kMillisecond);
BENCHMARK(spawn_unit_loop)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
	memory_globals::init();
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	init_ps4pad();
	return bench::run_with_ratios(argc, argv, print_ratios);
}
