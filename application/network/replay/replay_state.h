#pragma once
// What a replay rebuilds of the recorded peer's session: one record per
// endpoint its connection had (the receiving half of that connection, enough
// to deliver reliable parts in order), the game objects with their owners and
// fields, the peer list and the session id, what the session kept of senders
// outside its peer list, and the replay's clocks.

#include "application/network/game_session.h"
#include "application/network/ping_tracker.h"
#include "application/network/pre_session_store.h"
#include "application/network/reliable_send_buffer.h"
#include "foundation/collection/array.h"
#include "foundation/collection/hash_map.h"

#include <cstdint>

namespace kelvaron {

struct ReplayPeerState {
	static constexpr uint8_t NO_SESSION_ID = 0;
	static constexpr unsigned NAME_SIZE = 32;

	struct ReceivedHeapItem {
		PacketId packet_id;
		bool has_data;
		// A heap on std's functions keeps the largest on top: the lowest id
		// must be the largest.
		bool operator<(const ReceivedHeapItem& o) const { return wrap_cmp(packet_id, o.packet_id) > 0; }
	};

	// `receive_buffer_size`: the recorded configuration's reliable receive buffer.
	ReplayPeerState(Allocator& a, const char* name, unsigned receive_buffer_size);

	char _name[NAME_SIZE];
	uint8_t _session_id;
	// The next datagram whose reliable part is due.
	PacketId _received;
	TimeSync _time_sync;
	ReliableReceiveBuffer _reliable_receive_buffer;
	Array<ReceivedHeapItem> _received_heap;
	// What the live endpoint knew when each datagram came, for the checks it
	// made: the peer's session id (0 until a session packet of the peer named
	// it), the peer's latest acknowledgement, the data packets sent to it,
	// whether a data packet of the session came and at which frame time, and
	// whether the channel broke (nothing more is taken from the peer then).
	uint8_t _remote_session_id;
	PacketId _remote_acked;
	PacketId _sent;
	bool _in_session;
	float _session_start;
	bool _broken;
	// Made for a received datagram whose endpoint chunk is yet to come.
	bool _made_by_datagram;
};

struct ReplayState {
	using GameObject = GameSession::GameObject;

	explicit ReplayState(Allocator& a);

	HashMap<PeerId, ReplayPeerState*> _peer_state;
	HashMap<unsigned, GameObject> _game_objects;
	HashMap<unsigned, unsigned> _old_game_object_types;
	Array<unsigned> _active_interpolations;
	// Of the last PEERS message; the host first. Each peer's id prefix at the
	// same place.
	Array<PeerId> _peers;
	Array<unsigned> _peer_prefixes;
	unsigned _session_id;
	PreSessionStore _pre_session;
	float _time;
	// The connection's clock at the last frame mark read.
	float _frame_time;
};

}  // namespace kelvaron
