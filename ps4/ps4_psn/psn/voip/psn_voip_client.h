#pragma once
// A voice room seen by one of its members: the member list learnt from the
// host, the host kept alive with pings (and given up for good after 30 s
// without one), whom our voice goes to and whose voice is heard, and the
// playing of each member's received frames into one of three voice input
// ports.

#include "application/network/network_types.h"
#include "foundation/collection/array.h"
#include "foundation/collection/sort_map.h"
#include "ps4/ps4_psn/psn/voip/voip_messages.h"
#include "ps4/ps4_psn/psn/voip/voip_types.h"

#include <cstdint>

namespace kelvaron {

class PsnTransport;

namespace psn {

struct VoipEndpoint;

constexpr unsigned NUM_VOICE_IN_PORTS = 3;
constexpr uint32_t NO_VOICE_PORT = 255;

class PsnVoipClient {
public:
	struct Peer {
		ZozazedWorldInterface* world = nullptr;
		IdString32 event;
		zozazed::SourceId source = NO_VOIP_SOURCE;
		uint32_t next_buffer_to_play = 1;
		float time_since_last_queued_buffer = 0.0f;
		bool out_enabled = true;
		bool in_enabled = true;
		bool muted = false;
		uint32_t voice_in_port = NO_VOICE_PORT;
	};
	using Endpoints = SortMap<PeerId, VoipEndpoint*>;

	PsnVoipClient(Allocator& a, PsnTransport& transport, RecordSwitch& record_switch, PeerId host, PeerId own,
	              VoipRoomId room, const uint32_t (&voice_in_ports)[NUM_VOICE_IN_PORTS]);
	// Gives the host up first.
	~PsnVoipClient();

	VoipRoomId room_id() const { return _room; }
	PeerId peer_id() const { return _own_id; }
	PeerId host() const { return _host; }
	bool broken_host() const { return !_host_alive; }
	// Ascending, the own peer included once the host lists it.
	void members(Array<PeerId>& out) const;
	// The members other than the own peer, ascending.
	void peers(Array<PeerId>& out) const;
	const Peer* member(PeerId peer) const;
	void select_out(bool on);
	void select_out(bool on, PeerId peer);
	void select_in(bool on);
	void select_in(bool on, PeerId peer);
	// True for a peer that is not a member.
	bool is_peer_muted(PeerId peer) const;
	void mute_peer(bool on, PeerId peer);
	uint64_t members_hash() const { return _members_hash; }
	bool transmitting() const { return _transmitting; }

	void update(float dt);
	void receive(PeerId from, const voip_messages::Message& message, VoipCallback& callback);
	// Writes what the members' endpoints hold into the voice input ports; false
	// when a voice library call failed, which ends the step for this frame.
	bool play(float dt, Endpoints& endpoints);

	PsnVoipClient(const PsnVoipClient&) = delete;
	PsnVoipClient& operator=(const PsnVoipClient&) = delete;

private:
	void take_members(const voip_messages::Message& message, VoipCallback& callback);
	void give_up_host();
	uint32_t free_voice_in_port() const;
	void rehash();

	Allocator& _allocator;
	PsnTransport& _transport;
	RecordSwitch& _record_switch;
	PeerId _host;
	PeerId _own_id;
	VoipRoomId _room;
	SortMap<PeerId, Peer> _members;
	uint64_t _members_hash = 0;
	float _time_since_ping_to_host = 0.0f;
	float _time_since_ping_from_host = 0.0f;
	bool _host_alive = true;
	bool _transmitting = false;
	uint32_t _voice_in_ports[NUM_VOICE_IN_PORTS];
};

}  // namespace psn
}  // namespace kelvaron
