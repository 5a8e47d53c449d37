// The render-side particle world with 10k trivial systems (one empty cloud,
// no operators) on 4 threads (3 pool workers and the updating thread; fewer
// when the process has fewer cores, on both sides): its
// whole frame update, one job over every system and the culling lists, against
// TBB's parallel_for running the same kernel over the same systems in a TBB
// arena of 4 (goal: ours at most 1.3x TBB's time), once as the kernel alone
// and once writing all the frame's job writes; for reference, a frame that
// moves a tenth of the systems first. And the package writers'
// throughput for a frame's moves of those systems, against memcpy of the same
// bytes (goal: at least half of memcpy's MB/s).

#include "application/particle/particle_system.h"
#include "application/particle/particle_system_resource.h"
#include "application/particle/particle_world_implementation.h"
#include "application/particle/particle_world_packages.h"
#include "application/particle/render_particle_world_implementation.h"
#include "application/world/world_render_interface.h"
#include "benchmarks/benchmark_support.h"
#include "foundation/error/error_context.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/semaphore.h"
#include "foundation/thread/thread_pool.h"
#include "tools/datagen/particle_effect_writer.h"

#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace kelvaron;

namespace {

// Both sides' threads, the updating thread counted: TBB gives an arena no more
// than the process has cores.
const unsigned THREADS = bench::threads_up_to(4);
constexpr unsigned SYSTEMS = 10000;
namespace pwp = particle_world_packages;

struct Setup {
	Setup()
	    : pool(THREADS - 1, *threading.manager, *threading.profiler), jobs(pool), loader(*threading.manager, nullptr),
	      rm(loader), wri(memory_globals::default_allocator(), false), arena(THREADS),
	      packages(memory_globals::default_allocator())
	{
		datagen::ParticleEffectDesc d;
		// Long enough that no run of every row, repetitions and all, ends the systems.
		d.life_time = 1.0e6f;
		datagen::ParticleCloudDesc c;
		c.capacity = 4;
		c.channels = {{"position", 16}};
		c.position_channel = "position";
		d.clouds = {c};
		const datagen::Bytes bytes = datagen::particle_effect(d);
		effect = memory_globals::default_allocator().allocate(bytes.size(), 16);
		memcpy(effect, bytes.data(), bytes.size());
		if (const char* problem = particle_system_resource::check(effect, bytes.size()))
			fprintf(stderr, "the benchmark's effect is refused: %s\n", problem);
		game = memory_globals::default_allocator().make_new<particle_world_internal::ParticleWorldImplementation>(
		    rm, jobs, wri);
		render = static_cast<particle_world_internal::RenderParticleWorldImplementation*>(
		    RenderParticleWorld::make(memory_globals::default_allocator(), *game));
		const RenderStatePackageHeader prefix{RenderParticleWorld::TYPE, 0};
		for (unsigned i = 0; i < SYSTEMS; ++i)
			pwp::create(packages, prefix, static_cast<const ParticleSystemResource*>(effect), matrix4x4_identity(),
			            i + 1, IdString64("fx/trivial"));
		RenderPackageStream::MessageHeader* h;
		void* data;
		while (packages.get_message(&h, &data))
			render->update(h->type, static_cast<RenderStatePackageHeader*>(data), nullptr);
		render->update(1.0f / 30.0f, nullptr);
		systems.assign(render->lookup_particle_system(), render->lookup_particle_system() + SYSTEMS);
		objects.resize(SYSTEMS);
	}

	bench::Threading threading;
	ThreadPool pool;
	JobManager jobs;
	ResourceLoader loader;
	ResourceManager rm;
	WorldRenderInterface wri;
	tbb::task_arena arena;
	RenderPackageStream packages;
	void* effect = nullptr;
	particle_world_internal::ParticleWorldImplementation* game = nullptr;
	particle_world_internal::RenderParticleWorldImplementation* render = nullptr;
	std::vector<ParticleSystem*> systems;
	std::vector<culling::Object> objects;
};

Setup& setup()
{
	static Setup* s = new Setup();
	return *s;
}

void BM_ours_world_update(benchmark::State& state)
{
	Setup& s = setup();
	for (auto _ : state) {
		s.render->update(1.0f / 30.0f, nullptr);
		// The frame's end, as a game's: the profile blocks the pool's threads
		// recorded would otherwise pile up, frame after frame.
		s.threading.profiler->update();
	}
	state.SetItemsProcessed(state.iterations() * SYSTEMS);
}

// A frame that moves every tenth system first, as attached effects are
// moved: the MOVE packages' requests, then the update.
void BM_ours_world_update_moving(benchmark::State& state)
{
	Setup& s = setup();
	Matrix4x4 m = matrix4x4_identity();
	for (auto _ : state) {
		for (unsigned id = 1; id <= SYSTEMS; id += 10)
			s.render->move(id, m);
		s.render->update(1.0f / 30.0f, nullptr);
		s.threading.profiler->update();
	}
	state.SetItemsProcessed(state.iterations() * SYSTEMS);
}

// The same kernel over the same systems, as TBB would slice it: chunks of at
// least 10 systems, at most 20 of them.
void BM_tbb_parallel_for_kernel(benchmark::State& state)
{
	Setup& s = setup();
	Job job("peer");
	job.set_kernel(&particle_world_internal::RenderParticleWorldImplementation::update_kernel);
	job.set_count(SYSTEMS);
	job.set_input(0, s.systems.data(), SYSTEMS);
	job.set_inline_constant(1, 1.0f / 30.0f);
	job.set_output(2, s.objects.data(), SYSTEMS);
	const unsigned grain = SYSTEMS / 20;
	for (auto _ : state) {
		s.arena.execute([&] {
			tbb::parallel_for(
			    tbb::blocked_range<unsigned>(0, SYSTEMS, grain),
			    [&](const tbb::blocked_range<unsigned>& r) {
				    Workload wl = slice_workload(job.workload(), 0, r.begin(), r.end() - r.begin());
				    particle_world_internal::RenderParticleWorldImplementation::update_kernel(KernelWorkload(wl));
			    },
			    tbb::simple_partitioner());
		});
	}
	state.SetItemsProcessed(state.iterations() * SYSTEMS);
}

// The same, with the kernel writing all the frame's job writes: the count
// table and the totals beside the culling records, a fair peer of a frame
// that does that work inside its job.
void BM_tbb_parallel_for_frame_kernel(benchmark::State& state)
{
	using World = particle_world_internal::RenderParticleWorldImplementation;
	Setup& s = setup();
	std::vector<World::PlayingState> states(SYSTEMS);
	unsigned clouds = 0;
	for (unsigned i = 0; i < SYSTEMS; ++i) {
		states[i] = World::PlayingState{s.systems[i]->num_clouds(), clouds, 0};
		clouds += s.systems[i]->num_clouds();
	}
	std::vector<char> counts(12 + 12 * SYSTEMS + 4 * clouds);
	World::FrameTotals totals;
	Job job("peer");
	job.set_kernel(&World::update_kernel);
	job.set_count(SYSTEMS);
	job.set_input(0, s.systems.data(), SYSTEMS);
	job.set_inline_constant(1, 1.0f / 30.0f);
	job.set_output(2, s.objects.data(), SYSTEMS);
	job.set_input(3, states.data(), SYSTEMS);
	job.set_inline_constant(4, counts.data());
	job.set_inline_constant(5, SYSTEMS);
	job.set_inline_constant(6, &totals);
	const unsigned grain = SYSTEMS / 20;
	for (auto _ : state) {
		totals.ended.store(0, std::memory_order_relaxed);
		totals.particles.store(0, std::memory_order_relaxed);
		s.arena.execute([&] {
			tbb::parallel_for(
			    tbb::blocked_range<unsigned>(0, SYSTEMS, grain),
			    [&](const tbb::blocked_range<unsigned>& r) {
				    Workload wl = slice_workload(job.workload(), 0, r.begin(), r.end() - r.begin());
				    World::update_kernel(KernelWorkload(wl));
			    },
			    tbb::simple_partitioner());
		});
		benchmark::DoNotOptimize(counts.data());
	}
	state.SetItemsProcessed(state.iterations() * SYSTEMS);
}

// A frame's MOVE packages for every system.
void BM_ours_write_moves(benchmark::State& state)
{
	RenderPackageStream rps(memory_globals::default_allocator(), 128u << 20);
	const RenderStatePackageHeader prefix{7, 3};
	Matrix4x4 m = matrix4x4_identity();
	for (auto _ : state) {
		rps.reset_write_head();
		for (unsigned i = 0; i < SYSTEMS; ++i) {
			m.v[12] = float(i);
			pwp::move(rps, prefix, i + 1, m);
		}
		benchmark::DoNotOptimize(rps.data());
	}
	state.SetBytesProcessed(state.iterations() * int64_t(rps.write_head()));
}

// The same packages, each system's transform read from its own place, as a
// frame reads them. The loop above rewrites one word of a shared matrix before
// each package: the writer's 16-byte loads of it then wait for that store,
// which is a cost of the loop and not of the writer.
void BM_ours_write_moves_of_transforms(benchmark::State& state)
{
	RenderPackageStream rps(memory_globals::default_allocator(), 128u << 20);
	const RenderStatePackageHeader prefix{7, 3};
	std::vector<Matrix4x4> tms(SYSTEMS, matrix4x4_identity());
	for (unsigned i = 0; i < SYSTEMS; ++i)
		tms[i].v[12] = float(i);
	for (auto _ : state) {
		rps.reset_write_head();
		for (unsigned i = 0; i < SYSTEMS; ++i)
			pwp::move(rps, prefix, i + 1, tms[i]);
		benchmark::DoNotOptimize(rps.data());
	}
	state.SetBytesProcessed(state.iterations() * int64_t(rps.write_head()));
}

// The same bytes copied in one go.
void BM_memcpy_moves(benchmark::State& state)
{
	RenderPackageStream rps(memory_globals::default_allocator(), 128u << 20);
	const RenderStatePackageHeader prefix{7, 3};
	for (unsigned i = 0; i < SYSTEMS; ++i)
		pwp::move(rps, prefix, i + 1, matrix4x4_identity());
	const size_t bytes = rps.write_head();
	std::vector<char> to(bytes);
	for (auto _ : state) {
		memcpy(to.data(), rps.data(), bytes);
		benchmark::DoNotOptimize(to.data());
	}
	state.SetBytesProcessed(state.iterations() * int64_t(bytes));
}

}  // namespace

BENCHMARK(BM_ours_world_update)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ours_world_update_moving)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_tbb_parallel_for_kernel)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_tbb_parallel_for_frame_kernel)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ours_write_moves)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ours_write_moves_of_transforms)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_memcpy_moves)->Unit(benchmark::kMicrosecond);

namespace {

void print_ratios(const bench::RatioReporter& r)
{
	const double ours = r.time("BM_ours_world_update/real_time"), tbb = r.time("BM_tbb_parallel_for_kernel/real_time");
	const double tbb_frame = r.time("BM_tbb_parallel_for_frame_kernel/real_time");
	const double moving = r.time("BM_ours_world_update_moving/real_time");
	const double write = r.time("BM_ours_write_moves"), copy = r.time("BM_memcpy_moves"),
	             write_of_transforms = r.time("BM_ours_write_moves_of_transforms");
	printf("\n%u trivial systems, %s; time, ours / TBB (below 1: ours faster), and throughput, ours / memcpy (above\n"
	       "1: ours faster):\n",
	       SYSTEMS, bench::threads_on_cores(THREADS).c_str());
	if (ours > 0 && tbb > 0)
		printf("  world update / TBB parallel_for of its kernel, time %8.1f / %8.1f us = %5.2fx (goal <= 1.3x)\n", ours, tbb,
		       ours / tbb);
	if (ours > 0 && tbb_frame > 0)
		printf("  world update / TBB parallel_for of the kernel writing counts and flags too %8.1f / %8.1f us = %5.2fx "
		       "(goal <= 1.3x)\n",
		       ours, tbb_frame, ours / tbb_frame);
	if (ours > 0 && moving > 0)
		printf("  world update moving a tenth of the systems / without moves %8.1f / %8.1f us = %5.2fx (for reference)\n",
		       moving, ours, moving / ours);
	if (write > 0 && copy > 0)
		printf("  package writing / memcpy, throughput           %5.2fx (one matrix rewritten a package, for reference)\n",
		       copy / write);
	if (write_of_transforms > 0 && copy > 0)
		printf("  package writing of each system's transform / memcpy, throughput %5.2fx (goal >= 0.5x)\n",
		       copy / write_of_transforms);
}

}  // namespace

int main(int argc, char** argv)
{
	memory_globals::init();
	init_global_waiting_queue_resource_pool(memory_globals::default_allocator());
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	return bench::run_with_ratios(argc, argv, &print_ratios);
}
