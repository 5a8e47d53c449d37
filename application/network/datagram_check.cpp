/*
 * Tests one datagram from the cheapest question to the most detailed and returns at the first
 * refusal. Fields not reached by then stay zero, and the section pointers are set only on
 * acceptance.
 */
#include "application/network/datagram_check.h"

#include "foundation/network/network_bit_stream.h"

namespace kelvaron::datagram_check {

Checked check(const char* data, unsigned size, const Receiver& receiver)
{
	Checked c{};
	if (size == 0) {
		c.refusal = EMPTY;
		return c;
	}
	const unsigned char first = static_cast<unsigned char>(data[0]);
	// Tested before the session id, so a data packet whose session id is 0 or 1 would be taken for
	// a session packet.
	if (first == REQUEST_SESSION_ID || first == ACKNOWLEDGE_SESSION_ID) {
		if (size < 2) {
			c.refusal = SHORT_SESSION_PACKET;
			return c;
		}
		c.session_packet = true;
		c.session_type = first;
		c.session_id = static_cast<uint8_t>(data[1]);
		return c;
	}
	if (size < DatagramHeader::BYTES) {
		c.refusal = SHORT_HEADER;
		return c;
	}
	if (first != receiver.my_session_id) {
		c.refusal = WRONG_SESSION;
		return c;
	}
	if (receiver.remote_session_id == 0) {
		c.refusal = REMOTE_SESSION_UNKNOWN;
		return c;
	}
	NetworkBitStream hs(const_cast<char*>(data), DatagramHeader::BYTES);
	unpack_header(hs, c.header);
	const unsigned body = size - DatagramHeader::BYTES;
	// A 20-byte datagram has 12 bytes after the header, so a reliable size of 13 is refused.
	if (c.header.reliable_size > body) {
		c.refusal = RELIABLE_SIZE_BEYOND_DATA;
		return c;
	}
	c.of_this_session = true;
	c.packet = expand(c.header.packet, receiver.received);
	// With 5000 expected next, packet 904 is refused and 905 passes.
	if (wrap_cmp(c.packet, receiver.received) <= -TOO_OLD) {
		c.refusal = OLD_PACKET;
		return c;
	}
	c.ack = expand(c.header.ack, receiver.remote_acked);
	if (wrap_cmp(c.ack, receiver.remote_acked) <= -TOO_OLD) {
		c.refusal = OLD_ACK;
		return c;
	}
	c.reliable = data + DatagramHeader::BYTES;
	c.reliable_size = c.header.reliable_size;
	c.unreliable = c.reliable + c.reliable_size;
	c.unreliable_size = body - c.reliable_size;
	return c;
}

}  // namespace kelvaron::datagram_check
