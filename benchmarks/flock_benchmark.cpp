// One frame of a flock against one update of Detour's stock crowd with the
// same agents: 1000 and 4000 agents of radius 0.4 spread over a floor of
// 64 x 64 unit quads, each sent to a random point of it. Ours runs its
// avoidance job with no worker (the waiting thread runs every chunk) and on a
// pool of six workers, as the application's; dtCrowd runs on the calling
// thread with its usual steering (corridor, avoidance, separation).

#include "benchmarks/benchmark_support.h"
#include "benchmarks/detour_crowd.h"
#include "engine/ai/flock.h"
#include "engine/ai/navigation_mesh.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

constexpr int SIDE = 64;
constexpr float RADIUS = 0.4f;
constexpr float SPEED = 2.0f;
constexpr float DT = 1.0f / 30;

bench::Floor& ground()
{
	static bench::Floor g(SIDE, 512);
	return g;
}

bench::Threading& threading()
{
	static bench::Threading t;
	return t;
}

// Starts and goals, the same for both sides.
struct Orders {
	explicit Orders(int n)
	{
		std::mt19937 rng(11);
		std::uniform_real_distribution<float> at(0.5f, SIDE - 0.5f);
		for (int i = 0; i < n; ++i) {
			start.push_back({at(rng), at(rng), 0});
			goal.push_back({at(rng), at(rng), 0});
		}
	}
	std::vector<Vector3> start, goal;
};

void flock_frame(benchmark::State& state)
{
	const int n = int(state.range(0));
	const unsigned workers = unsigned(state.range(1));
	bench::Threading& t = threading();
	ThreadPool pool(workers, *t.manager, *t.profiler);
	JobManager jobs(pool);
	navigation::Mesh mesh(memory_globals::default_allocator(), matrix4x4_identity(), ground().resource());
	Flock flock(jobs);
	flock.set_navigation_mesh(&mesh);
	const Orders orders(n);
	for (int i = 0; i < n; ++i)
		flock.go_to(flock.add_agent(orders.start[i], RADIUS, SPEED), orders.goal[i]);
	for (auto _ : state)
		flock.update(DT);
	benchmark::DoNotOptimize(flock.agent_position(0));
}

void crowd_frame(benchmark::State& state)
{
	const Orders orders(int(state.range(0)));
	dtCrowd* crowd = bench::stock_crowd(ground().detour, orders.start, orders.goal, RADIUS, SPEED);
	if (!crowd) {
		state.SkipWithError("Detour refused the crowd");
		return;
	}
	for (auto _ : state)
		crowd->update(DT, nullptr);
	dtFreeCrowd(crowd);
}

BENCHMARK(flock_frame)->Args({1000, 0})->Args({1000, 6})->Args({4000, 0})->Args({4000, 6})->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(crowd_frame)->Arg(1000)->Arg(4000)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
	memory_globals::init();
	const int rc = bench::run_with_ratios(argc, argv, [](const bench::RatioReporter& reporter) {
		const std::string runs = "/repeats:3";
		printf("\nFlock frame against dtCrowd::update, same agents, time, ours / dtCrowd (below 1: ours faster; no goal "
		       "set; the peer is the reference); the pool: %s\n",
		       bench::threads_on_cores(7).c_str());
		printf("  %-22s %12s %12s %16s %14s\n", "", "serial (ms)", "pool (ms)", "serial / crowd", "pool / crowd");
		for (const char* n : {"1000", "4000"}) {
			const std::string serial = std::string("flock_frame/") + n + "/0" + runs;
			const std::string pool = std::string("flock_frame/") + n + "/6" + runs;
			const std::string crowd = std::string("crowd_frame/") + n + runs;
			printf("  %-22s %12.3f %12.3f %16.2f %14.2f\n", (std::string(n) + " agents").c_str(), reporter.time(serial),
			       reporter.time(pool), reporter.ratio(serial, crowd), reporter.ratio(pool, crowd));
		}
	});
	// The threading set-up lives until the process ends, so the memory
	// system is not shut down (it would report the profiler's blocks).
	return rc;
}
