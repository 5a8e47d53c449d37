#pragma once
// INetworkBackend: one concrete network (the local network, or the platform's
// matching rooms) with its transport and this machine's peer id; the network
// service binds one at a time.

#include "application/network/network_types.h"
#include "foundation/collection/hash_set.h"

namespace kelvaron {

class ITransport;

class INetworkBackend {
public:
	virtual ~INetworkBackend() {}

	virtual ITransport* transport() = 0;
	virtual PeerId peer_id() = 0;
	// The value that stands for no peer with this backend.
	virtual PeerId no_peer_id() = 0;
	// One network frame.
	virtual void update(float dt) = 0;
	// True once the backend met an error it cannot recover from.
	virtual bool fatal_error() = 0;
	// Adds every peer whose connection endpoint the backend still needs.
	virtual void endpoint_garbage_collect(HashSet<PeerId>& used) = 0;
};

}  // namespace kelvaron
