// A trophy's unlock-and-query round trip (start both jobs, poll once a frame,
// read the result, free) against the same platform calls handed to std::async
// and waited for through its futures, as a program without the command thread
// would. Every trophy is unlocked before the timing, so neither side writes
// the disk. The ratio is ours over std::async's time per round trip.

#include "benchmarks/benchmark_support.h"
#include "foundation/memory/memory_globals.h"
#include "platform/np_trophy/np_trophy.h"
#include "ps4/ps4_psn/psn/trophy_manager.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

using namespace kelvaron;

namespace {

namespace trophy = platform::np_trophy;

// The first benchmark to run builds one shared Engine through engine(), and main deletes it after
// the report. Our side starts two jobs on the global trophy_manager and pumps update() until both
// have results. The other side makes the platform calls directly in a std::async task, on a
// context registered for a second user.
constexpr int USER = 1;

struct Engine {
	Engine()
	{
		// mkdtemp writes the chosen name over the X characters, so this has to be a writable array
		// and not a pointer to a literal.
		char pattern[] = "/tmp/kv_trophy_bench_XXXXXX";
		root = mkdtemp(pattern);
		trophy::set_root(root.c_str());
		setup_trophy(memory_globals::default_allocator(), *threading.manager);
		trophy_manager->create_contex(USER);
		for (int t = 0; t < 128; ++t)
			wait(trophy_manager->unlock(USER, t));
		trophy::Handle h = 0;
		trophy::create_context(&context, USER + 1, 0, 0);
		trophy::create_handle(&h);
		trophy::register_context(context, h, 0);
		trophy::destroy_handle(h);
	}
	~Engine()
	{
		// The manager is shut down before its directory is removed. threading is a member, so it
		// outlives this body and is still there for shutdown_trophy.
		trophy::destroy_context(context);
		shutdown_trophy(memory_globals::default_allocator());
		std::error_code ec;
		// The overload with an error code keeps a failed removal from throwing out of the
		// destructor.
		std::filesystem::remove_all(root, ec);
	}
	static void wait(unsigned id)
	{
		// Ends on any status other than STARTED, so a failed job does not hang the loop.
		while (trophy_manager->status(id) == ITrophyManager::Status::STARTED)
			trophy_manager->update();
		trophy_manager->free_job(id);
	}
	bench::Threading threading;
	std::string root;
	trophy::Context context = 0;
};

Engine* _engine = nullptr;

Engine& engine()
{
	if (!_engine) {
		// Has to come first, since Engine's constructor asks for the default allocator; main does
		// not call it.
		memory_globals::init();
		_engine = new Engine();
	}
	return *_engine;
}

bool unlock_and_query(trophy::Context context, int t)
{
	trophy::Handle h = 0;
	trophy::create_handle(&h);
	trophy::TrophyId platinum = -1;
	trophy::unlock_trophy(context, h, t, &platinum);
	trophy::destroy_handle(h);
	trophy::create_handle(&h);
	trophy::FlagArray flags{};
	uint32_t count = 0;
	trophy::get_trophy_unlock_state(context, h, &flags, &count);
	trophy::destroy_handle(h);
	// One bit per trophy in words of 32: trophy 37 is bit 5 of word 1.
	return (flags.flag_bits[t / 32] >> (t % 32)) & 1u;
}

void BM_TrophyRoundTrip_Ours(benchmark::State& state)
{
	engine();
	unsigned set = 0;
	int t = 0;
	for (auto _ : state) {
		unsigned unlock = trophy_manager->unlock(USER, t);
		unsigned query = trophy_manager->is_unlocked(USER, t);
		// Both jobs are started before the first poll, so they share the waiting instead of
		// running one round after the other.
		while (!trophy_manager->has_result(unlock) || !trophy_manager->has_result(query))
			trophy_manager->update();
		set += trophy_manager->is_unlocked_result(query) ? 1 : 0;
		trophy_manager->free_job(unlock);
		trophy_manager->free_job(query);
		t = (t + 1) % 128;
	}
	benchmark::DoNotOptimize(set);
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_TrophyRoundTrip_StdAsync(benchmark::State& state)
{
	Engine& e = engine();
	unsigned set = 0;
	int t = 0;
	for (auto _ : state) {
		// The async policy forces a separate thread; a deferred task would run inside get() on
		// this one.
		std::future<bool> job = std::async(std::launch::async, unlock_and_query, e.context, t);
		set += job.get() ? 1 : 0;
		t = (t + 1) % 128;
	}
	benchmark::DoNotOptimize(set);
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Wall time is needed because the work happens on other threads, which the caller's CPU time would
// miss. It also adds "/real_time" to the name, which print_ratios relies on.
BENCHMARK(BM_TrophyRoundTrip_Ours)->UseRealTime();
BENCHMARK(BM_TrophyRoundTrip_StdAsync)->UseRealTime();

void print_ratios(const bench::RatioReporter& r)
{
	printf("trophy unlock-and-query round trip: time, ours / std::async = %.2f (below 1: ours faster)\n",
	       r.ratio("BM_TrophyRoundTrip_Ours/real_time", "BM_TrophyRoundTrip_StdAsync/real_time"));
}

}  // namespace

int main(int argc, char** argv)
{
	int r = bench::run_with_ratios(argc, argv, &print_ratios);
	delete _engine;
	return r;
}
