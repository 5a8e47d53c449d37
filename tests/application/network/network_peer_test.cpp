// The connection against a peer written in the test: the handshake, time-outs,
// endpoint collection and what the endpoint does with datagrams and items that
// do not hold together.

#include "application/network/connection.h"
#include "application/network/endpoint.h"
#include "application/network/lan/lan_client.h"
#include "application/network/lobby.h"
#include "application/network/network.h"
#include "foundation/memory/memory_globals.h"
#include "tests/application/network/network_test_support.h"
#include "tests/support/manual_clock.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kelvaron {

namespace network_peer_test_file {

// Claims the peers it is given, as a lobby claims its members.
class ClaimingLobby : public ILobby {
public:
	explicit ClaimingLobby(std::set<PeerId>* claimed) : _claimed(claimed) {}
	void update(float) override {}
	void endpoint_garbage_collect(HashSet<PeerId>& used) override
	{
		for (PeerId p : *_claimed)
			used.insert(p);
	}

private:
	std::set<PeerId>* _claimed;
};

// A network service with a LAN client (peer 1) and the raw peer 7 in its
// transport's slots. Messages of the bare connection are [0][length][bytes].
struct Service {
	explicit Service(bool explicit_connections = true)
	{
		if (explicit_connections)
			network.set_explicit_connections();
		network.create(&client, jobs.jobs, cfg.config, settings.root(), false);
		raw.target = client.lan_transport().address();
		client.lan_transport().add_slot(7, raw.address());
		message_callback = Callback32(&Service::record, this);
	}
	~Service() { network.shutdown(); }

	static const char* record(void* data, PeerId from, const char* p, unsigned left)
	{
		Service* s = *static_cast<Service**>(data);
		if (left < 1 || static_cast<unsigned char>(p[0]) > left - 1)
			return nullptr;
		const unsigned n = static_cast<unsigned char>(p[0]);
		s->messages.push_back(std::to_string(from) + ":" + std::string(p + 1, n));
		return p + 1 + n;
	}

	void frame(float dt = 0.05f) { network.update(dt, message_callback, object_callback); }
	Connection& connection() { return *static_cast<Connection*>(network.connection()); }
	Endpoint* endpoint(PeerId peer = 7) { return connection().endpoint(peer); }
	// The raw peer asks for a session, learns the service's id and sends its
	// first data packet (id 0, header only).
	void establish()
	{
		raw.send(std::string{0, static_cast<char>(raw.session)});
		frame();
		raw.learn_session(raw.drain());
		ASSERT_NE(0, raw.remote);
		raw.send(raw.data_packet(0, 0, "", ""));
		frame();
		ASSERT_TRUE(endpoint()->established());
	}

	test::NetworkJobs jobs{0};
	test::TestNetworkConfig cfg;
	test::Settings settings;
	Network network{settings.root()};
	LanClient client{0, 1};
	test::RawPeer raw;
	std::vector<std::string> messages;
	Callback32 message_callback;
	Callback32 object_callback;
};

std::string message(const std::string& text) { return std::string{0, static_cast<char>(text.size())} + text; }


}  // namespace network_peer_test_file

using namespace network_peer_test_file;

TEST(NetworkPeer, the_handshake_establishes_and_a_late_session_request_breaks_the_endpoint)
{
	test::ManualClock clock;
	test::LogLines log(NETWORK_LOG_MESSAGES);
	Service s;
	// 0 and 1 are no session ids.
	s.raw.send(std::string{0, 1});
	s.frame();
	EXPECT_TRUE(log.has("Dropping session packet with invalid session id 1 from 7"));
	EXPECT_FALSE(s.endpoint()->in_session());
	s.raw.drain();
	s.raw.send(std::string{0, static_cast<char>(s.raw.session)});
	s.frame();
	EXPECT_TRUE(log.has("Creating endpoint 7 - inbound message"));
	EXPECT_TRUE(log.has("New session id 51 to 7."));
	const std::vector<std::string> answer = s.raw.drain();
	ASSERT_EQ(1u, answer.size());
	ASSERT_EQ(2u, answer[0].size());
	EXPECT_EQ(1, answer[0][0]);
	const unsigned own = static_cast<unsigned char>(answer[0][1]);
	EXPECT_EQ(s.endpoint()->session_id(), own);
	EXPECT_GE(own, 2u);
	s.raw.learn_session(answer);

	// A data packet for another session is dropped, the endpoint stays.
	s.raw.remote = static_cast<uint8_t>(own == 2 ? 3 : 2);
	s.raw.send(s.raw.data_packet(0, 0, message("lost"), ""));
	s.frame();
	EXPECT_TRUE(log.has("Dropping packet with wrong session id"));
	EXPECT_FALSE(s.endpoint()->established());
	EXPECT_FALSE(s.network.connection()->is_broken(7));

	s.raw.remote = static_cast<uint8_t>(own);
	s.raw.send(s.raw.data_packet(0, 0, message("hello"), ""));
	s.frame();
	const std::string established = "Established a connection <" + std::to_string(own < 51 ? own : 51) + "." +
	                                std::to_string(own < 51 ? 51 : own) + "> to 7";
	EXPECT_TRUE(log.has(established)) << established;
	EXPECT_EQ((std::vector<std::string>{"7:hello"}), s.messages);

	// The peer restarting within 8 s of the session is only noted; at 8 s it
	// breaks the endpoint.
	s.frame(7.8f);
	s.raw.send(std::string{0, 0x44});
	s.frame(0.05f);
	EXPECT_TRUE(log.has("Ignoring session request from 7 while in new (7.8"));
	EXPECT_FALSE(s.network.connection()->is_broken(7));
	s.raw.send(std::string{0, 0x44});
	s.frame(0.15f);
	EXPECT_TRUE(log.has("Connection broken because of session request from 7 while in established (8.0"));
	EXPECT_TRUE(s.network.connection()->is_broken(7));
	// A broken endpoint takes nothing more.
	EXPECT_EQ(0u, s.network.connection()->send_reliable(7, "x", 1));
	EXPECT_EQ(PACKET_STATUS_LOST, s.network.connection()->reliable_status(7, 0));
	EXPECT_EQ(PACKET_STATUS_UNKNOWN, s.network.connection()->unreliable_status(7, 0));
	IConnection::Stats stats;
	s.network.connection()->stats(stats);
	ASSERT_EQ(1u, stats.num_endpoints);
	EXPECT_TRUE(stats.endpoints[0].error);
	EXPECT_EQ(7u, stats.endpoints[0].peer_id);
	EXPECT_EQ(0u, stats.endpoints[0].send_bytes);
}

TEST(NetworkPeer, a_silent_peer_breaks_the_endpoint_after_the_pong_time_out)
{
	test::ManualClock clock;
	test::LogLines log;
	Service s;
	IConnection::ConnectionConfig c = s.network.connection()->config();
	c.pong_timeout = 5.0f;
	s.network.connection()->set_config(c);
	test::RawPeer other;
	other.target = s.raw.target;
	s.client.lan_transport().add_slot(8, other.address());

	// Peer 7 never answers: the handshake allows at least 20 s.
	s.network.connection()->ensure_endpoint(7);
	s.frame(0.0f);
	const std::vector<std::string> requests = s.raw.drain();
	ASSERT_EQ(1u, requests.size());
	EXPECT_EQ(0, requests[0][0]);
	// Peer 8 answers, so 5 s without a pong suffice.
	other.send(std::string{1, static_cast<char>(other.session)});
	s.frame(0.0f);
	ASSERT_TRUE(s.endpoint(8)->in_session());

	s.frame(5.05f);
	EXPECT_TRUE(s.network.connection()->is_broken(8));
	EXPECT_FALSE(s.network.connection()->is_broken(7));
	EXPECT_TRUE(log.has("Endpoint pong timeout for 8"));
	for (int i = 0; i < 149; ++i)
		s.frame(0.1f);
	EXPECT_FALSE(s.network.connection()->is_broken(7));
	EXPECT_FALSE(log.has("Endpoint pong timeout for 7"));
	// A session request goes out every 0.2 s meanwhile.
	EXPECT_NEAR(15.0 / 0.2, static_cast<double>(s.raw.drain().size()), 2.0);
	s.frame(0.1f);
	s.frame(0.1f);
	EXPECT_TRUE(s.network.connection()->is_broken(7));
	EXPECT_TRUE(log.has("Endpoint pong timeout for 7"));
}

TEST(NetworkPeer, endpoints_nobody_claims_are_collected_once_their_data_is_acknowledged_or_after_a_second)
{
	test::ManualClock clock;
	test::LogLines log;
	Service s(false);
	std::set<PeerId> claimed{7};
	s.network.add_lobby(s.network.allocator().make_new<ClaimingLobby>(&claimed));
	s.establish();

	// Claimed: kept. Unclaimed without data: collected the same frame.
	s.frame();
	EXPECT_TRUE(s.network.connection()->has_endpoint(7));
	claimed.clear();
	s.frame();
	EXPECT_FALSE(s.network.connection()->has_endpoint(7));
	EXPECT_TRUE(log.has("Endpoint 7 is going down"));
	EXPECT_TRUE(log.has("Endpoint 7 garbage collected -- no more data to send"));
	EXPECT_TRUE(log.has("Destroying endpoint 7 -- garbage collection"));

	// With data the peer does not acknowledge, it keeps sending for 1 s.
	log.clear();
	claimed.insert(7);
	s.raw.drain();
	// The transport forgot the peer's address with its endpoint.
	EXPECT_FALSE(s.client.lan_transport().can_talk_to(7));
	s.client.lan_transport().add_slot(7, s.raw.address());
	s.raw.session = 0x34;
	s.establish();
	const EndpointId first = s.network.connection()->endpoint_id(7);
	ASSERT_TRUE(valid(first));
	s.network.connection()->send_reliable(7, "\0\3abc", 5);
	s.frame();
	EXPECT_FALSE(s.raw.drain().empty());
	claimed.clear();
	for (int i = 0; i < 10; ++i)
		s.frame(0.1f);
	EXPECT_TRUE(s.network.connection()->has_endpoint(7));
	EXPECT_FALSE(log.has("garbage collected"));
	s.frame(0.15f);
	EXPECT_FALSE(s.network.connection()->has_endpoint(7));
	EXPECT_TRUE(log.has("Endpoint 7 garbage collected -- going down timeout"));

	// Endpoint ids are never reused.
	claimed.insert(7);
	s.client.lan_transport().add_slot(7, s.raw.address());
	s.raw.session = 0x35;
	s.establish();
	EXPECT_GT(s.network.connection()->endpoint_id(7).id, first.id);
	EXPECT_FALSE(valid(s.network.connection()->endpoint_id(99)));
}

// Each kind of fault is written to the log once for the peer; the datagrams
// of a kind already reported are dropped without a line.
TEST(NetworkPeer, datagrams_that_do_not_hold_together_are_dropped_with_one_line_a_kind_and_harm_nothing)
{
	test::LogLines log;
	Service s;
	s.establish();
	const unsigned own = s.raw.remote;
	struct Case {
		std::string datagram;
		// Null: a kind already reported.
		const char* line;
	};
	const Case cases[] = {
	    {std::string{0}, "Dropping session packet of 1 bytes from 7"},
	    {std::string{static_cast<char>(own)}, "Dropping packet of 1 bytes, shorter than a header, from 7"},
	    {std::string{static_cast<char>(own), 2, 3, 4, 5}, nullptr},
	    {s.raw.data_packet(1, 0, "", "").substr(0, 4) + std::string{(char)0xFF, (char)0xFF, 0, 0} + "abcd",
	     "Dropping packet with reliable size 2047 beyond its 4 bytes from 7"},
	    {s.raw.data_packet(1, 0, message("big"), "").substr(0, 8), nullptr},
	    {std::string{0}, nullptr},
	};
	for (const Case& c : cases) {
		log.clear();
		s.raw.send(c.datagram);
		s.frame();
		if (c.line)
			EXPECT_TRUE(log.has(c.line)) << c.line;
		else
			EXPECT_FALSE(log.has("Dropping")) << c.datagram.size();
		EXPECT_FALSE(s.network.connection()->is_broken(7)) << c.datagram.size();
		EXPECT_EQ(1u, s.endpoint()->received()) << c.datagram.size();
	}
	EXPECT_TRUE(s.messages.empty());

	// The channel still works after all of them.
	s.raw.send(s.raw.data_packet(1, 0, message("ok"), ""));
	s.frame();
	EXPECT_EQ((std::vector<std::string>{"7:ok"}), s.messages);
}

TEST(NetworkPeer, items_that_contradict_the_channel_are_ignored)
{
	test::LogLines log(NETWORK_LOG_WARNINGS);
	Service s;
	s.establish();
	Endpoint& e = *s.endpoint();
	// The service sends two datagrams with data (and so knows packets 0 and 1).
	s.network.connection()->send_reliable(7, "\0\1a", 3);
	s.frame();
	s.network.connection()->send_reliable(7, "\0\1b", 3);
	s.frame();
	ASSERT_EQ(2u, e.packet_id());
	s.raw.drain();

	// An acknowledgement beyond what was sent would drop stored sections.
	s.raw.send(s.raw.data_packet(1, 50, "", ""));
	s.frame();
	EXPECT_TRUE(log.has("Acknowledge package 0-50 when max packages are 2."));
	EXPECT_EQ(0u, e.remote_acked());
	EXPECT_GT(e.send_buffer_size(), 0u);

	// A NACK for the next packet, not sent yet.
	s.raw.send(s.raw.data_packet(2, 0, "", std::string{(char)253} + test::be16(2)));
	s.frame();
	EXPECT_TRUE(log.has("NACK for unsent packet 2"));
	// One for a packet that was sent is answered with its section.
	s.raw.send(s.raw.data_packet(3, 0, "", std::string{(char)253} + test::be16(1)));
	s.frame(0.05f);
	EXPECT_EQ(PACKET_STATUS_LOST, s.network.connection()->unreliable_status(7, 1));
	bool answered = false;
	for (const std::string& d : s.raw.drain())
		answered = answered || d.find(std::string{(char)255, 0, 1, 0, 3, 0, 1, 'b'}) != std::string::npos;
	EXPECT_TRUE(answered);

	// A reversed range.
	s.raw.send(s.raw.data_packet(4, 0, "", std::string{(char)254} + test::be16(9) + test::be16(6)));
	s.frame();
	EXPECT_TRUE(log.has("Bogus resend message 9, 6"));
	EXPECT_EQ(0u, e.received_heap_size());

	// Items cut off by the end of the datagram.
	const std::string cut[] = {std::string{(char)255} + test::be16(9) + test::be16(40) + "short", std::string{(char)252, (char)0xD1},
	                           std::string{(char)251, 1}, std::string{(char)253, 1}, std::string{(char)254} + test::be16(9)};
	PacketId packet = 5;
	for (const std::string& item : cut) {
		log.clear();
		s.raw.send(s.raw.data_packet(packet++, 0, "", item));
		s.frame();
		EXPECT_TRUE(log.has("End of stream while parsing packet")) << static_cast<int>(static_cast<unsigned char>(item[0]));
	}
	EXPECT_EQ(0u, e.received_heap_size());
	EXPECT_FALSE(s.network.connection()->is_broken(7));

	// An empty RESEND_BUFFER for a packet ahead marks it as one without
	// reliable data: the datagram that carries it moves past it.
	const PacketId next = e.received();
	ASSERT_EQ(packet, next);
	s.raw.send(s.raw.data_packet(next, 0, "", std::string{(char)255} + test::be16(next + 1) + test::be16(0)));
	s.frame();
	EXPECT_EQ(next + 2, e.received());
	EXPECT_EQ(0u, e.received_heap_size());
	s.raw.send(s.raw.data_packet(next + 2, 0, message("after"), ""));
	s.frame();
	EXPECT_EQ(next + 3, e.received());
	EXPECT_EQ((std::vector<std::string>{"7:after"}), s.messages);

	// One RESEND item cannot push more than 8192 packets ahead.
	const PacketId from = e.received();
	s.raw.send(s.raw.data_packet(from, 0, "", std::string{(char)254} + test::be16(from + 1) + test::be16(from + 30001)));
	s.frame();
	EXPECT_EQ(from + 1 + 8192, e.received());
	EXPECT_EQ(0u, e.received_heap_size());
	EXPECT_FALSE(s.network.connection()->is_broken(7));

	// Nor can repeated items: past 32768 held ahead, items without data are
	// dropped, except the one for the packet expected next, so the channel
	// still moves.
	const PacketId gap = e.received();
	std::string repeated;
	for (int i = 0; i < 6; ++i)
		repeated += std::string{(char)254} + test::be16(gap + 1) + test::be16(gap + 8001);
	log.clear();
	s.raw.send(s.raw.data_packet(gap + 8001, 0, "", repeated));
	s.frame();
	EXPECT_EQ(static_cast<unsigned>(Endpoint::MAX_RECEIVED_HEAP), e.received_heap_size());
	EXPECT_TRUE(log.has("packets are held ahead already"));
	s.raw.send(s.raw.data_packet(gap + 8003, 0, "", std::string{(char)254} + test::be16(gap) + test::be16(gap + 1)));
	s.frame();
	s.raw.send(s.raw.data_packet(gap + 8002, 0, message("moved"), ""));
	s.frame();
	EXPECT_EQ(gap + 8003, e.received());
	EXPECT_EQ(0u, e.received_heap_size());
	EXPECT_EQ("7:moved", s.messages.back());
	EXPECT_FALSE(s.network.connection()->is_broken(7));
}

TEST(NetworkPeer, messages_of_the_bare_connection_are_read_item_by_item)
{
	Service s;
	s.establish();
	// Two messages in one section, then a type that is no message: the rest is ignored.
	s.raw.send(s.raw.data_packet(1, 0, message("one") + message("two") + std::string{5} + message("three"), ""));
	s.frame();
	// Unreliable sections go through the same reader, whatever their order.
	s.raw.send(s.raw.data_packet(3, 0, "", message("late")));
	s.frame();
	EXPECT_EQ((std::vector<std::string>{"7:one", "7:two", "7:late"}), s.messages);
}

TEST(NetworkPeer, the_statistics_snapshot_holds_at_most_128_endpoints)
{
	Service s;
	for (PeerId p = 100; p < 100 + 130; ++p) {
		s.client.lan_transport().add_slot(p, s.raw.address());
		s.network.connection()->ensure_endpoint(p);
	}
	s.network.connection()->set_broken(101);
	IConnection::Stats stats;
	s.network.connection()->stats(stats);
	EXPECT_EQ(128u, stats.num_endpoints);
	EXPECT_EQ(100u, stats.endpoints[0].peer_id);
	EXPECT_FALSE(stats.endpoints[0].error);
	EXPECT_TRUE(stats.endpoints[1].error);
	EXPECT_EQ(227u, stats.endpoints[127].peer_id);
	Array<PeerId> peers(memory_globals::default_allocator());
	s.network.connection()->endpoints(peers);
	EXPECT_EQ(130u, peers.size());
}

}  // namespace kelvaron
