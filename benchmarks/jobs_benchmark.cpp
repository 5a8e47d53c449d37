// The job manager against TBB's parallel_for on 4 threads (3 pool workers plus
// the waiting thread; a TBB arena of 4), or on as many as the process has
// cores when it has fewer (TBB gives an arena no more): cost per job (also with no worker, the
// waiter running the chunk itself), per chunk, a 1e6-item parallel map and the
// latency of a one-chunk job queued while the workers sleep. Ratios are ours
// over TBB's time. The "loaded" runs keep one busy thread per core the
// process may use going meanwhile, as other programs do on a shared machine.

#include "benchmarks/benchmark_support.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "foundation/thread/threads.h"

#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace kelvaron;

namespace {

// Both sides' threads, the waiting thread counted.
const unsigned THREADS = bench::threads_up_to(4);
constexpr unsigned MAP_ITEMS = 1000000;
constexpr unsigned CHUNKS = 1024;

struct Engine {
	Engine()
	{
		pool = memory_globals::default_allocator().make_new<ThreadPool>(THREADS - 1, *threading.manager,
		                                                                 *threading.profiler);
		jobs = memory_globals::default_allocator().make_new<JobManager>(*pool);
	}
	bench::Threading threading;
	ThreadPool* pool;
	JobManager* jobs;
};

Engine& engine()
{
	static Engine* e = [] {
		memory_globals::init();
		return new Engine();
	}();
	return *e;
}

tbb::task_arena& arena()
{
	static tbb::task_arena a(THREADS);
	return a;
}

std::vector<float>& input()
{
	static std::vector<float> v = [] {
		std::vector<float> x(MAP_ITEMS);
		for (unsigned i = 0; i < MAP_ITEMS; ++i)
			x[i] = static_cast<float>(i % 1000) * 0.001f;
		return x;
	}();
	return v;
}

std::vector<float>& output()
{
	static std::vector<float> v(MAP_ITEMS);
	return v;
}

inline float map_item(float x) { return std::sqrt(x * x + 1.0f) * 0.5f + x; }

void map_kernel(KernelWorkload w)
{
	const float* in = w.data<float>(0);
	float* out = w.data<float>(1);
	for (unsigned i = 0; i < w.count(); ++i)
		out[i] = map_item(in[i]);
}

void empty_kernel(KernelWorkload w) { benchmark::DoNotOptimize(w.count()); }

// The profiler drops what the threads recorded once per frame, and a frame
// runs many jobs: once per this many chunks here.
constexpr unsigned CHUNKS_PER_FRAME = CHUNKS;

struct Frames {
	explicit Frames(Profiler& p) : profiler(p) {}
	void ran(unsigned chunks)
	{
		since_update += chunks;
		if (since_update >= CHUNKS_PER_FRAME) {
			profiler.update();
			since_update = 0;
		}
	}
	Profiler& profiler;
	unsigned since_update = 0;
};

// One job of empty chunks, as many as the argument: its cost per job with one
// chunk, its cost per chunk with many.
void BM_ours_chunks(benchmark::State& state)
{
	Engine& e = engine();
	unsigned chunks = static_cast<unsigned>(state.range(0));
	bench::BackgroundLoad load(state.range(1) != 0);
	Job job("bench chunks");
	job.set_kernel(&empty_kernel);
	job.set_count(chunks);
	Frames frames(*e.threading.profiler);
	for (auto _ : state) {
		e.jobs->wait(e.jobs->run_job(job, slice_settings(0, 1, 1)));
		frames.ran(chunks);
	}
	state.SetItemsProcessed(state.iterations() * chunks);
}

// The job manager's own cost for a one-chunk job, with no worker to take the
// chunk: the caller's wait runs it. What a job costs before any handoff
// between threads.
void BM_ours_job_on_caller(benchmark::State& state)
{
	Engine& e = engine();
	static ThreadPool* pool = memory_globals::default_allocator().make_new<ThreadPool>(0, *e.threading.manager,
	                                                                                   *e.threading.profiler);
	static JobManager* jobs = memory_globals::default_allocator().make_new<JobManager>(*pool);
	Job job("bench caller");
	job.set_kernel(&empty_kernel);
	job.set_count(1);
	Frames frames(*e.threading.profiler);
	for (auto _ : state) {
		jobs->wait(jobs->run_job(job, slice_settings(0, 1, 1)));
		frames.ran(1);
	}
}

void BM_tbb_chunks(benchmark::State& state)
{
	unsigned chunks = static_cast<unsigned>(state.range(0));
	bench::BackgroundLoad load(state.range(1) != 0);
	arena().execute([&] {
		for (auto _ : state)
			tbb::parallel_for(tbb::blocked_range<unsigned>(0, chunks, 1),
			                  [](const tbb::blocked_range<unsigned>& r) { benchmark::DoNotOptimize(r.size()); },
			                  tbb::simple_partitioner());
	});
	state.SetItemsProcessed(state.iterations() * chunks);
}

// Ours and TBB by turns: each iteration runs a batch of jobs through each,
// the first side turning every iteration, under the same busy threads. Run one
// after another, the two rows each found the busy threads where the scheduler
// put them for that row: pinned to 2 cores, one row could have a core of its
// own and the next share one, and per job loaded read 1.3x in one run and 7x
// in the next. The counters are the medians of the iterations' ratios and
// times.
void BM_chunks_by_turns(benchmark::State& state)
{
	constexpr unsigned BATCH = 512;
	Engine& e = engine();
	const unsigned chunks = static_cast<unsigned>(state.range(0));
	const unsigned batch = chunks == 1 ? BATCH : BATCH / 64;
	bench::BackgroundLoad load(state.range(1) != 0);
	Job job("bench chunks by turns");
	job.set_kernel(&empty_kernel);
	job.set_count(chunks);
	Frames frames(*e.threading.profiler);
	using Clock = std::chrono::steady_clock;
	std::vector<double> ratios, ours_ns, tbb_ns;
	for (auto _ : state) {
		double seconds[2] = {};
		for (int turn = 0; turn < 2; ++turn) {
			const bool ours = (turn == 0) == (ratios.size() % 2 == 0);
			const Clock::time_point start = Clock::now();
			if (ours) {
				for (unsigned i = 0; i < batch; ++i) {
					e.jobs->wait(e.jobs->run_job(job, slice_settings(0, 1, 1)));
					frames.ran(chunks);
				}
			} else {
				arena().execute([&] {
					for (unsigned i = 0; i < batch; ++i)
						tbb::parallel_for(tbb::blocked_range<unsigned>(0, chunks, 1),
						                  [](const tbb::blocked_range<unsigned>& r) { benchmark::DoNotOptimize(r.size()); },
						                  tbb::simple_partitioner());
				});
			}
			seconds[ours ? 0 : 1] = std::chrono::duration<double>(Clock::now() - start).count();
		}
		ratios.push_back(seconds[0] / seconds[1]);
		ours_ns.push_back(seconds[0] / batch * 1e9);
		tbb_ns.push_back(seconds[1] / batch * 1e9);
	}
	state.counters["ratio"] = bench::median_of(ratios);
	state.counters["ours_ns"] = bench::median_of(ours_ns);
	state.counters["tbb_ns"] = bench::median_of(tbb_ns);
}

void BM_ours_map(benchmark::State& state)
{
	Engine& e = engine();
	Job job("bench map");
	job.set_kernel(&map_kernel);
	job.set_count(MAP_ITEMS);
	job.set_input(0, input().data(), MAP_ITEMS);
	job.set_output(1, output().data(), MAP_ITEMS);
	SliceSettings s = state.range(0) == 0 ? default_slice_settings() : slice_settings(0, MAP_ITEMS / 256, 1);
	for (auto _ : state) {
		e.jobs->wait(e.jobs->run_job(job, s));
		benchmark::ClobberMemory();
		e.threading.profiler->update();
	}
	state.SetItemsProcessed(state.iterations() * MAP_ITEMS);
}

void BM_tbb_map(benchmark::State& state)
{
	const float* in = input().data();
	float* out = output().data();
	arena().execute([&] {
		for (auto _ : state) {
			tbb::parallel_for(tbb::blocked_range<unsigned>(0, MAP_ITEMS), [&](const tbb::blocked_range<unsigned>& r) {
				for (unsigned i = r.begin(); i != r.end(); ++i)
					out[i] = map_item(in[i]);
			});
			benchmark::ClobberMemory();
		}
	});
	state.SetItemsProcessed(state.iterations() * MAP_ITEMS);
}

void BM_serial_map(benchmark::State& state)
{
	const float* in = input().data();
	float* out = output().data();
	for (auto _ : state) {
		for (unsigned i = 0; i < MAP_ITEMS; ++i)
			out[i] = map_item(in[i]);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * MAP_ITEMS);
}

// Time from queueing a one-chunk job to the return of the wait, with the
// workers idle long enough to have gone to sleep: before each measured job
// the calling thread sleeps for longer than an idle worker spins (TBB's
// workers, too, stop spinning and sleep by then). Back to back, as the
// per-job figure runs them, the workers never get to sleep. Five spins long,
// so that the figure follows the pool when its spin changes.
constexpr auto IDLE_BEFORE_WAIT = std::chrono::microseconds(static_cast<long>(5 * ThreadPool::IDLE_SPIN * 1e6));

// `run` is measured; `after`, outside the measured time, follows each run.
template <class Run, class After>
void measure_after_idle(benchmark::State& state, Run run, After after)
{
	for (auto _ : state) {
		std::this_thread::sleep_for(IDLE_BEFORE_WAIT);
		auto start = std::chrono::steady_clock::now();
		run();
		auto end = std::chrono::steady_clock::now();
		state.SetIterationTime(std::chrono::duration<double>(end - start).count());
		after();
	}
}

void BM_ours_wait_latency(benchmark::State& state)
{
	Engine& e = engine();
	bench::BackgroundLoad load(state.range(0) != 0);
	Job job("bench wait");
	job.set_kernel(&empty_kernel);
	job.set_count(1);
	measure_after_idle(
	    state, [&] { e.jobs->wait(e.jobs->run_job(job, slice_settings(1, 1, 1))); },
	    [&] { e.threading.profiler->update(); });
}

void BM_tbb_wait_latency(benchmark::State& state)
{
	bench::BackgroundLoad load(state.range(0) != 0);
	arena().execute([&] {
		tbb::task_group g;
		measure_after_idle(
		    state,
		    [&] {
			    g.run([] { benchmark::DoNotOptimize(0); });
			    g.wait();
		    },
		    [] {});
	});
}

// The two wait latencies by turns, each after its own idle sleep, the first
// side turning every iteration, under the same busy threads: one row after
// the other, TBB's median under load moved 0.4-2.1 us between runs while
// ours stayed near 1.1-2.7. The counters are the medians of the pairs' ratios
// and of each side's times.
void BM_wait_latency_by_turns(benchmark::State& state)
{
	Engine& e = engine();
	bench::BackgroundLoad load(state.range(0) != 0);
	Job job("bench wait by turns");
	job.set_kernel(&empty_kernel);
	job.set_count(1);
	using Clock = std::chrono::steady_clock;
	auto ours = [&] {
		std::this_thread::sleep_for(IDLE_BEFORE_WAIT);
		const Clock::time_point start = Clock::now();
		e.jobs->wait(e.jobs->run_job(job, slice_settings(1, 1, 1)));
		const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
		e.threading.profiler->update();
		return seconds;
	};
	auto tbb = [] {
		std::this_thread::sleep_for(IDLE_BEFORE_WAIT);
		double seconds = 0.0;
		arena().execute([&] {
			tbb::task_group g;
			const Clock::time_point start = Clock::now();
			g.run([] { benchmark::DoNotOptimize(0); });
			g.wait();
			seconds = std::chrono::duration<double>(Clock::now() - start).count();
		});
		return seconds;
	};
	std::vector<double> ratios, ours_ns, tbb_ns;
	for (auto _ : state) {
		double o = 0.0, t = 0.0;
		if (ratios.size() % 2 == 0) {
			o = ours();
			t = tbb();
		} else {
			t = tbb();
			o = ours();
		}
		state.SetIterationTime(o + t);
		ratios.push_back(o / t);
		ours_ns.push_back(o * 1e9);
		tbb_ns.push_back(t * 1e9);
	}
	state.counters["ratio"] = bench::median_of(ratios);
	state.counters["ours_ns"] = bench::median_of(ours_ns);
	state.counters["tbb_ns"] = bench::median_of(tbb_ns);
}

// A job of one long chunk for each thread, queued while the workers sleep, as
// a frame's command translation is: each chunk spins for this long, so that
// the job takes one chunk's time only when every worker starts at once.
constexpr auto LONG_CHUNK = std::chrono::microseconds(50);

void spin_for(std::chrono::microseconds span)
{
	const auto end = std::chrono::steady_clock::now() + span;
	while (std::chrono::steady_clock::now() < end)
		benchmark::ClobberMemory();
}

void long_kernel(KernelWorkload w)
{
	for (unsigned i = 0; i < w.count(); ++i)
		spin_for(LONG_CHUNK);
}

void BM_ours_long_chunks_after_idle(benchmark::State& state)
{
	Engine& e = engine();
	Job job("bench long chunks");
	job.set_kernel(&long_kernel);
	job.set_count(THREADS);
	measure_after_idle(
	    state, [&] { e.jobs->wait(e.jobs->run_job(job, slice_settings(0, 1, 1))); },
	    [&] { e.threading.profiler->update(); });
}

void BM_tbb_long_chunks_after_idle(benchmark::State& state)
{
	arena().execute([&] {
		measure_after_idle(
		    state,
		    [&] {
			    tbb::parallel_for(tbb::blocked_range<unsigned>(0, THREADS, 1),
			                      [](const tbb::blocked_range<unsigned>& r) {
				                      for (unsigned i = r.begin(); i != r.end(); ++i)
					                      spin_for(LONG_CHUNK);
			                      },
			                      tbb::simple_partitioner());
		    },
		    [] {});
	});
}

BENCHMARK(BM_ours_chunks)->ArgsProduct({{1, CHUNKS}, {0, 1}})->UseRealTime();
BENCHMARK(BM_tbb_chunks)->ArgsProduct({{1, CHUNKS}, {0, 1}})->UseRealTime();
BENCHMARK(BM_chunks_by_turns)->ArgsProduct({{1, CHUNKS}, {0, 1}})->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ours_job_on_caller)->UseRealTime();
BENCHMARK(BM_ours_map)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_tbb_map)->UseRealTime();
BENCHMARK(BM_serial_map)->UseRealTime();
// A fixed count: the measured time is microseconds per run and the sleep before
// it the most of it, so a minimum measured time would take minutes to gather.
constexpr int WAIT_LATENCY_RUNS = 500;
BENCHMARK(BM_ours_wait_latency)->Arg(0)->Arg(1)->UseManualTime()->Iterations(WAIT_LATENCY_RUNS);
BENCHMARK(BM_tbb_wait_latency)->Arg(0)->Arg(1)->UseManualTime()->Iterations(WAIT_LATENCY_RUNS);
BENCHMARK(BM_wait_latency_by_turns)->Arg(0)->Arg(1)->UseManualTime()->Iterations(WAIT_LATENCY_RUNS);
BENCHMARK(BM_ours_long_chunks_after_idle)->UseManualTime()->Iterations(WAIT_LATENCY_RUNS);
BENCHMARK(BM_tbb_long_chunks_after_idle)->UseManualTime()->Iterations(WAIT_LATENCY_RUNS);

}  // namespace

namespace {

void print_ratios(const bench::RatioReporter& r)
{
	const std::string many = std::to_string(CHUNKS);
	const std::string runs = "iterations:" + std::to_string(WAIT_LATENCY_RUNS);
	// The goal, ours over TBB; 0 where there is none.
	struct Pair {
		std::string ours, theirs, label;
		double goal;
		// The same two by turns, when they run so too.
		std::string turns = "";
	};
	auto turns = [](const char* args) { return std::string("BM_chunks_by_turns/") + args + "/min_time:1.000/real_time"; };
	const Pair pairs[] = {
	    {"BM_ours_chunks/1/0/real_time", "BM_tbb_chunks/1/0/real_time", "per job", 2.0, turns("1/0")},
	    {"BM_ours_chunks/1/1/real_time", "BM_tbb_chunks/1/1/real_time", "per job, loaded", 2.0, turns("1/1")},
	    {"BM_ours_job_on_caller/real_time", "BM_tbb_chunks/1/0/real_time", "per job, no workers: run by the waiter", 0},
	    {"BM_ours_chunks/" + many + "/0/real_time", "BM_tbb_chunks/" + many + "/0/real_time", "1024 chunks", 2.0,
	     turns("1024/0")},
	    {"BM_ours_chunks/" + many + "/1/real_time", "BM_tbb_chunks/" + many + "/1/real_time", "1024 chunks, loaded",
	     2.0, turns("1024/1")},
	    {"BM_ours_map/0/real_time", "BM_tbb_map/real_time", "1e6 map, default slicing (20 chunks)", 0},
	    {"BM_ours_map/1/real_time", "BM_tbb_map/real_time", "1e6 map, 256 chunks", 0},
	    {"BM_ours_wait_latency/0/" + runs + "/manual_time", "BM_tbb_wait_latency/0/" + runs + "/manual_time",
	     "wait latency, workers asleep", 0, "BM_wait_latency_by_turns/0/" + runs + "/manual_time"},
	    {"BM_ours_wait_latency/1/" + runs + "/manual_time", "BM_tbb_wait_latency/1/" + runs + "/manual_time",
	     "wait latency, workers asleep, loaded", 3.0, "BM_wait_latency_by_turns/1/" + runs + "/manual_time"},
	    {"BM_ours_long_chunks_after_idle/" + runs + "/manual_time", "BM_tbb_long_chunks_after_idle/" + runs + "/manual_time",
	     std::to_string(THREADS) + " chunks of 50 us, workers asleep", 0},
	};
	printf("\nours / TBB, time (below 1: ours faster), %s; loaded: %u spinners beside them, one a core\n",
	       bench::threads_on_cores(THREADS).c_str(), bench::cores().allowed);
	for (const Pair& p : pairs) {
		double ratio = r.ratio(p.ours, p.theirs);
		if (ratio <= 0)
			continue;
		if (p.goal > 0)
			printf("  %-40s %6.2fx  (goal <= %.0fx)\n", p.label.c_str(), ratio, p.goal);
		else
			printf("  %-40s %6.2fx\n", p.label.c_str(), ratio);
		const double by_turns = p.turns.empty() ? 0.0 : r.counter(p.turns, "ratio");
		if (by_turns > 0)
			printf("  %-40s %6.2fx  (the medians of the turns: ours %.0f ns, TBB %.0f ns a job)\n", "  by turns",
			       by_turns, r.counter(p.turns, "ours_ns"), r.counter(p.turns, "tbb_ns"));
	}
}

}  // namespace

int main(int argc, char** argv) { return bench::run_with_ratios(argc, argv, &print_ratios); }
