// The receiving side of an endpoint: session packets, data packets with their
// reliable and unreliable sections, the connection items, and putting reliable
// sections back in order. Everything a peer sends is checked before it is
// used: a datagram that does not hold together is dropped with a log line, an
// item that contradicts the channel's state is ignored, and neither stops the
// program.

#include "application/network/datagram_header.h"
#include "application/network/endpoint.h"
#include "application/network/message_type.h"
#include "application/network/network_log.h"
#include "application/network/qos.h"
#include "application/network/transport.h"
#include "foundation/error/log.h"
#include "foundation/profiler/profile.h"
#include "foundation/timer/timer.h"

#include <algorithm>
#include <cstring>

namespace kelvaron {

namespace endpoint_receive_internal {

unsigned long long ull(PeerId p) { return static_cast<unsigned long long>(p); }

// Kinds of warning beyond the refusals of the datagram check.
enum WarningKind : unsigned {
	// Numbered on from the refusals so that both share the one _warned record without clashing.
	// END_OF_STREAM has to stay last, because log_end_of_stream() adds the item type's offset to
	// it and uses the numbers that follow.
	INVALID_SESSION_ID = datagram_check::NUM_REFUSALS,
	SESSION_REQUEST_IGNORED,
	ACK_BEYOND_SENT,
	NACK_FOR_UNSENT,
	BOGUS_RESEND,
	RESEND_HELD_AHEAD,
	// One per connection item type (250 to 255).
	END_OF_STREAM,
};

}  // namespace endpoint_receive_internal

using namespace endpoint_receive_internal;

// The level is tested first: while warnings are off, a kind is not marked as logged and can still
// appear once they are turned on.
bool Endpoint::warn(unsigned kind) { return network_log(NETWORK_LOG_WARNINGS) && _warned.first(kind); }

// Runs from the destructor of PostRegisterSize, so dropped datagrams are counted as well.
void Endpoint::register_receive_size(unsigned size)
{
	_receive_bytes += size;
	_received_sum.add(size);
	++_received_packets;
}

// Without a callback the bytes are dropped, yet the callers advance _received all the same. The
// size can be 0, as for an expected packet without a reliable section.
void Endpoint::receive_packets(SizedCallback<24>& callback, PacketId packet, char* bytes, unsigned size, float delay)
{
	if (!callback.exists())
		return;
	Profile profile("Receive packet callback");
	callback.function<ReceivePacketFunction>()(callback.data(), _peer_id, packet, bytes, size, delay);
}

void Endpoint::auth_receive(char* data, unsigned size)
{
	if (_authenticator)
		_authenticator->receive(data, size);
}

// Handles both session packet types. In an established session the remote id is never replaced: a
// packet 8 seconds or more into it breaks the endpoint, so that a restarted peer gets a fresh one,
// while an earlier one is taken for a leftover of the handshake and ignored. An endpoint whose
// peer is itself is never broken this way.
void Endpoint::receive_session_packet(uint8_t type, uint8_t remote)
{
	if (_in_session) {
		if (_time_in_session >= SESSION_RESTART_TIME && _peer_id != _self_peer_id) {
			if (!_broken) {
				if (network_log(NETWORK_LOG_WARNINGS))
					logging::info("Endpoint",
					              "Connection broken because of session request from %llx while in established (%f) session.",
					              ull(_peer_id), static_cast<double>(_time_in_session));
				_broken = true;
			}
		} else if (warn(SESSION_REQUEST_IGNORED)) {
			logging::info("Endpoint", "Ignoring session request from %llx while in new (%f) session.", ull(_peer_id),
			              static_cast<double>(_time_in_session));
		}
		return;
	}
	// 0 and 1 start session packets: no session has them.
	if (remote < 2) {
		if (warn(INVALID_SESSION_ID))
			logging::info("Endpoint", "Dropping session packet with invalid session id %u from %llx", remote, ull(_peer_id));
		return;
	}
	// The first valid id is kept. A repeated request is still answered below, since the earlier
	// acknowledgement may have been lost.
	if (_remote_session_id == 0) {
		_remote_session_id = remote;
		if (network_log(NETWORK_LOG_MESSAGES))
			logging::info("Endpoint", "New session id %u to %llx.", remote, ull(_peer_id));
	}
	if (type == REQUEST_SESSION_ID) {
		Datagram scratch;
		memset(scratch.data, 0, 2);
		acknowledge_session_id(scratch);
	}
}

void Endpoint::receive(SizedCallback<24>& callback, char* data, unsigned size)
{
	// Declared before the first return, so its destructor counts the datagram on every way out.
	PostRegisterSize post{this, size};
	if (_authenticator && _authenticator->state() != Authenticator::ACCEPTED)
		return;
	using namespace datagram_check;
	const Checked c = check(data, size, Receiver{_my_session_id, _remote_session_id, _received, _remote_acked});
	if (c.session_packet) {
		receive_session_packet(c.session_type, c.session_id);
		return;
	}
	// Comes before the refusal test: a datagram of this session establishes it even when it is
	// then dropped, for instance for an old ack.
	if (c.of_this_session && !_in_session) {
		// Smaller id first, so both ends log the same pair: 200 and 17 appear as <17.200> on
		// either side.
		const unsigned a = _my_session_id < _remote_session_id ? _my_session_id : _remote_session_id;
		const unsigned b = _my_session_id < _remote_session_id ? _remote_session_id : _my_session_id;
		if (network_log(NETWORK_LOG_MESSAGES))
			logging::info("Endpoint", "Established a connection <%u.%u> to %llx", a, b, ull(_peer_id));
		_in_session = true;
		_time_in_session = 0.0f;
	}
	if (c.refusal != ACCEPTED) {
		if (!warn(c.refusal))
			return;
		// An empty datagram is among the refusals, so data[0] is read only when there is a byte.
		const unsigned char first = size > 0 ? static_cast<unsigned char>(data[0]) : 0;
		switch (c.refusal) {
		case EMPTY: logging::info("Endpoint", "Dropping empty packet from %llx", ull(_peer_id)); break;
		case SHORT_SESSION_PACKET:
			logging::info("Endpoint", "Dropping session packet of %u bytes from %llx", size, ull(_peer_id));
			break;
		case SHORT_HEADER:
			logging::info("Endpoint", "Dropping packet of %u bytes, shorter than a header, from %llx", size, ull(_peer_id));
			break;
		case WRONG_SESSION:
			logging::info("Endpoint", "Dropping packet with wrong session id (%#02x when it should be %#02x) from %llx",
			              first, _my_session_id, ull(_peer_id));
			break;
		case REMOTE_SESSION_UNKNOWN:
			logging::info("Endpoint", "Dropping packet from %llx since remote session is unknown yet", ull(_peer_id));
			break;
		case RELIABLE_SIZE_BEYOND_DATA:
			logging::info("Endpoint", "Dropping packet with reliable size %u beyond its %u bytes from %llx",
			              c.header.reliable_size, size - HEADER_BYTES, ull(_peer_id));
			break;
		case OLD_PACKET:
			logging::info("Endpoint", "Dropping packet with too old id %u (compared to %u) from %llx", c.packet, _received,
			              ull(_peer_id));
			break;
		case OLD_ACK:
			logging::info("Endpoint", "Dropping packet with too old ack %u (compared to %u) from %llx", c.ack,
			              _remote_acked, ull(_peer_id));
			break;
		default: break;
		}
		return;
	}

	const PacketId packet = c.packet;
	const PacketId ack = c.ack;
	const float delay = _time_sync.remote_timestamp(c.header.timestamp);
	// Adding the offset back to data gives a writable pointer into the same datagram.
	char* reliable = data + (c.reliable - data);
	const unsigned reliable_size = c.reliable_size;
	char* unreliable = data + (c.unreliable - data);
	const unsigned unreliable_size = c.unreliable_size;
	// A datagram with both sections empty does not set the flag, so a bare acknowledgement does
	// not call for another.
	if (reliable_size > 0 || unreliable_size > 0)
		_send_ack = true;
	if (network_log(NETWORK_LOG_SPEW)) {
		logging::info("Endpoint", "received %i", static_cast<int>(packet));
		if (reliable_size > 0)
			logging::info("Endpoint", "  received reliable size %i", static_cast<int>(reliable_size));
		if (unreliable_size > 0)
			logging::info("Endpoint", "  received unreliable size %i", static_cast<int>(unreliable_size));
	}

	// Datagrams can arrive out of order, and an older ack must not move _remote_acked back.
	// Applying it before the callbacks run lets them see the current message status.
	if (wrap_cmp(ack, _remote_acked) > 0) {
		if (network_log(NETWORK_LOG_SPEW))
			logging::info("Endpoint", "  received ack %i", static_cast<int>(ack));
		apply_ack(ack);
	}

	if (!receive_reliable(callback, packet, reliable, reliable_size, delay))
		return;
	// The packet just delivered may be the one that held-back packets were waiting for, so those
	// follow before this datagram's unreliable section.
	drain_received_heap(callback, delay);
	if (_broken)
		return;
	receive_packets(callback, packet, unreliable, unreliable_size, delay);
	// Resend items of this datagram may have filled the gap the channel waits
	// on: what they brought is delivered now, not when the next datagram comes,
	// which after a loss may be a resend time away.
	if (!_broken && !_received_heap.empty() && wrap_cmp(_received_heap.front().packet_id, _received) <= 0)
		drain_received_heap(callback, delay);
}

void Endpoint::apply_ack(PacketId ack)
{
	// Acknowledging what was never sent would drop stored sections that are
	// still owed; such an acknowledgement comes from a peer that is confused
	// or lying.
	if (wrap_cmp(ack, _packet_id) > 0) {
		if (warn(ACK_BEYOND_SENT))
			logging::info("Endpoint", "Acknowledge package %d-%d when max packages are %d.",
			              static_cast<int>(_remote_acked), static_cast<int>(ack), static_cast<int>(_packet_id));
		return;
	}
	// Equality with _packet_id is allowed: if 10 is the next id to send, an ack of 10 covers
	// everything up to 9, and 11 is refused.
	_remote_acked = ack;
	_status_buffer.ack_to(ack);
	_reliable_send_buffer.consume_to(ack);
}

bool Endpoint::push_received(PacketId packet, bool has_data)
{
	// Items with data are bounded by the receive buffer; those without only by
	// this cap. The next packet expected always gets in, so the channel still
	// moves when a peer has filled the heap.
	if (!has_data && packet != _received && _received_heap.size() >= MAX_RECEIVED_HEAP)
		return false;
	// Duplicates are let in here; drain_received_heap() skips them.
	_received_heap.push_back(ReceivedHeapItem{packet, has_data});
	std::push_heap(_received_heap.begin(), _received_heap.end());
	return true;
}

// With 7 expected, packet 7 is delivered at once, packet 5 is passed over as already delivered,
// and packet 9 is kept until 7 and 8 have come. The result is false only when the endpoint is
// broken.
bool Endpoint::receive_reliable(SizedCallback<24>& callback, PacketId packet, char* bytes, unsigned size, float delay)
{
	if (packet == _received) {
		// Advanced before the callback, so that connection items read inside it already see this
		// packet as received.
		++_received;
		receive_packets(callback, packet, bytes, size, delay);
		return !_broken;
	}
	if (wrap_cmp(packet, _received) < 0)
		return true;
	// A packet without reliable data only has to hold its place in the order, so it gets a heap
	// entry but no bytes.
	if (size > 0) {
		bool overflow = false;
		_reliable_receive_buffer.add(packet, bytes, size, overflow);
		if (overflow) {
			if (network_log(NETWORK_LOG_WARNINGS))
				logging::info("Endpoint", "Endpoint reliable receive buffer overflow (%d + %d) from %llx",
				              static_cast<int>(_reliable_receive_buffer.size()), static_cast<int>(size), ull(_peer_id));
			_broken = true;
			return false;
		}
	}
	// Only entries without data can be refused, so stored bytes always have a heap entry that
	// leads to them.
	push_received(packet, size > 0);
	return true;
}

// Delivers in order until a gap. With 7 expected and 7, 7, 8, 10 in the heap, it takes 7, skips
// the duplicate, takes 8 and stops with 9 expected. Entries without data advance _received with no
// callback.
void Endpoint::drain_received_heap(SizedCallback<24>& callback, float delay)
{
	// Sections are copied here because a RESEND_BUFFER item read in the callback may add to the
	// receive buffer meanwhile.
	Datagram scratch;
	while (!_received_heap.empty() && !_broken && wrap_cmp(_received_heap.front().packet_id, _received) <= 0) {
		const ReceivedHeapItem top = _received_heap.front();
		std::pop_heap(_received_heap.begin(), _received_heap.end());
		_received_heap.pop_back();
		unsigned size = 0;
		if (top.has_data && !_reliable_receive_buffer.receive(top.packet_id, scratch.data, Datagram::MTU, size))
			size = 0;
		if (top.packet_id != _received)
			continue;
		++_received;
		// The callback may read connection items that push more onto the heap:
		// the top was taken off first.
		if (top.has_data)
			receive_packets(callback, top.packet_id, scratch.data, size, delay);
	}
	// Once the channel has moved, what was noted for the previous gap must not count for the next
	// one.
	if (_received != _last_nack_received) {
		_last_nack_received_heap_size = 0;
		_last_nack_received = _received;
	}
}

void Endpoint::log_end_of_stream(unsigned char type)
{
	// The lower bound keeps a smaller type from landing on the number of another warning kind.
	if (type >= FIRST_CONNECTION_ITEM && warn(END_OF_STREAM + (type - FIRST_CONNECTION_ITEM)))
		logging::info("Endpoint", "End of stream while parsing packet %s from %llx", network::message_type_to_string(type),
		              ull(_peer_id));
}

// Copies the stored section of a packet reported missing into the buffer of pending answers. Below
// _remote_acked there is nothing left to send, as apply_ack() has released it. room goes in as the
// free space and comes back as what remains: with 1000 of 1128 bytes used it starts at 128, and 60
// bytes written leave 68 and a size of 1060.
void Endpoint::resend(PacketId packet)
{
	if (wrap_cmp(packet, _remote_acked) < 0)
		return;
	unsigned room = RESEND_BUFFER_CAPACITY - _packet_resend_buffer_size;
	const unsigned before = room;
	_reliable_send_buffer.resend(packet, _packet_resend_buffer.data + _packet_resend_buffer_size, room);
	_packet_resend_buffer_size += before - room;
	_status_buffer.lost(packet);
}

// Reads the body of one connection item. Each known case has to consume exactly its own bytes, or
// the next item in the stream would be read from the wrong place. On a short stream it returns
// with stream.error set, before the item changes the reliable channel.
void Endpoint::connection_packet(unsigned char type, NetworkBitStream& stream)
{
	switch (type) {
	case PING_ITEM: {
		if (network_log(NETWORK_LOG_SPEW))
			logging::info("Endpoint", "  received PING");
		// When this runs inside receive(), the count does not yet include the datagram being read.
		_packet_loss_tracker.receive_ping(stream, _received_packets);
		if (stream.error) {
			log_end_of_stream(type);
			return;
		}
		_send_pong = true;
		break;
	}
	case PONG_ITEM: {
		if (network_log(NETWORK_LOG_SPEW))
			logging::info("Endpoint", "  received PONG");
		const unsigned byte_sum = _packet_loss_tracker.receive_pong(stream);
		if (stream.error) {
			log_end_of_stream(type);
			return;
		}
		// A sum of 90000 gives 90000 / 9 / 1000 * 8 = 80.
		_remote_received = static_cast<float>(byte_sum) / 9.0f / 1000.0f * 8.0f;
		_average_ping.push(static_cast<float>(timer::delta(_ping_send_time)));
		if (_qos) {
			CriticalSectionHolder hold(_cs);
			_qos->incoming_speed(_peer_id, _remote_received);
		}
		_time_since_pong = 0.0f;
		break;
	}
	case NACK_ITEM: {
		unsigned short v = 0;
		unpack<unsigned short>(stream, v);
		if (stream.error) {
			log_end_of_stream(type);
			return;
		}
		// NACKs name packets this side sent, so the 16-bit number is expanded around
		// _remote_acked; packet 65540 travels as 4.
		const PacketId packet = expand_16(v, _remote_acked);
		// The next packet is not sent yet: nothing to answer with.
		if (wrap_cmp(packet, _packet_id) >= 0) {
			if (warn(NACK_FOR_UNSENT))
				logging::info("Endpoint", "NACK for unsent packet %u", packet);
			return;
		}
		if (network_log(NETWORK_LOG_SPEW))
			logging::info("Endpoint", "  received NACK %i", static_cast<int>(packet));
		resend(packet);
		break;
	}
	case RESEND_ITEM: {
		unsigned short b = 0, e = 0;
		unpack<unsigned short>(stream, b);
		unpack<unsigned short>(stream, e);
		if (stream.error) {
			log_end_of_stream(type);
			return;
		}
		// These are the peer's packet numbers, hence _received as the reference. The range
		// excludes its end and names packets to be passed over without data: with 20 expected, 18
		// to 23 enters 20, 21 and 22.
		const PacketId begin = expand_16(b, _received);
		PacketId end = expand_16(e, _received);
		if (wrap_cmp(end, begin) <= 0) {
			if (warn(BOGUS_RESEND))
				logging::info("Endpoint", "Bogus resend message %u, %u", begin, end);
			return;
		}
		if (network_log(NETWORK_LOG_SPEW))
			logging::info("Endpoint", "  received RESEND %i-%i", static_cast<int>(begin), static_cast<int>(end));
		// A range reaches at most this far ahead, so one item cannot fill the
		// heap with tens of thousands of entries.
		if (wrap_cmp(end, _received + MAX_RESEND_AHEAD) > 0)
			end = _received + MAX_RESEND_AHEAD;
		unsigned dropped = 0;
		// If the cut above put end at or before begin, the loop does not run and the item has no
		// effect.
		for (PacketId p = begin; wrap_cmp(p, end) < 0; ++p)
			if (wrap_cmp(p, _received) >= 0 && !push_received(p, false))
				++dropped;
		if (dropped > 0 && warn(RESEND_HELD_AHEAD))
			logging::info("Endpoint", "Ignoring %u packets of RESEND %u-%u from %llx: %u packets are held ahead already",
			              dropped, begin, end, ull(_peer_id), _received_heap.size());
		break;
	}
	case RESEND_BUFFER_ITEM: {
		unsigned short v = 0, size = 0;
		unpack<unsigned short>(stream, v);
		unpack<unsigned short>(stream, size);
		// The size comes from the peer, so it is compared with the bytes left before anything is
		// read or skipped.
		if (!stream.error && capacity_left(stream) < size)
			stream.error = 1;
		if (stream.error) {
			log_end_of_stream(type);
			return;
		}
		const PacketId packet = expand_16(v, _received);
		if (network_log(NETWORK_LOG_SPEW))
			logging::info("Endpoint", "  received RESEND_BUFFER %i", static_cast<int>(packet));
		if (wrap_cmp(packet, _received) >= 0) {
			// An empty section is a packet without reliable data: nothing to store.
			bool overflow = false;
			if (size > 0)
				_reliable_receive_buffer.add(packet, stream.p, size, overflow);
			if (overflow) {
				if (network_log(NETWORK_LOG_WARNINGS))
					logging::info("Endpoint", "Endpoint reliable receive buffer overflow (%d + %d) from %llx.",
					              static_cast<int>(_reliable_receive_buffer.size()), static_cast<int>(size), ull(_peer_id));
				_broken = true;
			} else {
				// Nothing is delivered here: a drain already running picks the entry up, or the
				// second one at the end of receive() does.
				push_received(packet, size > 0);
			}
		}
		// The section is skipped even when its packet was already delivered and nothing was
		// stored, so the next item starts in the right place.
		stream.p += size;
		break;
	}
	default: break;
	}
}

}  // namespace kelvaron
