#pragma once
// Numbering of the connection layer: packet and message sequence numbers, the
// process-wide endpoint ids, packet fates, and the arithmetic that brings the
// few bits that travel back to full 32-bit counters.

#include "application/network/network_types.h"

#include <cstdint>

namespace kelvaron {

// Datagrams sent on one endpoint, counting from 0; the header carries 14 bits.
using PacketId = uint32_t;
// Reliable messages queued on one endpoint, counting from 0.
using MessageId = uint32_t;

struct EndpointId {
	uint32_t id;
};
constexpr EndpointId INVALID_ENDPOINT_ID = {0xFFFFFFFFu};
inline bool valid(EndpointId e) { return e.id != INVALID_ENDPOINT_ID.id; }

struct OptionalPeerId {
	bool has_value;
	PeerId value;
};

enum PacketStatus {
	PACKET_STATUS_QUEUED = 0,
	PACKET_STATUS_SENT = 1,
	PACKET_STATUS_ACKED = 2,
	PACKET_STATUS_LOST = 3,
	PACKET_STATUS_UNKNOWN = 4,
	// Not produced by the connection.
	MESSAGE_STATUS_DROPPED = 5,
};

// The signed distance from b to a: negative when a is older.
inline int wrap_cmp(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }
inline int wrap_cmp_16(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)); }

constexpr unsigned PACKET_ID_MASK = 0x3FFF;

// The 14 bits of a packet id that travel in the header.
inline unsigned shrink(PacketId id) { return id & PACKET_ID_MASK; }
inline unsigned shrink_16(PacketId id) { return id & 0xFFFF; }

// The full id nearest to `reference` whose low 14 bits are v: within -8192..8192.
inline PacketId expand(unsigned v, PacketId reference)
{
	int d = static_cast<int>(v & PACKET_ID_MASK) - static_cast<int>(reference & PACKET_ID_MASK);
	if (d < -8192)
		d += 16384;
	if (d >= 8193)
		d -= 16384;
	return reference + static_cast<uint32_t>(d);
}

// The same for the 16-bit ids of the connection items.
inline PacketId expand_16(unsigned v, PacketId reference)
{
	int d = static_cast<int>(v & 0xFFFF) - static_cast<int>(reference & 0xFFFF);
	if (d < -32768)
		d += 65536;
	if (d >= 32769)
		d -= 65536;
	return reference + static_cast<uint32_t>(d);
}

}  // namespace kelvaron
