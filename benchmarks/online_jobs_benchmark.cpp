// The online services' job round trip (start, poll once a frame, read the
// result, free) of an availability check, at 1 and 15 jobs a frame, against
// the same platform work handed to std::async and waited for through its
// futures, as a program without the command thread would. Ratios are ours over
// std::async's time per job.

#include "benchmarks/benchmark_support.h"
#include "foundation/memory/memory_globals.h"
#include "platform/np/np.h"
#include "platform/pad/virtual_pad.h"
#include "ps4/ps4_psn/psn/np_check_manager.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

// Times the path a game frame takes through the job manager and compares it with one async task
// per check. Both sides reach their state through engine(), which on first use sets up memory,
// threads, a logged-in player and the job manager, so np_check_manager may be used only after that
// call. Setup stays outside the timed loops, and print_ratios pairs the results by their benchmark
// names.
platform::np::OnlineId player()
{
	platform::np::NpId id{};
	platform::np::get_np_id(1, &id);
	return id.handle;
}

// threading is a member, so it is built before the constructor's body runs and its manager exists
// when it is handed on.
struct Engine {
	Engine()
	{
		// The login has to come before player(), which asks for the id of the same user 1.
		platform::pad::virtual_pad::login(1);
		online_id = player();
		setup_np_check(memory_globals::default_allocator(), *threading.manager);
	}
	bench::Threading threading;
	platform::np::OnlineId online_id;
};

Engine& engine()
{
	// init() runs before the constructor, which takes the default allocator. The object is created
	// once and not deleted.
	static Engine* e = [] {
		memory_globals::init();
		return new Engine();
	}();
	return *e;
}

// A negative return means failure. Once a request exists it is deleted whether or not the check
// succeeded.
bool availability(const platform::np::OnlineId& id)
{
	int request = platform::np::create_request();
	if (request < 0)
		return false;
	bool ok = platform::np::check_np_availability(request, &id, nullptr) >= 0;
	platform::np::delete_request(request);
	return ok;
}

void BM_JobRoundTrip_Ours(benchmark::State& state)
{
	Engine& e = engine();
	unsigned per_frame = static_cast<unsigned>(state.range(0));
	std::vector<unsigned> ids(per_frame);
	unsigned passed = 0;
	for (auto _ : state) {
		// All jobs are started before the first is waited for, so with an argument of 15 they are
		// in flight together.
		for (unsigned& id : ids)
			id = np_check_manager->check_availability(e.online_id);
		for (unsigned& id : ids) {
			// A job that finished during an earlier job's wait skips this loop. The result is read
			// before free_job gives the id up.
			while (np_check_manager->status(id) == INpCheckManager::Status::STARTED)
				np_check_manager->update();
			passed += np_check_manager->result(id) ? 1 : 0;
			np_check_manager->free_job(id);
		}
	}
	benchmark::DoNotOptimize(passed);
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * per_frame);
}

void BM_JobRoundTrip_StdAsync(benchmark::State& state)
{
	Engine& e = engine();
	unsigned per_frame = static_cast<unsigned>(state.range(0));
	std::vector<std::future<bool>> jobs(per_frame);
	unsigned passed = 0;
	for (auto _ : state) {
		// get() left each future empty in the last iteration, so assigning a new one doesn't wait
		// for an old task.
		for (std::future<bool>& job : jobs)
			job = std::async(std::launch::async, availability, e.online_id);
		for (std::future<bool>& job : jobs)
			passed += job.get() ? 1 : 0;
	}
	benchmark::DoNotOptimize(passed);
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * per_frame);
}

// Real time counts the waiting for other threads, and adds the "/real_time" that print_ratios puts
// in its names.
BENCHMARK(BM_JobRoundTrip_Ours)->Arg(1)->Arg(15)->UseRealTime();
BENCHMARK(BM_JobRoundTrip_StdAsync)->Arg(1)->Arg(15)->UseRealTime();

void print_ratios(const bench::RatioReporter& r)
{
	for (const char* n : {"1", "15"}) {
		std::string ours = std::string("BM_JobRoundTrip_Ours/") + n + "/real_time";
		std::string peer = std::string("BM_JobRoundTrip_StdAsync/") + n + "/real_time";
		printf("job round trip, %s a frame: time, ours / std::async = %.2f (below 1: ours faster)\n", n, r.ratio(ours, peer));
	}
}

}  // namespace

int main(int argc, char** argv) { return bench::run_with_ratios(argc, argv, &print_ratios); }
