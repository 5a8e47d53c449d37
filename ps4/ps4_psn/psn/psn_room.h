#pragma once
// The matching client's one room: created on the service (once the client is
// ready) or joined by its platform id, its members (each with a transport
// slot), owner, name, data block, searchable integers, session id and
// game-session host. Answers and room events come from the client's
// callbacks; destroying the room leaves it on the service.

#include "platform/np_matching2/np_matching2.h"
#include "ps4/ps4_psn/psn/i_psn_client.h"

#include <cstdint>

namespace kelvaron {

class PsnTransport;

class PsnRoom {
public:
	using RequestId = platform::np_matching2::RequestId;
	using Event = platform::np_matching2::Event;

	struct Member {
		platform::np_matching2::RoomMemberId member_id;
		platform::np::NpId np_id;
	};

	static constexpr unsigned SESSION_ID_SIZE = 46;

	// A room waiting to be created.
	PsnRoom(PsnTransport& transport, platform::np_matching2::ContextId context, IPsnClient::RoomType type,
	        const char* name, unsigned max_members, bool migrate_host);
	// A room being joined: the join request goes out at once.
	PsnRoom(PsnTransport& transport, platform::np_matching2::ContextId context,
	        IPsnClient::MatchingRoomId room_id);
	// Leaves the room on the service when it is in it (or leaving to rejoin).
	~PsnRoom();

	// Sends the create request when the room waits for it.
	void create_if_waiting(platform::np_matching2::WorldId world);
	void request_callback(RequestId request, Event event, int error, const void* data);
	void room_event(Event event, const void* data);

	IPsnClient::RoomId id() const { return _id; }
	IPsnClient::RoomState state() const { return _state; }
	IPsnClient::RoomFailCause fail_cause() const { return _fail_cause; }
	IPsnClient::RoomType room_type() const { return _room_type; }
	IPsnClient::MatchingRoomId room_id() const { return _room_id; }
	unsigned num_members() const { return _num_members; }
	const Member& member(unsigned i) const { return _members[i]; }
	PeerId member_peer_id(unsigned i) const;
	PeerId owner_peer_id() const;
	PeerId my_peer_id() const;
	PeerId game_session_host() const { return _game_session_host; }
	const char* name() const { return _room_data.name; }
	const char* data(const char* key) const;
	unsigned int_data(int key) const;
	const char* session_id() const { return _session_data.session_id; }

	void set_name(const char* name);
	bool set_data(const char* key, const char* value);
	void set_int_data(int key, unsigned value);
	void set_mode(IPsnClient::RoomType type);
	void set_session_id(const char* session_id);
	void set_game_session_host(PeerId host);

	PsnRoom(const PsnRoom&) = delete;
	PsnRoom& operator=(const PsnRoom&) = delete;

private:
	struct RoomData {
		char name[256];
		char data[256];
	};
	struct SessionData {
		char session_id[SESSION_ID_SIZE];
	};

	void send_join();
	void send_leave();
	void fail(IPsnClient::RoomFailCause cause);
	void take_member_list(const platform::np_matching2::RoomMemberList& list);
	void add_member(const platform::np_matching2::RoomMemberData& member);
	void remove_member(platform::np_matching2::RoomMemberId member);
	void take_internal_attributes(const platform::np_matching2::BinAttr* attrs, unsigned num);
	void write_external(const platform::np_matching2::BinAttr* bin, const platform::np_matching2::IntAttr* ints);
	void write_internal(const platform::np_matching2::BinAttr* bin, uint32_t flag_filter, uint32_t flag_attr);

	PsnTransport& _transport;
	platform::np_matching2::ContextId _context_id;
	RequestId _request_id = 0;
	IPsnClient::MatchingRoomId _room_id = 0;
	IPsnClient::RoomState _state;
	IPsnClient::RoomFailCause _fail_cause = IPsnClient::UNKNOWN;
	bool _rejoining = false;
	IPsnClient::RoomType _room_type = IPsnClient::PUBLIC;
	unsigned _max_members = 0;
	Member _members[IPsnClient::MAX_MEMBERS] = {};
	unsigned _num_members = 0;
	platform::np_matching2::RoomMemberId _owner_member_id = 0;
	platform::np_matching2::RoomMemberId _my_member_id = 0;
	RoomData _room_data = {};
	uint32_t _room_int_data[IPsnClient::NUM_INT_DATA] = {};
	SessionData _session_data = {};
	PeerId _game_session_host = IPsnClient::NO_PEER_ID;
	IPsnClient::RoomId _id = 0;
	bool _migrate_host = false;
};

namespace psn_room {

// The fail cause an event cause and error code stand for, or the default.
IPsnClient::RoomFailCause fail_cause(platform::np_matching2::EventCause cause, int error,
                                     IPsnClient::RoomFailCause fallback);

}  // namespace psn_room

}  // namespace kelvaron
