#include "application/network/sender_rules.h"

#include "application/network/message_type.h"
#include "application/network/network_config.h"

namespace kelvaron {

namespace sender_rules {

bool Receiver::peer_to_peer() const { return network_type == PEER_TO_PEER; }

bool reads_from(const Receiver& r, PeerId sender, uint8_t type)
{
	return sender != r.self || type == MESSAGE_PACKET || type >= FIRST_CONNECTION_ITEM;
}

bool keeps_pre_session(const Receiver& r, bool sender_is_peer)
{
	return !sender_is_peer && r.peer_to_peer() && !r.is_host();
}

bool kept_before_session(uint8_t type, bool delivered)
{
	// A list stands for the moment it was sent: read later it would hand the
	// host role to its sender after the fact.
	if (type == PEERS_PACKET || type >= FIRST_CONNECTION_ITEM)
		return false;
	return !(type == MESSAGE_PACKET && delivered);
}

bool delivers_message(bool session_bound, bool sender_is_peer) { return sender_is_peer || !session_bound; }

PeerList check_peer_list(const Receiver& r, PeerId sender, bool sender_is_peer, const PeerId* ids, unsigned n,
                         PeerId* twice)
{
	if (r.is_host())
		return AT_THE_HOST;
	if (n == 0)
		return EMPTY;
	// A list that names an id twice, or that its sender does not head, is no
	// host's: applying it would swap entries past the list's end or hand the
	// host role to a peer that did not take it.
	for (unsigned i = 0; i < n; ++i)
		for (unsigned j = i + 1; j < n; ++j)
			if (ids[i] == ids[j]) {
				if (twice)
					*twice = ids[i];
				return NAMES_A_PEER_TWICE;
			}
	if (ids[0] != sender)
		return NOT_HEADED_BY_ITS_SENDER;
	// Once in a session, only its host, or a member taking the host role over,
	// publishes the list: a stranger's would take the session over.
	if (r.host && !sender_is_peer)
		return FROM_A_STRANGER;
	// A member takes the role over from a host that went away; while the
	// host still talks to the receiver, the member's list would hand it the
	// session (and its kicks) out from under the host.
	if (r.host && sender != r.host && r.host_connected)
		return CLAIMS_A_CONNECTED_HOST;
	return TAKEN;
}

bool may_create(const Receiver& r, PeerId sender, PeerId owner)
{
	const bool relayed = !r.peer_to_peer() && sender == r.host;
	return (owner == sender || relayed) && owner != r.self;
}

bool may_use_id(const Receiver& r, PeerId sender, unsigned prefix, unsigned id)
{
	return (r.host != 0 && sender == r.host) || (id >> 10) == prefix;
}

bool may_destroy(const Receiver& r, PeerId sender, PeerId owner)
{
	const bool allowed = r.peer_to_peer() ? owner == sender : (sender == r.host || owner == sender);
	return allowed && owner != r.self;
}

bool may_update(const Receiver& r, PeerId sender, PeerId owner)
{
	if (owner == r.self)
		return false;
	if (r.peer_to_peer())
		return sender == owner;
	return sender == owner || (!r.is_host() && sender == r.host);
}

bool may_move_ownership(const Receiver& r, PeerId sender, const PeerId* owner)
{
	// 0 stands for no host.
	if (r.host != 0 && sender == r.host)
		return true;
	return r.peer_to_peer() && owner && *owner == sender;
}

bool ends_session(const Receiver& r, PeerId sender) { return r.host && sender == r.host && !r.is_host(); }

}  // namespace sender_rules

}  // namespace kelvaron
