/*
 * Keeps one member's view of a voice room. Member lists from the host come in through receive and
 * are compared with _members; the callback says how a newcomer is announced, and the newcomer is
 * given a voice input port that no other member holds. update sends pings and counts the host's
 * silence; once the host is given up, update and receive do nothing more. play runs apart from
 * that: it takes frames from the endpoints, which are keyed by peer, and keeps its own play
 * position for every member.
 */
#include "ps4/ps4_psn/psn/voip/psn_voip_client.h"

#include "application/zozazed/zozazed_world_interface.h"
#include "foundation/error/log.h"
#include "platform/voice/voice.h"
#include "ps4/ps4_psn/psn/check_error.h"
#include "ps4/ps4_psn/psn/psn_transport.h"
#include "ps4/ps4_psn/psn/voip/voip_endpoint.h"

#include <algorithm>

namespace kelvaron::psn {

namespace psn_voip_client_internal {

constexpr float CLIENT_PING_SECONDS = 2.0f;
constexpr float HOST_GIVE_UP_SECONDS = 30.0f;

// Every client sends from here, one message at a time.
char _client_send_buffer[1200];

}  // namespace psn_voip_client_internal

using namespace psn_voip_client_internal;

PsnVoipClient::PsnVoipClient(Allocator& a, PsnTransport& transport, RecordSwitch& record_switch, PeerId host,
                             PeerId own, VoipRoomId room, const uint32_t (&voice_in_ports)[NUM_VOICE_IN_PORTS])
    : _allocator(a), _transport(transport), _record_switch(record_switch), _host(host), _own_id(own), _room(room),
      _members(a)
{
	for (unsigned i = 0; i < NUM_VOICE_IN_PORTS; ++i)
		_voice_in_ports[i] = voice_in_ports[i];
}

PsnVoipClient::~PsnVoipClient() { give_up_host(); }

// The destructor comes here too, perhaps after a timeout already did. _transmitting makes sure
// that one add to the shared record switch is matched by one remove. The members stay listed, and
// nothing sets _host_alive back.
void PsnVoipClient::give_up_host()
{
	_host_alive = false;
	if (_transmitting) {
		_transmitting = false;
		_record_switch.remove();
	}
}

void PsnVoipClient::members(Array<PeerId>& out) const
{
	out.clear();
	for (const auto& m : _members)
		out.push_back(m.first);
}

void PsnVoipClient::peers(Array<PeerId>& out) const
{
	out.clear();
	for (const auto& m : _members)
		if (m.first != _own_id)
			out.push_back(m.first);
}

const PsnVoipClient::Peer* PsnVoipClient::member(PeerId peer) const
{
	const auto* m = _members.find(peer);
	return m == _members.end() ? nullptr : &m->second;
}

// Reaches the members present now. One who joins later starts with both directions on, whatever
// was chosen before.
void PsnVoipClient::select_out(bool on)
{
	for (auto& m : _members)
		m.second.out_enabled = on;
}

void PsnVoipClient::select_out(bool on, PeerId peer)
{
	auto* m = _members.find(peer);
	if (m != _members.end())
		m->second.out_enabled = on;
}

void PsnVoipClient::select_in(bool on)
{
	for (auto& m : _members)
		m.second.in_enabled = on;
}

void PsnVoipClient::select_in(bool on, PeerId peer)
{
	auto* m = _members.find(peer);
	if (m != _members.end())
		m->second.in_enabled = on;
}

bool PsnVoipClient::is_peer_muted(PeerId peer) const
{
	const Peer* m = member(peer);
	return !m || m->muted;
}

void PsnVoipClient::mute_peer(bool on, PeerId peer)
{
	auto* m = _members.find(peer);
	if (m != _members.end())
		m->second.muted = on;
}

// The ids must be in ascending order here, as they are in the host's own list, for equal member
// sets to give equal hashes.
void PsnVoipClient::rehash()
{
	Array<PeerId> ids(_allocator);
	members(ids);
	_members_hash = voip_messages::members_hash(ids.begin(), ids.size());
}

// A port is taken for as long as a member's entry names it, so erasing the member is what frees
// it. When all three are taken the next member gets NO_VOICE_PORT, and play asks again later.
uint32_t PsnVoipClient::free_voice_in_port() const
{
	for (uint32_t port : _voice_in_ports) {
		// A port the voice library did not make.
		if (port == NO_VOICE_PORT)
			continue;
		bool used = false;
		for (const auto& m : _members)
			used = used || m.second.voice_in_port == port;
		if (!used)
			return port;
	}
	return NO_VOICE_PORT;
}

void PsnVoipClient::update(float dt)
{
	if (!_host_alive)
		return;
	_time_since_ping_to_host += dt;
	_time_since_ping_from_host += dt;
	// The timer restarts only when the send succeeds, so a ping that could not be sent is tried
	// again on the next update, not 2 s later.
	if (_time_since_ping_to_host >= CLIENT_PING_SECONDS) {
		unsigned n = voip_messages::write_client_room_ping(_client_send_buffer, _room, _members_hash);
		if (_transport.voip_send(_host, _client_send_buffer, n, false))
			_time_since_ping_to_host = 0.0f;
	}
	// A ping from the host is what clears this timer; a member list does not.
	if (_time_since_ping_from_host >= HOST_GIVE_UP_SECONDS)
		give_up_host();
}

void PsnVoipClient::receive(PeerId from, const voip_messages::Message& message, VoipCallback& callback)
{
	if (!_host_alive || from != _host)
		return;
	if (message.type == voip_messages::MSG_ROOM_MEMBERS)
		take_members(message, callback);
	else if (message.type == voip_messages::MSG_ROOM_CLIENT_PING)
		_time_since_ping_from_host = 0.0f;
}

void PsnVoipClient::take_members(const voip_messages::Message& message, VoipCallback& callback)
{
	// The list comes from another console: taken as a set whatever its order.
	Array<PeerId> listed(_allocator);
	for (unsigned i = 0; i < message.num_members; ++i)
		listed.push_back(message.members[i]);
	// Sorting serves both std::unique, which drops only neighbouring duplicates, and the binary
	// search below: 7, 3, 7 becomes 3, 7.
	std::sort(listed.begin(), listed.end());
	listed.resize(static_cast<unsigned>(std::unique(listed.begin(), listed.end()) - listed.begin()));

	// Both differences are collected before _members changes. A member in the old and the new list
	// keeps its entry, and with it the mute, the port and the play position.
	Array<PeerId> added(_allocator), removed(_allocator);
	for (PeerId p : listed)
		if (!_members.has(p))
			added.push_back(p);
	for (const auto& m : _members)
		if (!std::binary_search(listed.begin(), listed.end(), m.first))
			removed.push_back(m.first);

	for (PeerId p : removed)
		_members.erase(p);
	for (PeerId p : added)
		_members.insert(p, Peer());
	_members.sort();

	for (PeerId p : removed) {
		VoipCallbackData event{ROOM_MEMBER_REMOVED, p, _room, nullptr, IdString32(), NO_VOIP_SOURCE};
		call_voip_callback(callback, event);
	}
	for (PeerId p : added) {
		if (p == _own_id)
			continue;
		VoipCallbackData event{ROOM_MEMBER_ADDED, p, _room, nullptr, IdString32(), NO_VOIP_SOURCE};
		call_voip_callback(callback, event);
		auto* entry = _members.find(p);
		// The callback may not have left the member in place: it is ours to keep.
		if (entry == _members.end())
			continue;
		Peer& m = entry->second;
		m.world = event.world;
		m.event = event.event;
		m.source = event.source;
		m.next_buffer_to_play = 1;
		m.time_since_last_queued_buffer = 0.0f;
		m.out_enabled = true;
		m.in_enabled = true;
		m.muted = false;
		// Members that left are already erased, so their ports can be handed out again in this
		// same list.
		m.voice_in_port = free_voice_in_port();
		// One add stands for the whole client, however many members follow, and lasts until the
		// host is given up.
		if (!_transmitting) {
			_transmitting = true;
			_record_switch.add();
		}
		// Without a world the member is still heard; nothing announces it.
		if (m.world)
			m.world->trigger_event(m.event, m.source);
	}
	rehash();
}

bool PsnVoipClient::play(float dt, Endpoints& endpoints)
{
	for (auto& entry : _members) {
		auto* e = endpoints.find(entry.first);
		if (e == endpoints.end())
			continue;
		Peer& m = entry.second;
		VoipSender& sender = e->second->sender;
		m.time_since_last_queued_buffer += dt;
		// The window has moved past the play position. Play resumes at its first filled slot: with
		// position 4, a window starting at 9 and slots 9 and 10 empty, that is 11.
		if (m.next_buffer_to_play < sender._start) {
			for (uint32_t s = sender._start; s < sender._end; ++s) {
				if (sender.slot(s).filled) {
					m.next_buffer_to_play = s;
					break;
				}
			}
		}
		// Stops at the first empty slot, so a late frame holds back those after it until it
		// arrives or the window passes it.
		while (sender.holds(m.next_buffer_to_play) && sender.slot(m.next_buffer_to_play).filled) {
			VoipSender::Buffer& b = sender.slot(m.next_buffer_to_play);
			// Frames of a muted member are stepped over, not kept, so unmuting continues with
			// current speech.
			if (b.uncompressed_size > 0 && !m.muted) {
				if (m.voice_in_port == NO_VOICE_PORT) {
					m.voice_in_port = free_voice_in_port();
				} else {
					platform::voice::PortInfo info{};
					if (!check_error("sceVoiceGetPortInfo", platform::voice::get_port_info(m.voice_in_port, &info)))
						return false;
					// Writes no more than the port reports; with 200 reported and a frame of 512
					// bytes, 200 are offered and the rest is dropped.
					uint32_t n = std::min(info.byte_count, b.uncompressed_size);
					if (!check_error("sceVoiceWriteToIPort",
					                 platform::voice::write_to_iport(m.voice_in_port, b.uncompressed_data, &n)))
						return false;
				}
			}
			m.time_since_last_queued_buffer = 0.0f;
			++m.next_buffer_to_play;
		}
	}
	return true;
}

}  // namespace kelvaron::psn
