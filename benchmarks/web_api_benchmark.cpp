// A session request of three parts (1 KB of JSON, a 16 KB image, 8 bytes of
// data) to a loopback server that answers 4 KB of JSON, the answer read into
// Lua tables: through our web API (a job on its command thread, polled, its
// result parsed) against a plain libcurl request that builds the same parts
// with its MIME API, its answer parsed by the same JSON reader. The ratio is
// libcurl's time per request over ours (requests per second, ours over
// libcurl's).

#include "benchmarks/benchmark_support.h"
#include "foundation/memory/memory_globals.h"
#include "platform/np_webapi/np_webapi.h"
#include "ps4/ps4_psn/psn/http_api.h"
#include "ps4/ps4_psn/psn/web_api.h"
#include "ps4/ps4_psn/psn/web_api_result.h"
#include "tests/support/loopback_http_server.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

using namespace kelvaron;

namespace {

// Entries are added until the text reaches 4000 bytes, and the size is tested before each one, so
// the last may run past. Ids 0 to 110 bring it to 4009 bytes, and the closing brackets to 4011.
std::string answer()
{
	std::string s = "{\"sessions\": [";
	for (int i = 0; s.size() < 4000; ++i)
		s += (i ? ", " : "") + std::string("{\"id\": \"") + std::to_string(i) + "\", \"members\": [1, 2, 3]}";
	return s + "]}";
}

struct Engine {
	Engine()
	{
		server.respond(200, answer());
		Allocator& a = memory_globals::default_allocator();
		// The HTTP API comes first because the web API is given its context id. The base address
		// points at the loopback server before any request is sent.
		setup_http_api(a, *threading.manager);
		platform::np_webapi::set_base_address(server.url("").c_str());
		setup_web_api(a, *threading.manager, nullptr, get_http_context_id());
		session.assign(1000, ' ');
		// Copies the 16 characters without the terminating null. The spaces that fill the other
		// 984 bytes are JSON whitespace, so the padded text is still one valid JSON object.
		memcpy(&session[0], "{\"name\": \"room\"}", 16);
		image.assign(16384, 'i');
		L = luaL_newstate();
		memset(&user, 0, sizeof(user));
		strcpy(user.data, "bench-player");
	}
	// Shuts down in the reverse order of setup. This body runs before the members are destroyed,
	// so the thread manager both APIs were given still exists.
	~Engine()
	{
		lua_close(L);
		shutdown_web_api(memory_globals::default_allocator());
		shutdown_http_api(memory_globals::default_allocator());
	}
	bench::Threading threading;
	test::LoopbackHttpServer server;
	std::string session, image;
	char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	lua_State* L;
	platform::np::OnlineId user;
};

Engine* _engine = nullptr;

// Built on first use and shared by both benchmarks, so setup stays outside the timed loops. The
// memory globals must be up before Engine, whose constructor takes the default allocator.
Engine& engine()
{
	if (!_engine) {
		memory_globals::init();
		curl_global_init(CURL_GLOBAL_DEFAULT);
		_engine = new Engine();
	}
	return *_engine;
}

// The answer as Lua tables; false when it is not JSON.
bool parse(lua_State* L, const char* body, size_t size)
{
	const char* error = nullptr;
	bool ok = push_json(L, body, size, error);
	// Clears whatever the reader pushed, on success or failure, so the stack does not grow from
	// one iteration to the next.
	lua_settop(L, 0);
	return ok;
}

void BM_WebApiSession_Ours(benchmark::State& state)
{
	Engine& e = engine();
	IWebApi::Request r;
	memset(&r, 0, sizeof(r));
	r.api_group = "sessionInvitation";
	r.path = "/v1/sessions";
	r.method = IWebApi::RequestMethod::POST;
	r.is_multipart = true;
	r.content = e.session.data();
	r.content_length = static_cast<unsigned>(e.session.size());
	r.content2 = e.image.data();
	r.content_length2 = static_cast<unsigned>(e.image.size());
	r.content3 = e.data;
	r.content_length3 = sizeof(e.data);
	int parsed = 0;
	for (auto _ : state) {
		IWebApi::Id id = web_api->send_request(e.user, r);
		// The job is polled from this thread; yielding gives the command thread a chance to run
		// between polls.
		while (web_api->status(id) == IWebApi::Status::STARTED) {
			std::this_thread::yield();
			web_api->update();
		}
		if (web_api->has_request_result(id)) {
			IWebApi::RequestResult result = web_api->request_result(id);
			parsed += parse(e.L, result.response_body, result.response_body_size) ? 1 : 0;
		}
		// Freed on every path, with or without a result, and only after the body has been parsed.
		web_api->free_job(id);
	}
	// A request without a result or with a malformed answer leaves the count short, which turns
	// the whole run into an error instead of a misleading time.
	if (parsed != state.iterations())
		state.SkipWithError("a request failed");
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// libcurl may deliver a body in several pieces, hence the append. Returning anything but the full
// byte count would make it abort the transfer.
size_t keep(char* data, size_t size, size_t n, void* user)
{
	static_cast<std::string*>(user)->append(data, size * n);
	return size * n;
}

void add_part(curl_mime* mime, const std::string& bytes, const char* type, const char* description,
              bool attachment)
{
	curl_mimepart* part = curl_mime_addpart(mime);
	curl_mime_data(part, bytes.data(), bytes.size());
	curl_mime_type(part, type);
	curl_slist* headers = curl_slist_append(nullptr, (std::string("Content-Description: ") + description).c_str());
	if (attachment)
		headers = curl_slist_append(headers, "Content-Disposition: attachment");
	// The final 1 hands the header list to the part, so curl_mime_free releases it too.
	curl_mime_headers(part, headers, 1);
}

void BM_WebApiSession_Libcurl(benchmark::State& state)
{
	Engine& e = engine();
	std::string url = e.server.url("/sessionInvitation/v1/sessions");
	// The array has no terminating null, so its length is passed explicitly.
	std::string data(e.data, sizeof(e.data));
	int parsed = 0;
	for (auto _ : state) {
		std::string body;
		CURL* curl = curl_easy_init();
		curl_mime* mime = curl_mime_init(curl);
		add_part(mime, e.session, "application/json; charset=utf-8", "session-request", false);
		add_part(mime, e.image, "image/jpeg", "session-image", true);
		add_part(mime, data, "application/octet-stream", "changeable-session-data", true);
		// An empty value removes the Expect header, which could otherwise make libcurl wait for an
		// interim reply before sending the body.
		curl_slist* headers = curl_slist_append(nullptr, "Expect:");
		curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
		curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
		curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
		curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
		curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
		curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
		curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
		// Stays 0 when the transfer fails, so a failed request is never parsed or counted.
		long status = 0;
		if (curl_easy_perform(curl) == CURLE_OK)
			curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
		// The handle refers to the parts and the header list, so they are freed after it.
		curl_easy_cleanup(curl);
		curl_mime_free(mime);
		curl_slist_free_all(headers);
		if (status == 200)
			parsed += parse(e.L, body.data(), body.size()) ? 1 : 0;
	}
	if (parsed != state.iterations())
		state.SkipWithError("a request failed");
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Wall time is used because much of the work happens on other threads. It also adds the
// "/real_time" suffix that print_ratios looks up.
BENCHMARK(BM_WebApiSession_Ours)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_WebApiSession_Libcurl)->Unit(benchmark::kMicrosecond)->UseRealTime();

void print_ratios(const bench::RatioReporter& r)
{
	// With 300 us for libcurl and 200 us for ours this prints 1.50; above 1, ours is faster.
	printf("web API session request with its JSON answer: requests per second, ours / libcurl = %.2f\n",
	       r.ratio("BM_WebApiSession_Libcurl/real_time", "BM_WebApiSession_Ours/real_time"));
}

}  // namespace

int main(int argc, char** argv)
{
	int r = bench::run_with_ratios(argc, argv, &print_ratios);
	// Still null if no benchmark ran, for example when a filter excludes both; deleting null does
	// nothing.
	delete _engine;
	return r;
}
