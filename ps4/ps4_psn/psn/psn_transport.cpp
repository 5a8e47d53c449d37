/*
 * Moves game and voice datagrams between room members over two sockets, channel 0 for the game and
 * 1 for voice. A slot ties a peer id to its addresses: it starts INACTIVE with empty ones, and
 * update fills them in once signalling reports a connection. Sending finds the slot by peer id,
 * receiving by source address. Both directions pass through the network simulation, and update
 * sends what it has held back. update also closes the frame's statistics and renews the channels'
 * read time, so it belongs in every frame.
 */
#include "ps4/ps4_psn/psn/psn_transport.h"

#include "application/network/transport_frame.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/murmur_hash.h"
#include "foundation/collection/string_functions.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profile.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace psn_transport {

PeerId make_peer_id(platform::np_matching2::RoomId room, platform::np_matching2::RoomMemberId member)
{
	// The room id fills bytes 0 to 7 and the member id bytes 8 and 9, lowest byte first; member
	// 0x0102 gives 02, 01. Shifting instead of copying memory makes the result independent of byte
	// order. All 16 bytes are hashed, so the unused ones must be zero for equal ids to give equal
	// peers.
	uint8_t key[16] = {};
	for (int i = 0; i < 8; ++i)
		key[i] = static_cast<uint8_t>(room >> (8 * i));
	key[8] = static_cast<uint8_t>(member);
	key[9] = static_cast<uint8_t>(member >> 8);
	return murmur_hash_64(key, sizeof(key), 0);
}

}  // namespace psn_transport

namespace psn_transport_internal {

// Kilobits per second, averaged over windows of 0.2 s.
constexpr float KBPS_WINDOW = 0.2f;

}  // namespace psn_transport_internal

using namespace psn_transport_internal;
namespace signaling = platform::np_matching2;

PsnTransport::PsnTransport(ContextId context_id)
    : _context_id(context_id), _allocator("psn_transport", memory_globals::default_allocator(), true),
      _slots(_allocator), _downstream_kbps(KBPS_WINDOW), _upstream_kbps(KBPS_WINDOW)
{
	_frame_stats.port_name[0] = 0;
	_running_stats.port_name[0] = 0;
	for (unsigned c = 0; c < 2; ++c) {
		// channel_receive reads until the socket is empty; a blocking socket would stall the frame
		// there.
		_channels[c].socket.set_mode_blocking(false);
		_channels[c].socket.set_receive_buffer(transport_frame::RECEIVE_BUFFER_SIZE);
		// Both sockets share one port and differ only in the virtual port from CHANNEL_PORTS.
		_channels[c].socket.bind(
		    SocketAddress(IPAddress::any(), psn_transport::P2P_PORT, psn_transport::CHANNEL_PORTS[c]));
	}
}

PsnTransport::~PsnTransport() { _slots.reset(); }

// The pointer leads into _slots, so it must not be kept across adding or removing a slot. A null
// result means the peer is not in the list.
PsnTransport::Slot* PsnTransport::find_slot(PeerId peer)
{
	for (Slot& s : _slots)
		if (s.peer == peer)
			return &s;
	return nullptr;
}

PsnTransport::Slot* PsnTransport::find_slot(const SocketAddress& address)
{
	for (Slot& s : _slots)
		if (s.address[0] == address || s.address[1] == address)
			return &s;
	return nullptr;
}

void PsnTransport::add_slot(RoomId room, RoomMemberId member, const platform::np::NpId& np_id)
{
	const PeerId peer = psn_transport::make_peer_id(room, member);
	// A peer seen again keeps its slot, with the state and addresses already found.
	if (find_slot(peer))
		return;
	Slot s{};
	s.peer = peer;
	s.room_id = room;
	s.member_id = member;
	s.np_id = np_id;
	s.state = INACTIVE;
	_slots.push_back(s);
}

void PsnTransport::remove_slot(RoomId room, RoomMemberId member)
{
	const PeerId peer = psn_transport::make_peer_id(room, member);
	for (unsigned i = 0; i < _slots.size(); ++i) {
		if (_slots[i].peer != peer)
			continue;
		// The rest keep their order.
		for (unsigned j = i + 1; j < _slots.size(); ++j)
			_slots[j - 1] = _slots[j];
		_slots.pop_back();
		return;
	}
}

void PsnTransport::clear_slots() { _slots.resize(0); }

bool PsnTransport::can_talk_to(PeerId peer) { return find_slot(peer) != nullptr; }

bool PsnTransport::channel_send(unsigned channel, PeerId to, const char* data, unsigned size)
{
	const Slot* slot = find_slot(to);
	if (!slot)
		return false;
	// Counted before the simulation sees the datagram, so one it takes is in the totals as well.
	_running_stats.upstream_bytes += size;
	++_running_stats.upstream_messages;
	// True means the simulation has taken the datagram over; what it queues is sent later, from
	// update.
	if (_simulation.send_through_simulator(to, data, size, channel, 0))
		return true;
	// Before its connection is active a slot's address is empty and the
	// datagram goes nowhere; that is no failure of the send.
	_channels[channel].socket.sendto(data, static_cast<int>(size), slot->address[channel]);
	return true;
}

bool PsnTransport::channel_receive(unsigned channel, char*& data, unsigned& size, PeerId& from)
{
	Channel& c = _channels[channel];
	// All the channel's socket holds is read, strangers' datagrams past, as
	// the local-network transport does, up to a bound in time a frame.
	transport_frame::ReadSpan span(c.read_time);
	while (span.more()) {
		if (c.buffer_state == BUFFER_EMPTY) {
			SocketAddress source;
			const int received = c.socket.recvfrom(c.buffer.data, static_cast<int>(Datagram::MTU), source);
			if (received <= 0) {
				// An error other than an empty socket concerns one read, so the loop tries again
				// while the span allows. With nothing waiting the channel is done for now.
				if (received < 0 && !Socket::error_would_block())
					continue;
				span.emptied();
				return false;
			}
			c.buffer_size = static_cast<unsigned>(received);
			c.buffer_source = source;
			c.buffer_state = BUFFER_DATA;
			_running_stats.downstream_bytes += c.buffer_size;
			++_running_stats.downstream_messages;
		}
		// Marked empty before the checks, so a datagram that is skipped makes room for the next
		// read.
		c.buffer_state = BUFFER_EMPTY;
		// Senders are known by address only: the room's signalling is the one
		// source of addresses.
		const Slot* slot = find_slot(c.buffer_source);
		if (!slot) {
			transport_frame::warn_stranger(_strangers, c.buffer_source);
			continue;
		}
		// Comes after the slot lookup because the simulation is asked about a peer, not an
		// address.
		if (_simulation.dropped_by_simulator(slot->peer, c.buffer_size))
			continue;
		// The caller gets a pointer into the channel's own buffer, which the next receive on that
		// channel overwrites.
		data = c.buffer.data;
		size = c.buffer_size;
		from = slot->peer;
		return true;
	}
	return false;
}

bool PsnTransport::send(PeerId to, const char* data, unsigned size) { return channel_send(0, to, data, size); }

bool PsnTransport::receive(char*& data, unsigned& size, PeerId& from) { return channel_receive(0, data, size, from); }

bool PsnTransport::voip_send(PeerId to, const char* data, unsigned size, bool)
{
	return channel_send(1, to, data, size);
}

bool PsnTransport::voip_receive(char*& data, unsigned& size, PeerId& from)
{
	return channel_receive(1, data, size, from);
}

void PsnTransport::peer_name(PeerId peer, DynamicString& out)
{
	const Slot* slot = find_slot(peer);
	// An unknown peer leaves the caller's string untouched.
	if (!slot)
		return;
	char name[sizeof(slot->np_id.handle.data) + 1];
	memcpy(name, slot->np_id.handle.data, sizeof(slot->np_id.handle.data));
	// A name from the server may fill its field without a terminator.
	name[sizeof(slot->np_id.handle.data)] = 0;
	out = name;
}

void PsnTransport::update(PeerId my_peer_id, float dt)
{
	Profile profile("PsnTransport::update");
	for (Slot& s : _slots) {
		// Addresses are looked up until a slot is active and then kept, so signalling is not asked
		// again for that peer.
		if (s.state != INACTIVE)
			continue;
		// The local member needs no signalling: its slot points at loopback, and datagrams to
		// oneself take the same path as others.
		if (s.peer == my_peer_id) {
			s.state = ACTIVE;
			for (unsigned c = 0; c < 2; ++c)
				s.address[c] = SocketAddress(IPAddress::loopback(), psn_transport::P2P_PORT, psn_transport::CHANNEL_PORTS[c]);
			continue;
		}
		int status = 0;
		uint32_t address = 0;
		uint16_t port = 0;
		if (signaling::signaling_get_connection_status(_context_id, s.room_id, s.member_id, &status, &address,
		                                               &port) != 0)
			continue;
		// A connection still being set up leaves the slot INACTIVE, and the next update asks
		// again.
		if (status != signaling::SIGNALING_CONN_STATUS_ACTIVE)
			continue;
		s.state = ACTIVE;
		// Signalling gives one address and port, in network byte order, for the peer; the channels
		// again differ by virtual port alone.
		for (unsigned c = 0; c < 2; ++c)
			s.address[c] = SocketAddress(IPAddress::from_network(address), ntohs(port), psn_transport::CHANNEL_PORTS[c]);
	}

	transport_frame::end_frame(_running_stats, _frame_stats, _downstream_kbps, _upstream_kbps, dt);
	for (Channel& c : _channels)
		c.read_time.next_frame();

	_simulation.tick(dt);
	PeerId peer = 0;
	char* data = nullptr;
	unsigned size = 0, channel = 0, unused = 0;
	// These datagrams were counted when channel_send took them, so the statistics are not touched
	// here.
	while (_simulation.any_queued_data_to_send(peer, data, size, &channel, &unused)) {
		// A peer whose slot went while the datagram waited is no longer talked to.
		if (const Slot* slot = find_slot(peer))
			if (channel < 2)
				_channels[channel].socket.sendto(data, static_cast<int>(size), slot->address[channel]);
		// Removed whether sent or not; a datagram for a departed peer would otherwise stay in the
		// queue.
		_simulation.pop_queued_data();
	}
}

void PsnTransport::stats(Stats& out)
{
	// Copied first because the port name is then written into the copy; the other order would
	// overwrite it.
	out = _frame_stats;
	const SocketAddress a = _channels[0].socket.getsockname();
	const uint32_t ip = a.address().to_int();
	// Prints the highest byte first, giving the usual dotted form followed by the port.
	snprintf(out.port_name, sizeof(out.port_name), "%i.%i.%i.%i:%i", int(ip >> 24), int((ip >> 16) & 255),
	         int((ip >> 8) & 255), int(ip & 255), a.port());
}

}  // namespace kelvaron
