// The matching transport over the peer-to-peer sockets: the own member on
// loopback, a remote member played by a plain UDP socket on another loopback
// address once signalling reports it active, and the statistics and the
// bad-transport simulator.

#include "ps4/ps4_psn/psn/psn_transport.h"

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/murmur_hash.h"
#include "foundation/memory/memory_globals.h"
#include "platform/net/net.h"
#include "platform/np_matching2/np_matching2_signaling.h"
#include "tests/application/network/transport_statistics.h"
#include "tests/ps4/ps4_psn/psn/remote_console.h"
#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

using namespace kelvaron;

namespace psn_transport_test {

namespace m2 = platform::np_matching2;

constexpr m2::ContextId CONTEXT = 3;
constexpr m2::RoomId ROOM = 0x0102030405060708ull;
constexpr m2::RoomMemberId ME = 1, OTHER = 2;

// The id starts zeroed, and strncpy adds no terminator when the name fills the field, so a name of
// sixteen characters is stored whole and can only be read with a length bound.
platform::np::NpId np_id(const char* name)
{
	platform::np::NpId id{};
	strncpy(id.handle.data, name, sizeof(id.handle.data));
	return id;
}

using test::RemoteConsole;

class PsnTransportTest : public testing::Test {
protected:
	test::TransportStatistics statistics;
	// Signalling connections are shared by the whole process and outlive a test, so they are
	// cleared on both sides of it; one left active would give a later test's slot an address too
	// soon.
	void SetUp() override { m2::clear_signaling_connections(); }
	void TearDown() override { m2::clear_signaling_connections(); }

	PeerId me = psn_transport::make_peer_id(ROOM, ME);
	PeerId other = psn_transport::make_peer_id(ROOM, OTHER);
	PsnTransport transport{CONTEXT};

	// Receives on a channel until a datagram comes or a second has gone.
	bool receive(unsigned channel, std::string& data, PeerId& from)
	{
		bool got = false;
		test::eventually(
		    [&] {
			    char* d = nullptr;
			    unsigned n = 0;
			    // Channel 0 is game data and any other number reads voice. The bytes are copied by
			    // their length, since a datagram has no closing zero.
			    got = channel == 0 ? transport.receive(d, n, from) : transport.voip_receive(d, n, from);
			    if (got)
				    data.assign(d, n);
			    return got;
		    },
		    std::chrono::seconds(1));
		return got;
	}
};

}  // namespace psn_transport_test

using namespace psn_transport_test;

TEST(PsnTransportPeerIds, are_the_hash_of_room_and_member_and_agree_everywhere)
{
	// The key is the room id in eight bytes, lowest first, then the member id in two, 0x1234 as
	// 0x34 0x12, then six zero bytes. Consoles must reach the same peer id on their own, so a
	// change to this layout or to the seed 0 would stop them from recognising each other.
	const unsigned char key[16] = {8, 7, 6, 5, 4, 3, 2, 1, 0x34, 0x12, 0, 0, 0, 0, 0, 0};
	EXPECT_EQ(murmur_hash_64(key, 16, 0), psn_transport::make_peer_id(ROOM, 0x1234));
	EXPECT_EQ(psn_transport::make_peer_id(ROOM, 2), psn_transport::make_peer_id(ROOM, 2));
	EXPECT_NE(psn_transport::make_peer_id(ROOM, 2), psn_transport::make_peer_id(ROOM, 3));
	EXPECT_NE(psn_transport::make_peer_id(ROOM, 2), psn_transport::make_peer_id(ROOM + 1, 2));
}

TEST_F(PsnTransportTest, the_own_member_is_active_on_loopback_after_one_update)
{
	transport.add_slot(ROOM, ME, np_id("me"));
	EXPECT_TRUE(transport.can_talk_to(me));
	EXPECT_FALSE(transport.can_talk_to(other));
	EXPECT_FALSE(transport.send(other, "x", 1));
	// The own member needs no signalling connection: none is set here, and one update still makes
	// its slot active.
	transport.update(me, 0.016f);
	ASSERT_EQ(PsnTransport::ACTIVE, transport.find_slot(me)->state);
	EXPECT_EQ(SocketAddress(IPAddress::loopback(), 3658, 9001), transport.find_slot(me)->address[0]);
	// A slot holds one address per channel, told apart by virtual port: 9001 for game data and
	// 10413 for voice.
	EXPECT_EQ(10413, transport.find_slot(me)->address[1].virtual_port());

	ASSERT_TRUE(transport.send(me, "to myself", 9));
	ASSERT_TRUE(transport.voip_send(me, "voice", 5, true));
	std::string data;
	PeerId from = 0;
	ASSERT_TRUE(receive(0, data, from));
	EXPECT_EQ("to myself", data);
	EXPECT_EQ(me, from);
	ASSERT_TRUE(receive(1, data, from));
	EXPECT_EQ("voice", data);

	DynamicString name(memory_globals::default_allocator());
	transport.peer_name(me, name);
	EXPECT_STREQ("me", name.c_str());
}

TEST_F(PsnTransportTest, a_remote_member_talks_once_signalling_reports_its_connection_active)
{
	RemoteConsole remote;
	ASSERT_NE(0u, remote.address);
	transport.add_slot(ROOM, OTHER, np_id("abcdefghijklmnop"));
	// Not yet known to signalling, then pending: the slot waits, and a send to
	// it is no failure but goes nowhere.
	transport.update(me, 0.016f);
	m2::set_signaling_connection(CONTEXT, ROOM, OTHER, m2::SIGNALING_CONN_STATUS_PENDING, 0, 0);
	transport.update(me, 0.016f);
	EXPECT_EQ(PsnTransport::INACTIVE, transport.find_slot(other)->state);
	EXPECT_TRUE(transport.can_talk_to(other));
	EXPECT_TRUE(transport.send(other, "early", 5));
	// A failed query leaves it for the next frame.
	m2::set_signaling_connection(CONTEXT, ROOM, OTHER, m2::SIGNALING_CONN_STATUS_ACTIVE, remote.address, 3658);
	// The injected failure is used up by one query: the next update leaves the slot inactive
	// although the connection is active, and the one after it succeeds.
	m2::inject_signaling_failure("signaling_get_connection_status", -1);
	transport.update(me, 0.016f);
	EXPECT_EQ(PsnTransport::INACTIVE, transport.find_slot(other)->state);
	transport.update(me, 0.016f);
	ASSERT_EQ(PsnTransport::ACTIVE, transport.find_slot(other)->state);

	ASSERT_TRUE(transport.send(other, "game", 4));
	ASSERT_TRUE(transport.voip_send(other, "voice", 5, false));
	EXPECT_EQ("game", remote.receive(0));
	EXPECT_EQ("voice", remote.receive(1));
	EXPECT_EQ("", remote.receive(0, 50)) << "the early datagram went nowhere";

	remote.send(0, "from afar");
	remote.send(1, "spoken");
	std::string data;
	PeerId from = 0;
	ASSERT_TRUE(receive(0, data, from));
	EXPECT_EQ("from afar", data);
	EXPECT_EQ(other, from);
	ASSERT_TRUE(receive(1, data, from));
	EXPECT_EQ("spoken", data);

	// The online id fills its field: all 16 characters and no more.
	DynamicString name(memory_globals::default_allocator());
	transport.peer_name(other, name);
	EXPECT_STREQ("abcdefghijklmnop", name.c_str());
}

TEST_F(PsnTransportTest, an_unknown_senders_datagram_is_read_past_and_the_next_one_arrives_in_the_same_call)
{
	// The second console finds the first one's ports taken and moves on to another loopback
	// address, which is what makes it a stranger to the transport.
	RemoteConsole remote, stranger;
	ASSERT_NE(0u, stranger.address);
	transport.add_slot(ROOM, OTHER, np_id("other"));
	m2::set_signaling_connection(CONTEXT, ROOM, OTHER, m2::SIGNALING_CONN_STATUS_ACTIVE, remote.address, 3658);
	transport.update(me, 0.016f);
	// Datagrams on loopback are queued before sendto returns: both wait, in order.
	stranger.send(0, "who?");
	remote.send(0, "me");
	char* d = nullptr;
	unsigned n = 0;
	PeerId from = 0;
	// Called directly and not through the fixture's retrying receive, which would hide a first
	// call that gave up at the stranger's datagram.
	ASSERT_TRUE(transport.receive(d, n, from));
	EXPECT_EQ("me", std::string(d, n));
	EXPECT_EQ(other, from);
	// Stats cover a completed frame, so an update must close this one first: "who?" and "me" make
	// 2 messages and 4 + 2 = 6 bytes.
	transport.update(me, 0.016f);
	ITransport::Stats s;
	transport.stats(s);
	EXPECT_EQ(2u, s.downstream_messages) << "the stranger's counts as received";
	EXPECT_EQ(6u, s.downstream_bytes);

	// Once the slots are cleared nothing goes out and nothing comes in.
	transport.clear_slots();
	EXPECT_FALSE(transport.can_talk_to(other));
	EXPECT_FALSE(transport.send(other, "x", 1));
	remote.send(0, "late");
	// With no slots the sender is unknown, so the late datagram is not delivered; the second call
	// shows that it was not kept for later either.
	EXPECT_FALSE(transport.receive(d, n, from));
	EXPECT_FALSE(transport.receive(d, n, from));
}

TEST_F(PsnTransportTest, stats_report_the_last_completed_frame_and_the_local_address)
{
	transport.add_slot(ROOM, ME, np_id("me"));
	transport.update(me, 0.016f);
	transport.send(me, "12345", 5);
	transport.send(me, "678", 3);
	ITransport::Stats s;
	transport.stats(s);
	EXPECT_EQ(0u, s.upstream_messages) << "the frame in progress";
	// The update closes the frame: the two sends of 5 and 3 bytes now show as 2 messages and 8
	// bytes, both in the stats and in the published statistics.
	transport.update(me, 0.016f);
	transport.stats(s);
	EXPECT_EQ(2u, s.upstream_messages);
	EXPECT_EQ(8u, s.upstream_bytes);
	EXPECT_EQ(2.0f, statistics.value("network.transport.upstream_messages"));
	EXPECT_EQ(8.0f, statistics.value("network.transport.upstream_bytes"));
	const uint32_t ip = platform::net::p2p_address();
	char expected[32];
	snprintf(expected, sizeof(expected), "127.0.0.%u:3658", ip & 255);
	EXPECT_STREQ(expected, s.port_name);
	// A frame without sends reports 0, so the counts are per frame and not running totals.
	transport.update(me, 0.016f);
	transport.stats(s);
	EXPECT_EQ(0u, s.upstream_messages);
}

TEST_F(PsnTransportTest, the_simulator_delays_sends_to_a_later_update_and_drops_them_for_a_peer_gone)
{
	RemoteConsole remote;
	transport.add_slot(ROOM, OTHER, np_id("other"));
	m2::set_signaling_connection(CONTEXT, ROOM, OTHER, m2::SIGNALING_CONN_STATUS_ACTIVE, remote.address, 3658);
	transport.update(me, 0.016f);
	BadTransportSimulator::Settings& late = transport.simulator().write_settings(other);
	// Equal bounds fix the delay at 0.1 s, so the updates below decide when a datagram is due:
	// after 0.05 s it is still held, after 0.05 + 0.1 = 0.15 s it goes out.
	late.latency_min = late.latency_max = 0.1f;
	ASSERT_TRUE(transport.send(other, "later", 5));
	ASSERT_TRUE(transport.voip_send(other, "spoken later", 12, true));
	EXPECT_EQ(2u, transport.simulator().num_queued());
	EXPECT_EQ("", remote.receive(0, 50));
	transport.update(me, 0.05f);
	EXPECT_EQ("", remote.receive(0, 50));
	transport.update(me, 0.1f);
	EXPECT_EQ("later", remote.receive(0));
	EXPECT_EQ("spoken later", remote.receive(1)) << "on the channel it was sent on";

	ASSERT_TRUE(transport.send(other, "never", 5));
	// The delay still applies, so this datagram is waiting in the queue when its slot goes. The
	// 0.2 s update makes it due, and it must leave the queue without being sent.
	transport.remove_slot(ROOM, OTHER);
	transport.update(me, 0.2f);
	EXPECT_EQ(0u, transport.simulator().num_queued());
	EXPECT_EQ("", remote.receive(0, 50));
}
