#pragma once
// ITransport: moves unreliable datagrams between peer ids for the connection.
// It knows nothing of packets, acknowledgements or sessions; it maps peer ids
// to addresses, counts traffic and owns the bad-transport simulator that
// degrades that traffic on request.

#include "application/network/network_types.h"

namespace kelvaron {

class Allocator;
class BadTransportSimulator;
class DynamicString;

// Per-endpoint authentication driven by the connection: it transmits only while
// the state is ACCEPTED and breaks the endpoint on DENIED.
class Authenticator {
public:
	enum State { AUTHENTICATING = 0, ACCEPTED = 1, DENIED = 2 };

	virtual ~Authenticator() {}
	virtual State state() = 0;
	virtual void update(float dt) = 0;
	virtual void receive(const char* data, unsigned size) = 0;
};

// The virtual order is part of the interface: backends of other libraries
// implement it.
class ITransport {
public:
	// Traffic of the last completed frame.
	struct Stats {
		// The transport's local port or ports, zero-terminated.
		char port_name[50];
		unsigned downstream_bytes;
		unsigned downstream_messages;
		unsigned upstream_bytes;
		unsigned upstream_messages;

		// port_name is left as it is.
		Stats() { reset(); }
		void reset()
		{
			downstream_bytes = 0;
			downstream_messages = 0;
			upstream_bytes = 0;
			upstream_messages = 0;
		}
	};

	virtual ~ITransport() {}

	// True when the transport has an address for the peer.
	virtual bool can_talk_to(PeerId peer) = 0;
	// False only when there is no address for the peer; a datagram the simulator
	// drops or delays still counts as sent.
	virtual bool send(PeerId to, const char* data, unsigned size) = 0;
	// The next datagram from a known peer; data stays valid until the next call
	// on the transport. Datagrams the transport discards (strangers', ones its
	// simulator refuses) are read past within the call, so that they hold back
	// nothing queued behind them. False when nothing more is pending, or when
	// the frame has read for as long as a transport reads in one: callers loop
	// until false once per frame.
	virtual bool receive(char*& data, unsigned& size, PeerId& from) = 0;
	// The connection made or destroyed the endpoint of the peer.
	virtual void add(PeerId) {}
	virtual void remove(PeerId) {}
	// Null: the transport does not authenticate.
	virtual Authenticator* create_authenticator(Allocator&, PeerId) { return nullptr; }
	virtual bool auth_send(PeerId, const char*, unsigned) { return false; }
	virtual bool auth_receive(char*&, unsigned&, PeerId&) { return false; }
	// A readable name of the peer; a transport without names leaves out unchanged.
	virtual void peer_name(PeerId peer, DynamicString& out) = 0;
	virtual void stats(Stats& out) = 0;
	virtual BadTransportSimulator& simulator() = 0;
};

}  // namespace kelvaron
