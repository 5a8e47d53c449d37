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
#include "application/sound/sound_device.h"
#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "benchmarks/benchmark_support.h"
#include "engine/input/input_manager.h"
#include "engine/input/ps4_pad.h"
#include "engine/material/material_resource.h"
#include "engine/physics/physx/physics_sdk.h"
#include "engine/renderer/state_reflection_stream.h"
#include "foundation/io/file_queue.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/exploded_database.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "tools/datagen/level_writer.h"
#include "tools/datagen/loose_database_writer.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/scene_records.h"
#include "tools/datagen/unit_resource_writer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// The engine's services, made once, over a loose database holding the
// one-node unit "units/pebble", the level "levels/field" and the material of
// a level's prototype unit.
struct Services {
	Services()
	    : pool(1, *threading.manager, *threading.profiler), jobs(pool), sdk(jobs, PhysicsSDKSettings()),
	      sound(*threading.manager), input(ConstConfigItem()),
	      render_allocator("render objects", memory_globals::default_allocator(), true)
	{
		init_global_waiting_queue_resource_pool(memory_globals::default_allocator());
		file_queue::init(memory_globals::default_allocator(), *threading.manager);
		char pattern[] = "/tmp/kv_level_benchmark_XXXXXX";
		const char* made = mkdtemp(pattern);
		if (!made) {
			fprintf(stderr, "could not make a directory under /tmp\n");
			exit(1);
		}
		dir = made;
		datagen::UnitResourceDesc pebble;
		pebble.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
		datagen::LooseDatabase db;
		db.resources.push_back(
		    {datagen::id64("unit"), datagen::id64("units/pebble"), {{0, datagen::unit_resource(pebble), {}}}});
		db.resources.push_back(
		    {datagen::id64("level"), datagen::id64("levels/field"), {{0, datagen::level_blob(field()), {}}}});
		db.resources.push_back({datagen::id64("material"),
		                        datagen::id64("core/editor_slave/prototype"),
		                        {{0, datagen::material_resource({}), {}}}});
		datagen::write_loose_database(dir, db);
		Allocator& a = memory_globals::default_allocator();
		database = make_exploded_database(a, dir.c_str(), a);
		loader = std::make_unique<ResourceLoader>(*threading.manager, database);
		rm = std::make_unique<ResourceManager>(*loader);
		rm->register_type(IdString64("unit"))
		    .load(&unit_resource::load, &unit_resource::destroy)
		    .resource_lookup(&unit_resource::resource_lookup);
		rm->register_type(IdString64("level")).load(&level_resource::load, &level_resource::destroy);
		rm->register_type(IdString64("material"))
		    .load(&material_resource::load, &material_resource::destroy)
		    .resource_lookup(&material_resource::resource_lookup);
		rm->load(IdString32(), IdString64("unit"), IdString64("units/pebble"), nullptr);
		rm->load(IdString32(), IdString64("material"), IdString64("core/editor_slave/prototype"), nullptr);
		rm->load(IdString32(), IdString64("level"), IdString64("levels/field"), nullptr);
		rm->flush();
		std::error_code ec;
		std::filesystem::remove_all(dir, ec);
		if (ec)
			fprintf(stderr, "could not remove %s\n", dir.c_str());
	}
	bench::Threading threading;
	ThreadPool pool;
	JobManager jobs;
	PhysicsSDK sdk;
	SoundDevice sound;
	InputManager input;
	TraceAllocator render_allocator;
	std::string dir;
	IExplodedDatabase* database;
	std::unique_ptr<ResourceLoader> loader;
	std::unique_ptr<ResourceManager> rm;
};

// Made once and kept to the end: the loader's thread outlives every benchmark.
Services& services()
{
	static Services* s = new Services;
	return *s;
}

struct Scene {
	Scene() : s(services()), srs(s.render_allocator), wri(s.render_allocator, true)
	{
		srs.set_object_allocator(&s.render_allocator);
		wri.set_srs(&srs);
		world = std::make_unique<World>(*s.rm, s.jobs, wri, s.sdk, s.sound, nullptr, s.input, nullptr, nullptr,
		                                WorldConfig());
	}
	Services& s;
	StateReflectionStream srs;
	WorldRenderInterface wri;
	std::unique_ptr<World> world;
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
	printf("\nlevel spawn + destroy / spawn_unit loop: %.2f (goal: within 1.20)\n",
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
