#include "application/network/bad_transport_simulator.h"
#include "application/network/lan/lan_client.h"
#include "application/network/lan/lan_transport.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/statistics.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tests/support/eventually.h"

#include "tests/application/network/simulator_draws.h"
#include "tests/application/network/stranger_flood.h"
#include "tests/application/network/transport_statistics.h"
#include "tests/support/manual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelvaron {

namespace lan_transport_test_file {

using test::TransportStatistics;

using Received = std::vector<std::pair<PeerId, std::string>>;

// Two transports on loopback that know each other: a is peer 1, b is peer 2.
struct LanPair {
	TransportStatistics stats;
	LanTransport a{0, IPAddress::loopback()};
	LanTransport b{0, IPAddress::loopback()};
	LanPair()
	{
		a.add_slot(2, a_sees_b());
		b.add_slot(1, a.address());
	}
	SocketAddress a_sees_b() { return b.address(); }
};

// Receives until `count` datagrams were handed out, calling again after the
// calls that discard one, for at most a few seconds.
Received drain(LanTransport& t, size_t count)
{
	Received got;
	test::eventually(
	    [&] {
		    char* data = nullptr;
		    unsigned size = 0;
		    PeerId from = 0;
		    for (int i = 0; i < 64 && got.size() < count; ++i)
			    if (t.receive(data, size, from))
				    got.push_back({from, std::string(data, size)});
		    return got.size() >= count;
	    },
	    std::chrono::seconds(5));
	return got;
}

// Whether anything at all arrives within a short wait.
bool quiet(LanTransport& t)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(30));
	char* data = nullptr;
	unsigned size = 0;
	PeerId from = 0;
	for (int i = 0; i < 16; ++i)
		if (t.receive(data, size, from))
			return false;
	return true;
}


}  // namespace lan_transport_test_file

using namespace lan_transport_test_file;

TEST(LanTransport, datagrams_arrive_by_peer_id_and_strangers_are_discarded)
{
	LanPair p;
	EXPECT_TRUE(p.a.bound());
	EXPECT_NE(0, p.a.port());
	EXPECT_EQ(p.a.port(), p.a.address().port());
	EXPECT_EQ(IPAddress::loopback(), p.a.address().address());
	EXPECT_TRUE(p.a.can_talk_to(2));
	EXPECT_FALSE(p.a.can_talk_to(3));

	EXPECT_TRUE(p.a.send(2, "hello", 5));
	Received got = drain(p.b, 1);
	ASSERT_EQ(1u, got.size());
	EXPECT_EQ(1u, got[0].first);
	EXPECT_EQ("hello", got[0].second);
	EXPECT_FALSE(p.a.send(9, "lost", 4));

	// A stranger's datagram is read past: the peer's behind it comes out of the same call.
	Socket stranger(Socket::UDP);
	ASSERT_TRUE(stranger.attempt_bind(SocketAddress(IPAddress::loopback(), 0)));
	ASSERT_EQ(1, stranger.sendto("x", 1, p.b.address()));
	ASSERT_TRUE(p.a.send(2, "y", 1));
	// Loopback delivers during the send: both wait in b's socket, the stranger's first.
	char* data = nullptr;
	unsigned size = 0;
	PeerId from = 0;
	ASSERT_TRUE(p.b.receive(data, size, from));
	EXPECT_EQ("y", std::string(data, size));
	EXPECT_EQ(1u, from);
	EXPECT_FALSE(p.b.receive(data, size, from));

	// A datagram longer than a datagram may be is dropped whole, never cut,
	// and the one behind it comes out of the same call.
	p.b.add_slot(3, stranger.getsockname());
	std::string big(1300, 'b');
	ASSERT_EQ(1300, stranger.sendto(big.data(), 1300, p.b.address()));
	std::string full(1200, 'f');
	ASSERT_EQ(1200, stranger.sendto(full.data(), 1200, p.b.address()));
	ASSERT_TRUE(p.b.receive(data, size, from));
	EXPECT_EQ(3u, from);
	EXPECT_EQ(full, std::string(data, size));

	// Without its slot a peer is no longer talked to.
	p.a.remove(2);
	EXPECT_FALSE(p.a.can_talk_to(2));
	EXPECT_FALSE(p.a.send(2, "z", 1));
	// A slot's address is replaced, not doubled.
	p.b.add_slot(3, p.a.address());
	p.b.remove_slot(1);
	EXPECT_TRUE(p.b.send(3, "back", 4));
	p.a.add_slot(2, p.b.address());
	got = drain(p.a, 1);
	ASSERT_EQ(1u, got.size());
	EXPECT_EQ(2u, got[0].first);
}

// A frame reads past every stranger's datagram its socket holds, however
// many, and hands out the peer's behind them: the socket's queue keeps room
// for them, and the frame's read time (standing still on the test's clock)
// is all the bound there is.
TEST(LanTransport, a_frame_reads_past_all_the_strangers_datagrams_its_socket_holds)
{
	constexpr unsigned STRANGERS = 5000;
	if (test::granted_receive_buffer() < STRANGERS * test::BOOKED_PER_SMALL_DATAGRAM)
		GTEST_SKIP() << "the system grants a receive buffer of " << test::granted_receive_buffer()
		             << " bytes, too few for " << STRANGERS << " datagrams (net.core.rmem_max)";
	LanPair p;
	test::ManualClock clock;
	test::StrangerFlood flood(static_cast<uint16_t>(p.b.port()), 0, 8);
	flood.send(STRANGERS);
	ASSERT_EQ(STRANGERS, flood.sent());
	ASSERT_TRUE(p.a.send(2, "peer", 4));
	char* data = nullptr;
	unsigned size = 0;
	PeerId from = 0;
	ASSERT_TRUE(p.b.receive(data, size, from));
	EXPECT_EQ("peer", std::string(data, size));
	EXPECT_FALSE(p.b.receive(data, size, from));
	p.b.update(0.016f);
	ITransport::Stats s;
	p.b.stats(s);
	EXPECT_EQ(STRANGERS + 1, s.downstream_messages);
}

TEST(LanTransport, the_simulator_delays_drops_and_duplicates_by_its_draws)
{
	LanPair p;
	BadTransportSimulator::Settings& s = p.a.simulator().write_settings(BadTransportSimulator::DEFAULT_PEER);
	s.latency_min = 0.05f;
	s.latency_max = 0.05f;
	s.packet_loss = 0.2f;
	s.packet_duplication = 0.1f;
	// Each packet: a loss draw; when it passes, a duplicate draw and a latency draw.
	test::SimulatorDraws lcg;
	std::vector<std::string> expected;
	for (int i = 0; i < 200; ++i) {
		const std::string payload = "packet " + std::to_string(i);
		if (0.2f < lcg.draw()) {
			const bool duplicated = lcg.draw() <= 0.1f;
			lcg.draw();
			expected.push_back(payload);
			if (duplicated)
				expected.push_back(payload);
		}
		// Dropped or queued, the send succeeds.
		ASSERT_TRUE(p.a.send(2, payload.data(), static_cast<unsigned>(payload.size())));
	}
	EXPECT_EQ(expected.size(), p.a.simulator().num_queued());
	EXPECT_GT(expected.size(), 140u);
	EXPECT_LT(expected.size(), 200u + 40u);

	// Not due at 0.04 s, nor at exactly 0.05 s; due once the clock is past.
	p.a.update(0.04f);
	EXPECT_EQ(expected.size(), p.a.simulator().num_queued());
	EXPECT_TRUE(quiet(p.b));
	p.a.update(0.02f);
	EXPECT_EQ(0u, p.a.simulator().num_queued());
	Received got = drain(p.b, expected.size());
	ASSERT_EQ(expected.size(), got.size());
	std::vector<std::string> arrived;
	for (const auto& g : got) {
		EXPECT_EQ(1u, g.first);
		arrived.push_back(g.second);
	}
	std::sort(arrived.begin(), arrived.end());
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(expected, arrived);

	// A packet queued for a peer whose slot goes is dropped when it comes due.
	ASSERT_TRUE(p.a.send(2, "late", 4));
	p.a.remove_slot(2);
	p.a.update(0.1f);
	EXPECT_EQ(0u, p.a.simulator().num_queued());
	EXPECT_TRUE(quiet(p.b));
}

TEST(LanTransport, a_frame_statistics_count_what_was_sent_and_received)
{
	LanPair p;
	for (unsigned size : {100u, 200u, 300u}) {
		std::string payload(size, 's');
		ASSERT_TRUE(p.a.send(2, payload.data(), size));
	}
	// A packet the simulator drops is still sent as far as the counters go.
	p.a.simulator().write_settings(2).broken = true;
	ASSERT_TRUE(p.a.send(2, "dropped", 7));
	p.a.update(0.25f);
	EXPECT_EQ(607.0f, p.stats.value("network.transport.upstream_bytes"));
	EXPECT_EQ(4.0f, p.stats.value("network.transport.upstream_messages"));
	EXPECT_FLOAT_EQ(607 * 8 * 0.001f / 0.25f, p.stats.value("network.transport.upstream_kbps"));
	EXPECT_EQ(0.0f, p.stats.value("network.transport.downstream_bytes"));
	EXPECT_EQ(0.0f, p.stats.value("network.transport.downstream_messages"));
	EXPECT_EQ(0.0f, p.stats.value("network.transport.downstream_kbps"));
	ITransport::Stats s;
	p.a.stats(s);
	EXPECT_EQ(607u, s.upstream_bytes);
	EXPECT_EQ(4u, s.upstream_messages);
	EXPECT_EQ(0u, s.downstream_messages);
	char expected_name[32];
	snprintf(expected_name, sizeof(expected_name), "127.0.0.1:%i", p.a.port());
	EXPECT_STREQ(expected_name, s.port_name);

	ASSERT_EQ(3u, drain(p.b, 3).size());
	p.b.update(0.25f);
	EXPECT_EQ(600.0f, p.stats.value("network.transport.downstream_bytes"));
	EXPECT_EQ(3.0f, p.stats.value("network.transport.downstream_messages"));
	EXPECT_FLOAT_EQ(600 * 8 * 0.001f / 0.25f, p.stats.value("network.transport.downstream_kbps"));
	EXPECT_EQ(0.0f, p.stats.value("network.transport.upstream_bytes"));
	// The next frame starts from zero.
	p.a.update(0.25f);
	p.a.stats(s);
	EXPECT_EQ(0u, s.upstream_bytes);

	// A download cap of 0: 4096 bytes are delivered, the rest is counted as
	// received and discarded.
	p.a.simulator().write_settings(2).broken = false;
	p.b.simulator().set_limits(1000.0f, 0.0f);
	std::string kilobyte(1000, 'k');
	for (int i = 0; i < 6; ++i)
		ASSERT_TRUE(p.a.send(2, kilobyte.data(), 1000));
	Received got = drain(p.b, 4);
	EXPECT_EQ(4u, got.size());
	EXPECT_TRUE(quiet(p.b));
	p.b.update(0.25f);
	p.b.stats(s);
	EXPECT_EQ(6000u, s.downstream_bytes);
	EXPECT_EQ(6u, s.downstream_messages);
}

TEST(LanClient, listens_on_loopback_unless_given_an_address_and_knows_its_peer_id)
{
	TransportStatistics stats;
	const unsigned users = network_init::users();
	{
		LanClient client(0, 0);
		EXPECT_EQ(users + 1, network_init::users());
		EXPECT_EQ(0u, client.peer_id());
		EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, client.no_peer_id());
		EXPECT_FALSE(client.fatal_error());
		ASSERT_EQ(&client.lan_transport(), client.transport());
		HashSet<PeerId> used(memory_globals::default_allocator());
		client.endpoint_garbage_collect(used);
		EXPECT_EQ(0u, used.size());
		client.update(0.016f);
		ITransport::Stats s;
		client.transport()->stats(s);
		char expected_name[32];
		snprintf(expected_name, sizeof(expected_name), "127.0.0.1:%i", client.lan_transport().port());
		EXPECT_STREQ(expected_name, s.port_name);
		EXPECT_NE(0, client.lan_transport().port());

		// Play over the local network names every interface.
		LanClient everywhere(0, 1, IPAddress::any());
		everywhere.update(0.016f);
		everywhere.transport()->stats(s);
		snprintf(expected_name, sizeof(expected_name), "0.0.0.0:%i", everywhere.lan_transport().port());
		EXPECT_STREQ(expected_name, s.port_name);
		// No names on LAN, and no authentication.
		DynamicString name(memory_globals::default_allocator(), "kept");
		client.transport()->peer_name(1, name);
		EXPECT_STREQ("kept", name.c_str());
		EXPECT_EQ(nullptr, client.transport()->create_authenticator(memory_globals::default_allocator(), 1));
		char* data = nullptr;
		unsigned size = 0;
		PeerId from = 0;
		EXPECT_FALSE(client.transport()->auth_receive(data, size, from));
		EXPECT_FALSE(client.transport()->auth_send(1, "a", 1));
	}
	EXPECT_EQ(users, network_init::users());

	// A port in use leaves the transport unbound, without a report.
	LanTransport first(0, IPAddress::loopback());
	LanTransport second(first.port(), IPAddress::loopback());
	EXPECT_FALSE(second.bound());
	EXPECT_EQ(first.port(), second.port());
}

}  // namespace kelvaron
