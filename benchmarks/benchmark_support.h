#pragma once
// Shared pieces of the benchmark programs: the cores a program may use, the
// application's threading set-up for job benchmarks, busy threads standing in
// for other programs, and a reporter that keeps each run's time so that a
// program can print its ratios after the run.

#include "foundation/entity/entity_manager.h"
#include "foundation/error/error_context.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/threads.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace kelvaron::bench {

// The cores this process may run on: its affinity, as taskset or a
// container's CPU set leaves it, not the machine's count, which a pinned run
// would over-count by the cores it may not use.
struct Cores {
	unsigned allowed = 1;
	unsigned machine = 1;
	// The allowed cores' numbers, as taskset writes them ("11-12", "0,2,4-7").
	std::string list;
};

namespace benchmark_support_internal {

inline Cores read_cores()
{
	Cores c;
	c.machine = std::max(1u, std::thread::hardware_concurrency());
	cpu_set_t set;
	CPU_ZERO(&set);
	if (sched_getaffinity(0, sizeof(set), &set) != 0 || CPU_COUNT(&set) == 0) {
		c.allowed = c.machine;
		c.list = "0-" + std::to_string(c.machine - 1);
		return c;
	}
	c.allowed = static_cast<unsigned>(CPU_COUNT(&set));
	for (int i = 0; i < CPU_SETSIZE; ++i) {
		if (!CPU_ISSET(i, &set) || (i > 0 && CPU_ISSET(i - 1, &set)))
			continue;
		int last = i;
		while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set))
			++last;
		if (!c.list.empty())
			c.list += ",";
		c.list += std::to_string(i);
		if (last > i)
			c.list += "-" + std::to_string(last);
	}
	return c;
}

}  // namespace benchmark_support_internal

// Read once, before any thread of the program narrows its own mask (the
// calling thread's mask is what sched_getaffinity reads).
inline const Cores& cores()
{
	static const Cores c = benchmark_support_internal::read_cores();
	return c;
}

// "2 cores (11-12) of the machine's 15": what the program may use.
inline std::string cores_text()
{
	const Cores& c = cores();
	return std::to_string(c.allowed) + (c.allowed == 1 ? " core (" : " cores (") + c.list + ") of the machine's " +
	       std::to_string(c.machine);
}

// "4 threads on 2 cores, 2.0 a core": a row's threads against the cores it
// may use. A row that starts more threads than it has cores times sharing,
// not what the same threads do on cores of their own.
inline std::string threads_on_cores(unsigned threads)
{
	const unsigned allowed = cores().allowed;
	std::string text = std::to_string(threads) + (threads == 1 ? " thread on " : " threads on ") +
	                   std::to_string(allowed) + (allowed == 1 ? " core" : " cores");
	if (threads > allowed) {
		char share[64];
		snprintf(share, sizeof(share), ", %.1f a core: shared, not the goal's case", double(threads) / allowed);
		text += share;
	}
	return text;
}

// At most `wanted` threads, no more than the cores the process may use: for
// a pool set against a peer's, which caps its own threads so (TBB gives an
// arena no more workers than the cores allow), and for a pool that would
// otherwise time its threads sharing cores.
inline unsigned threads_up_to(unsigned wanted) { return std::max(1u, std::min(wanted, cores().allowed)); }

// "" when a row's threads have a core each; else a note for the row's label
// that they share the cores, so that no goal is read off it.
inline std::string shared_note(unsigned threads)
{
	if (threads <= cores().allowed)
		return "";
	return " [" + std::to_string(threads) + " threads on " + std::to_string(cores().allowed) + " cores: shared]";
}

namespace benchmark_support_internal {

// Every program that includes this header names the cores it may use in the
// context above its table, beside Google Benchmark's count of the machine's.
inline const bool cores_in_context = [] {
	benchmark::AddCustomContext("cores", cores_text() + ", by the process's affinity");
	return true;
}();

}  // namespace benchmark_support_internal

// A thread manager for the main thread, installed process-wide, and the
// profiler thread pools report to. Lives until the program ends.
struct Threading {
	Threading()
	{
		thread_globals::init();
		manager = memory_globals::application_static_allocator().make_new<ThreadManager>("main");
		threads::set_thread_manager(manager);
		profiler = memory_globals::debug_allocator().make_new<Profiler>(memory_globals::debug_allocator(), *manager);
		// Worlds keep their entities in the process-wide manager, made before any world.
		if (!entity_manager::is_inited())
			entity_manager::init();
	}
	ThreadManager* manager;
	Profiler* profiler;
};

// One spinning thread per core the process may use (its affinity, not the
// machine's count: pinned to 3 of 15 cores, 15 spinners would load each of
// the 3 five times over), for as long as it lives, as other programs keep a
// shared machine busy; nothing when `on` is false.
class BackgroundLoad {
public:
	explicit BackgroundLoad(bool on)
	{
		if (!on)
			return;
		const unsigned n = cores().allowed;
		for (unsigned i = 0; i < n; ++i)
			_threads.emplace_back([this] {
				unsigned long x = 0;
				while (!_flag.stop.load(std::memory_order_relaxed))
					benchmark::DoNotOptimize(++x);
			});
	}
	~BackgroundLoad()
	{
		_flag.stop.store(true);
		for (std::thread& t : _threads)
			t.join();
	}
	BackgroundLoad(const BackgroundLoad&) = delete;
	BackgroundLoad& operator=(const BackgroundLoad&) = delete;

private:
	// Every spinner reads it all the time: it has a cache line to itself, for
	// this object lives on the timed thread's stack, and that thread's own
	// variables beside it on the flag's line would pay a transfer from the
	// spinners' cores at every write (pinned to 2 cores, one job through the
	// job manager took 5 times as long so).
	struct alignas(64) Flag {
		std::atomic<bool> stop{false};
	};
	Flag _flag;
	std::vector<std::thread> _threads;
};

// Keeps every run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
	void ReportRuns(const std::vector<Run>& runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		for (const Run& r : runs) {
			times[r.benchmark_name()] = r.GetAdjustedRealTime();
			for (const auto& [key, c] : r.counters)
				counters[r.benchmark_name() + "/" + key] = c.value;
		}
	}
	// a's time over b's, their medians when the runs were repeated; 0 when
	// either did not run.
	double ratio(const std::string& a, const std::string& b) const
	{
		auto ia = times.find(a + "_median"), ib = times.find(b + "_median");
		if (ia == times.end() || ib == times.end()) {
			ia = times.find(a);
			ib = times.find(b);
		}
		return ia == times.end() || ib == times.end() ? 0.0 : ia->second / ib->second;
	}
	// A run's time, its median when the runs were repeated; 0 when it did not run.
	double time(const std::string& name) const
	{
		auto it = times.find(name + "_median");
		if (it == times.end())
			it = times.find(name);
		return it == times.end() ? 0.0 : it->second;
	}
	// A run's counter, its median when the runs were repeated; 0 when it did not run.
	double counter(const std::string& name, const std::string& key) const
	{
		auto it = counters.find(name + "_median/" + key);
		if (it == counters.end())
			it = counters.find(name + "/" + key);
		return it == counters.end() ? 0.0 : it->second;
	}
	std::map<std::string, double> times;
	std::map<std::string, double> counters;
};

// The median of the values, which it reorders; 0 for none. Rows timed by
// turns print the medians of their iterations' ratios.
inline double median_of(std::vector<double>& values)
{
	if (values.empty())
		return 0.0;
	std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
	return values[values.size() / 2];
}

// Processor time of every thread of the process: against the wall time it
// shows how many processors a run got on a machine other work keeps busy.
inline double process_seconds()
{
	timespec ts;
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
	return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs the benchmarks the command line selects, then `print` with their times.
inline int run_with_ratios(int argc, char** argv, void (*print)(const RatioReporter& reporter))
{
	benchmark::Initialize(&argc, argv);
	RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	print(reporter);
	benchmark::Shutdown();
	return 0;
}

// For programs that boot the application: runs the benchmarks with the
// program's log on standard output dropped and the table on standard error, so
// that the table stays readable. Standard output comes back afterwards, for the
// ratios printed after the run. False when standard output cannot be dropped.
inline bool run_with_log_dropped(int argc, char** argv, RatioReporter& reporter)
{
	benchmark::Initialize(&argc, argv);
	fflush(stdout);
	const int kept = dup(STDOUT_FILENO);
	const int null_fd = open("/dev/null", O_WRONLY);
	const bool dropped = kept >= 0 && null_fd >= 0 && dup2(null_fd, STDOUT_FILENO) >= 0;
	if (null_fd >= 0)
		close(null_fd);
	if (!dropped) {
		if (kept >= 0)
			close(kept);
		return false;
	}
	reporter.SetOutputStream(&std::cerr);
	reporter.SetErrorStream(&std::cerr);
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();
	fflush(stdout);
	dup2(kept, STDOUT_FILENO);
	close(kept);
	return true;
}

// The main of programs that boot the application over game data of their own:
// the memory system is built as in the program, `build_data` writes the data
// into `data_directory`, which goes when the benchmarks ran with the log
// dropped; `print`, when given, then prints the ratios.
inline int run_booting_the_application(int argc, char** argv, void (*build_data)(), const std::string& data_directory,
                                       void (*print)(const RatioReporter& reporter))
{
	memory_globals::init();
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	build_data();
	RatioReporter reporter;
	bool ran = run_with_log_dropped(argc, argv, reporter);
	if (ran && print)
		print(reporter);
	error_context::delete_thread_error_context_stack(memory_globals::debug_allocator());
	std::filesystem::remove_all(data_directory);
	memory_globals::shutdown();
	return ran ? 0 : 1;
}

// Builds the memory system, runs the benchmarks the command line selects and
// takes the memory system down. Programs build it here, in main, as the
// engine does: static initialisers run before the heap it rests on is ready.
inline int run_with_memory_globals(int argc, char** argv)
{
	memory_globals::init();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	memory_globals::shutdown();
	return 0;
}

}  // namespace kelvaron::bench
