#pragma once
// Which received messages a game session takes, by who sent them: one rule per
// kind of message. The live session applies them to what it receives and the
// replay of a network dump to what the recorded peer received, so that a
// replay shows exactly what the live session took.

#include "application/network/network_types.h"

#include <cstdint>

namespace kelvaron {

namespace sender_rules {

// What the receiving peer knows of its session when a message comes.
struct Receiver {
	// The configuration's NetworkType; peer to peer without a configuration.
	uint32_t network_type;
	PeerId self;
	// 0 while there is no host.
	PeerId host;
	// The receiver's connection to its host still holds. A replay cannot
	// tell when the live peer's broke, and leaves it false.
	bool host_connected = false;
	bool is_host() const { return self == host; }
	bool peer_to_peer() const;
};

// Whether a section of `type` from `sender` is read at all: under the
// receiver's own id come only remote procedure messages (a script may send
// one to its own peer) and the connection's items. A session sends itself
// nothing else; what claims to be that would act with the receiver's own
// authority (head its peer list, move or relay objects), and it is dropped
// with the rest of its packet.
bool reads_from(const Receiver& r, PeerId sender, uint8_t type);

// Whether a section from a sender outside the peer list is kept, message by
// message, to be read once a peer list names the sender: peer to peer, on a
// peer that is not the host.
bool keeps_pre_session(const Receiver& r, bool sender_is_peer);
// Whether a message the section held is kept that way: a message delivered
// to the script, a peer list and a connection item are not.
bool kept_before_session(uint8_t type, bool delivered);

// Whether a remote procedure message reaches the script: one bound to the
// session reaches it only from the session's peers, others are read past.
bool delivers_message(bool session_bound, bool sender_is_peer);

enum PeerList : uint8_t {
	TAKEN,
	// The host publishes the list itself: it takes none.
	AT_THE_HOST,
	// A host heads its own list: one without entries is nobody's.
	EMPTY,
	NAMES_A_PEER_TWICE,
	NOT_HEADED_BY_ITS_SENDER,
	FROM_A_STRANGER,
	// A member that makes itself the host while the receiver's host is still
	// connected: taken only once the receiver has lost its host.
	CLAIMS_A_CONNECTED_HOST,
};
// A peer list of `n` ids from `sender`: a host's, which it heads, naming no id
// twice (`twice`, when given, tells which it named twice) and, once there is
// a session, from its host, or from one of its peers taking over a host that
// is gone.
PeerList check_peer_list(const Receiver& r, PeerId sender, bool sender_is_peer, const PeerId* ids, unsigned n,
                         PeerId* twice = nullptr);

// A session peer announces an object of its own; a client-server host relays
// its clients' too. Nobody announces one as the receiver's.
bool may_create(const Receiver& r, PeerId sender, PeerId owner);
// The id of an announced object: one of the sender's own prefix (`prefix`,
// its place in the receiver's list), so that no peer takes ids another peer
// hands out, nor holds more objects than one prefix has ids. The host may
// announce any: it hands the prefixes out, decides every move of an object
// to another owner and, client-server, relays its clients' objects.
bool may_use_id(const Receiver& r, PeerId sender, unsigned prefix, unsigned id);
// A peer destroys an object it owns; a client-server host any it relays.
// Nobody destroys the receiver's own objects.
bool may_destroy(const Receiver& r, PeerId sender, PeerId owner);
// A peer updates an object it owns; a client hears of others' objects from
// the host, which relays them. Nobody updates the receiver's own objects.
bool may_update(const Receiver& r, PeerId sender, PeerId owner);
// A MIGRATE moves an object when the host sends it, or, peer to peer, the
// object's current owner (`owner`, null when the object is not known).
bool may_move_ownership(const Receiver& r, PeerId sender, const PeerId* owner);
// KICKED_OUT and SHUTDOWN_GAME_SESSION end the session of a peer that is not
// the host when the host sends them.
bool ends_session(const Receiver& r, PeerId sender);

}  // namespace sender_rules

}  // namespace kelvaron
