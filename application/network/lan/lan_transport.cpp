/*
 * Carries datagrams between peer ids and socket addresses, with the slots as the map in both
 * directions. Outgoing data goes from the peer's slot through the simulator, which may take it
 * over, and otherwise straight to the socket. Incoming data is read into one shared buffer,
 * matched to a slot by its source address and handed out as a pointer into that buffer. The
 * per-frame update closes the statistics and sends what the simulator has queued.
 */
#include "application/network/lan/lan_transport.h"

#include "application/network/transport_frame.h"
#include "foundation/collection/string_functions.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profile.h"

namespace kelvaron {

namespace lan_transport_internal {

// Kilobits per second, averaged over windows of 0.2 s.
constexpr float KBPS_WINDOW = 0.2f;

}  // namespace lan_transport_internal

using namespace lan_transport_internal;

LanTransport::LanTransport(int port, IPAddress bind_address)
    : _allocator("lan_transport", memory_globals::default_allocator(), true), _port(port), _socket(Socket::UDP),
      _slots(_allocator), _buffer_size(0), _buffer_state(BUFFER_EMPTY), _bound(false), _downstream_kbps(KBPS_WINDOW),
      _upstream_kbps(KBPS_WINDOW)
{
	_running_stats.port_name[0] = 0;
	_frame_stats.port_name[0] = 0;
	_socket.set_mode_blocking(false);
	_socket.set_receive_buffer(transport_frame::RECEIVE_BUFFER_SIZE);
	_bound = _socket.attempt_bind(SocketAddress(bind_address, port));
	if (_bound) {
		_socket.set_allow_broadcast(true);
		// The system picked the port, so the real number is asked from the socket.
		if (port == 0)
			_port = _socket.getsockname().port();
	}
}

LanTransport::~LanTransport() { _slots.reset(); }

LanTransport::Slot* LanTransport::find_slot(PeerId peer)
{
	for (Slot& s : _slots)
		if (s.peer == peer)
			return &s;
	return nullptr;
}

LanTransport::Slot* LanTransport::find_slot(const SocketAddress& address)
{
	for (Slot& s : _slots)
		if (s.address == address)
			return &s;
	return nullptr;
}

void LanTransport::add_slot(PeerId peer, const SocketAddress& address)
{
	// Keeps one slot per peer, which the lookup and removal by id rely on: both stop at the first
	// match.
	if (Slot* s = find_slot(peer)) {
		s->address = address;
		return;
	}
	_slots.push_back(Slot{peer, address});
}

void LanTransport::remove_slot(PeerId peer)
{
	if (Slot* s = find_slot(peer))
		_slots.erase(s);
}

bool LanTransport::can_talk_to(PeerId peer) { return find_slot(peer) != nullptr; }

bool LanTransport::send(PeerId to, const char* data, unsigned size)
{
	const Slot* slot = find_slot(to);
	if (!slot)
		return false;
	_running_stats.upstream_bytes += size;
	++_running_stats.upstream_messages;
	// When the simulator answers true, the packet is not sent here; those it queues go out in
	// update.
	if (_simulation.send_through_simulator(to, data, size, 0, 0))
		return true;
	_socket.sendto(data, static_cast<int>(size), slot->address);
	return true;
}

LanTransport::Poll LanTransport::poll()
{
	// A datagram still held is reported again instead of being overwritten by the next read.
	if (_buffer_state != BUFFER_EMPTY)
		return POLL_DATAGRAM;
	SocketAddress source;
	const int received = _socket.recvfrom(_buffer.data, static_cast<int>(Datagram::MTU), source);
	// A read error other than "would block" costs one datagram, not the rest of the queue: receive
	// goes on to the next.
	if (received <= 0)
		return received < 0 && !Socket::error_would_block() ? POLL_DISCARDED : POLL_NOTHING;
	_buffer_size = static_cast<unsigned>(received);
	_buffer_source = source;
	_buffer_state = BUFFER_DATA;
	_running_stats.downstream_bytes += _buffer_size;
	++_running_stats.downstream_messages;
	return POLL_DATAGRAM;
}

bool LanTransport::receive(char*& data, unsigned& size, PeerId& from)
{
	// All the socket holds is read, strangers' datagrams past, so that a
	// peer's datagrams queued behind them are taken this frame and the queue
	// has room again for the next; a flood that keeps a frame reading for
	// long leaves the rest to the next frame.
	transport_frame::ReadSpan span(_read_time);
	while (span.more()) {
		const Poll polled = poll();
		if (polled == POLL_NOTHING) {
			span.emptied();
			return false;
		}
		if (polled == POLL_DISCARDED)
			continue;
		// Released before the checks below, so that a discarded datagram is not met again by the
		// next poll. The bytes stay in place, so the pointer handed out holds until the next call
		// that reads the socket.
		_buffer_state = BUFFER_EMPTY;
		const Slot* slot = find_slot(_buffer_source);
		if (!slot) {
			transport_frame::warn_stranger(_strangers, _buffer_source);
			continue;
		}
		// Needs the peer's id, so it comes after the slot lookup.
		if (_simulation.dropped_by_simulator(slot->peer, _buffer_size))
			continue;
		data = _buffer.data;
		size = _buffer_size;
		from = slot->peer;
		return true;
	}
	return false;
}

SocketAddress LanTransport::address() { return _socket.getsockname(); }

void LanTransport::update(float dt)
{
	Profile profile("LanTransport::update");
	transport_frame::end_frame(_running_stats, _frame_stats, _downstream_kbps, _upstream_kbps, dt);
	_read_time.next_frame();

	_simulation.tick(dt);
	PeerId peer = 0;
	char* data = nullptr;
	unsigned size = 0;
	// These packets were counted when send was called, so they are not added to the statistics
	// again.
	while (_simulation.any_queued_data_to_send(peer, data, size, nullptr, nullptr)) {
		// A peer whose slot went while the packet waited is no longer talked to.
		if (const Slot* slot = find_slot(peer))
			_socket.sendto(data, static_cast<int>(size), slot->address);
		// Popped whether or not it was sent, so that a packet for a removed peer does not hold up
		// those behind it.
		_simulation.pop_queued_data();
	}
}

void LanTransport::stats(Stats& out)
{
	// Copied first, as the assignment also overwrites the port name filled in below.
	out = _frame_stats;
	char text[32];
	address().to_string(text);
	string::copy(out.port_name, text, sizeof(out.port_name));
}

}  // namespace kelvaron
