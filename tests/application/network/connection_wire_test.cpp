/*
 * Pins the connection's wire format and id arithmetic with literal bytes and numbers. Headers and
 * pongs are packed into small buffers, compared byte by byte and read back, while shortened ids
 * are expanded against a reference. The last test fixes the log names of the message types.
 */
#include "application/network/connection_types.h"
#include "application/network/datagram_header.h"
#include "application/network/message_type.h"
#include "application/network/ping_tracker.h"
#include "application/network/reliable_send_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron {

namespace connection_wire_test_file {

// Converts to unsigned char so that bytes from 0x80 up compare equal to the literals where char is
// signed.
std::vector<unsigned char> bytes(const char* data, unsigned n)
{
	return std::vector<unsigned char>(reinterpret_cast<const unsigned char*>(data),
	                                  reinterpret_cast<const unsigned char*>(data) + n);
}

}  // namespace connection_wire_test_file

using namespace connection_wire_test_file;

TEST(ConnectionWire, the_header_is_the_session_byte_then_56_bits_least_significant_first)
{
	char buffer[16];
	NetworkBitStream out(buffer, sizeof(buffer));
	pack_header(out, DatagramHeader{0x2A, 5, 3, 10, 0x1234});
	ASSERT_EQ(8u, size(out));
	EXPECT_EQ(0u, out.bits_in_byte);
	// After the session byte, bit 0 is clear, packet 5 starts at bit 1 (0x0A), ack 3 at bit 15
	// (0x80, 0x01), size 10 at bit 29 (0x40, 0x01) and the timestamp at bit 40 (0x34, 0x12).
	EXPECT_EQ((std::vector<unsigned char>{0x2A, 0x0A, 0x80, 0x01, 0x40, 0x01, 0x34, 0x12}), bytes(buffer, 8));

	// Every field at its widest reads back.
	NetworkBitStream wide(buffer, sizeof(buffer));
	pack_header(wide, DatagramHeader{0xFF, 0x3FFF, 0x2AAA, 0x7FF, 0xFFFF});
	NetworkBitStream in(buffer, 8);
	DatagramHeader h{};
	unpack_header(in, h);
	EXPECT_EQ(0, in.error);
	EXPECT_EQ(0xFF, h.session_id);
	EXPECT_EQ(0x3FFFu, h.packet);
	EXPECT_EQ(0x2AAAu, h.ack);
	EXPECT_EQ(0x7FFu, h.reliable_size);
	EXPECT_EQ(0xFFFF, h.timestamp);
}

TEST(ConnectionWire, a_pong_carries_the_byte_sum_and_the_count_between_two_pings_as_mb32)
{
	// The peer's pings 7 and 9 arrived after 100 and 125 datagrams.
	PingPacketLossTracker peer;
	char seven[2] = {0, 7};
	char nine[2] = {0, 9};
	NetworkBitStream p7(seven, 2);
	peer.receive_ping(p7, 100);
	NetworkBitStream p9(nine, 2);
	peer.receive_ping(p9, 125);

	char buffer[PingPacketLossTracker::MAX_PONG_SIZE];
	NetworkBitStream out(buffer, sizeof(buffer));
	peer.send_pong(out, 1000);
	// 0xFC is the PONG type. An mb32 byte holds 7 value bits above a continuation bit, low part
	// first: 0xD1, 0x0E give 104 + 7 * 128 = 1000, and 0x32 gives 125 - 100 = 25. The two ping ids
	// follow, high byte first.
	EXPECT_EQ((std::vector<unsigned char>{0xFC, 0xD1, 0x0E, 0x32, 0x00, 0x07, 0x00, 0x09}), bytes(buffer, size(out)));

	// The sender of pings 7 and 9 had sent 100 and 125 datagrams before them:
	// none lost.
	PingPacketLossTracker sender;
	char scratch[3];
	// Nine pings are sent so that the seventh and ninth match the ids in the pong.
	for (unsigned i = 1; i <= 9; ++i) {
		NetworkBitStream s(scratch, 3);
		sender.send_ping(s, i == 7 ? 100 : (i == 9 ? 125 : i));
	}
	EXPECT_FALSE(sender.is_accurate());
	// Skips the type byte, which receive_pong does not read.
	NetworkBitStream in(buffer + 1, size(out) - 1);
	EXPECT_EQ(1000u, sender.receive_pong(in));
	EXPECT_EQ(0, in.error);
	EXPECT_TRUE(sender.is_accurate());
	EXPECT_FLOAT_EQ(0.0f, sender.packet_loss());
}

TEST(ConnectionWire, ids_come_back_nearest_to_their_reference)
{
	struct Case {
		unsigned v;
		PacketId reference;
		PacketId expected;
	};
	// Candidates lie 16384 apart: 2 near 16380 becomes 16386. The tie at distance 8192 goes
	// upward, while 8193 against 0 goes down to -8191, wrapped to 32 bits.
	const Case fourteen[] = {
	    {2, 16380, 16386}, {16000, 16380, 16000}, {5, 0, 5}, {16383, 3, 0xFFFFFFFFu}, {8192, 0, 8192},
	    {8193, 0, 0xFFFFFFFFu - 8190}, {0, 40000, 32768}, {100, 100000, 98404},
	};
	for (const Case& c : fourteen)
		EXPECT_EQ(c.expected, expand(c.v, c.reference)) << c.v << " against " << c.reference;
	const Case sixteen[] = {
	    {2, 65530, 65538}, {65000, 65530, 65000}, {32768, 0, 32768}, {32769, 0, 0xFFFFFFFFu - 32766},
	};
	for (const Case& c : sixteen)
		EXPECT_EQ(c.expected, expand_16(c.v, c.reference)) << c.v << " against " << c.reference;
	EXPECT_EQ(0x3FFFu, shrink(0xFFFFFFFFu));

	// Signed distances over 32 and 16 bits; the heap orders plainly.
	EXPECT_LT(wrap_cmp(0xFFFFFFF0u, 5), 0);
	// The result is the distance itself, not just a sign.
	EXPECT_EQ(-4096, wrap_cmp(0, 4096));
	EXPECT_GT(wrap_cmp_16(2, 65530), 0);
	EXPECT_LT(wrap_cmp_16(65530, 2), 0);
}

TEST(ConnectionWire, message_types_have_log_names)
{
	EXPECT_STREQ("RPC", network::message_type_to_string(0));
	EXPECT_STREQ("UPDATE_GAME_OBJECT", network::message_type_to_string(7));
	EXPECT_STREQ("PEER_CONNECTION_ERROR", network::message_type_to_string(9));
	// 10 and 250 are the edges of the unnamed range between the low types and those counted down
	// from 255.
	EXPECT_STREQ("UNKNOWN", network::message_type_to_string(10));
	EXPECT_STREQ("UNKNOWN", network::message_type_to_string(250));
	EXPECT_STREQ("PING", network::message_type_to_string(251));
	EXPECT_STREQ("PONG", network::message_type_to_string(252));
	EXPECT_STREQ("NACK", network::message_type_to_string(253));
	EXPECT_STREQ("RESEND", network::message_type_to_string(254));
	EXPECT_STREQ("RESEND_BUFFER", network::message_type_to_string(255));
}

}  // namespace kelvaron
