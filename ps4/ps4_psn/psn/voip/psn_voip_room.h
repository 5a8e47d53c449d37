#pragma once
// A voice room on its host: the members it tells every member about. Each
// member is pinged every 2 s and sent the member list every 5 s while the
// hash it reports differs from the room's; one that has not pinged for 30 s is
// no longer sent to and is listed as broken until the game removes it.

#include "application/network/network_types.h"
#include "foundation/collection/array.h"
#include "foundation/collection/sort_map.h"
#include "ps4/ps4_psn/psn/voip/voip_messages.h"

#include <cstdint>

namespace kelvaron {

class PsnTransport;

namespace psn {

using VoipRoomId = uint64_t;

class PsnVoipRoom {
public:
	struct Peer {
		uint64_t members_hash = 0;
		float time_since_members_sync = 5.0f;
		float time_since_ping_was_sent = 0.0f;
		float time_since_ping_was_received = 0.0f;
		bool enabled = true;
	};

	PsnVoipRoom(Allocator& a, PsnTransport& transport, VoipRoomId id);

	VoipRoomId id() const { return _id; }
	// A member present is added again, as new.
	void add_member(PeerId peer);
	void remove_member(PeerId peer);
	// Ascending.
	void members(Array<PeerId>& out) const;
	void broken_members(Array<PeerId>& out) const;
	uint64_t members_hash() const { return _members_hash; }
	// Null for a peer that is not a member.
	const Peer* member(PeerId peer) const;
	void update(float dt);
	void receive(PeerId from, const voip_messages::Message& message);

private:
	void rehash();

	PsnTransport& _transport;
	VoipRoomId _id;
	SortMap<PeerId, Peer> _clients;
	// The keys of _clients, as the member list sends them.
	Array<PeerId> _ids;
	uint64_t _members_hash = 0;
};

}  // namespace psn
}  // namespace kelvaron
