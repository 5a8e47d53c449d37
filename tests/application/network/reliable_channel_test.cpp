#include "application/network/ping_tracker.h"
#include "application/network/reliable_send_buffer.h"
#include "application/network/ring_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/network_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron {

namespace reliable_channel_test_file {

Allocator& heap() { return memory_globals::default_allocator(); }

// The RESEND and RESEND_BUFFER items of a block as text: "R b-e" and "B p:bytes".
std::vector<std::string> items(const char* data, unsigned size)
{
	std::vector<std::string> out;
	NetworkStream in(const_cast<char*>(data), size);
	while (capacity_left(in) > 0 && !in.error) {
		unsigned char type = 0;
		unsigned short a = 0, b = 0;
		unpack<unsigned char>(in, type);
		unpack<unsigned short>(in, a);
		unpack<unsigned short>(in, b);
		if (type == 254) {
			out.push_back("R " + std::to_string(a) + "-" + std::to_string(b));
		} else {
			std::string bytes(b, 0);
			unpack_bytes(in, bytes.data(), b);
			out.push_back("B " + std::to_string(a) + ":" + bytes);
		}
	}
	return out;
}

}  // namespace reliable_channel_test_file

using namespace reliable_channel_test_file;

TEST(RingBuffer, positions_grow_and_bytes_wrap_whole_or_not_at_all)
{
	RingBuffer r(heap(), 10);
	r.write("abcdefgh", 8);
	char out[16] = {};
	r.read(out, 6);
	EXPECT_EQ("abcdef", std::string(out, 6));
	// Wraps across the end of the storage.
	r.write("12345678", 8);
	EXPECT_EQ(10u, r.size());
	EXPECT_FALSE(r.error());
	r.read(out, 10);
	EXPECT_EQ("gh12345678", std::string(out, 10));
	EXPECT_EQ(16, r.read_position());

	// A write or read that does not fit changes nothing and marks the ring for good.
	r.write("0123456789A", 11);
	EXPECT_TRUE(r.error());
	EXPECT_EQ(0u, r.size());
	r.write("xy", 2);
	EXPECT_EQ(2u, r.size());
	r.read(out, 3);
	EXPECT_EQ(2u, r.size());
	EXPECT_TRUE(r.error());
	// A record in two pieces is stored whole or not at all.
	RingBuffer s(heap(), 8);
	s.write("abc", 3, "defgh", 5);
	EXPECT_EQ(8u, s.size());
	RingBuffer t(heap(), 8);
	t.write("abc", 3, "defghi", 6);
	EXPECT_EQ(0u, t.size());
	EXPECT_TRUE(t.error());
}

TEST(ReliableSendBuffer, keeps_sections_until_acknowledged_and_answers_losses)
{
	ReliableSendBuffer b(heap(), 256);
	bool overflow = true;
	b.add_to_resend(0, "zero", 4, overflow);
	EXPECT_FALSE(overflow);
	b.add_to_resend(1, "", 0, overflow);
	b.add_to_resend(2, "two", 3, overflow);
	b.add_to_resend(3, "", 0, overflow);
	EXPECT_EQ(2 * 8u + 7u, b.size());
	EXPECT_TRUE(b.has_data_to_send());

	// A loss report for a packet with a section gives it back; for one without,
	// a RESEND for it alone; outside the window nothing.
	char out[64];
	unsigned room = sizeof(out);
	b.resend(2, out, room);
	EXPECT_EQ((std::vector<std::string>{"B 2:two"}), items(out, sizeof(out) - room));
	room = sizeof(out);
	b.resend(1, out, room);
	EXPECT_EQ((std::vector<std::string>{"R 1-2"}), items(out, sizeof(out) - room));
	room = sizeof(out);
	b.resend(4, out, room);
	EXPECT_EQ(sizeof(out), room);
	// An item that does not fit the room is not written.
	room = 7;
	b.resend(0, out, room);
	EXPECT_EQ(7u, room);

	// The timed resend walks the whole window, runs without sections as one RESEND.
	unsigned size = sizeof(out);
	PacketId begin = 9, end = 9;
	EXPECT_TRUE(b.resend(out, size, begin, end));
	EXPECT_EQ((std::vector<std::string>{"B 0:zero", "R 1-2", "B 2:two", "R 3-4"}), items(out, size));
	EXPECT_EQ(0u, begin);
	EXPECT_EQ(4u, end);
	// Cut short, it says how far it got.
	size = 15;
	EXPECT_FALSE(b.resend(out, size, begin, end));
	EXPECT_EQ((std::vector<std::string>{"B 0:zero", "R 1-2"}), items(out, size));
	EXPECT_EQ(2u, end);

	// The store ages only while it has something to confirm.
	b.tick(0.5f);
	EXPECT_FLOAT_EQ(0.5f, b.time_since_resend());
	b.consume_to(3);
	EXPECT_FLOAT_EQ(0.0f, b.time_since_resend());
	EXPECT_EQ(0u, b.size());
	EXPECT_EQ(3u, b.begin());
	b.consume_to(4);
	EXPECT_FALSE(b.has_data_to_send());
	b.tick(1.0f);
	EXPECT_FLOAT_EQ(0.0f, b.time_since_resend());

	// More than 128 unacknowledged datagrams without data still want confirming.
	for (PacketId p = 4; p < 4 + 129; ++p)
		b.add_to_resend(p, "", 0, overflow);
	EXPECT_TRUE(b.has_data_to_send());
	size = sizeof(out);
	EXPECT_TRUE(b.resend(out, size, begin, end));
	EXPECT_EQ((std::vector<std::string>{"R 4-133"}), items(out, size));

	// Overflow sticks.
	ReliableSendBuffer small(heap(), 16);
	small.add_to_resend(0, "123456789", 9, overflow);
	EXPECT_TRUE(overflow);
	small.add_to_resend(1, "", 0, overflow);
	EXPECT_TRUE(overflow);
}

TEST(ReliableReceiveBuffer, sections_are_taken_by_packet_in_any_order)
{
	ReliableReceiveBuffer r(heap(), 256);
	bool overflow = false;
	r.add(5, "five", 4, overflow);
	r.add(6, "six", 3, overflow);
	r.add(5, "FIVE", 4, overflow);
	EXPECT_FALSE(overflow);
	char out[16];
	unsigned size = 0;
	// Out of order: flagged read in place, the front stays.
	ASSERT_TRUE(r.receive(6, out, sizeof(out), size));
	EXPECT_EQ("six", std::string(out, size));
	const unsigned held = r.size();
	// The front, then a repeat of it; the read record behind is dropped on the way.
	ASSERT_TRUE(r.receive(5, out, sizeof(out), size));
	EXPECT_EQ("five", std::string(out, size));
	ASSERT_TRUE(r.receive(5, out, sizeof(out), size));
	EXPECT_EQ("FIVE", std::string(out, size));
	EXPECT_LT(r.size(), held);
	EXPECT_EQ(0u, r.size());

	ReliableReceiveBuffer small(heap(), 16);
	small.add(1, "123456789", 9, overflow);
	EXPECT_TRUE(overflow);
}

TEST(StatusBuffer, packets_go_from_queued_to_sent_to_acked_or_lost_and_are_forgotten_after_4096)
{
	StatusBuffer s;
	EXPECT_EQ(PACKET_STATUS_QUEUED, s.status(0));
	for (PacketId p = 0; p < 4; ++p)
		s.sent(p);
	s.lost(1);
	s.ack_to(3);
	EXPECT_EQ(PACKET_STATUS_ACKED, s.status(0));
	EXPECT_EQ(PACKET_STATUS_LOST, s.status(1));
	EXPECT_EQ(PACKET_STATUS_ACKED, s.status(2));
	EXPECT_EQ(PACKET_STATUS_SENT, s.status(3));
	EXPECT_EQ(PACKET_STATUS_QUEUED, s.status(4));
	for (PacketId p = 4; p < 4096 + 3; ++p)
		s.sent(p);
	// 3 was sent 4096 datagrams ago: still known; 2 is 4097 back.
	EXPECT_EQ(PACKET_STATUS_SENT, s.status(3));
	s.sent(4096 + 3);
	EXPECT_EQ(PACKET_STATUS_UNKNOWN, s.status(3));
	EXPECT_EQ(PACKET_STATUS_UNKNOWN, s.status(2));
}

TEST(MessageMapping, messages_map_to_their_packet_within_15_bits)
{
	MessageMapping m;
	EXPECT_FALSE(m.was_sent(0));
	m.clear(0);
	EXPECT_FALSE(m.was_sent(0));
	m.map(0, 32770);
	EXPECT_TRUE(m.was_sent(0));
	EXPECT_EQ(32770u, m.packet_id(0));
	m.map(1, 40000);
	EXPECT_EQ(32770u, m.packet_id(0));
	EXPECT_EQ(40000u, m.expand(40000 & 0x7FFF));
	EXPECT_FALSE(m.too_old(0));
	m.map(4096, 40001);
	EXPECT_TRUE(m.too_old(0));
	EXPECT_FALSE(m.too_old(1));
}

TEST(PingPacketLossTracker, loss_is_measured_between_two_remembered_pings)
{
	struct Case {
		unsigned sent_first, sent_second, received;
		float loss;
	};
	const Case cases[] = {{100, 120, 18, 0.1f}, {100, 120, 25, 0.0f}, {100, 120, 0, 1.0f}, {100, 100, 0, 0.0f}};
	for (const Case& c : cases) {
		PingPacketLossTracker t;
		char buffer[16];
		NetworkBitStream p1(buffer, 3);
		t.send_ping(p1, c.sent_first);
		NetworkBitStream p2(buffer, 3);
		t.send_ping(p2, c.sent_second);
		// The peer's pong for pings 1 and 2.
		NetworkBitStream pong(buffer, sizeof(buffer));
		pack_mb32(pong, 5000, 32);
		pack_mb32(pong, c.received, 32);
		pack_complete_byte(pong);
		pack<unsigned short>(pong, 1);
		pack<unsigned short>(pong, 2);
		NetworkBitStream in(buffer, size(pong));
		EXPECT_EQ(5000u, t.receive_pong(in));
		EXPECT_TRUE(t.is_accurate());
		EXPECT_NEAR(c.loss, t.packet_loss(), 1e-6) << c.received;
	}

	// A pong naming pings no longer remembered leaves the pings unconfirmed:
	// after five the measurement is inaccurate.
	PingPacketLossTracker t;
	char buffer[16];
	for (int i = 0; i < 4; ++i) {
		NetworkBitStream p(buffer, 3);
		t.send_ping(p, 10 * i);
	}
	EXPECT_TRUE(t.is_accurate());
	NetworkBitStream pong(buffer, sizeof(buffer));
	pack_mb32(pong, 0, 32);
	pack_mb32(pong, 0, 32);
	pack_complete_byte(pong);
	pack<unsigned short>(pong, 30);
	pack<unsigned short>(pong, 31);
	NetworkBitStream in(buffer, size(pong));
	t.receive_pong(in);
	NetworkBitStream fifth(buffer, 3);
	t.send_ping(fifth, 50);
	EXPECT_FALSE(t.is_accurate());

	// A pong cut short reads as an error.
	NetworkBitStream cut(buffer, 2);
	t.receive_pong(cut);
	EXPECT_NE(0u, cut.error);
}

TEST(AveragePing, the_first_sample_fills_the_average)
{
	AveragePing p;
	EXPECT_FLOAT_EQ(0.0f, p.ping());
	p.push(0.08f);
	EXPECT_FLOAT_EQ(0.08f, p.ping());
	for (int i = 0; i < 8; ++i)
		p.push(0.0f);
	EXPECT_FLOAT_EQ(0.0f, p.ping());
	p.push(0.8f);
	EXPECT_FLOAT_EQ(0.1f, p.ping());
}

TEST(TimeSync, whole_milliseconds_travel_and_delays_are_measured_against_the_fastest)
{
	TimeSync t;
	t.advance_time(0.0015f);
	EXPECT_EQ(1, t.timestamp());
	t.advance_time(0.0015f);
	EXPECT_EQ(3, t.timestamp());
	t.advance_time(0.0015f);
	EXPECT_EQ(4, t.timestamp());
	t.advance_time(65.5f);
	EXPECT_EQ(65504, t.timestamp());
	t.advance_time(0.031f);
	EXPECT_EQ(65535, t.timestamp());
	t.advance_time(0.001f);
	EXPECT_EQ(0, t.timestamp());

	TimeSync r;
	r.advance_time(1.0f);
	EXPECT_FLOAT_EQ(0.0f, r.remote_timestamp(500));
	// 30 ms later than the first against its stamp.
	r.advance_time(0.130f);
	EXPECT_NEAR(0.03f, r.remote_timestamp(600), 1e-6);
	// A faster one lowers the offset.
	EXPECT_FLOAT_EQ(0.0f, r.remote_timestamp(640));
	EXPECT_NEAR(0.04f, r.remote_timestamp(600), 1e-6);
}

}  // namespace kelvaron
