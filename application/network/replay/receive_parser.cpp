// The receiving half of the recorded peer's connection: datagrams of other
// sessions dropped, each aged by its time stamp, reliable parts delivered
// once and in packet order, unreliable parts on arrival.

#include "application/network/replay/replay_parsers.h"

#include "application/network/datagram_header.h"
#include "application/network/network_config.h"
#include "foundation/network/network_bit_stream.h"

#include <algorithm>

namespace kelvaron {

ReceiveParser::ReceiveParser(ReplayState& state, PacketParser& packet_parser, const NetworkConfig&)
    : _state(state), _packet_parser(packet_parser)
{
}

void ReceiveParser::connection_packet(unsigned char type, PeerId, NetworkBitStream& stream)
{
	skip_connection_item(type, stream);
}

void ReceiveParser::parse_packet(PeerId from, const char* data, unsigned size, IParseEventHandler& h)
{
	ReplayPeerState* ps = _state._peer_state.get(from, nullptr);
	// No endpoint chunk came before it: no receiving state to deliver through.
	if (!ps || size == 0)
		return;
	NetworkBitStream ns(const_cast<char*>(data), size);
	const unsigned char first = static_cast<unsigned char>(data[0]);
	if (first == REQUEST_SESSION_ID || first == ACKNOWLEDGE_SESSION_ID) {
		if (size < 2)
			_packet_parser.set_fault("Premature packet ending.");
		return;
	}
	if (first != ps->_session_id)
		return;
	if (size < DatagramHeader::BYTES) {
		_packet_parser.set_fault("Premature packet ending.");
		return;
	}
	DatagramHeader header;
	unpack_header(ns, header);
	const PacketId id = expand(header.packet, ps->_received);
	const float latency = ps->_time_sync.remote_timestamp(header.timestamp);
	const unsigned body = size - DatagramHeader::BYTES;
	// A reliable size past the datagram is read as what there is.
	const unsigned reliable = std::min(header.reliable_size, body);
	const char* reliable_part = data + DatagramHeader::BYTES;
	const char* unreliable_part = reliable_part + reliable;
	const unsigned unreliable = body - reliable;

	if (id == ps->_received) {
		_packet_parser.parse_contents(false, id, latency, from, reliable_part, reliable, h);
		++ps->_received;
	} else if (wrap_cmp(id, ps->_received) > 0) {
		if (reliable > 0) {
			bool overflow = false;
			ps->_reliable_receive_buffer.add(id, reliable_part, reliable, overflow);
			// What the buffer could not keep is never delivered: no heap item
			// may stand for it.
			if (overflow)
				return;
		}
		ps->_received_heap.push_back({id, reliable > 0});
		std::push_heap(ps->_received_heap.begin(), ps->_received_heap.end());
	}
	while (!ps->_received_heap.empty() && wrap_cmp(ps->_received_heap[0].packet_id, ps->_received) <= 0) {
		const ReplayPeerState::ReceivedHeapItem top = ps->_received_heap[0];
		std::pop_heap(ps->_received_heap.begin(), ps->_received_heap.end());
		ps->_received_heap.pop_back();
		if (top.has_data) {
			char buffer[Datagram::MTU];
			unsigned n = 0;
			if (ps->_reliable_receive_buffer.receive(top.packet_id, buffer, sizeof(buffer), n) &&
			    top.packet_id == ps->_received)
				_packet_parser.parse_contents(false, top.packet_id, latency, from, buffer, n, h);
		}
		if (top.packet_id == ps->_received)
			++ps->_received;
		if (_packet_parser.fault())
			return;
	}
	_packet_parser.parse_contents(false, id, latency, from, unreliable_part, unreliable, h);
}

}  // namespace kelvaron
