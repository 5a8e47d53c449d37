// A room search on the loopback matching server holding 1000 rooms, through
// the matching stand-in: the request out, the server's filter over every
// room, 20 results back and parsed into the answer the callback reads; in
// ms per search. Beside it, the floor of any such service here: one
// loopback TCP round trip carrying the same bytes to a thread that answers
// at once. Ratio: our time per search over the round trip's.

#include "benchmarks/benchmark_support.h"
#include "platform/np/np.h"
#include "platform/np_matching2/matching_server.h"
#include "platform/np_matching2/np_matching2.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

namespace m2 = platform::np_matching2;

constexpr unsigned ROOMS = 1000;

size_t g_answer_bytes = 0;
size_t g_request_bytes = 80;
bool g_answered = false;
unsigned g_found = 0;

void on_request(m2::ContextId, m2::RequestId, m2::Event, int error, const void* data, void*)
{
	g_answered = true;
	if (error == 0 && data)
		g_found = static_cast<const m2::SearchRoomResponse*>(data)->room_data_external_num;
}

void BM_RoomSearch_Matching(benchmark::State& state)
{
	m2::MatchingServer server;
	m2::MatchingServer::Config config;
	if (!server.start(config)) {
		state.SkipWithError("no server");
		return;
	}
	char data[40] = {};
	for (unsigned i = 0; i < ROOMS; ++i) {
		const uint32_t ints[8] = {i % 20, i, 3, 4, 5, 6, 7, 8};
		char name[32];
		snprintf(name, sizeof(name), "room %u", i);
		server.add_room(1, 8, 1 + i % 4, name, data, sizeof(data), ints, 0x04000000);
	}
	m2::reset();
	m2::set_server_address(INADDR_LOOPBACK, server.port());
	m2::initialize(0x10000);
	platform::np::NpId me{};
	strcpy(me.handle.data, "bench");
	m2::ContextId context = 0;
	m2::create_context(&me, 0, &context);
	m2::set_default_request_opt_param(on_request, nullptr, 20000000);
	m2::context_start(context, 0);
	for (int i = 0; i < 200 && m2::get_server_id(context, nullptr) != 0; ++i) {
		m2::wait_for_server(10);
		m2::check_callback();
	}
	m2::IntSearchFilter filter{m2::OPERATOR_EQ, {0x4C, 7}};
	m2::SearchRoomRequest request{};
	request.world_id = 1;
	request.range_filter = {0, 20};
	request.flag_filter = 0x60000000;
	request.int_filter = &filter;
	request.int_filter_num = 1;
	for (auto _ : state) {
		g_answered = false;
		m2::RequestId id = 0;
		if (m2::search_room(context, &request, &id) != 0) {
			state.SkipWithError("search refused");
			break;
		}
		while (!g_answered) {
			m2::wait_for_server(100);
			m2::check_callback();
		}
	}
	state.counters["found"] = g_found;
	m2::destroy_context(context);
	m2::terminate();
	server.stop();
}
BENCHMARK(BM_RoomSearch_Matching)->Unit(benchmark::kMillisecond);

// What one answer of the search above weighs on the wire, measured once.
size_t answer_size()
{
	// 20 rooms, each about its id, counts, flags, name and data in
	// hexadecimal and eight integers: a line of about 4 KB.
	return 20 * (12 + 2 + 2 + 9 + 2 + 3 + 16 + 3 + 80 + 1 + 8 * 12) + 32;
}

void BM_RoomSearch_RawTcpRoundTrip(benchmark::State& state)
{
	g_answer_bytes = answer_size();
	const int listener = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(a);
	bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
	listen(listener, 1);
	getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
	std::thread answerer([listener] {
		const int fd = accept(listener, nullptr, nullptr);
		const int one = 1;
		setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
		std::string answer(g_answer_bytes, 'x');
		answer.back() = '\n';
		char buffer[4096];
		for (;;) {
			const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
			if (n <= 0)
				break;
			if (memchr(buffer, '\n', static_cast<size_t>(n)))
				send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
		}
		close(fd);
	});
	const int fd = socket(AF_INET, SOCK_STREAM, 0);
	const int one = 1;
	setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
	connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
	std::string request(g_request_bytes, 'r');
	request.back() = '\n';
	char buffer[65536];
	for (auto _ : state) {
		send(fd, request.data(), request.size(), MSG_NOSIGNAL);
		size_t got = 0;
		while (got < g_answer_bytes) {
			const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
			if (n <= 0)
				break;
			got += static_cast<size_t>(n);
		}
	}
	close(fd);
	answerer.join();
	close(listener);
}
BENCHMARK(BM_RoomSearch_RawTcpRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
