/*
 * Sends web API requests to a loopback HTTP server and injects push events, first through IWebApi
 * and then through the Lua tables. send_request() answers a job id while the work goes on, and
 * psn::update() has to be called for the job to leave STARTED, which finish() does. A test then
 * compares the job's status and body with what the server saw. Injected push events also wait for
 * psn::update() before they can be taken. Jobs and events that a test leaves behind are released
 * by psn::shutdown().
 */
#include "ps4/ps4_psn/psn/web_api.h"

#include "platform/http/http.h"
#include "platform/np/np.h"
#include "platform/np_webapi/np_webapi.h"
#include "ps4/ps4_psn/psn/psn.h"
#include "tests/application/script/lua_test_environment.h"
#include "tests/ps4/ps4_psn/psn/online_services_fixture.h"
#include "tests/support/console_hooks_double.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback_http_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

namespace webapi = platform::np_webapi;
using WebStatus = IWebApi::Status;

platform::np::OnlineId user_id(const char* name)
{
	platform::np::OnlineId id;
	// The whole id is cleared first, so the bytes after a short name are zero and the name is
	// terminated.
	memset(&id, 0, sizeof(id));
	strncpy(id.data, name, sizeof(id.data));
	return id;
}

webapi::PeerAddress peer_address(const char* name)
{
	webapi::PeerAddress a;
	memset(&a, 0, sizeof(a));
	a.online_id = online_id(name);
	a.platform = 3;
	return a;
}

// Points the web API at a local server for each test and offers helpers to send a request, wait
// for it and look at both ends.
class WebApi : public test::OnlineServices {
protected:
	void SetUp() override
	{
		test::OnlineServices::SetUp();
		// The base address comes from the running server, so the settings have to be built here
		// and not as a constant.
		std::string settings = "ps4 = {}\nweb_api_base_address = \"" + server.url("") + "\"\n";
		set_up(settings.c_str());
	}

	// Fetched anew on each call, since a test may shut the services down and set them up again.
	IWebApi& m() { return *web_api; }

	// Waits up to 60 seconds for the job to leave STARTED. On a timeout it returns STARTED, so the
	// caller's comparison fails instead of the test hanging. An unknown id ends the wait at once.
	unsigned finish(unsigned id)
	{
		test::eventually(
		    [&] {
			    psn::update();
			    return m().status(id) != WebStatus::STARTED;
		    },
		    std::chrono::seconds(60));
		return m().status(id);
	}

	IWebApi::Request request(const char* group, const char* path, IWebApi::RequestMethod::Enum method,
	                         const std::string& content = "")
	{
		IWebApi::Request r;
		// Clears the multipart fields too, so a request is a plain one unless the test fills them
		// in.
		memset(&r, 0, sizeof(r));
		r.api_group = group;
		r.path = path;
		r.method = method;
		// The request only points at its body, so the text is kept in the fixture. The pointer is
		// good until the next call of request(), which replaces the text.
		_content = content;
		r.content = _content.data();
		r.content_length = static_cast<unsigned>(_content.size());
		return r;
	}

	test::LoopbackHttpServer::Seen last()
	{
		std::vector<test::LoopbackHttpServer::Seen> seen = server.seen();
		// With no request seen, an empty record makes the comparison fail where back() on an empty
		// list would be undefined.
		return seen.empty() ? test::LoopbackHttpServer::Seen{} : seen.back();
	}

	// Searches all messages recorded so far, so it tells that something was logged but not when.
	// The tests that use it keep a ScopedConsole alive.
	static bool logged(const std::string& part)
	{
		for (const std::string& msg : test::ConsoleRecorder::messages)
			if (msg.find(part) != std::string::npos)
				return true;
		return false;
	}

	std::string result(unsigned id)
	{
		IWebApi::RequestResult r = m().request_result(id);
		// Built from pointer and size, because a body may contain zero bytes.
		return std::string(r.response_body, r.response_body_size);
	}

	test::LoopbackHttpServer server;
	platform::np::OnlineId me = user_id("player-one");
	std::string _content;
};
using WebApiThreaded = WebApi;

TEST_F(WebApi, requests_go_to_their_group_and_path_and_bring_back_the_body)
{
	ASSERT_NE(nullptr, web_api);
	server.respond(200, "{\"a\":1}");
	unsigned id = m().send_request(me, request("userProfile", "/v1/users/me/profile", IWebApi::RequestMethod::GET));
	EXPECT_EQ(WebStatus::COMPLETED, finish(id));
	ASSERT_TRUE(m().has_request_result(id));
	EXPECT_EQ("{\"a\":1}", result(id));
	EXPECT_EQ("GET", last().method);
	// The target is a slash, the API group and then the path.
	EXPECT_EQ("/userProfile/v1/users/me/profile", last().target);
	// Comparing the whole list also proves that the header was sent only once.
	EXPECT_EQ(std::vector<std::string>{"application/json; charset=utf-8"}, last().all("Content-Type"));
	// A finished job is forgotten at once when it is freed; one that is still running is not, as a
	// later test shows.
	m().free_job(id);
	EXPECT_EQ(WebStatus::UNKNOWN, m().status(id));

	struct Case {
		IWebApi::RequestMethod::Enum method;
		const char* sent;
	};
	for (Case c : {Case{IWebApi::RequestMethod::POST, "POST"}, Case{IWebApi::RequestMethod::PUT, "PUT"},
	               Case{IWebApi::RequestMethod::DELETE, "DELETE"}}) {
		id = m().send_request(me, request("sessionInvitation", "/v1/x", c.method, "{\"b\": 2}"));
		EXPECT_EQ(WebStatus::COMPLETED, finish(id)) << c.sent;
		EXPECT_EQ(c.sent, last().method);
		EXPECT_EQ("{\"b\": 2}", last().body);
		m().free_job(id);
	}

	// No body at all, and a body of 70,000 bytes read 32 KiB at a time.
	server.respond(204, "");
	id = m().send_request(me, request("g", "/empty", IWebApi::RequestMethod::GET));
	EXPECT_EQ(WebStatus::COMPLETED, finish(id));
	EXPECT_EQ(0u, m().request_result(id).response_body_size);
	// 70,000 bytes are two full pieces of 32,768 and a rest of 4,464. The different last character
	// shows that the end of the rest arrived in its place.
	std::string big(70000, 'z');
	big[69999] = 'e';
	// 300 still counts as a success, while the next test has 301 as an error.
	server.respond(300, big);
	id = m().send_request(me, request("g", "/big", IWebApi::RequestMethod::GET));
	EXPECT_EQ(WebStatus::COMPLETED, finish(id));
	EXPECT_TRUE(big == result(id));
}

TEST_F(WebApi, failed_answers_are_errors_with_their_body_logged)
{
	test::ScopedConsole console;
	// Client errors and a redirect all end as ERROR and leave no result; the body is found only in
	// the log.
	for (int status : {404, 400, 301}) {
		server.respond(status, "gone");
		unsigned id = m().send_request(me, request("g", "/x", IWebApi::RequestMethod::GET));
		EXPECT_EQ(WebStatus::ERROR, finish(id)) << status;
		EXPECT_FALSE(m().has_request_result(id));
		m().free_job(id);
	}
	EXPECT_TRUE(logged("failed with status code 404."));
	EXPECT_TRUE(logged("info|WebApi|5 bytes. Content:\ngone"));

	// A group that is not a name, and a path that does not start at the root.
	for (const char* group : {"../x", "a/b", "", "a b"}) {
		// The job id is still given for a bad group, and the failure is reported as the job's
		// status, so the caller has to free it like any other.
		unsigned id = m().send_request(me, request(group, "/x", IWebApi::RequestMethod::GET));
		EXPECT_EQ(WebStatus::ERROR, finish(id)) << group;
		m().free_job(id);
	}
	unsigned id = m().send_request(me, request("g", "x", IWebApi::RequestMethod::GET));
	EXPECT_EQ(WebStatus::ERROR, finish(id));
	m().free_job(id);
	// Three requests reached the server, one for each status code above. The malformed ones failed
	// before anything was sent.
	EXPECT_EQ(3u, server.seen().size());
	EXPECT_TRUE(logged("Error calling sceNpWebApiCreateRequest()"));
}

TEST_F(WebApi, without_a_base_address_nothing_is_sent)
{
	// The services are started again without the settings that name the server. The server keeps
	// running, so its empty list shows that nothing was sent.
	psn::shutdown();
	test::reset_online_stand_ins();
	set_up();
	unsigned id = m().send_request(me, request("g", "/x", IWebApi::RequestMethod::GET));
	EXPECT_EQ(WebStatus::ERROR, finish(id));
	EXPECT_TRUE(server.seen().empty());
	// Starts at -1 so that the 0 checked below must have been written by the call.
	int size = -1;
	EXPECT_EQ(nullptr, m().get_session_image("session/image", size));
	EXPECT_EQ(0, size);
}

TEST_F(WebApi, a_session_request_sends_its_three_parts_in_order)
{
	// The body mixes line endings and ends in CRLF, 14 bytes in all, to show that it is sent
	// unchanged and that the multipart parser below does not lose its last line break.
	IWebApi::Request r = request("sessionInvitation", "/v1/sessions", IWebApi::RequestMethod::POST,
	                             "{\n  \"a\": 1\n}\r\n");
	r.is_multipart = true;
	// The length is given because of the zero byte in the middle; an image treated as a C string
	// would stop there.
	std::string image = std::string("\xff\xd8 jpeg bytes \0 and more", 24);
	std::string data = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
	r.content2 = image.data();
	r.content_length2 = static_cast<unsigned>(image.size());
	r.content3 = data.data();
	r.content_length3 = static_cast<unsigned>(data.size());
	unsigned id = m().send_request(me, r);
	EXPECT_EQ(WebStatus::COMPLETED, finish(id));
	test::LoopbackHttpServer::Seen s = last();
	EXPECT_EQ("POST", s.method);
	ASSERT_EQ(1u, s.all("Content-Type").size());
	std::string type = s.all("Content-Type")[0];
	ASSERT_EQ(0u, type.find("multipart/mixed; boundary=")) << type;
	// In the body, each boundary from the header is preceded by two dashes.
	std::string boundary = "--" + type.substr(strlen("multipart/mixed; boundary="));

	struct Part {
		std::string head;
		std::string body;
	};
	std::vector<Part> parts;
	size_t at = s.body.find(boundary);
	ASSERT_EQ(0u, at);
	// At the top of each round `at` is at the start of a delimiter. After it come either two
	// dashes, which end the body, or a line break and the next part.
	for (;;) {
		at += boundary.size();
		if (s.body.compare(at, 4, "--\r\n") == 0)
			break;
		ASSERT_EQ(0, s.body.compare(at, 2, "\r\n"));
		size_t head_end = s.body.find("\r\n\r\n", at);
		// The line break before a delimiter belongs to the delimiter. Searching for both together
		// keeps it out of the part, while a CRLF of the part's own stays in.
		size_t next = s.body.find("\r\n" + boundary, head_end);
		ASSERT_NE(std::string::npos, next);
		// The head starts after the two characters of the line break, and the body after the four
		// of the blank line.
		parts.push_back(Part{s.body.substr(at + 2, head_end - at - 2), s.body.substr(head_end + 4, next - head_end - 4)});
		// Steps over the line break so that `at` is on the dashes again, as the top of the loop
		// expects.
		at = next + 2;
	}
	ASSERT_EQ(3u, parts.size());
	EXPECT_EQ("Content-Type: application/json; charset=utf-8\r\nContent-Description: session-request\r\n"
	          "Content-Length: 14",
	          parts[0].head);
	EXPECT_EQ("{\n  \"a\": 1\n}\r\n", parts[0].body);
	EXPECT_EQ("Content-Type: image/jpeg\r\nContent-Description: session-image\r\nContent-Disposition: attachment\r\n"
	          "Content-Length: 24",
	          parts[1].head);
	EXPECT_TRUE(image == parts[1].body);
	EXPECT_EQ("Content-Type: application/octet-stream\r\nContent-Description: changeable-session-data\r\n"
	          "Content-Disposition: attachment\r\nContent-Length: 8",
	          parts[2].head);
	EXPECT_TRUE(data == parts[2].body);
}

TEST_F(WebApi, push_events_wait_in_order_for_the_types_subscribed_to)
{
	const char* types[] = {"a", "b"};
	m().set_push_event_filters(me, types, 2);
	// Subscribing again replaces the filter and callback.
	unsigned objects = webapi::open_objects();
	m().set_push_event_filters(me, types, 2);
	EXPECT_EQ(objects, webapi::open_objects());
	const char* service_types[] = {"s"};
	m().set_service_push_event_filters(me, "someService", service_types, 1);

	// Of these six events three get through: "a", "b" and the "s" of someService. The others have
	// a type nobody subscribed to, another receiver or another service.
	webapi::inject_push_event(peer_address("player-one"), peer_address("friend"), "a", "{\"n\":1}", 7, nullptr);
	webapi::inject_push_event(peer_address("player-one"), peer_address("friend"), "c", "x", 1, nullptr);
	webapi::inject_push_event(peer_address("player-two"), peer_address("friend"), "a", "y", 1, nullptr);
	webapi::inject_push_event(peer_address("player-one"), peer_address("friend"), "b", "", 0, nullptr);
	webapi::inject_push_event(peer_address("player-one"), peer_address("svc"), "s", "z", 1, "otherService");
	webapi::inject_push_event(peer_address("player-one"), peer_address("svc"), "s", "w", 1, "someService");
	// Injecting alone delivers nothing; the events become visible with the update below.
	EXPECT_FALSE(m().has_push_event());
	psn::update();
	ASSERT_TRUE(m().has_push_event());
	// A reference into the queue, so it is read before consume_push_event() removes the event.
	const IWebApi::PushEvent& first = m().push_event();
	EXPECT_STREQ("a", first.data_type.val);
	EXPECT_EQ("{\"n\":1}", std::string(first.data, first.data_size));
	EXPECT_STREQ("friend", first.from.online_id.data);
	EXPECT_STREQ("player-one", first.to.online_id.data);
	m().consume_push_event();
	ASSERT_TRUE(m().has_push_event());
	EXPECT_STREQ("b", m().push_event().data_type.val);
	// An event without data is delivered like the others, with size 0.
	EXPECT_EQ(0u, m().push_event().data_size);
	m().consume_push_event();
	ASSERT_TRUE(m().has_push_event());
	EXPECT_STREQ("s", m().push_event().data_type.val);
	EXPECT_EQ("w", std::string(m().push_event().data, 1));
	m().consume_push_event();
	EXPECT_FALSE(m().has_push_event());

	// Events left at shut-down go with the manager.
	webapi::inject_push_event(peer_address("player-one"), peer_address("friend"), "a", "1", 1, nullptr);
	psn::update();
	// One event is still waiting here, and the count of 0 shows that it and the subscriptions hold
	// nothing open afterwards.
	psn::shutdown();
	EXPECT_EQ(0u, webapi::open_objects());
}

TEST_F(WebApiThreaded, a_job_freed_while_it_runs_goes_with_the_first_update_after_it_is_done)
{
	test::ScopedConsole console;
	// The server withholds its answer, which keeps the job running for as long as the test needs.
	server.hold(true);
	unsigned id = m().send_request(me, request("g", "/slow", IWebApi::RequestMethod::GET));
	// Only once the request has reached the server is it certain that the job is being worked on
	// when it is freed.
	ASSERT_TRUE(server.wait_for(1));
	m().free_job(id);
	EXPECT_TRUE(logged("info|WebAPI|Schedule delete job"));
	// Freeing a running job only marks it. It keeps its status, and the update below must not
	// delete it while it is still in use.
	EXPECT_EQ(WebStatus::STARTED, m().status(id));
	psn::update();
	EXPECT_FALSE(logged("Delete old job"));
	server.hold(false);
	test::eventually([&] {
		psn::update();
		return m().status(id) != WebStatus::STARTED;
	});
	// Collected by that update; deleted by the next.
	EXPECT_EQ(WebStatus::COMPLETED, m().status(id));
	psn::update();
	EXPECT_TRUE(logged("info|WebAPI|Delete old job"));
	EXPECT_EQ(WebStatus::UNKNOWN, m().status(id));

	// Jobs left to the manager at shut-down go with it.
	for (int i = 0; i < 20; ++i)
		m().send_request(me, request("g", "/many", IWebApi::RequestMethod::POST, "x"));
	// The jobs may be waiting, running or done at this point. Both counts must be 0 in each case,
	// so shutting down has to finish or drop them all.
	psn::shutdown();
	EXPECT_EQ(0u, webapi::open_objects());
	EXPECT_EQ(0u, platform::http::open_objects());
}

// Adds a signed-in user and the Lua tables to the web API fixture.
class WebApiLua : public WebApi {
protected:
	void SetUp() override
	{
		WebApi::SetUp();
		// User 1 has to be logged in, and the update has to have run, before an id is asked for
		// below, both natively and in Lua.
		platform::pad::virtual_pad::login(1);
		psn::update();
		script_interface_psn::load(*lua.env, application());
		// Kept natively as well, so that a test can address push events to the same user whom Lua
		// knows as `me`.
		ASSERT_EQ(0, platform::np::get_np_id(1, &np_id));
		ASSERT_EQ("", run("me = PS4.np_id(1) URL = nil"));
	}

	std::string run(const std::string& source) { return lua.run(source.c_str()); }
	std::string eval(const std::string& expression) { return lua.eval(expression.c_str()); }

	// Runs the Lua call that starts a job into `j`, waits for it and answers its status.
	std::string job(const std::string& call)
	{
		// The id is left in the global `j` for the test's later calls. If the call raises an
		// error, its text is returned in place of a status and shows up in the failed comparison.
		std::string error = run("j = " + call);
		if (!error.empty())
			return error;
		finish(static_cast<unsigned>(std::stod(eval("j"))));
		// The status comes back as text: "2" for a completed job and "3" for a failed one.
		return eval("WebApi.status(j)");
	}

	test::LuaTestEnvironment lua;
	platform::np::NpId np_id;
};

TEST_F(WebApiLua, request_bodies_are_strings_as_given_or_tables_as_pretty_json)
{
	ASSERT_EQ("2", job("WebApi.send_request(me, 'g', '/t', WebApi.POST, {a = 1, b = {'x', 'y'}})"));
	std::string body = last().body;
	// A table is written with tabs, a space on both sides of the colon and plain line feeds.
	// Session requests use CRLF instead.
	EXPECT_EQ(0u, body.find("{\n\t\"a\" : 1,\n\t\"b\" : [\n\t\t\"x\",")) << body;
	EXPECT_EQ(std::string::npos, body.find('\r')) << body;
	// A string is not parsed or checked, so text that is no JSON goes out as it is.
	ASSERT_EQ("2", job("WebApi.send_request(me, 'g', '/t', WebApi.PUT, 'not json {')"));
	EXPECT_EQ("not json {", last().body);
	EXPECT_EQ("PUT", last().method);
	ASSERT_EQ("2", job("WebApi.send_request(me, 'g', '/t', WebApi.POST)"));
	EXPECT_EQ("", last().body);
	// Without a method the request is a GET.
	ASSERT_EQ("2", job("WebApi.send_request(me, 'g', '/t')"));
	EXPECT_EQ("GET", last().method);
	// An np id is a binary string of fixed size; one cut to 35 bytes is refused before any job is
	// made.
	EXPECT_NE(std::string::npos, run("WebApi.send_request(me:sub(1, 35), 'g', '/t')").find("Not an SceNpId"));
	EXPECT_NE(std::string::npos, run("WebApi.free(12345)").find("Cannot free unknown jobs."));
}

TEST_F(WebApiLua, results_read_as_strings_tables_or_64_bit_numbers)
{
	server.respond(200, "[1, 2, {\"k\": \"v\"}]");
	ASSERT_EQ("2", job("WebApi.send_request(me, 'g', '/r')"));
	ASSERT_EQ("true", eval("WebApi.has_request_result(j)"));
	// Without a second argument the body is parsed as JSON into a table; WebApi.STRING gives it
	// unparsed.
	ASSERT_EQ("", run("t = WebApi.request_result(j)"));
	EXPECT_EQ("3 1 2 v", eval("#t .. ' ' .. t[1] .. ' ' .. t[2] .. ' ' .. t[3].k"));
	EXPECT_EQ("true", eval("WebApi.request_result(j, WebApi.STRING) == '[1, 2, {\"k\": \"v\"}]'"));
	ASSERT_EQ("", run("WebApi.free(j)"));

	server.respond(200, "plain text, no JSON ]");
	ASSERT_EQ("2", job("WebApi.send_request(me, 'g', '/r')"));
	EXPECT_EQ("plain text, no JSON ]", eval("WebApi.request_result(j, WebApi.STRING)"));
	// The job itself is completed, since its body is parsed only when a table is asked for.
	EXPECT_NE(std::string::npos, run("WebApi.request_result(j, WebApi.TABLE)").find("JSON parse error: "));

	struct Case {
		std::string body;
		const char* hex;
	};
	// The number is read from the first eight bytes, lowest first: 88 77 ... 11 becomes
	// 1122334455667788, and the ninth byte is ignored. The bytes 01 02 give 0x0201.
	const Case cases[] = {
	    {std::string("\x88\x77\x66\x55\x44\x33\x22\x11\xff", 9), "1122334455667788"},
	    // Shorter bodies read as if followed by zeros.
	    {std::string("\x01\x02", 2), "201"},
	    {"", "0"},
	};
	for (const Case& c : cases) {
		server.respond(200, c.body);
		ASSERT_EQ("2", job("WebApi.send_request(me, 'g', '/r')"));
		EXPECT_EQ(c.hex, eval("WebApi.request_result(j, WebApi.UINT64)")) << c.hex;
	}

	server.respond(500, "{}");
	ASSERT_EQ("3", job("WebApi.send_request(me, 'g', '/r')"));
	// A failed job keeps no result, so reading one raises an error; a script has to ask
	// has_request_result() first.
	EXPECT_NE(std::string::npos, run("WebApi.request_result(j)").find("has_request_result() does not exist for ID"));
}

TEST_F(WebApiLua, a_session_request_carries_its_json_image_and_data)
{
	// No image exists under this name. The part is still sent with length 0, so the request keeps
	// its three parts.
	ASSERT_EQ("2", job("WebApi.create_session_request(me, 'sessionInvitation', '/v1/sessions', 'no/image', "
	                   "'a1b2c3', {name = 'room'})"));
	std::string body = last().body;
	// The session in CRLF lines and a CRLF after it, no image, then the number's 8 bytes.
	EXPECT_NE(std::string::npos, body.find("{\r\n\t\"name\" : \"room\"\r\n}\r\n\r\n--")) << body;
	EXPECT_NE(std::string::npos, body.find("session-image\r\nContent-Disposition: attachment\r\nContent-Length: 0\r\n"));
	// 0xa1b2c3 goes out lowest byte first and filled up to eight bytes. The length of 31 is needed
	// for the zeros: 17 for the header, 4 for the blank line, 8 for the number and 2 for the line
	// break.
	EXPECT_NE(std::string::npos, body.find(std::string("Content-Length: 8\r\n\r\n\xc3\xb2\xa1\0\0\0\0\0\r\n", 31)));
	EXPECT_EQ("POST", last().method);
}

TEST_F(WebApiLua, push_events_are_taken_oldest_first_until_none_is_left)
{
	// With no event waiting the call returns no value at all, not even nil, which is why the
	// number of results is counted.
	EXPECT_EQ("0", eval("select('#', WebApi.push_event())"));
	ASSERT_EQ("", run("WebApi.set_push_event_filters(me, 'gameEvent', 'other')"));
	// A type of 65 characters is over the limit and is refused.
	EXPECT_NE(std::string::npos, run("WebApi.set_push_event_filters(me, string.rep('x', 65))").find("strlen32(filters[i]) <= SCE_NP_WEBAPI_PUSH_EVENT_DATA_TYPE_LEN_MAX: bad push event filter"));
	webapi::PeerAddress to;
	memset(&to, 0, sizeof(to));
	// The receiver is the signed-in user's own handle; an event for another user would not pass
	// the filter.
	to.online_id = np_id.handle;
	to.platform = 3;
	webapi::inject_push_event(to, peer_address("friend"), "gameEvent", "{\"n\": 1}", 8, nullptr);
	webapi::inject_push_event(to, peer_address("friend"), "other", "not json }", 10, nullptr);
	psn::update();
	ASSERT_EQ("", run("e = WebApi.push_event()"));
	// The data comes twice, parsed in `data` and as the original text in `raw`.
	EXPECT_EQ("gameEvent 1 {\"n\": 1} 3", eval("e.data_type .. ' ' .. e.data.n .. ' ' .. e.raw .. ' ' .. e.to.platform"));
	// Online ids are strings of 20 bytes, equal to the start of the np id string.
	EXPECT_EQ("true 20", eval("tostring(e.to.online_id == me:sub(1, 20)) .. ' ' .. #e.from.online_id"));
	// An event whose data does not parse stays first.
	for (int i = 0; i < 2; ++i)
		EXPECT_NE(std::string::npos, run("WebApi.push_event()").find("Parse error")) << i;
	EXPECT_TRUE(m().has_push_event());
	// The event that cannot be parsed would hold up all later ones, and the failing Lua call does
	// not remove it, so it is taken off natively.
	m().consume_push_event();
	EXPECT_EQ("0", eval("select('#', WebApi.push_event())"));
}

}  // namespace
