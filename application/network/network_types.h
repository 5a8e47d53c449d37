#pragma once
// Names shared by the whole network layer: peer ids, the receive and event
// callback, the datagram buffer and the bit widths that the wire format and the
// network dump agree on.

#include "foundation/collection/callback.h"

#include <cstdint>

namespace kelvaron {

// A machine in the network. Which value stands for "no peer" is the backend's
// (INetworkBackend::no_peer_id).
using PeerId = uint64_t;

// A function pointer with 24 bytes of bound data handed back as its first
// argument: the form of every receive and event callback of the network layer.
using Callback32 = SizedCallback<24>;

// One datagram's bytes; MTU is the largest datagram ever sent.
struct Datagram {
	static constexpr unsigned MTU = 1200;
	char data[MTU];
};

// Widths of the wire format; a network dump records them and is replayed only
// by an engine with the same ones.
constexpr unsigned MAX_PEERS_BITS = 6;
constexpr unsigned GAME_OBJECTS_PER_PEER_BITS = 10;
constexpr unsigned PACKET_ID_BITS = 14;
constexpr unsigned RELIABLE_SIZE_BITS = 11;
constexpr unsigned TIMESTAMP_BITS = 16;
constexpr unsigned SESSION_BITS = 16;

}  // namespace kelvaron
