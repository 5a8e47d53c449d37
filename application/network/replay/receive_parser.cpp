// The receiving half of the recorded peer's connection, as the live endpoint
// ran it: each datagram through the endpoint's own check (so what it dropped,
// the replay drops), aged by its time stamp, reliable parts delivered once and
// in packet order (also those that resend items carried), unreliable parts on
// arrival.

#include "application/network/replay/replay_parsers.h"

#include "application/network/datagram_check.h"
#include "application/network/endpoint.h"
#include "application/network/message_type.h"
#include "application/network/network_config.h"
#include "foundation/network/network_bit_stream.h"

#include <algorithm>

namespace kelvaron {

namespace receive_parser_internal {

// As the endpoint's heap: items without data beyond this many are dropped,
// except for the next packet expected.
bool push_received(ReplayPeerState& ps, PacketId packet, bool has_data)
{
	if (!has_data && packet != ps._received && ps._received_heap.size() >= Endpoint::MAX_RECEIVED_HEAP)
		return false;
	ps._received_heap.push_back({packet, has_data});
	std::push_heap(ps._received_heap.begin(), ps._received_heap.end());
	return true;
}

}  // namespace receive_parser_internal

using namespace receive_parser_internal;

ReceiveParser::ReceiveParser(ReplayState& state, PacketParser& packet_parser, const NetworkConfig&)
    : _state(state), _packet_parser(packet_parser)
{
}

void ReceiveParser::set_frame_time(float t)
{
	_state._frame_time = t;
	PeerId dropped = 0;
	_state._pre_session.drop_expired(t, dropped);
}

void ReceiveParser::connection_packet(unsigned char type, PeerId peer, NetworkBitStream& stream)
{
	ReplayPeerState* ps = _state._peer_state.get(peer, nullptr);
	if (!ps || (type != RESEND_ITEM && type != RESEND_BUFFER_ITEM)) {
		skip_connection_item(type, stream);
		return;
	}
	// Resend items put packets into the heap as they did at the live
	// endpoint; they are delivered once the datagram's items are read.
	unsigned short a = 0, b = 0;
	unpack<unsigned short>(stream, a);
	unpack<unsigned short>(stream, b);
	if (stream.error)
		return;
	if (type == RESEND_ITEM) {
		const PacketId begin = expand_16(a, ps->_received);
		PacketId end = expand_16(b, ps->_received);
		if (wrap_cmp(end, begin) <= 0)
			return;
		if (wrap_cmp(end, ps->_received + Endpoint::MAX_RESEND_AHEAD) > 0)
			end = ps->_received + Endpoint::MAX_RESEND_AHEAD;
		for (PacketId p = begin; wrap_cmp(p, end) < 0; ++p)
			if (wrap_cmp(p, ps->_received) >= 0)
				push_received(*ps, p, false);
		return;
	}
	const unsigned size = b;
	if (capacity_left(stream) < size) {
		stream.error = 1;
		return;
	}
	const PacketId packet = expand_16(a, ps->_received);
	if (wrap_cmp(packet, ps->_received) >= 0) {
		bool overflow = false;
		if (size > 0)
			ps->_reliable_receive_buffer.add(packet, stream.p, size, overflow);
		if (overflow)
			ps->_broken = true;
		else
			push_received(*ps, packet, size > 0);
	}
	stream.p += size;
}

void ReceiveParser::parse_packet(PeerId from, const char* data, unsigned size, IParseEventHandler& h)
{
	ReplayPeerState* ps = _state._peer_state.get(from, nullptr);
	// No endpoint chunk came before it: no receiving state to deliver
	// through. A broken channel took nothing more.
	if (!ps || ps->_broken)
		return;
	using namespace datagram_check;
	const Checked c = check(data, size, Receiver{ps->_session_id, ps->_remote_session_id, ps->_received, ps->_remote_acked});
	if (c.session_packet) {
		if (ps->_in_session) {
			if (_state._frame_time - ps->_session_start >= Endpoint::SESSION_RESTART_TIME &&
			    from != _packet_parser.recorded_peer())
				ps->_broken = true;
			return;
		}
		if (c.session_id >= 2 && ps->_remote_session_id == 0)
			ps->_remote_session_id = c.session_id;
		return;
	}
	if (c.of_this_session && !ps->_in_session) {
		ps->_in_session = true;
		ps->_session_start = _state._frame_time;
	}
	if (c.refusal != ACCEPTED)
		return;
	const PacketId id = c.packet;
	const float latency = ps->_time_sync.remote_timestamp(c.header.timestamp);
	// An acknowledgement of what was never sent changed nothing at the endpoint.
	if (wrap_cmp(c.ack, ps->_remote_acked) > 0 && wrap_cmp(c.ack, ps->_sent) <= 0)
		ps->_remote_acked = c.ack;

	if (id == ps->_received) {
		++ps->_received;
		_packet_parser.parse_contents(false, id, latency, from, c.reliable, c.reliable_size, h);
	} else if (wrap_cmp(id, ps->_received) > 0) {
		if (c.reliable_size > 0) {
			bool overflow = false;
			ps->_reliable_receive_buffer.add(id, c.reliable, c.reliable_size, overflow);
			// The endpoint broke here: what it could not keep is never delivered.
			if (overflow) {
				ps->_broken = true;
				return;
			}
		}
		push_received(*ps, id, c.reliable_size > 0);
	}
	if (!drain(*ps, latency, from, h) || ps->_broken)
		return;
	_packet_parser.parse_contents(false, id, latency, from, c.unreliable, c.unreliable_size, h);
	// As the endpoint: what this datagram's resend items brought is delivered now.
	if (!_packet_parser.fault())
		drain(*ps, latency, from, h);
}

bool ReceiveParser::drain(ReplayPeerState& ps, float latency, PeerId from, IParseEventHandler& h)
{
	while (!ps._broken && !ps._received_heap.empty() && wrap_cmp(ps._received_heap[0].packet_id, ps._received) <= 0) {
		const ReplayPeerState::ReceivedHeapItem top = ps._received_heap[0];
		std::pop_heap(ps._received_heap.begin(), ps._received_heap.end());
		ps._received_heap.pop_back();
		char buffer[Datagram::MTU];
		unsigned n = 0;
		if (top.has_data && !ps._reliable_receive_buffer.receive(top.packet_id, buffer, sizeof(buffer), n))
			n = 0;
		if (top.packet_id != ps._received)
			continue;
		++ps._received;
		if (top.has_data)
			_packet_parser.parse_contents(false, top.packet_id, latency, from, buffer, n, h);
		if (_packet_parser.fault())
			return false;
	}
	return true;
}

}  // namespace kelvaron
