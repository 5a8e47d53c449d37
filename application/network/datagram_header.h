#pragma once
// The 8 bytes in front of every data packet: the receiver's session id, then
// bytes 1-7 as one little-endian 56-bit number: bit 0 reserved (0), the packet
// id's low 14 bits, the acknowledgement's low 14 bits (the first packet not
// yet received in order), the reliable section's size (11 bits) and the
// sender's 16-bit millisecond clock.

#include "application/network/connection_types.h"
#include "foundation/network/network_bit_stream.h"

namespace kelvaron {

struct DatagramHeader {
	static constexpr unsigned BYTES = 8;

	uint8_t session_id;
	// The low 14 bits on the wire.
	unsigned packet;
	unsigned ack;
	unsigned reliable_size;
	uint16_t timestamp;
};

// A datagram whose first byte is one of these is a session packet (2 bytes).
enum SessionPacketType : uint8_t { REQUEST_SESSION_ID = 0, ACKNOWLEDGE_SESSION_ID = 1 };

inline void pack_header(NetworkBitStream& s, const DatagramHeader& h)
{
	pack<unsigned char>(s, h.session_id);
	pack_bits(s, 0, 1);
	pack_bits(s, h.packet & PACKET_ID_MASK, PACKET_ID_BITS);
	pack_bits(s, h.ack & PACKET_ID_MASK, PACKET_ID_BITS);
	pack_bits(s, h.reliable_size & ((1u << RELIABLE_SIZE_BITS) - 1), RELIABLE_SIZE_BITS);
	pack_bits(s, h.timestamp, TIMESTAMP_BITS);
}

// The stream must hold the 8 bytes.
inline void unpack_header(NetworkBitStream& s, DatagramHeader& h)
{
	unsigned char session = 0;
	unpack<unsigned char>(s, session);
	h.session_id = session;
	unpack_bits(s, 1);
	h.packet = unpack_bits(s, PACKET_ID_BITS);
	h.ack = unpack_bits(s, PACKET_ID_BITS);
	h.reliable_size = unpack_bits(s, RELIABLE_SIZE_BITS);
	h.timestamp = static_cast<uint16_t>(unpack_bits(s, TIMESTAMP_BITS));
}

}  // namespace kelvaron
