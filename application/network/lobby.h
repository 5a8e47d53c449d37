#pragma once
// ILobby: a matchmaking object that the network service steps every frame and
// that keeps the connection endpoints of its members alive.

#include "application/network/network_types.h"
#include "foundation/collection/hash_set.h"

namespace kelvaron {

class ILobby {
public:
	virtual ~ILobby() {}

	virtual void update(float dt) = 0;
	// Adds the peers of the lobby's members.
	virtual void endpoint_garbage_collect(HashSet<PeerId>& used) = 0;
};

}  // namespace kelvaron
