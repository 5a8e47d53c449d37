// One HTTP GET of a 1 KB and of a 64 KB body from a loopback server: through
// our HTTP API (a job on its command thread, polled once a frame, the body
// read, the job freed) against raw libcurl easy calls to the same server, a
// new handle per request as ours makes a new connection per request. The
// ratio is libcurl's time per request over ours (requests per second, ours
// over libcurl's). Beside them, by turns, the floor of the design: libcurl's
// GET as a job on a command thread, collected by the same polls.

#include "benchmarks/benchmark_support.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/thread/command_thread.h"
#include "ps4/ps4_psn/psn/http_api.h"
#include "tests/support/loopback_http_server.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace kelvaron;

namespace {

struct Engine {
	Engine() : floor_thread(memory_globals::default_allocator(), *threading.manager, 64, "HttpFloor")
	{
		setup_http_api(memory_globals::default_allocator(), *threading.manager);
		// As the manager's thread looks for the next request.
		floor_thread.set_idle_spin_microseconds(50);
	}
	~Engine() { shutdown_http_api(memory_globals::default_allocator()); }
	bench::Threading threading;
	test::LoopbackHttpServer server;
	CommandThread floor_thread;
};

Engine* _engine = nullptr;

Engine& engine()
{
	if (!_engine) {
		memory_globals::init();
		curl_global_init(CURL_GLOBAL_DEFAULT);
		_engine = new Engine();
	}
	return *_engine;
}

// One GET through our API as a game makes it; the body's size.
size_t get_ours(const IHttpApi::Request& request)
{
	IHttpApi::Id id = http_api->send_request(request, false);
	// The polling thread gives its core to the command thread between polls,
	// as a frame's other work would.
	while (http_api->status(id) == IHttpApi::Status::STARTED) {
		std::this_thread::yield();
		http_api->update();
	}
	size_t bytes = http_api->request_result(id).response_body_size;
	http_api->free_job(id);
	return bytes;
}

struct OursRequest {
	explicit OursRequest(const std::string& url) : request(memory_globals::default_allocator())
	{
		request.path = url.c_str();
		request.method = IHttpApi::RequestMethod::GET;
		request.content = nullptr;
		request.content_length = 0;
	}
	IHttpApi::Request request;
};

void BM_HttpGet_Ours(benchmark::State& state)
{
	Engine& e = engine();
	e.server.respond(200, std::string(static_cast<size_t>(state.range(0)), 'b'));
	std::string url = e.server.url("/body");
	OursRequest ours(url);
	size_t bytes = 0;
	for (auto _ : state)
		bytes += get_ours(ours.request);
	if (bytes != static_cast<size_t>(state.range(0)) * state.iterations())
		state.SkipWithError("short body");
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
	state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

size_t keep(char* data, size_t size, size_t n, void* user)
{
	static_cast<std::string*>(user)->append(data, size * n);
	return size * n;
}

// One GET through libcurl's easy calls; the body's size, 0 unless answered 200.
size_t get_libcurl(const std::string& url)
{
	std::string body;
	CURL* curl = curl_easy_init();
	curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
	curl_easy_setopt(curl, CURLOPT_USERAGENT, "-kelvaron-agent/0.1");
	curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
	curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
	curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
	curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
	long status = 0;
	if (curl_easy_perform(curl) == CURLE_OK)
		curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
	curl_easy_cleanup(curl);
	return status == 200 ? body.size() : 0;
}

// The least a request of the design costs: libcurl's GET run as a job on a
// command thread, as the manager runs its requests, collected by the owner's
// polls the same way. What the manager does besides (the platform's
// templates, connections and requests, the body handed over twice, the
// request copied into its job) is left out.
class FloorJob : public CommandThreadJob {
public:
	FloorJob(const std::string& url, size_t& bytes, bool& done) : _url(url), _bytes(bytes), _done(done) {}
	void thread_execute() override { _got = get_libcurl(_url); }
	bool main_collect() override
	{
		_bytes = _got;
		_done = true;
		return true;
	}

private:
	const std::string& _url;
	size_t& _bytes;
	bool& _done;
	size_t _got = 0;
};

size_t get_floor(CommandThread& thread, const std::string& url)
{
	size_t bytes = 0;
	bool done = false;
	FloorJob* job = thread.allocator().make_new<FloorJob>(url, bytes, done);
	if (!thread.add_job(job)) {
		thread.allocator().make_delete(job);
		return 0;
	}
	while (!done) {
		std::this_thread::yield();
		thread.update();
	}
	return bytes;
}

void BM_HttpGet_Libcurl(benchmark::State& state)
{
	Engine& e = engine();
	e.server.respond(200, std::string(static_cast<size_t>(state.range(0)), 'b'));
	std::string url = e.server.url("/body");
	size_t bytes = 0;
	for (auto _ : state)
		bytes += get_libcurl(url);
	if (bytes != static_cast<size_t>(state.range(0)) * state.iterations())
		state.SkipWithError("short body");
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
	state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Ours, the floor and libcurl by turns, a batch of each an iteration, in
// every order in turn: a loopback request's time moves with whatever else the
// machine runs, and rows timed one after the other put such a moment on one
// side of their ratio only. The counters are the medians of the iterations'
// ratios, requests per second: "ratio" ours over libcurl's, "floor" the
// floor's over libcurl's, "ours_over_floor".
void BM_HttpGet_ByTurns(benchmark::State& state)
{
	constexpr int BATCH = 8;
	Engine& e = engine();
	const size_t size = static_cast<size_t>(state.range(0));
	e.server.respond(200, std::string(size, 'b'));
	std::string url = e.server.url("/body");
	OursRequest ours(url);
	std::vector<double> ours_peer, floor_peer, ours_floor;
	bool short_body = false;
	using Clock = std::chrono::steady_clock;
	static constexpr int ORDERS[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
	for (auto _ : state) {
		const int* order = ORDERS[ours_peer.size() % 6];
		double seconds[3];
		for (int turn = 0; turn < 3; ++turn) {
			const int which = order[turn];
			const Clock::time_point start = Clock::now();
			for (int i = 0; i < BATCH; ++i) {
				const size_t got = which == 0   ? get_ours(ours.request)
				                   : which == 1 ? get_floor(e.floor_thread, url)
				                                : get_libcurl(url);
				short_body |= got != size;
			}
			seconds[which] = std::chrono::duration<double>(Clock::now() - start).count();
		}
		ours_peer.push_back(seconds[2] / seconds[0]);
		floor_peer.push_back(seconds[2] / seconds[1]);
		ours_floor.push_back(seconds[1] / seconds[0]);
	}
	if (short_body)
		state.SkipWithError("short body");
	if (ours_peer.empty())
		return;
	auto median = [](std::vector<double>& v) {
		std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
		return v[v.size() / 2];
	};
	state.counters["ratio"] = median(ours_peer);
	state.counters["floor"] = median(floor_peer);
	state.counters["ours_over_floor"] = median(ours_floor);
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 3 * BATCH);
}

BENCHMARK(BM_HttpGet_Ours)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HttpGet_Libcurl)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HttpGet_ByTurns)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond)->UseRealTime();

void print_ratios(const bench::RatioReporter& r)
{
	for (const char* size : {"1024", "65536"}) {
		printf("HTTP GET of %s bytes: requests per second, ours / libcurl = %.2f\n", size,
		       r.ratio(std::string("BM_HttpGet_Libcurl/") + size + "/real_time",
		               std::string("BM_HttpGet_Ours/") + size + "/real_time"));
		double by_turns = r.counter(std::string("BM_HttpGet_ByTurns/") + size + "/real_time", "ratio");
		const std::string turns = std::string("BM_HttpGet_ByTurns/") + size + "/real_time";
		if (by_turns > 0)
			printf("  the same by turns (the medians of the batches' ratios): %.2f%s; the floor, libcurl's GET as a "
			       "job on a command thread: %.2f; ours / the floor %.2f\n",
			       by_turns, std::string(size) == "65536" ? " (goal >= 0.9)" : "", r.counter(turns, "floor"),
			       r.counter(turns, "ours_over_floor"));
	}
}

}  // namespace

int main(int argc, char** argv)
{
	int r = bench::run_with_ratios(argc, argv, &print_ratios);
	delete _engine;
	return r;
}
