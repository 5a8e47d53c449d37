/*
 * Turns one line from the matching server into calls of the registered callbacks.
 * handle_server_line picks the route by the first word: STARTED and ERR settle the greeting, ANS
 * goes to handle_answer and EV to handle_room_event. Each route reads the line through
 * wire::Reader into locals or a Parsed on the stack, checks r.done(), and only then touches the
 * signalling table or runs a callback. Records handed to a callback point into that storage, so
 * they end with the handler. Pointers between records are set after the vectors have stopped
 * growing.
 */
#include "platform/np_matching2/np_matching2_events.h"

#include "platform/kernel/system_allocator.h"
#include "platform/net/net.h"
#include "platform/np_matching2/np_matching2_wire.h"

#include <cstring>

namespace platform::np_matching2 {

namespace np_matching2_events_internal {

// The one context id passed to the callbacks and the signalling table here; no context is read
// from the server's lines.
constexpr ContextId CONTEXT = 1;
// Far more than a room holds: a list beyond it is no answer of a server.
constexpr uint64_t MAX_LIST = 1024;
constexpr uint64_t MAX_ATTRIBUTES = 64;

// The bytes sit inside the record, so a growing vector moves them; a pointer to data holds only
// while the vector stays unchanged.
struct LineBlob {
	AttributeId id;
	uint8_t data[wire::MAX_BLOB];
	size_t size;
};

struct LineMember {
	RoomMemberData data;
	uint32_t address;
};

// Everything one line carries, kept while its callback runs.
struct Parsed {
	SystemVector<LineBlob> blobs;
	SystemVector<BinAttr> bin;
	SystemVector<IntAttr> ints;
	SystemVector<LineMember> members;
	SystemVector<RoomMemberData> member_data;
	SystemVector<RoomDataExternal> rooms;
	SystemVector<World> worlds;
	SystemVector<JoinedSessionInfo> sessions;
	SystemVector<UserInfo> users;
};

// Status codes travel as unsigned 32-bit numbers; the casts bring back the sign, so 0x80550D13
// becomes the negative SERVER_ERROR_NO_SUCH_ROOM.
int error_number(wire::Reader& r) { return static_cast<int>(static_cast<uint32_t>(r.number(UINT32_MAX))); }

bool read_np_id(wire::Reader& r, np::NpId& out)
{
	memset(&out, 0, sizeof(out));
	// A shorter blob would leave the tail of the id zeroed and could pass for another user, so any
	// other length fails the line.
	if (r.blob(&out, sizeof(out)) != sizeof(out))
		r.fail();
	return r.ok();
}

// "<count> {<id> <blob>}": appended to p.blobs.
bool read_blobs(wire::Reader& r, Parsed& p)
{
	const uint64_t n = r.number(MAX_ATTRIBUTES);
	// A failed reader ends the loop, and what was appended so far stays in p; callers must check
	// the reader before using it.
	for (uint64_t i = 0; i < n && r.ok(); ++i) {
		LineBlob b{};
		b.id = static_cast<AttributeId>(r.number(UINT16_MAX));
		b.size = r.blob(b.data, sizeof(b.data));
		p.blobs.push_back(b);
	}
	return r.ok();
}

bool read_ints(wire::Reader& r, Parsed& p)
{
	const uint64_t n = r.number(MAX_ATTRIBUTES);
	for (uint64_t i = 0; i < n && r.ok(); ++i) {
		IntAttr a{};
		a.id = static_cast<AttributeId>(r.number(UINT16_MAX));
		a.num = static_cast<uint32_t>(r.number(UINT32_MAX));
		p.ints.push_back(a);
	}
	return r.ok();
}

bool read_member(wire::Reader& r, LineMember& m)
{
	m = LineMember{};
	m.data.member_id = static_cast<RoomMemberId>(r.number(UINT16_MAX));
	read_np_id(r, m.data.np_id);
	m.address = static_cast<uint32_t>(r.number(UINT32_MAX));
	return r.ok();
}

// Points the attribute records at the blobs, once none moves any more.
void bind_blobs(Parsed& p)
{
	p.bin.clear();
	for (const LineBlob& b : p.blobs)
		p.bin.push_back(BinAttr{b.id, b.data, b.size});
}

// "<room> <max> <cur> <flags> <blobs> <ints>", repeated count times.
bool read_external_rooms(wire::Reader& r, Parsed& p)
{
	const uint64_t n = r.number(MAX_LIST);
	// Positions, not pointers: blobs and ints are shared by all rooms and may reallocate as later
	// rooms are read. With 2 blobs and 1 int in the first room and 0 and 3 in the second, the
	// extents are {0, 2, 0, 1} and {2, 0, 1, 3}.
	struct Extent {
		size_t blob_start, blob_count, int_start, int_count;
	};
	SystemVector<Extent> extents;
	for (uint64_t i = 0; i < n && r.ok(); ++i) {
		RoomDataExternal room{};
		room.room_id = r.number(UINT64_MAX);
		room.max_slot = static_cast<uint16_t>(r.number(UINT16_MAX));
		room.cur_member_num = static_cast<uint16_t>(r.number(UINT16_MAX));
		room.flag_attr = static_cast<uint32_t>(r.number(UINT32_MAX));
		Extent e{p.blobs.size(), 0, p.ints.size(), 0};
		read_blobs(r, p);
		read_ints(r, p);
		e.blob_count = p.blobs.size() - e.blob_start;
		e.int_count = p.ints.size() - e.int_start;
		p.rooms.push_back(room);
		extents.push_back(e);
	}
	if (!r.ok())
		return false;
	bind_blobs(p);
	for (size_t i = 0; i < p.rooms.size(); ++i) {
		// An empty extent gets null, since its start may lie one past the end: in that example the
		// second room starts at blob 2 of 2.
		p.rooms[i].room_bin_attr_external = extents[i].blob_count ? &p.bin[extents[i].blob_start] : nullptr;
		p.rooms[i].room_bin_attr_external_num = static_cast<unsigned>(extents[i].blob_count);
		p.rooms[i].room_searchable_int_attr_external = extents[i].int_count ? &p.ints[extents[i].int_start] : nullptr;
		p.rooms[i].room_searchable_int_attr_external_num = static_cast<unsigned>(extents[i].int_count);
	}
	return true;
}

// Records where a peer can be reached, skipping the user's own entry. The line gives only an
// address, so each peer gets the same P2P_PORT.
void announce_member(RoomId room, const LineMember& m, RoomMemberId me)
{
	if (m.data.member_id == me)
		return;
	set_signaling_connection(CONTEXT, room, m.data.member_id, SIGNALING_CONN_STATUS_ACTIVE, m.address, net::P2P_PORT);
}

bool handle_answer(wire::Reader& r, const events::Callbacks& cb)
{
	const RequestId request = static_cast<RequestId>(r.number(UINT32_MAX));
	Parsed p;
	if (r.keyword("WORLDS")) {
		const int error = error_number(r);
		// With an error no payload is read, and the callback gets a null data pointer.
		if (error == 0) {
			const uint64_t n = r.number(MAX_LIST);
			for (uint64_t i = 0; i < n && r.ok(); ++i) {
				World w{};
				w.world_id = static_cast<WorldId>(r.number(UINT32_MAX));
				w.cur_num_of_room = static_cast<uint32_t>(r.number(UINT32_MAX));
				w.cur_num_of_total_room_member = static_cast<uint32_t>(r.number(UINT32_MAX));
				p.worlds.push_back(w);
			}
		}
		if (!r.done())
			return false;
		GetWorldInfoListResponse answer{p.worlds.data(), static_cast<unsigned>(p.worlds.size())};
		if (cb.request)
			cb.request(CONTEXT, request, REQUEST_EVENT_GET_WORLD_INFO_LIST, error, error ? nullptr : &answer,
			           cb.request_arg);
		return true;
	}
	const bool create = r.keyword("CREATE");
	if (create || r.keyword("JOIN")) {
		const Event event = create ? REQUEST_EVENT_CREATE_JOIN_ROOM : REQUEST_EVENT_JOIN_ROOM;
		const int error = error_number(r);
		RoomDataInternal room{};
		uint64_t owner = 0, me = 0;
		if (error == 0) {
			room.room_id = r.number(UINT64_MAX);
			room.world_id = static_cast<WorldId>(r.number(UINT32_MAX));
			room.max_slot = static_cast<uint32_t>(r.number(UINT32_MAX));
			room.flag_attr = static_cast<uint32_t>(r.number(UINT32_MAX));
			owner = r.number(UINT16_MAX);
			me = r.number(UINT16_MAX);
			const uint64_t n = r.number(MAX_LIST);
			for (uint64_t i = 0; i < n && r.ok(); ++i) {
				LineMember m;
				read_member(r, m);
				p.members.push_back(m);
			}
			read_blobs(r, p);
		}
		if (!r.done())
			return false;
		bind_blobs(p);
		CreateJoinRoomResponse answer{};
		if (error == 0) {
			// The member list must be one plain array of RoomMemberData, so the records are copied
			// away from their addresses. me and owner point into this copy only once it is
			// complete, since push_back could move it; either stays null when no member has that
			// id.
			for (const LineMember& m : p.members)
				p.member_data.push_back(m.data);
			room.cur_member_num = static_cast<uint16_t>(p.member_data.size());
			room.room_bin_attr_internal = p.bin.empty() ? nullptr : p.bin.data();
			room.room_bin_attr_internal_num = static_cast<unsigned>(p.bin.size());
			answer.room_data_internal = &room;
			answer.member_list.members = p.member_data.empty() ? nullptr : p.member_data.data();
			answer.member_list.num = static_cast<unsigned>(p.member_data.size());
			for (const RoomMemberData& m : p.member_data) {
				if (m.member_id == me)
					answer.member_list.me = &m;
				if (m.member_id == owner)
					answer.member_list.owner = &m;
			}
			// The table is filled before any callback runs, so a status query made from inside the
			// request callback can already find the peers.
			for (const LineMember& m : p.members)
				announce_member(room.room_id, m, static_cast<RoomMemberId>(me));
		}
		if (cb.request)
			cb.request(CONTEXT, request, event, error, error ? nullptr : &answer, cb.request_arg);
		// Signalling follows the answer, so the receiver hears of the room before its connections.
		// With members 1, 2 and 3 where me is 3, two ESTABLISHED events go out, for 1 and 2.
		if (error == 0 && cb.signaling)
			for (const LineMember& m : p.members)
				if (m.data.member_id != me)
					cb.signaling(CONTEXT, room.room_id, m.data.member_id, SIGNALING_EVENT_ESTABLISHED, 0,
					             cb.signaling_arg);
		return true;
	}
	if (r.keyword("LEAVE")) {
		const int error = error_number(r);
		// The room is read whatever the error is; the table keeps its entries when the leave was
		// refused.
		const RoomId room = r.number(UINT64_MAX);
		if (!r.done())
			return false;
		if (error == 0)
			forget_signaling_room(CONTEXT, room);
		if (cb.request)
			cb.request(CONTEXT, request, REQUEST_EVENT_LEAVE_ROOM, error, nullptr, cb.request_arg);
		return true;
	}
	const bool search = r.keyword("SEARCH");
	if (search || r.keyword("ROOMLIST")) {
		const int error = error_number(r);
		uint64_t total = 0;
		if (error == 0) {
			if (search)
				total = r.number(UINT32_MAX);
			read_external_rooms(r, p);
		}
		if (!r.done())
			return false;
		SearchRoomResponse found{};
		// The total comes from the server and the size counts the rooms in this line: 10 rooms out
		// of 40 give a range of {1, 40, 10}.
		found.range.start_index = 1;
		found.range.total = static_cast<uint32_t>(total);
		found.range.size = static_cast<uint32_t>(p.rooms.size());
		found.room_data_external = p.rooms.empty() ? nullptr : p.rooms.data();
		found.room_data_external_num = static_cast<unsigned>(p.rooms.size());
		GetRoomDataExternalListResponse listed{found.room_data_external, found.room_data_external_num};
		const void* data = error ? nullptr : search ? static_cast<const void*>(&found) : &listed;
		if (cb.request)
			cb.request(CONTEXT, request, search ? REQUEST_EVENT_SEARCH_ROOM : REQUEST_EVENT_GET_ROOM_DATA_EXTERNAL_LIST,
			           error, data, cb.request_arg);
		return true;
	}
	if (r.keyword("USERS")) {
		const int error = error_number(r);
		// Index of each user's first session, kept because p.sessions may move while it grows.
		// Users with 2, 0 and 1 sessions get starts 0, 2 and 2; the second ends up with a null
		// pointer and the third with &p.sessions[2].
		SystemVector<size_t> starts;
		if (error == 0) {
			const uint64_t n = r.number(MAX_LIST);
			for (uint64_t i = 0; i < n && r.ok(); ++i) {
				UserInfo u{};
				read_np_id(r, u.np_id);
				const uint64_t k = r.number(MAX_LIST);
				starts.push_back(p.sessions.size());
				for (uint64_t j = 0; j < k && r.ok(); ++j) {
					JoinedSessionInfo s{};
					s.session_type = static_cast<uint8_t>(r.number(UINT8_MAX));
					s.room_id = r.number(UINT64_MAX);
					p.sessions.push_back(s);
				}
				u.joined_session_info_num = static_cast<unsigned>(k);
				p.users.push_back(u);
			}
		}
		if (!r.done())
			return false;
		for (size_t i = 0; i < p.users.size(); ++i)
			p.users[i].joined_session_info = p.users[i].joined_session_info_num ? &p.sessions[starts[i]] : nullptr;
		GetUserInfoListResponse answer{p.users.empty() ? nullptr : p.users.data(),
		                               static_cast<unsigned>(p.users.size())};
		if (cb.request)
			cb.request(CONTEXT, request, REQUEST_EVENT_GET_USER_INFO_LIST, error, error ? nullptr : &answer,
			           cb.request_arg);
		return true;
	}
	const bool external = r.keyword("SETEXT");
	if (external || r.keyword("SETINT")) {
		const int error = error_number(r);
		if (!r.done())
			return false;
		if (cb.request)
			cb.request(CONTEXT, request,
			           external ? REQUEST_EVENT_SET_ROOM_DATA_EXTERNAL : REQUEST_EVENT_SET_ROOM_DATA_INTERNAL, error,
			           nullptr, cb.request_arg);
		return true;
	}
	return false;
}

// Where an event changes the signalling table, it does so before the callbacks, and the room
// callback runs before the signalling one.
bool handle_room_event(wire::Reader& r, const events::Callbacks& cb)
{
	const RoomId room = r.number(UINT64_MAX);
	Parsed p;
	if (r.keyword("JOINED")) {
		LineMember m;
		read_member(r, m);
		if (!r.done())
			return false;
		// The line does not tell which member this user is; with 0 for me, only a member numbered
		// 0 would be skipped.
		announce_member(room, m, 0);
		RoomMemberUpdateInfo info{&m.data, 0};
		if (cb.room)
			cb.room(CONTEXT, room, ROOM_EVENT_MEMBER_JOINED, &info, cb.room_arg);
		if (cb.signaling)
			cb.signaling(CONTEXT, room, m.data.member_id, SIGNALING_EVENT_ESTABLISHED, 0, cb.signaling_arg);
		return true;
	}
	if (r.keyword("LEFT")) {
		RoomMemberData m{};
		m.member_id = static_cast<RoomMemberId>(r.number(UINT16_MAX));
		const EventCause cause = static_cast<EventCause>(r.number(UINT8_MAX));
		if (!r.done())
			return false;
		// INACTIVE with address 0 erases the entry, so the callbacks below no longer find this
		// member in the table.
		set_signaling_connection(CONTEXT, room, m.member_id, SIGNALING_CONN_STATUS_INACTIVE, 0, 0);
		RoomMemberUpdateInfo info{&m, cause};
		if (cb.room)
			cb.room(CONTEXT, room, ROOM_EVENT_MEMBER_LEFT, &info, cb.room_arg);
		if (cb.signaling)
			cb.signaling(CONTEXT, room, m.member_id, SIGNALING_EVENT_DEAD, 0, cb.signaling_arg);
		return true;
	}
	const bool kicked = r.keyword("KICKED");
	if (kicked || r.keyword("DESTROYED")) {
		RoomUpdateInfo info{};
		info.event_cause = static_cast<EventCause>(r.number(UINT8_MAX));
		info.error_code = error_number(r);
		if (!r.done())
			return false;
		// Drops all peers of the room in one go; unlike LEFT, no DEAD event is sent for them.
		forget_signaling_room(CONTEXT, room);
		if (cb.room)
			cb.room(CONTEXT, room, kicked ? ROOM_EVENT_KICKEDOUT : ROOM_EVENT_ROOM_DESTROYED, &info, cb.room_arg);
		return true;
	}
	if (r.keyword("OWNER")) {
		RoomOwnerUpdateInfo info{};
		info.prev_owner = static_cast<RoomMemberId>(r.number(UINT16_MAX));
		info.new_owner = static_cast<RoomMemberId>(r.number(UINT16_MAX));
		if (!r.done())
			return false;
		if (cb.room)
			cb.room(CONTEXT, room, ROOM_EVENT_ROOM_OWNER_CHANGED, &info, cb.room_arg);
		return true;
	}
	if (r.keyword("INTERNAL")) {
		read_blobs(r, p);
		if (!r.done())
			return false;
		bind_blobs(p);
		RoomDataInternalUpdateInfo info{p.bin.empty() ? nullptr : p.bin.data(), static_cast<unsigned>(p.bin.size())};
		if (cb.room)
			cb.room(CONTEXT, room, ROOM_EVENT_UPDATED_ROOM_DATA_INTERNAL, &info, cb.room_arg);
		return true;
	}
	return false;
}

}  // namespace np_matching2_events_internal

using namespace np_matching2_events_internal;

// The callbacks are copied once up front, so one registered from inside a callback takes effect
// with the next line. An unknown first word returns false without running any.
bool handle_server_line(const char* line, size_t size)
{
	wire::Reader r(line, size);
	const events::Callbacks cb = events::callbacks();
	if (r.keyword("STARTED")) {
		uint8_t token[wire::TOKEN_BYTES];
		if (r.blob(token, sizeof(token)) != sizeof(token) || !r.done())
			return false;
		events::mark_started(token);
		if (cb.context)
			cb.context(CONTEXT, CONTEXT_EVENT_STARTED, 0, 0, cb.context_arg);
		return true;
	}
	// Before the start, an error answers the greeting: the start failed.
	if (events::greeting_pending() && r.keyword("ERR")) {
		// A failed start is reported as STARTED with a negative code. Zero or a positive number is
		// rejected, as code 0 would make the failure look like success.
		const int code = static_cast<int>(r.number(UINT32_MAX));
		if (!r.done() || code >= 0)
			return false;
		events::greeting_refused();
		if (cb.context)
			cb.context(CONTEXT, CONTEXT_EVENT_STARTED, 0, code, cb.context_arg);
		return true;
	}
	if (r.keyword("ANS"))
		return handle_answer(r, cb);
	if (r.keyword("EV"))
		return handle_room_event(r, cb);
	return false;
}

}  // namespace platform::np_matching2
