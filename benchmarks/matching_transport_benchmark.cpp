// One 1000-byte datagram through the matching transport to the own member
// and received back (the peer-to-peer socket on the process's loopback
// address, the peer id lookup by address), against raw UDP sendto and
// recvfrom on a socket of its own on loopback: the cost of the transport's
// slot lookups and statistics per datagram. Ratio: our time per datagram
// over the raw one's.

#include "benchmarks/benchmark_support.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/statistics.h"
#include "platform/np_matching2/np_matching2_signaling.h"
#include "ps4/ps4_psn/psn/psn_transport.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

using namespace kelvaron;

namespace {

constexpr unsigned SIZE = 1000;
constexpr platform::np_matching2::RoomId ROOM = 77;

// The thread's statistics, which the transport's update records into; made
// once and kept, as the thread manager it needs lives until the program ends.
struct TransportStatistics {
	TransportStatistics() { statistics::make_thread_statistics(memory_globals::default_allocator(), statistics); }
	~TransportStatistics() { statistics::delete_thread_statistics(memory_globals::default_allocator()); }
	bench::Threading threading;
	Profiler profiler{memory_globals::debug_allocator(), *threading.manager};
	Statistics statistics{memory_globals::default_allocator(), profiler};
};

void BM_Datagram_Transport(benchmark::State& state)
{
	static TransportStatistics* statistics = new TransportStatistics();
	(void)statistics;
	PsnTransport transport(1);
	// A few members ahead of the own one, as a room has.
	platform::np::NpId id{};
	for (uint16_t m = 2; m <= 4; ++m)
		transport.add_slot(ROOM, m, id);
	transport.add_slot(ROOM, 1, id);
	const PeerId me = psn_transport::make_peer_id(ROOM, 1);
	transport.update(me, 0.016f);
	char data[SIZE] = {};
	unsigned lost = 0;
	for (auto _ : state) {
		transport.send(me, data, SIZE);
		char* in = nullptr;
		unsigned n = 0;
		PeerId from = 0;
		unsigned tries = 0;
		while (!transport.receive(in, n, from) && ++tries < 1000000) {
		}
		lost += tries >= 1000000 ? 1 : 0;
	}
	if (lost)
		state.SkipWithError("a datagram was lost");
}

void BM_Datagram_RawUdp(benchmark::State& state)
{
	int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
	socklen_t len = sizeof(a);
	::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
	char data[SIZE] = {};
	char in[1200];
	unsigned lost = 0;
	for (auto _ : state) {
		::sendto(s, data, SIZE, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
		sockaddr_in from{};
		unsigned tries = 0;
		for (;;) {
			socklen_t fl = sizeof(from);
			if (::recvfrom(s, in, sizeof(in), 0, reinterpret_cast<sockaddr*>(&from), &fl) > 0 || ++tries >= 1000000)
				break;
		}
		lost += tries >= 1000000 ? 1 : 0;
	}
	::close(s);
	if (lost)
		state.SkipWithError("a datagram was lost");
}

BENCHMARK(BM_Datagram_Transport)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Datagram_RawUdp)->Unit(benchmark::kMicrosecond);

void print_ratios(const bench::RatioReporter& r)
{
	printf("one datagram sent and received: time, matching transport / raw UDP = %.2f (goal <= 1.2)\n",
	       r.ratio("BM_Datagram_Transport", "BM_Datagram_RawUdp"));
}

}  // namespace

// The memory system is made once, before any benchmark runs: Google Benchmark
// calls each benchmark function several times.
int main(int argc, char** argv)
{
	memory_globals::init();
	return bench::run_with_ratios(argc, argv, &print_ratios);
}
