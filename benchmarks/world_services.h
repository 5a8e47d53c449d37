#pragma once
// What the benchmarks that run a whole World share: the engine's services
// (threads, jobs, physics, sound, input) and a resource manager over a loose
// database written to a scratch directory, its resources loaded; and a scene,
// one world with its own render interface over those services.

#include "application/sound/sound_device.h"
#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "benchmarks/benchmark_support.h"
#include "engine/input/input_manager.h"
#include "engine/physics/physx/physics_sdk.h"
#include "engine/renderer/state_reflection_stream.h"
#include "foundation/io/file_queue.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/exploded_database.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "tools/datagen/loose_database_writer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace kelvaron::bench {

// Make it once and keep it to the end: the loader's thread outlives every
// benchmark.
struct WorldServices {
	// `register_types` registers the types of the resources in `db` on the
	// manager; the resources are then loaded in the order `db` lists them and
	// the scratch directory is removed.
	WorldServices(const char* name, const datagen::LooseDatabase& db, void (*register_types)(ResourceManager&))
	    : pool(1, *threading.manager, *threading.profiler), jobs(pool), sdk(jobs, PhysicsSDKSettings()),
	      sound(*threading.manager), input(ConstConfigItem()),
	      render_allocator("render objects", memory_globals::default_allocator(), true)
	{
		init_global_waiting_queue_resource_pool(memory_globals::default_allocator());
		file_queue::init(memory_globals::default_allocator(), *threading.manager);
		std::string pattern = std::string("/tmp/kv_") + name + "_XXXXXX";
		const char* made = mkdtemp(pattern.data());
		if (!made) {
			fprintf(stderr, "could not make a directory under /tmp\n");
			exit(1);
		}
		dir = made;
		datagen::write_loose_database(dir, db);
		Allocator& a = memory_globals::default_allocator();
		database = make_exploded_database(a, dir.c_str(), a);
		loader = std::make_unique<ResourceLoader>(*threading.manager, database);
		rm = std::make_unique<ResourceManager>(*loader);
		register_types(*rm);
		for (const datagen::LooseResource& r : db.resources)
			rm->load(IdString32(), IdString64(r.type), IdString64(r.name), nullptr);
		rm->flush();
		std::error_code ec;
		std::filesystem::remove_all(dir, ec);
		if (ec)
			fprintf(stderr, "could not remove %s\n", dir.c_str());
	}
	Threading threading;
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

struct WorldScene {
	explicit WorldScene(WorldServices& services)
	    : s(services), srs(s.render_allocator), wri(s.render_allocator, true)
	{
		srs.set_object_allocator(&s.render_allocator);
		wri.set_srs(&srs);
		world = std::make_unique<World>(*s.rm, s.jobs, wri, s.sdk, s.sound, nullptr, s.input, nullptr, nullptr,
		                                WorldConfig());
	}
	WorldServices& s;
	StateReflectionStream srs;
	WorldRenderInterface wri;
	std::unique_ptr<World> world;
};

}  // namespace kelvaron::bench
