#pragma once
// The matching client as the rest of the engine sees it: a network backend
// over the matching transport that also holds one matching room at a time
// (made public or private, or joined by its platform id) and the room
// browser. Rooms are named by a handle; the client has at most one room and
// its handle is always 0. Everything runs on the main thread.

#include "application/network/network_backend.h"
#include "platform/np/np.h"
#include "platform/np_matching2/np_matching2.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class PsnTransport;

class IPsnClient : public INetworkBackend {
public:
	enum RoomType { PUBLIC = 0, PRIVATE = 1 };
	enum RoomState { WAITING_TO_CREATE = 0, CREATING = 1, JOINING = 2, JOINED = 3, FAILED = 4 };
	enum RoomFailCause {
		UNKNOWN = 0,
		KICKEDOUT = 1,
		DESTROYED = 2,
		CONNECTION_ERROR = 3,
		SIGNED_OUT = 4,
		NO_SUCH_ROOM = 5,
		ROOM_FULL = 6,
		ALREADY_IN_ROOM = 7
	};

	static constexpr PeerId NO_PEER_ID = 0x10000;
	static constexpr unsigned MAX_MEMBERS = 64;
	static constexpr unsigned NUM_INT_DATA = 8;

	using RoomId = int;
	using MatchingRoomId = platform::np_matching2::RoomId;

	struct Member {
		PeerId peer_id;
		platform::np::NpId np_id;
	};

	// A room the browser found.
	struct Room {
		MatchingRoomId id;
		// Without a name attribute, the id as 16 lowercase hexadecimal digits.
		char name[256];
		// A room data block.
		char data[256];
		// Members when it was found.
		int players;
		uint32_t int_data[NUM_INT_DATA];
	};

	virtual bool ready() = 0;
	virtual bool lost_context() = 0;

	// True when the client holds a room with that handle.
	virtual bool room_exists(RoomId room) = 0;
	virtual RoomId create_room(RoomType type, const char* name, unsigned max_members, bool migrate_host) = 0;
	virtual RoomId join_room(MatchingRoomId room_id) = 0;
	// Leaves the room on the service and clears every transport slot.
	virtual void leave_room(RoomId room) = 0;
	virtual RoomState room_state(RoomId room) = 0;
	virtual RoomFailCause room_fail_cause(RoomId room) = 0;
	virtual unsigned room_num_members(RoomId room) = 0;
	virtual Member room_member(RoomId room, unsigned i) = 0;
	virtual PeerId room_owner(RoomId room) = 0;
	virtual PeerId room_game_session_host(RoomId room) = 0;
	// 0 until the room exists on the service.
	virtual MatchingRoomId room_id(RoomId room) = 0;
	virtual const char* room_name(RoomId room) = 0;
	virtual const char* room_data(RoomId room, const char* key) = 0;
	virtual unsigned room_int_data(RoomId room, int key) = 0;
	virtual RoomType room_mode(RoomId room) = 0;
	virtual void room_set_game_session_host(RoomId room, PeerId host) = 0;
	virtual void room_set_name(RoomId room, const char* name) = 0;
	// False when the entry cannot be kept (a key that would end the block, a
	// value too long or no room left); the block is then as it was.
	virtual bool room_set_data(RoomId room, const char* key, const char* value) = 0;
	virtual void room_set_int_data(RoomId room, int key, unsigned value) = 0;
	virtual void room_set_mode(RoomId room, RoomType type) = 0;
	virtual void room_set_session_id(RoomId room, const char* session_id) = 0;
	virtual const char* room_session_id(RoomId room) = 0;

	virtual unsigned browser_num_filters() = 0;
	virtual bool browser_has_np_id_filter() = 0;
	virtual void browser_clear_filters() = 0;
	virtual void browser_set_np_id_filter(const platform::np::NpId* np_id) = 0;
	virtual void browser_add_filter(int key, unsigned value, uint8_t op) = 0;
	virtual void browser_refresh() = 0;
	virtual bool browser_is_refreshing() = 0;
	virtual int browser_get_last_error() = 0;
	virtual int browser_num_rooms() = 0;
	virtual Room browser_room(int i) = 0;
	virtual const char* browser_room_data(int i, const char* key) = 0;
	virtual unsigned browser_room_int_data(int i, int key) = 0;

	// The transport with its voice channel; null when set-up stopped before it.
	virtual PsnTransport* psn_transport() = 0;
};

// The one client of the process, for the given user; destroyed with the same
// allocator. A client destroyed while it holds a room leaves the room first.
IPsnClient* make_psn_client(Allocator& allocator, int user_id);
void destroy_psn_client(Allocator& allocator, IPsnClient* client);

}  // namespace kelvaron
