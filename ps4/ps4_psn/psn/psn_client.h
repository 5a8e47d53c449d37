/*
 * Presents matching as one object that its owner polls: make it, keep calling update(), and watch
 * ready() and lost_context(). A single state value records how far the start has come, while the
 * transport, room and browser pointers tell which parts exist. Rooms are addressed by a local
 * RoomId handle that is checked on use; MatchingRoomId is the id given to join_room() and returned
 * by room_id().
 */
#pragma once
// The matching client: sets up the matching library for one user, asks the
// server for its worlds and becomes ready, then carries the room, the room
// browser and the transport. The platform's callbacks reach it through the
// one client of the process.

#include "foundation/collection/array.h"
#include "foundation/memory/allocator.h"
#include "platform/np_matching2/np_matching2.h"
#include "ps4/ps4_psn/psn/i_psn_client.h"
#include "ps4/ps4_psn/psn/psn_room.h"

#include <cstdint>

namespace kelvaron {

class PsnRoomBrowser;

class PsnClient : public IPsnClient {
public:
	// START to READY are passed through in number order. The two DONE values are set by callbacks
	// and wait there for update() to act on them.
	enum class State {
		// Also the state of a client whose set-up failed before the context started; the
		// destructor then has no context to stop.
		UNAVAILABLE = 0,
		START = 1,
		START_DONE = 2,
		GET_WORLD_INFO_LIST = 3,
		GET_WORLD_INFO_LIST_DONE = 4,
		READY = 5,
		LOST_CONTEXT = 6
	};

	PsnClient(Allocator& allocator, int user_id);
	~PsnClient() override;

	ITransport* transport() override;
	PeerId peer_id() override;
	PeerId no_peer_id() override { return NO_PEER_ID; }
	void update(float dt) override;
	// False in every case: trouble shows as ready() staying false or as lost_context().
	bool fatal_error() override { return false; }
	void endpoint_garbage_collect(HashSet<PeerId>& used) override;

	bool ready() override { return _state == State::READY; }
	bool lost_context() override { return _state == State::LOST_CONTEXT; }

	// Tests a handle that may be out of date, without the assertion that the other room calls
	// raise.
	bool room_exists(RoomId room) override { return _room && _room->id() == room; }
	RoomId create_room(RoomType type, const char* name, unsigned max_members, bool migrate_host) override;
	RoomId join_room(MatchingRoomId room_id) override;
	void leave_room(RoomId room) override;
	RoomState room_state(RoomId room) override;
	RoomFailCause room_fail_cause(RoomId room) override;
	unsigned room_num_members(RoomId room) override;
	Member room_member(RoomId room, unsigned i) override;
	PeerId room_owner(RoomId room) override;
	PeerId room_game_session_host(RoomId room) override;
	MatchingRoomId room_id(RoomId room) override;
	const char* room_name(RoomId room) override;
	const char* room_data(RoomId room, const char* key) override;
	unsigned room_int_data(RoomId room, int key) override;
	RoomType room_mode(RoomId room) override;
	void room_set_game_session_host(RoomId room, PeerId host) override;
	void room_set_name(RoomId room, const char* name) override;
	bool room_set_data(RoomId room, const char* key, const char* value) override;
	void room_set_int_data(RoomId room, int key, unsigned value) override;
	void room_set_mode(RoomId room, RoomType type) override;
	void room_set_session_id(RoomId room, const char* session_id) override;
	const char* room_session_id(RoomId room) override;

	unsigned browser_num_filters() override;
	bool browser_has_np_id_filter() override;
	void browser_clear_filters() override;
	void browser_set_np_id_filter(const platform::np::NpId* np_id) override;
	void browser_add_filter(int key, unsigned value, uint8_t op) override;
	void browser_refresh() override;
	bool browser_is_refreshing() override;
	int browser_get_last_error() override;
	int browser_num_rooms() override;
	Room browser_room(int i) override;
	const char* browser_room_data(int i, const char* key) override;
	unsigned browser_room_int_data(int i, int key) override;

	// Null when the set-up stopped before the transport was made. The client keeps ownership and
	// deletes it.
	PsnTransport* psn_transport() override { return _transport; }

	State state() const { return _state; }
	// Index into the world list of the world where rooms are made; 0 until a list has arrived.
	unsigned current_world_idx() const { return _current_world_idx; }

	// The platform's callbacks.
	static void context_callback(platform::np_matching2::ContextId context, platform::np_matching2::Event event,
	                             platform::np_matching2::EventCause cause, int error, void* arg);
	static void request_callback(platform::np_matching2::ContextId context, platform::np_matching2::RequestId request,
	                             platform::np_matching2::Event event, int error, const void* data, void* arg);
	static void room_event_callback(platform::np_matching2::ContextId context, platform::np_matching2::RoomId room,
	                                platform::np_matching2::Event event, const void* data, void* arg);
	static void signaling_callback(platform::np_matching2::ContextId context, platform::np_matching2::RoomId room,
	                               platform::np_matching2::RoomMemberId member, platform::np_matching2::Event event,
	                               int error, void* arg);

	// The platform holds this object's address as its callback argument, so a copy would get no
	// callbacks, and its destructor would release the same context again.
	PsnClient(const PsnClient&) = delete;
	PsnClient& operator=(const PsnClient&) = delete;

private:
	bool has_room(RoomId room);
	void take_world_list(platform::np_matching2::RequestId request, int error, const void* data);

	Allocator& _allocator;
	// 0 until a context is created; the destructor destroys only a non-zero one.
	platform::np_matching2::ContextId _context_id = 0;
	PsnTransport* _transport = nullptr;
	// Owned, and null when no room is held. It must be deleted before the transport it was built
	// on.
	PsnRoom* _room = nullptr;
	PsnRoomBrowser* _browser = nullptr;
	State _state = State::UNAVAILABLE;
	// The browser is given a pointer to this array, so the array has to outlive the browser.
	Array<platform::np_matching2::World> _worlds;
	unsigned _current_world_idx = 0;
	// The world list request under way, reset to 0 once its answer is taken; other answers are
	// ignored.
	platform::np_matching2::RequestId _request_id = 0;
	// This flag and the next tell the destructor which set-up steps to undo.
	bool _module_loaded = false;
	bool _initialized = false;
};

}  // namespace kelvaron
