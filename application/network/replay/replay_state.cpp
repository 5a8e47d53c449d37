/*
 * Sets the starting values of a replay: an endpoint begins at packet 0 without a session id and
 * outside a session, and the replay state begins empty with both clocks at zero.
 */
#include "application/network/replay/replay_state.h"

#include "foundation/collection/string_functions.h"

namespace kelvaron {

ReplayPeerState::ReplayPeerState(Allocator& a, const char* name, unsigned receive_buffer_size)
    : _session_id(NO_SESSION_ID), _received(0), _reliable_receive_buffer(a, receive_buffer_size), _received_heap(a),
      _remote_session_id(0), _remote_acked(0), _sent(0), _in_session(false), _session_start(0.0f), _broken(false),
      _made_by_datagram(false)
{
	// A null name is stored as an empty one.
	string::copy(_name, name ? name : "", NAME_SIZE);
}

ReplayState::ReplayState(Allocator& a)
    : _peer_state(a), _game_objects(a), _old_game_object_types(a), _active_interpolations(a), _peers(a),
      _peer_prefixes(a),
      _session_id(0), _pre_session(a), _time(0.0f), _frame_time(0.0f)
{
}

}  // namespace kelvaron
