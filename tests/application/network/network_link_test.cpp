// Two network services, each with a LAN client on loopback, talking through
// the whole connection: handshake, reliable messages under loss, duplication
// and latency, acknowledgements, statuses and rate limits.

#include "application/network/connection.h"
#include "application/network/endpoint.h"
#include "application/network/lan/lan_client.h"
#include "application/network/network.h"
#include "application/network/token_bucket.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/socket.h"
#include "tests/application/network/network_link.h"
#include "tests/application/network/network_test_support.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace kelvaron {

using namespace network_link;

// Stepped on the test's own clock (the time steps given to the updates), with
// the transmit chunks run by the waiting thread, so every run meets the same drops.
TEST(NetworkLink, Slow_ten_thousand_reliable_messages_arrive_once_and_in_order_through_loss_duplication_and_latency)
{
	test::LogLines log(NETWORK_LOG_MESSAGES);
	Link link(0, 256 * 1024, 1024 * 1024);
	for (Side* s : {&link.a, &link.b}) {
		EXPECT_TRUE(s->network.command("packet_loss", "0.2", "", ""));
		EXPECT_TRUE(s->network.command("duplication", "0.1", "", ""));
		EXPECT_TRUE(s->network.command("latency", "0.05", "0.2", ""));
	}
	IConnection& a = *link.a.network.connection();
	constexpr unsigned COUNT = 10000;
	// Room kept free for the queue's records, which never wrap.
	constexpr unsigned SLACK = 2 * (Endpoint::MAX_RELIABLE_MESSAGE_SIZE + 8);
	unsigned sent = 0;
	MessageId watched = 0;
	std::vector<PacketStatus> watched_statuses;
	unsigned frames = 0;
	const auto start = std::chrono::steady_clock::now();
	while (link.b.expected.next < COUNT && link.b.expected.failure.empty() && frames < 40000) {
		while (sent < COUNT && a.reliable_send_buffer_left(2) >= message_size(sent) + 8 + SLACK) {
			const std::string m = make_message(sent);
			const MessageId id = a.send_reliable(2, m.data(), static_cast<unsigned>(m.size()));
			if (sent == 5000) {
				watched = id;
				watched_statuses.push_back(a.reliable_status(2, watched));
			}
			++sent;
		}
		link.frame(0.1f);
		++frames;
		// Followed until acknowledged: 4096 messages later the id is too old to tell.
		if (!watched_statuses.empty() && watched_statuses.back() != PACKET_STATUS_ACKED) {
			const PacketStatus st = a.reliable_status(2, watched);
			if (watched_statuses.back() != st)
				watched_statuses.push_back(st);
		}
	}
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	EXPECT_EQ("", link.b.expected.failure);
	EXPECT_EQ(COUNT, link.b.expected.next);
	EXPECT_FALSE(a.is_broken(2));
	// Nothing arrives twice afterwards either.
	for (int i = 0; i < 30; ++i)
		link.frame();
	EXPECT_EQ(COUNT, link.b.expected.next);
	EXPECT_EQ("", link.b.expected.failure);

	EXPECT_EQ((std::vector<PacketStatus>{PACKET_STATUS_QUEUED, PACKET_STATUS_SENT, PACKET_STATUS_ACKED}),
	          watched_statuses);
	Endpoint& e = *link.a.endpoint(2);
	ASSERT_GT(e.packet_id(), 4097u);
	EXPECT_EQ(PACKET_STATUS_UNKNOWN, a.unreliable_status(2, 0));
	EXPECT_EQ(PACKET_STATUS_QUEUED, a.unreliable_status(2, e.packet_id()));

	// Each side logged the handshake with the smaller session id first.
	const unsigned ida = e.session_id();
	const unsigned idb = link.b.endpoint(1)->session_id();
	const std::string ids = std::to_string(ida < idb ? ida : idb) + "." + std::to_string(ida < idb ? idb : ida);
	EXPECT_EQ(1u, log.count("Established a connection <" + ids + "> to 2"));
	EXPECT_EQ(1u, log.count("Established a connection <" + ids + "> to 1"));
	EXPECT_EQ(PACKET_STATUS_UNKNOWN, a.reliable_status(2, watched));
	RecordProperty("frames", static_cast<int>(frames));
	RecordProperty("milliseconds", static_cast<int>(seconds * 1000.0));
}

// One service sends to two others: both endpoints transmit on pool workers at
// once, sharing the transport, the dump and the lock.
TEST(NetworkThreaded, messages_to_two_peers_leave_from_pool_workers_in_parallel)
{
	io_test::TempDirectory dir;
	const std::string settings_text = "network = { log = \"" + (dir / "threaded.kvnd") + "\" }";
	test::NetworkJobs jobs(3);
	test::TestNetworkConfig config(128 * 1024, 512 * 1024);
	test::Settings settings(settings_text.c_str());
	test::Settings plain;
	Side a(1, settings);
	Side b(2, plain);
	Side c(3, plain);
	Side* sides[] = {&a, &b, &c};
	for (Side* s : sides) {
		s->network.set_explicit_connections();
		s->network.create(&s->client, jobs.jobs, config.config, s == &a ? settings.root() : plain.root(), false);
	}
	ASSERT_TRUE(a.network.dump_open());
	for (PeerId to : {2, 3}) {
		a.client.lan_transport().add_slot(to, sides[to - 1]->client.lan_transport().address());
		sides[to - 1]->client.lan_transport().add_slot(1, a.client.lan_transport().address());
		a.network.connection()->ensure_endpoint(to);
		EXPECT_TRUE(a.network.command("packet_loss", ("#" + std::to_string(to)).c_str(), "0.1", ""));
	}
	constexpr unsigned COUNT = 1500;
	unsigned sent[2] = {0, 0};
	IConnection& out = *a.network.connection();
	for (unsigned frame = 0; frame < 20000 && (b.expected.next < COUNT || c.expected.next < COUNT); ++frame) {
		for (PeerId to : {2, 3}) {
			unsigned& n = sent[to - 2];
			while (n < COUNT && out.reliable_send_buffer_left(to) >= message_size(n) + 8 + 2 * 1200) {
				const std::string m = make_message(n++);
				out.send_reliable(to, m.data(), static_cast<unsigned>(m.size()));
			}
		}
		for (Side* s : sides)
			s->update(0.1f);
	}
	EXPECT_EQ(COUNT, b.expected.next);
	EXPECT_EQ(COUNT, c.expected.next);
	EXPECT_EQ("", b.expected.failure);
	EXPECT_EQ("", c.expected.failure);
	for (Side* s : sides)
		s->network.shutdown();
	EXPECT_GT(io_test::read_file(dir / "threaded.kvnd").size(), 24u);
}

TEST(NetworkLink, messages_leave_whole_and_their_status_follows_the_acknowledgements)
{
	Link link(0);
	IConnection& a = *link.a.network.connection();
	// The handshake: a request each way, then data packets.
	link.frame();
	link.frame();
	ASSERT_TRUE(link.a.endpoint(2)->in_session());
	ASSERT_TRUE(link.b.endpoint(1)->in_session());

	// Three messages of 600 bytes cannot share a datagram (the budget is 1142).
	MessageId ids[3];
	for (unsigned i = 0; i < 3; ++i) {
		std::string m = make_message(0);
		m.resize(600, 'x');
		ids[i] = a.send_reliable(2, m.data(), 600);
		EXPECT_EQ(PACKET_STATUS_QUEUED, a.reliable_status(2, ids[i]));
	}
	Endpoint& e = *link.a.endpoint(2);
	const PacketId before = e.packet_id();
	link.a.update(0.05f);
	EXPECT_EQ(before + 3, e.packet_id());
	for (MessageId id : ids)
		EXPECT_EQ(PACKET_STATUS_SENT, a.reliable_status(2, id));
	EXPECT_EQ(PACKET_STATUS_SENT, a.unreliable_status(2, before + 2));
	// b receives and acknowledges; a reads the acknowledgement.
	link.b.update(0.05f);
	link.a.update(0.05f);
	for (MessageId id : ids)
		EXPECT_EQ(PACKET_STATUS_ACKED, a.reliable_status(2, id));
	EXPECT_EQ(PACKET_STATUS_ACKED, a.unreliable_status(2, before));
	EXPECT_EQ(0u, e.send_buffer_size());

	// Two idle endpoints do not acknowledge each other's acknowledgements: a
	// header-only datagram asks for no answer.
	link.frame();
	link.frame();
	const PacketId quiet_a = e.packet_id();
	const PacketId quiet_b = link.b.endpoint(1)->packet_id();
	for (int i = 0; i < 10; ++i)
		link.frame(0.05f);
	EXPECT_EQ(quiet_a, e.packet_id());
	EXPECT_EQ(quiet_b, link.b.endpoint(1)->packet_id());
	// Without a pong for a second, pings go out and come back as pongs.
	for (int i = 0; i < 30; ++i)
		link.frame(0.05f);
	EXPECT_GT(e.packet_id(), quiet_a);
	EXPECT_GE(a.packet_loss(2), 0.0f);
}

TEST(NetworkLink, a_lost_datagram_is_recovered_and_sections_are_delivered_in_packet_order)
{
	Link link(0);
	link.frame();
	link.frame();
	IConnection& a = *link.a.network.connection();
	// Everything a sends is lost for a while.
	EXPECT_TRUE(link.a.network.command("packet_loss", "1", "", ""));
	const PacketId lost = link.a.endpoint(2)->packet_id();
	std::string first = make_message(0);
	a.send_reliable(2, first.data(), static_cast<unsigned>(first.size()));
	link.frame(0.05f);
	EXPECT_TRUE(link.a.network.command("packet_loss", "0", "", ""));
	std::string second = make_message(1);
	a.send_reliable(2, second.data(), static_cast<unsigned>(second.size()));
	link.frame(0.05f);
	// The second section waits for the first.
	EXPECT_EQ(0u, link.b.expected.next);
	EXPECT_GT(link.b.endpoint(1)->receive_buffer_size(), 0u);
	// After 0.2 s without acknowledgement progress the window is sent again;
	// the resent section takes its place as the datagram carrying it arrives.
	for (int i = 0; i < 20; ++i)
		link.frame(0.05f);
	EXPECT_EQ(2u, link.b.expected.next);
	EXPECT_EQ("", link.b.expected.failure);
	EXPECT_EQ(PACKET_STATUS_LOST, a.unreliable_status(2, lost));
	EXPECT_EQ(0u, link.a.endpoint(2)->send_buffer_size());
}

TEST(NetworkLink, a_peer_is_heard_whole_while_a_stranger_floods_the_port)
{
	Link link(0);
	link.frame();
	link.frame();
	ASSERT_TRUE(link.b.endpoint(1)->in_session());
	IConnection& a = *link.a.network.connection();
	Endpoint& e = *link.a.endpoint(2);
	Socket stranger(Socket::UDP);
	ASSERT_TRUE(stranger.attempt_bind(SocketAddress(IPAddress::loopback(), 0)));
	const SocketAddress port = link.b.client.lan_transport().address();
	// Under 10,000 datagrams in all, at a pace the port's queue holds between two frames.
	constexpr unsigned FRAMES = 156, PER_FRAME = 62;
	const PacketId first = e.packet_id();
	unsigned messages = 0;
	auto flood_frame = [&] {
		for (unsigned k = 0; k < PER_FRAME; ++k)
			stranger.sendto("xxxxxxxx", 8, port);
		link.frame();
	};
	for (unsigned f = 0; f < FRAMES; ++f) {
		const std::string m = make_message(messages);
		a.send_reliable(2, m.data(), static_cast<unsigned>(m.size()));
		++messages;
		flood_frame();
	}
	const PacketId last = e.packet_id();
	// The flood goes on while the last acknowledgements come back.
	for (unsigned f = 0; f < 4; ++f)
		flood_frame();
	unsigned acked = 0;
	for (PacketId p = first; p != last; ++p)
		acked += a.unreliable_status(2, p) == PACKET_STATUS_ACKED;
	printf("during a flood of %u datagrams, %u of %u packets acknowledged\n", (FRAMES + 4) * PER_FRAME, acked,
	       last - first);
	EXPECT_GE(last - first, FRAMES);
	EXPECT_EQ(last - first, acked);
	EXPECT_EQ(messages, link.b.expected.next);
	EXPECT_EQ("", link.b.expected.failure);
}

TEST(NetworkLink, destroying_the_connection_flushes_the_queued_messages)
{
	Link link(0);
	link.frame();
	link.frame();
	IConnection& a = *link.a.network.connection();
	for (unsigned i = 0; i < 5; ++i) {
		const std::string m = make_message(i);
		a.send_reliable(2, m.data(), static_cast<unsigned>(m.size()));
	}
	link.a.network.shutdown();
	for (int i = 0; i < 3; ++i)
		link.b.update(0.05f);
	EXPECT_EQ(5u, link.b.expected.next);
	// The service can bind a backend again.
	link.a.network.create(&link.a.client, link.jobs.jobs, link.config.config, link.settings.root(), false);
	EXPECT_NE(nullptr, link.a.network.connection());
}

TEST(NetworkLink, upload_limits_split_between_two_buckets_that_lend_each_other_their_surplus)
{
	test::NetworkJobs jobs(0);
	LanTransport transport(0);
	IConnection::ConnectionConfig config;
	Endpoint e(memory_globals::default_allocator(), 1, 2, transport, config, nullptr, 4096, 4096, 1);
	// No limit: each side may spend one datagram's worth, charges do nothing.
	EXPECT_EQ(1200u, e.available_reliable_tokens_with_loan());
	EXPECT_EQ(1200u, e.available_unreliable_tokens_with_loan());
	e.consume_reliable_tokens_with_loan(5000);

	e.limit_upload(10000.0f);
	ASSERT_NE(nullptr, e.reliable_bucket());
	EXPECT_FLOAT_EQ(5000.0f, e.reliable_bucket()->tokens_per_second());
	EXPECT_FLOAT_EQ(5000.0f, e.reliable_bucket()->bucket_size());
	EXPECT_FLOAT_EQ(5000.0f, e.unreliable_bucket()->tokens());
	e.limit_upload(4000.0f);
	EXPECT_FLOAT_EQ(2000.0f, e.unreliable_bucket()->tokens_per_second());
	EXPECT_FLOAT_EQ(5000.0f, e.unreliable_bucket()->bucket_size());

	// Reliable 100, unreliable 1500: 300 of the unreliable side are lent.
	e.consume_reliable_tokens_with_loan(4900);
	e.consume_unreliable_tokens_with_loan(3500);
	EXPECT_EQ(100u, e.reliable_bucket()->available());
	EXPECT_EQ(1500u, e.unreliable_bucket()->available());
	EXPECT_EQ(400u, e.available_reliable_tokens_with_loan());
	EXPECT_EQ(1500u, e.available_unreliable_tokens_with_loan());
	e.consume_reliable_tokens_with_loan(300);
	EXPECT_EQ(0u, e.reliable_bucket()->available());
	EXPECT_EQ(1300u, e.unreliable_bucket()->available());

	Endpoint fresh(memory_globals::default_allocator(), 1, 3, transport, config, nullptr, 4096, 4096, 2);
	fresh.limit_upload(4000.0f);
	EXPECT_FLOAT_EQ(4096.0f, fresh.reliable_bucket()->bucket_size());
	fresh.debug_set_upload_limit(80.0f);
	EXPECT_FLOAT_EQ(5000.0f, fresh.reliable_bucket()->tokens_per_second());
}

TEST(NetworkLink, a_datagram_pays_for_what_it_carries_and_an_empty_one_gives_its_header_back)
{
	Link link(0);
	link.frame();
	link.frame();
	link.frame();
	EXPECT_TRUE(link.a.network.command("qos", "80", "", ""));
	Endpoint& e = *link.a.endpoint(2);
	ASSERT_NE(nullptr, e.reliable_bucket());
	link.frame(0.05f);
	// Full buckets after a tick; then one message.
	link.a.network.connection()->tick(1.0f);
	const float before = e.reliable_bucket()->tokens() + e.unreliable_bucket()->tokens();
	const std::string m = make_message(3);
	link.a.network.connection()->send_reliable(2, m.data(), static_cast<unsigned>(m.size()));
	link.a.network.update_transmit();
	const float after = e.reliable_bucket()->tokens() + e.unreliable_bucket()->tokens();
	// The message's datagram (header, section and maybe a ping) is paid for;
	// the pass's last, empty datagram paid its header and got it back.
	EXPECT_GE(e.send_bytes(), 8 + m.size());
	EXPECT_FLOAT_EQ(static_cast<float>(e.send_bytes()), before - after);
}

}  // namespace kelvaron
