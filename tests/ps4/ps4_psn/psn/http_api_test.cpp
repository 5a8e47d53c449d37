#include "ps4/ps4_psn/psn/http_api.h"

#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "platform/http/http.h"
#include "platform/net_pool/net_pool.h"
#include "ps4/ps4_psn/psn/http_headers.h"
#include "ps4/ps4_psn/psn/psn.h"
#include "tests/application/script/lua_test_environment.h"
#include "tests/ps4/ps4_psn/psn/online_services_fixture.h"
#include "tests/support/console_hooks_double.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback_http_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

using HttpStatus = IHttpApi::Status;

class HttpApi : public test::OnlineServices {
protected:
	void SetUp() override
	{
		test::OnlineServices::SetUp();
		set_up();
		script_interface_psn::load(*lua.env, application());
	}

	IHttpApi& m() { return *http_api; }

	std::string run(const std::string& source) { return lua.run(source.c_str()); }
	std::string eval(const std::string& expression) { return lua.eval(expression.c_str()); }
	std::string url(const char* path = "/x") { return "'" + server.url(path) + "'"; }

	// Frames until the job has left STARTED; its status then.
	unsigned finish(unsigned id)
	{
		test::eventually(
		    [&] {
			    psn::update();
			    return m().status(id) != HttpStatus::STARTED;
		    },
		    std::chrono::seconds(60));
		return m().status(id);
	}

	// Runs the Lua call that starts a job into `j`, waits for it and answers its status.
	std::string job(const std::string& call)
	{
		std::string error = run("j = " + call);
		if (!error.empty())
			return error;
		finish(static_cast<unsigned>(std::stod(eval("j"))));
		return eval("HttpApi.status(j)");
	}

	// The one request the server saw last.
	test::LoopbackHttpServer::Seen last()
	{
		std::vector<test::LoopbackHttpServer::Seen> seen = server.seen();
		return seen.empty() ? test::LoopbackHttpServer::Seen{} : seen.back();
	}

	static bool logged(const std::string& part)
	{
		for (const std::string& msg : test::ConsoleRecorder::messages)
			if (msg.find(part) != std::string::npos)
				return true;
		return false;
	}

	test::LoopbackHttpServer server;
	test::LuaTestEnvironment lua;
};
using HttpApiThreaded = HttpApi;

TEST_F(HttpApi, requests_carry_their_method_body_and_headers_with_our_user_agent)
{
	ASSERT_NE(nullptr, http_api);
	server.respond(200, "hello");
	ASSERT_EQ("2", job("HttpApi.get(" + url("/page?a=1") + ")"));
	EXPECT_EQ("hello", eval("HttpApi.request_result(j)"));
	ASSERT_EQ("", run("HttpApi.free(j)"));
	EXPECT_EQ("GET", last().method);
	EXPECT_EQ("/page?a=1", last().target);
	EXPECT_EQ(std::vector<std::string>{"-kelvaron-agent/0.1"}, last().all("User-Agent"));

	// A User-Agent of the caller's replaces ours; other headers are added, twice if named twice.
	ASSERT_EQ("2", job("HttpApi.put(" + url() + ", 'the body', "
	                   "'User-Agent: mine\\r\\nContent-Type: a/b\\r\\nContent-Type: c/d')"));
	EXPECT_EQ("PUT", last().method);
	EXPECT_EQ("the body", last().body);
	EXPECT_EQ(std::vector<std::string>{"mine"}, last().all("User-Agent"));
	EXPECT_EQ((std::vector<std::string>{"a/b", "c/d"}), last().all("Content-Type"));

	ASSERT_EQ("2", job("HttpApi.delete(" + url() + ", 'X-One: 1')"));
	EXPECT_EQ("DELETE", last().method);
	EXPECT_EQ(std::vector<std::string>{"1"}, last().all("X-One"));
	ASSERT_EQ("2", job("HttpApi.post(" + url() + ", 'a=b')"));
	EXPECT_EQ("POST", last().method);
	EXPECT_EQ("a=b", last().body);
	// Only the context is left.
	EXPECT_EQ(1u, platform::http::open_objects());

	// Large bodies arrive whole, both ways.
	std::string big(70000, 'b');
	for (size_t i = 0; i < big.size(); i += 97)
		big[i] = static_cast<char>('a' + i % 26);
	server.respond(200, big);
	ASSERT_EQ("", run("big = string.rep('q', 70000)"));
	ASSERT_EQ("2", job("HttpApi.post(" + url() + ", big)"));
	EXPECT_EQ(70000u, last().body.size());
	ASSERT_EQ("", run("r = HttpApi.request_result(j)"));
	EXPECT_EQ("70000", eval("#r"));
	EXPECT_TRUE(big == eval("r"));
}

TEST_F(HttpApi, statuses_outside_200_to_300_fail_and_keep_their_body)
{
	test::ScopedConsole console;
	server.respond(404, "no such page");
	ASSERT_EQ("3", job("HttpApi.get(" + url() + ")"));
	EXPECT_EQ("true", eval("HttpApi.request_result(j) == 'no such page'"));
	EXPECT_TRUE(logged("warning|HttpApi|Response "));
	EXPECT_TRUE(logged("failed with status code 404."));
	EXPECT_TRUE(logged("info|HttpApi|13 bytes. Content:\nno such page"));
	ASSERT_EQ("", run("HttpApi.free(j)"));

	// 300 itself counts as success; the statuses around it do not.
	struct Case {
		int status;
		const char* job_status;
	};
	for (Case c : {Case{300, "2"}, Case{200, "2"}, Case{204, "2"}, Case{301, "3"}, Case{400, "3"}, Case{500, "3"}}) {
		server.respond(c.status, "");
		EXPECT_EQ(c.job_status, job("HttpApi.get(" + url() + ")")) << c.status;
		EXPECT_EQ("0", eval("#HttpApi.request_result(j)")) << c.status;
		ASSERT_EQ("", run("HttpApi.free(j)"));
	}
	EXPECT_NE(std::string::npos, run("HttpApi.request_result(j)").find("has_request_result() does not exist for ID"));
	EXPECT_NE(std::string::npos, run("HttpApi.free(j)").find("Cannot free unknown jobs."));
}

TEST_F(HttpApi, a_synchronous_request_is_done_on_return_and_leaves_no_job)
{
	EXPECT_EQ("nil", eval("tostring(HttpApi.get(" + url("/sync") + ", nil, true))"));
	ASSERT_EQ(1u, server.seen().size());
	EXPECT_EQ("/sync", last().target);
	EXPECT_EQ("HttpApi: 0", eval("'HttpApi: ' .. HttpApi.status(1)"));
	EXPECT_EQ("nil", eval("tostring(HttpApi.put(" + url() + ", 'b', 'X-A: 1', true))"));
	EXPECT_EQ("b", last().body);
	// False or nil send it as a job.
	// Each request takes an id, the synchronous ones too.
	ASSERT_EQ("2", job("HttpApi.get(" + url() + ", nil, false)"));
	EXPECT_EQ("3", eval("j"));
	ASSERT_EQ("2", job("HttpApi.get(" + url() + ", nil, nil)"));
	EXPECT_NE(std::string::npos, run("HttpApi.get(" + url() + ", nil, 1)").find("boolean expected"));
	EXPECT_EQ(4u, server.seen().size());
}

TEST_F(HttpApi, bad_addresses_and_headers_end_in_error_and_send_nothing)
{
	test::ScopedConsole console;
	const char* calls[] = {
	    "HttpApi.get('ftp://127.0.0.1/x')",
	    "HttpApi.get('file:///etc/passwd')",
	    "HttpApi.get('not a url')",
	    // A header name holding a line break would start a header the caller never wrote.
	    "HttpApi.get(URL, 'X\\r\\nInjected: 1: v')",
	};
	ASSERT_EQ("", run("URL = " + url()));
	for (const char* call : calls) {
		EXPECT_EQ("3", job(call)) << call;
		EXPECT_EQ("0", eval("#HttpApi.request_result(j)")) << call;
		ASSERT_EQ("", run("HttpApi.free(j)"));
	}
	EXPECT_TRUE(server.seen().empty());
	EXPECT_TRUE(logged("Error calling sceHttpCreateConnectionWithURL()"));
	EXPECT_TRUE(logged("Error calling sceHttpAddRequestHeader()"));

	// Nothing listens on a port the server gave up.
	std::string closed;
	{
		test::LoopbackHttpServer gone;
		closed = gone.url("/x");
	}
	EXPECT_EQ("3", job("HttpApi.get('" + closed + "')"));
	EXPECT_TRUE(logged("Error calling sceHttpSendRequest()"));
	EXPECT_EQ(1u, platform::http::open_objects());
}

TEST_F(HttpApi, header_blocks_become_one_header_a_line)
{
	struct Case {
		std::string block;
		std::vector<std::pair<std::string, std::string>> headers;
		bool broken;
	};
	const Case cases[] = {
	    {"A: 1\r\nB: 2", {{"A", "1"}, {"B", "2"}}, false},
	    {"\r\n\r\nA: 1\r\n\r\n\nB: 2\r\n\r\n", {{"A", "1"}, {"B", "2"}}, false},
	    {"A: 1\r\nno colon here", {{"A", "1"}}, false},
	    {"", {}, false},
	    {"\r\n", {}, false},
	    {"Long-Name: some value: with colon", {{"Long-Name", "some value: with colon"}}, false},
	    // The value starts after one space: without it its first character is lost.
	    {"A:xyz", {{"A", "yz"}}, false},
	    // A colon as the next-to-last byte: an empty value.
	    {"A: ", {{"A", ""}}, false},
	    {"A:\r\nB: 2", {{"A", ""}, {"B", "2"}}, false},
	    // A colon as the last byte: nothing beyond the block is read, and the
	    // block is broken.
	    {"A: 1\r\nB:", {{"A", "1"}}, true},
	    {":", {}, true},
	};
	for (const Case& c : cases) {
		test::ScopedConsole console;
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		Array<IHttpApi::Header> out(ta);
		// A copy without a terminator, so that reading past the block is caught.
		std::vector<char> bytes(c.block.begin(), c.block.end());
		const bool whole = http_api_format_headers(bytes.data(), bytes.size(), ta, out);
		std::vector<std::pair<std::string, std::string>> got;
		for (const IHttpApi::Header& h : out)
			got.emplace_back(h.header, h.value);
		EXPECT_EQ(c.headers, got) << c.block;
		EXPECT_EQ(!c.broken, whole) << c.block;
	}

	// From a script a broken block is the Lua error, and no request goes out.
	const unsigned open = platform::http::open_objects();
	for (const char* call : {"HttpApi.get(%s, 'A: 1\\r\\nB:')", "HttpApi.put(%s, 'body', ':')",
	                         "HttpApi.delete(%s, 'B:', true)"}) {
		char source[512];
		snprintf(source, sizeof(source), call, url().c_str());
		EXPECT_NE(std::string::npos, run(source).find("Broken header")) << source;
	}
	psn::update();
	EXPECT_TRUE(server.seen().empty());
	EXPECT_EQ(open, platform::http::open_objects());
}

TEST_F(HttpApi, set_up_failures_are_logged_and_requests_then_fail)
{
	psn::shutdown();
	test::reset_online_stand_ins();
	test::ScopedConsole console;
	platform::net_pool::inject_create_failure(static_cast<int>(0x80410123u));
	set_up();
	ASSERT_NE(nullptr, http_api);
	EXPECT_TRUE(logged("Error calling sceNetPoolCreate(): 80410123"));
	EXPECT_EQ(0, get_http_context_id());
	ASSERT_EQ("3", job("HttpApi.get(" + url() + ")"));
	EXPECT_TRUE(logged("Error calling sceHttpCreateTemplate()"));
	EXPECT_TRUE(server.seen().empty());
	psn::shutdown();
	EXPECT_EQ(0u, platform::net_pool::open_pools());
}

TEST_F(HttpApiThreaded, jobs_freed_while_they_run_are_dropped_when_they_are_done)
{
	server.respond(200, std::string(5000, 'r'));
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	std::string target = server.url("/t");
	IHttpApi::Request request(ta);
	request.path = target.c_str();
	request.method = IHttpApi::RequestMethod::POST;
	request.content = "body";
	request.content_length = 4;
	request.custom_headers.push_back(IHttpApi::Header{"X-N", "1"});
	// More jobs than the queue holds, each freed at once, most while waiting or running.
	for (int i = 0; i < 80; ++i) {
		unsigned id = m().send_request(request, false);
		m().free_job(id);
		EXPECT_EQ(HttpStatus::UNKNOWN, m().status(id));
	}
	unsigned last = m().send_request(request, false);
	EXPECT_EQ(HttpStatus::COMPLETED, finish(last));
	EXPECT_EQ(5000u, m().request_result(last).response_body_size);
	EXPECT_EQ(81u, server.seen().size());
	// Jobs left to the manager at shut-down go with it.
	m().send_request(request, false);
	psn::shutdown();
	EXPECT_EQ(0u, platform::http::open_objects());
}

}  // namespace
