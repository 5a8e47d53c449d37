#pragma once
// The local-network transport: unreliable datagrams over one UDP port. Peer
// ids map to socket addresses through slots, which only the LAN lobby fills as
// members join, so game traffic flows only between members of one lobby;
// datagrams from any other address are discarded. The transport owns one
// 1200-byte receive buffer and hands it out without copying.

#include "application/network/bad_transport_simulator.h"
#include "application/network/transport.h"
#include "application/network/transport_frame.h"
#include "application/network/warning_gate.h"
#include "application/utility/average_float.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/network/socket.h"

namespace kelvaron {

class LanTransport : public ITransport {
public:
	struct Slot {
		PeerId peer;
		SocketAddress address;
	};
	enum BufferState { BUFFER_EMPTY = 0, BUFFER_DATA = 1 };

	// Binds to `port` (0: one the system picks) on the address given: loopback
	// unless the user names another (every interface, 0.0.0.0, for play over
	// the local network). A failed bind leaves the socket unbound and is not
	// reported.
	explicit LanTransport(int port, IPAddress bind_address = IPAddress::loopback());
	~LanTransport() override;

	bool can_talk_to(PeerId peer) override;
	// Counted as sent before the simulator decides; false only without a slot.
	bool send(PeerId to, const char* data, unsigned size) override;
	// The next datagram of a peer. Datagrams from addresses without a slot, ones
	// the download cap refuses and ones longer than a datagram are discarded on
	// the way (and, when they were read, counted as received). False when the
	// socket holds no more, or once the frame has read it for
	// transport_frame::MAX_READ_SECONDS.
	bool receive(char*& data, unsigned& size, PeerId& from) override;
	void add(PeerId) override {}
	void remove(PeerId peer) override { remove_slot(peer); }
	void peer_name(PeerId, DynamicString&) override {}
	// The last completed frame, and the local address as "a.b.c.d:port".
	void stats(Stats& out) override;
	BadTransportSimulator& simulator() override { return _simulation; }

	// A present peer's address is replaced.
	void add_slot(PeerId peer, const SocketAddress& address);
	void remove_slot(PeerId peer);
	// The socket's local address.
	SocketAddress address();
	int port() const { return _port; }
	bool bound() const { return _bound; }
	// Once per frame: closes the frame's statistics and sends the simulator's
	// due packets to peers that still have a slot.
	void update(float dt);

private:
	Slot* find_slot(PeerId peer);
	Slot* find_slot(const SocketAddress& address);
	enum Poll { POLL_NOTHING, POLL_DATAGRAM, POLL_DISCARDED };
	Poll poll();

	TraceAllocator _allocator;
	int _port;
	Socket _socket;
	Vector<Slot> _slots;
	Datagram _buffer;
	unsigned _buffer_size;
	SocketAddress _buffer_source;
	BufferState _buffer_state;
	bool _bound;
	Stats _frame_stats;
	Stats _running_stats;
	AverageFloat _downstream_kbps;
	AverageFloat _upstream_kbps;
	BadTransportSimulator _simulation;
	// How long this frame has read the socket.
	transport_frame::ReadTime _read_time;
	WarningGate _strangers;
};

}  // namespace kelvaron
