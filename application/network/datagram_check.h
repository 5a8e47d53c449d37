#pragma once
// What the receiving half of a connection makes of one datagram before it
// reads anything inside it: a session packet, a data packet of this session
// with its header and its two sections, or a datagram to drop, and why. The
// live endpoint and the replay of a network dump take every received datagram
// through this one check, so a replay shows exactly what the live session took.

#include "application/network/connection_types.h"
#include "application/network/datagram_header.h"

#include <cstdint>

namespace kelvaron {

namespace datagram_check {

// Why a datagram is dropped; each is one kind of warning (WarningGate).
enum Refusal : uint8_t {
	ACCEPTED = 0,
	EMPTY,
	SHORT_SESSION_PACKET,
	SHORT_HEADER,
	WRONG_SESSION,
	REMOTE_SESSION_UNKNOWN,
	RELIABLE_SIZE_BEYOND_DATA,
	OLD_PACKET,
	OLD_ACK,
	NUM_REFUSALS
};

// What the receiving side knows when the datagram arrives.
struct Receiver {
	uint8_t my_session_id;
	// 0 while not yet known.
	uint8_t remote_session_id;
	// The next packet expected in order, and the latest acknowledgement.
	PacketId received;
	PacketId remote_acked;
};

struct Checked {
	Refusal refusal;
	// A session packet (of at least 2 bytes): its type and the sender's id.
	bool session_packet;
	uint8_t session_type;
	uint8_t session_id;
	// A data packet of this session: it establishes the session even when
	// it is then dropped as too old (OLD_PACKET, OLD_ACK).
	bool of_this_session;
	DatagramHeader header;
	PacketId packet;
	PacketId ack;
	const char* reliable;
	unsigned reliable_size;
	const char* unreliable;
	unsigned unreliable_size;
};

// Packets and acknowledgements further behind than this are dropped.
constexpr int TOO_OLD = 4096;

Checked check(const char* data, unsigned size, const Receiver& receiver);

}  // namespace datagram_check

}  // namespace kelvaron
