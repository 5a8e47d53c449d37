// A world's update with 1k and 10k moving units of 16 nodes each: every frame
// each unit's root moves, so the transform jobs of the scene-graph manager
// recompute every node and the reflection job writes every node for the render
// side. The same update runs with the main thread alone and with 1, 3 and 6
// pool workers helping it; scaling is the time alone over the time with help.

#include "application/sound/sound_device.h"
#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "benchmarks/benchmark_support.h"
#include "engine/input/input_manager.h"
#include "engine/input/ps4_pad.h"
#include "engine/physics/physx/physics_sdk.h"
#include "engine/renderer/state_reflection_stream.h"
#include "foundation/math/local_transform.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/semaphore.h"
#include "foundation/thread/thread_pool.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

constexpr unsigned NODES = 16;
const int WORKERS[] = {0, 1, 3, 6};
const int UNITS[] = {1000, 10000};

bench::Threading& threading()
{
	static bench::Threading t;
	return t;
}

// A world of `units` moving units over a pool of `workers`.
struct Scene {
	Scene(unsigned workers, unsigned units)
	    : pool(workers, *threading().manager, *threading().profiler), jobs(pool),
	      loader(*threading().manager, nullptr), rm(loader), sdk(jobs, PhysicsSDKSettings()),
	      sound(*threading().manager), input(ConstConfigItem()),
	      render_allocator("render objects", memory_globals::default_allocator(), true), srs(render_allocator),
	      wri(render_allocator, true), mold(NODES)
	{
		srs.set_object_allocator(&render_allocator);
		wri.set_srs(&srs);
		world = std::make_unique<World>(rm, jobs, wri, sdk, sound, nullptr, input, nullptr, nullptr, WorldConfig());
		SceneGraphData& d = mold.data();
		for (unsigned i = 0; i < NODES; ++i) {
			d._local[i] = local_transform_identity();
			d._local[i].pos = {i ? 0.5f : 0.0f, 0.0f, 0.0f};
			d._world[i] = matrix4x4_identity();
			d._parent[i] = {i ? SceneGraphData::Parent::INTERNAL : SceneGraphData::Parent::NONE,
			                static_cast<uint16_t>(i ? i - 1 : 0)};
			d._names[i] = IdString32();
		}
		mold.fill_dirty();
		mold.transform_with_external(nullptr);
		for (unsigned i = 0; i < units; ++i) {
			Unit* u = world->spawn_unit(mold, matrix4x4_identity(), nullptr, false);
			world->set_anim_moving(*u, 1 << 30);
		}
	}

	// Every root moves; the frame's stream set starts empty, as when the render
	// interface has taken the last one.
	void move(float t)
	{
		srs.reset();
		LocalTransform root = local_transform_identity();
		root.pos = {t, 0.0f, 0.0f};
		for (unsigned i = 0; i < world->num_units(); ++i)
			world->unit(static_cast<int>(i))->scene_graph().set_local(0, root);
	}

	ThreadPool pool;
	JobManager jobs;
	ResourceLoader loader;
	ResourceManager rm;
	PhysicsSDK sdk;
	SoundDevice sound;
	InputManager input;
	TraceAllocator render_allocator;
	StateReflectionStream srs;
	WorldRenderInterface wri;
	SceneGraph mold;
	std::unique_ptr<World> world;
};

std::map<std::pair<int64_t, int64_t>, double>& cpu_ms_per_update()
{
	static std::map<std::pair<int64_t, int64_t>, double> m;
	return m;
}

// Besides the wall time, the processor time of every thread of the process
// during the updates: on a machine that other work keeps busy it shows how
// many processors the update actually got.
void world_update(benchmark::State& state)
{
	Scene scene(static_cast<unsigned>(state.range(1)), static_cast<unsigned>(state.range(0)));
	float t = 0.0f;
	double cpu = 0.0;
	for (auto _ : state) {
		state.PauseTiming();
		scene.move(t += 0.01f);
		const double before = bench::process_seconds();
		state.ResumeTiming();
		scene.world->update(1.0f / 60.0f, 1.0f / 60.0f);
		state.PauseTiming();
		cpu += bench::process_seconds() - before;
		threading().profiler->update();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
	const double cpu_ms = cpu * 1000.0 / static_cast<double>(state.iterations());
	state.counters["all_threads_cpu_ms"] = benchmark::Counter(cpu_ms);
	cpu_ms_per_update()[{state.range(0), state.range(1)}] = cpu_ms;
}

void register_benchmarks()
{
	for (int units : UNITS)
		for (int workers : WORKERS)
			benchmark::RegisterBenchmark("world_update", world_update)
			    ->Args({units, workers})
			    ->Unit(benchmark::kMillisecond)
			    ->UseRealTime()
			    ->MinTime(1.0);
}

// Scaling is the time alone over the time with workers. "Processors" is the
// processor time all threads spent over the wall time: what the update got of
// the machine. "Efficiency" is the processor time alone over the processor time
// with workers: below 1 by what the split into jobs costs.
void print_ratios(const bench::RatioReporter& r)
{
	printf("\nworld update, speed-up over the main thread alone: its time over the time with workers (above 1: faster;\n"
	       "goal: scaling 0.6 x threads where the threads have a core each), %s:\n",
	       bench::cores_text().c_str());
	for (int units : UNITS) {
		const std::string alone = "world_update/" + std::to_string(units) + "/0/min_time:1.000/real_time";
		for (int workers : WORKERS) {
			const std::string name =
			    "world_update/" + std::to_string(units) + "/" + std::to_string(workers) + "/min_time:1.000/real_time";
			const double ms = r.time(name);
			const double cpu = cpu_ms_per_update()[{units, workers}];
			const double cpu_alone = cpu_ms_per_update()[{units, 0}];
			printf("  %5d units, %d workers + main: %8.3f ms  scaling %5.2f (goal %4.2f)  processors %4.2f  "
			       "efficiency %4.2f%s\n",
			       units, workers, ms, r.ratio(alone, name), 0.6 * (workers + 1), ms > 0 ? cpu / ms : 0.0,
			       cpu > 0 ? cpu_alone / cpu : 0.0, bench::shared_note(unsigned(workers) + 1).c_str());
		}
	}
}

}  // namespace

// The memory system is built in main, and the pad library started before any
// input manager, as in the program.
int main(int argc, char** argv)
{
	memory_globals::init();
	init_global_waiting_queue_resource_pool(memory_globals::default_allocator());
	init_ps4pad();
	register_benchmarks();
	return bench::run_with_ratios(argc, argv, print_ratios);
}
