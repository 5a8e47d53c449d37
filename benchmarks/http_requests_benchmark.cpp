// One HTTP GET of a 1 KB and of a 64 KB body from a loopback server: through
// our HTTP API (a job on its command thread, polled once a frame, the body
// read, the job freed) against raw libcurl easy calls to the same server, a
// new handle per request as ours makes a new connection per request. The
// ratio is libcurl's time per request over ours (requests per second, ours
// over libcurl's).

#include "benchmarks/benchmark_support.h"
#include "foundation/memory/memory_globals.h"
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
	Engine() { setup_http_api(memory_globals::default_allocator(), *threading.manager); }
	~Engine() { shutdown_http_api(memory_globals::default_allocator()); }
	bench::Threading threading;
	test::LoopbackHttpServer server;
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

// Ours and libcurl by turns, a batch of each an iteration, the one first in
// turn: a loopback request's time moves with whatever else the machine runs,
// and rows timed one after the other put such a moment on one side of their
// ratio only. The counter "ratio" is the median of the iterations' ratios,
// requests per second, ours over libcurl's.
void BM_HttpGet_ByTurns(benchmark::State& state)
{
	constexpr int BATCH = 8;
	Engine& e = engine();
	const size_t size = static_cast<size_t>(state.range(0));
	e.server.respond(200, std::string(size, 'b'));
	std::string url = e.server.url("/body");
	OursRequest ours(url);
	std::vector<double> ratios;
	bool short_body = false;
	using Clock = std::chrono::steady_clock;
	for (auto _ : state) {
		const bool ours_first = ratios.size() % 2 == 0;
		Clock::duration t_ours{}, t_curl{};
		for (int turn = 0; turn < 2; ++turn) {
			const Clock::time_point start = Clock::now();
			if ((turn == 0) == ours_first) {
				for (int i = 0; i < BATCH; ++i)
					short_body |= get_ours(ours.request) != size;
				t_ours = Clock::now() - start;
			} else {
				for (int i = 0; i < BATCH; ++i)
					short_body |= get_libcurl(url) != size;
				t_curl = Clock::now() - start;
			}
		}
		ratios.push_back(std::chrono::duration<double>(t_curl) / std::chrono::duration<double>(t_ours));
	}
	if (short_body)
		state.SkipWithError("short body");
	if (ratios.empty())
		return;
	std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
	state.counters["ratio"] = ratios[ratios.size() / 2];
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * BATCH);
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
		if (by_turns > 0)
			printf("  the same by turns (the median of the batches' ratios): %.2f%s\n", by_turns,
			       std::string(size) == "65536" ? " (goal >= 0.9)" : "");
	}
}

}  // namespace

int main(int argc, char** argv)
{
	int r = bench::run_with_ratios(argc, argv, &print_ratios);
	delete _engine;
	return r;
}
