/*
 * Serves a voice room from its host. Adding or removing a member rebuilds the ascending id list
 * and its hash, and clients report in their pings the hash of the list they hold. update sends the
 * list again to a member whose hash differs, pings it, and stops serving it once it has been
 * silent too long.
 */
#include "ps4/ps4_psn/psn/voip/psn_voip_room.h"

#include "ps4/ps4_psn/psn/psn_transport.h"

namespace kelvaron::psn {

namespace psn_voip_room_internal {

constexpr float MEMBERS_SYNC_SECONDS = 5.0f;
constexpr float PING_SECONDS = 2.0f;
constexpr float HOST_TIMEOUT_SECONDS = 30.0f;

// Every room sends from here, one message at a time.
char _room_send_buffer[1200];

}  // namespace psn_voip_room_internal

using namespace psn_voip_room_internal;

PsnVoipRoom::PsnVoipRoom(Allocator& a, PsnTransport& transport, VoipRoomId id)
    : _transport(transport), _id(id), _clients(a), _ids(a)
{
}

void PsnVoipRoom::add_member(PeerId peer)
{
	// A fresh entry has its timers reset and is enabled, which is how a member given up is served
	// again.
	if (_clients.has(peer))
		_clients.erase(peer);
	_clients.insert(peer, Peer());
	_clients.sort();
	rehash();
}

void PsnVoipRoom::remove_member(PeerId peer)
{
	if (!_clients.has(peer))
		return;
	_clients.erase(peer);
	rehash();
}

void PsnVoipRoom::members(Array<PeerId>& out) const { out = _ids; }

const PsnVoipRoom::Peer* PsnVoipRoom::member(PeerId peer) const
{
	const auto* c = _clients.find(peer);
	return c == _clients.end() ? nullptr : &c->second;
}

void PsnVoipRoom::broken_members(Array<PeerId>& out) const
{
	out.clear();
	for (const auto& c : _clients)
		if (!c.second.enabled)
			out.push_back(c.first);
}

void PsnVoipRoom::rehash()
{
	_ids.clear();
	for (const auto& c : _clients)
		_ids.push_back(c.first);
	_members_hash = voip_messages::members_hash(_ids.begin(), _ids.size());
}

void PsnVoipRoom::update(float dt)
{
	for (auto& c : _clients) {
		Peer& p = c.second;
		if (!p.enabled)
			continue;
		// Sending proves nothing about arrival, so the list is repeated until the member reports
		// the right hash. The timer stands still while the hashes agree: stopped at 1 s, it lets
		// the next change go out after 4 s more.
		if (p.members_hash != _members_hash) {
			p.time_since_members_sync += dt;
			if (p.time_since_members_sync >= MEMBERS_SYNC_SECONDS) {
				unsigned n = voip_messages::write_room_members(_room_send_buffer, _id, _ids.begin(), _ids.size());
				if (n > 0 && _transport.voip_send(c.first, _room_send_buffer, n, false))
					p.time_since_members_sync = 0.0f;
			}
		}
		p.time_since_ping_was_sent += dt;
		p.time_since_ping_was_received += dt;
		if (p.time_since_ping_was_sent >= PING_SECONDS) {
			unsigned n = voip_messages::write_room_client_ping(_room_send_buffer, _id);
			if (_transport.voip_send(c.first, _room_send_buffer, n, false))
				p.time_since_ping_was_sent = 0.0f;
		}
		// The member stays in _clients and in the list sent to the others until remove_member is
		// called.
		if (p.time_since_ping_was_received >= HOST_TIMEOUT_SECONDS)
			p.enabled = false;
	}
}

void PsnVoipRoom::receive(PeerId from, const voip_messages::Message& message)
{
	if (message.type != voip_messages::MSG_CLIENT_ROOM_PING)
		return;
	auto* c = _clients.find(from);
	if (c == _clients.end())
		return;
	// A member given up stays so: the ping does not enable it again.
	c->second.members_hash = message.members_hash;
	c->second.time_since_ping_was_received = 0.0f;
}

}  // namespace kelvaron::psn
