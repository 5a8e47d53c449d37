/*
 * Takes one matching room from creation or joining to JOINED or FAILED, driven by request answers
 * and room events. A new room sends nothing until create_if_waiting is called, while a join goes
 * out from the constructor. _request_id ties an answer to the request the room is waiting for.
 * Changes to the member list also reach the transport, since a member needs a slot there before it
 * can be sent to. The name, data block and integers are stored in any state but written to the
 * service only once JOINED, so values set earlier travel with the create request.
 */
#include "ps4/ps4_psn/psn/psn_room.h"

#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "ps4/ps4_psn/psn/check_error.h"
#include "ps4/ps4_psn/psn/psn_transport.h"
#include "ps4/ps4_psn/psn/room_data.h"

#include <cstring>

namespace kelvaron {

namespace psn_room_internal {

namespace m2 = platform::np_matching2;

constexpr const char* ROOM_SYSTEM = "PsnRoom";
constexpr uint32_t FLAG_ROOM = 0x04000000;
constexpr uint32_t FLAG_PRIVATE = 0x10000000;
constexpr uint32_t FLAG_MIGRATE_HOST = 0x80000000;
// Id of integer key 0; key k is sent as ATTRIBUTE_INT + k, so key 3 goes as 0x4F. The room browser
// turns ids back into keys from the same base, so the two must change together.
constexpr m2::AttributeId ATTRIBUTE_INT = 0x4C;
constexpr m2::AttributeId ATTRIBUTE_NAME = 0x55;
constexpr m2::AttributeId ATTRIBUTE_DATA = 0x56;
// The host and session ids are written as internal attributes and read back by
// take_internal_attributes, while the name, data block and integers are external ones, which the
// browser asks for.
constexpr m2::AttributeId ATTRIBUTE_HOST = 0x57;
constexpr m2::AttributeId ATTRIBUTE_SESSION = 0x58;

// The name with its terminator, bounded to its field.
size_t name_size(const char* name) { return strnlen(name, 255) + 1; }

// The used bytes of a data block; a block without entries goes as its first
// byte, which is zero.
size_t data_size(const char* block)
{
	const unsigned used = room_data::used_bytes(block);
	return used ? used : 1;
}

}  // namespace psn_room_internal

using namespace psn_room_internal;

namespace psn_room {

// The error code counts only for EVENT_CAUSE_SYSTEM_ERROR; for another cause it is ignored. A
// failed request comes with no event cause, so request_callback passes EVENT_CAUSE_SYSTEM_ERROR
// itself to reach the table: 0x80550D19 then gives ROOM_FULL, and a code not listed gives the
// caller's fallback.
IPsnClient::RoomFailCause fail_cause(m2::EventCause cause, int error, IPsnClient::RoomFailCause fallback)
{
	if (cause == m2::EVENT_CAUSE_SYSTEM_ERROR) {
		// These codes have their top bit set and are negative as an int, so they are compared as
		// unsigned values.
		switch (static_cast<uint32_t>(error)) {
		case 0x80410123u: return IPsnClient::CONNECTION_ERROR;
		case 0x80550D13u:
		case 0x80550D15u: return IPsnClient::NO_SUCH_ROOM;
		case 0x80550C24u: return IPsnClient::ALREADY_IN_ROOM;
		case 0x80550D19u: return IPsnClient::ROOM_FULL;
		default: return fallback;
		}
	}
	if (cause == m2::EVENT_CAUSE_NP_SIGNED_OUT)
		return IPsnClient::SIGNED_OUT;
	if (cause == m2::EVENT_CAUSE_CONNECTION_ERROR)
		return IPsnClient::CONNECTION_ERROR;
	return fallback;
}

}  // namespace psn_room

PsnRoom::PsnRoom(PsnTransport& transport, m2::ContextId context, IPsnClient::RoomType type, const char* name,
                 unsigned max_members, bool migrate_host)
    : _transport(transport), _context_id(context), _state(IPsnClient::WAITING_TO_CREATE), _room_type(type),
      _max_members(max_members), _migrate_host(migrate_host)
{
	// A null name becomes an empty one, because set_name measures its argument with strlen. The
	// state is WAITING_TO_CREATE here, so this fills the field and sends nothing.
	set_name(name ? name : "");
}

PsnRoom::PsnRoom(PsnTransport& transport, m2::ContextId context, IPsnClient::MatchingRoomId room_id)
    : _transport(transport), _context_id(context), _room_id(room_id), _state(IPsnClient::JOINING)
{
	// send_join reads _context_id and _room_id, which the initialisers above have already set.
	send_join();
}

PsnRoom::~PsnRoom()
{
	// While rejoining the state is not JOINED, yet the service has reported the user as already in
	// the room, so that case has to leave too.
	if (_state != IPsnClient::JOINED && !_rejoining)
		return;
	m2::LeaveRoomRequest request{_room_id};
	if (psn::check_error("sceNpMatching2LeaveRoom", m2::leave_room(_context_id, &request, &_request_id)))
		_state = IPsnClient::FAILED;
}

void PsnRoom::send_join()
{
	m2::JoinRoomRequest request{_room_id};
	psn::check_error("sceNpMatching2JoinRoom", m2::join_room(_context_id, &request, &_request_id));
}

// First half of a rejoin. The id lands in _request_id, so that request_callback accepts the answer
// and can send the join.
void PsnRoom::send_leave()
{
	m2::LeaveRoomRequest request{_room_id};
	psn::check_error("sceNpMatching2LeaveRoom", m2::leave_room(_context_id, &request, &_request_id));
}

// The member list, room id and attributes stay as they were, so the accessors go on returning the
// last known values.
void PsnRoom::fail(IPsnClient::RoomFailCause cause)
{
	_state = IPsnClient::FAILED;
	_fail_cause = cause;
}

// Peer ids are not stored but hashed from the room and member ids, with the same function the
// transport uses for its slots; that is why the result can be passed to the transport. The index
// is not checked and must be below num_members().
PeerId PsnRoom::member_peer_id(unsigned i) const { return psn_transport::make_peer_id(_room_id, _members[i].member_id); }

PeerId PsnRoom::owner_peer_id() const { return psn_transport::make_peer_id(_room_id, _owner_member_id); }

PeerId PsnRoom::my_peer_id() const { return psn_transport::make_peer_id(_room_id, _my_member_id); }

void PsnRoom::create_if_waiting(m2::WorldId world)
{
	if (_state != IPsnClient::WAITING_TO_CREATE)
		return;
	// Changed before the request goes out, so repeated calls send one create request.
	_state = IPsnClient::CREATING;
	// Sizes include the terminator: a name of 3 characters goes as 4 bytes, an empty one as 1.
	m2::BinAttr bin[2] = {{ATTRIBUTE_NAME, _room_data.name, name_size(_room_data.name)},
	                      {ATTRIBUTE_DATA, _room_data.data, data_size(_room_data.data)}};
	m2::IntAttr ints[IPsnClient::NUM_INT_DATA];
	for (unsigned k = 0; k < IPsnClient::NUM_INT_DATA; ++k)
		ints[k] = m2::IntAttr{static_cast<m2::AttributeId>(ATTRIBUTE_INT + k), _room_int_data[k]};
	m2::CreateJoinRoomRequest request{};
	request.world_id = world;
	request.max_slot = _max_members;
	// A private room that migrates its host gets 0x04000000 | 0x10000000 | 0x80000000 =
	// 0x94000000.
	request.flag_attr = FLAG_ROOM | (_room_type == IPsnClient::PRIVATE ? FLAG_PRIVATE : 0) |
	                    (_migrate_host ? FLAG_MIGRATE_HOST : 0);
	request.room_bin_attr_external = bin;
	request.room_bin_attr_external_num = 2;
	request.room_searchable_int_attr_external = ints;
	request.room_searchable_int_attr_external_num = IPsnClient::NUM_INT_DATA;
	request.sig_opt_param_type = 1;
	psn::check_error("sceNpMatching2CreateJoinRoom", m2::create_join_room(_context_id, &request, &_request_id));
}

void PsnRoom::add_member(const m2::RoomMemberData& member)
{
	if (_num_members >= IPsnClient::MAX_MEMBERS) {
		// More than a room holds: the server is wrong, and the member has
		// no place in the list nor a transport slot.
		logging::error(ROOM_SYSTEM, "Room full, member %u ignored", unsigned(member.member_id));
		return;
	}
	_members[_num_members].member_id = member.member_id;
	_members[_num_members].np_id = member.np_id;
	++_num_members;
	_transport.add_slot(_room_id, member.member_id, member.np_id);
}

void PsnRoom::remove_member(m2::RoomMemberId member)
{
	// Later entries move down one place, so the order holds but their indices change: removing B
	// from A, B, C, D copies C to 1 and D to 2 and leaves a count of 3. An unknown id changes
	// nothing.
	for (unsigned i = _num_members; i-- > 0;) {
		if (_members[i].member_id != member)
			continue;
		for (unsigned j = i + 1; j < _num_members; ++j)
			_members[j - 1] = _members[j];
		--_num_members;
		_transport.remove_slot(_room_id, member);
		return;
	}
}

void PsnRoom::take_member_list(const m2::RoomMemberList& list)
{
	// The list is rebuilt from empty, while add_slot leaves an existing slot alone, so a peer that
	// already has one keeps its addresses.
	_num_members = 0;
	_owner_member_id = list.owner ? list.owner->member_id : 0;
	_my_member_id = list.me ? list.me->member_id : 0;
	if (list.num > IPsnClient::MAX_MEMBERS)
		logging::error(ROOM_SYSTEM, "Member list of %u members, keeping the first %u", list.num, IPsnClient::MAX_MEMBERS);
	// The second bound drops the surplus here; otherwise add_member would log an error for each
	// member too many.
	for (unsigned i = 0; i < list.num && i < IPsnClient::MAX_MEMBERS; ++i)
		add_member(list.members[i]);
}

// Serves both the join reply and later updates. A field whose attribute is not in the list keeps
// its value.
void PsnRoom::take_internal_attributes(const m2::BinAttr* attrs, unsigned num)
{
	for (unsigned i = 0; i < num; ++i) {
		const m2::BinAttr& a = attrs[i];
		if (!a.ptr || a.size == 0)
			continue;
		if (a.id == ATTRIBUTE_HOST) {
			// From another console: one of another size is skipped.
			if (a.size != sizeof(_game_session_host)) {
				logging::error(ROOM_SYSTEM, "Game session host of %u bytes ignored", unsigned(a.size));
				continue;
			}
			memcpy(&_game_session_host, a.ptr, sizeof(_game_session_host));
		} else if (a.id == ATTRIBUTE_SESSION) {
			if (a.size > sizeof(_session_data)) {
				logging::error(ROOM_SYSTEM, "Session id of %u bytes ignored", unsigned(a.size));
				continue;
			}
			memcpy(&_session_data, a.ptr, a.size);
			// An attribute may fill all 46 bytes without a terminator; session_id() hands this out
			// as a C string, so the last byte is forced to zero.
			_session_data.session_id[SESSION_ID_SIZE - 1] = 0;
		}
	}
}

void PsnRoom::request_callback(RequestId request, Event event, int error, const void* data)
{
	if (request != _request_id || request == 0)
		return;
	// Cleared before the switch because the handlers below may send a new request and store its id
	// here. Clearing it afterwards would wipe that id, and the rejoin's next answer would be
	// ignored.
	_request_id = 0;
	switch (event) {
	case m2::REQUEST_EVENT_CREATE_JOIN_ROOM: {
		if (error != 0) {
			logging::error(ROOM_SYSTEM, "Create room failed %d", error);
			fail(psn_room::fail_cause(m2::EVENT_CAUSE_SYSTEM_ERROR, error, IPsnClient::CONNECTION_ERROR));
			return;
		}
		const auto* reply = static_cast<const m2::CreateJoinRoomResponse*>(data);
		_state = IPsnClient::JOINED;
		// The service chooses the id of a created room, so it is first known here. It must be set
		// before take_member_list, which builds transport slots from it; with the old value of 0
		// the peer ids would hash differently.
		_room_id = reply->room_data_internal->room_id;
		take_member_list(reply->member_list);
		return;
	}
	case m2::REQUEST_EVENT_JOIN_ROOM: {
		// The service still counts the user as a member, so the room leaves and joins again. This
		// is tried once: with _rejoining set, the same error falls through to the failure below
		// and is reported as ALREADY_IN_ROOM.
		if (static_cast<uint32_t>(error) == 0x80550C24u && !_rejoining) {
			logging::warning(ROOM_SYSTEM, "Already in room?! Rejoining...");
			_rejoining = true;
			send_leave();
			_state = IPsnClient::JOINING;
			return;
		}
		if (error != 0) {
			logging::error(ROOM_SYSTEM, "Join room failed %d", error);
			fail(psn_room::fail_cause(m2::EVENT_CAUSE_SYSTEM_ERROR, error, IPsnClient::CONNECTION_ERROR));
			return;
		}
		const auto* reply = static_cast<const m2::JoinRoomResponse*>(data);
		_state = IPsnClient::JOINED;
		take_member_list(reply->member_list);
		// A creator chose the type itself; a joiner learns it from the room's flags.
		_room_type = (reply->room_data_internal->flag_attr & FLAG_PRIVATE) ? IPsnClient::PRIVATE : IPsnClient::PUBLIC;
		take_internal_attributes(reply->room_data_internal->room_bin_attr_internal,
		                         reply->room_data_internal->room_bin_attr_internal_num);
		return;
	}
	case m2::REQUEST_EVENT_LEAVE_ROOM:
		// Second half of a rejoin: a successful leave sends the join again, with the room id still
		// held.
		if (error < 0)
			psn::log_error("SCE_NP_MATCHING2_REQUEST_EVENT_LEAVE_ROOM", error);
		else if (_rejoining)
			send_join();
		return;
	case m2::REQUEST_EVENT_SET_ROOM_DATA_INTERNAL:
		if (error < 0)
			psn::log_error("SCE_NP_MATCHING2_REQUEST_EVENT_SET_ROOM_DATA_INTERNAL", error);
		return;
	case m2::REQUEST_EVENT_SET_ROOM_DATA_EXTERNAL:
		if (error < 0)
			psn::log_error("SCE_NP_MATCHING2_REQUEST_EVENT_SET_ROOM_DATA_EXTERNAL", error);
		return;
	default: KV_ASSERT_TEXT(false, "false", "Unexpected answer 0x%x", unsigned(event));
	}
}

void PsnRoom::room_event(Event event, const void* data)
{
	switch (event) {
	case m2::ROOM_EVENT_MEMBER_JOINED:
		add_member(*static_cast<const m2::RoomMemberUpdateInfo*>(data)->room_member_data_internal);
		return;
	case m2::ROOM_EVENT_MEMBER_LEFT:
		remove_member(static_cast<const m2::RoomMemberUpdateInfo*>(data)->room_member_data_internal->member_id);
		return;
	case m2::ROOM_EVENT_KICKEDOUT: {
		const auto* info = static_cast<const m2::RoomUpdateInfo*>(data);
		logging::info(ROOM_SYSTEM, "Kicked out eventCause %d", int(info->event_cause));
		// The fallback applies when the cause says nothing more exact: a kick caused by signing
		// out is reported as SIGNED_OUT, not KICKEDOUT.
		fail(psn_room::fail_cause(info->event_cause, info->error_code, IPsnClient::KICKEDOUT));
		return;
	}
	case m2::ROOM_EVENT_ROOM_DESTROYED: {
		const auto* info = static_cast<const m2::RoomUpdateInfo*>(data);
		logging::info(ROOM_SYSTEM, "Destroyed errorCode %d eventCause %d", info->error_code, int(info->event_cause));
		fail(psn_room::fail_cause(info->event_cause, info->error_code, IPsnClient::DESTROYED));
		return;
	}
	case m2::ROOM_EVENT_ROOM_OWNER_CHANGED:
		// set_mode and set_session_id compare this id with the local member's, so a change of
		// owner also moves the right to call them.
		_owner_member_id = static_cast<const m2::RoomOwnerUpdateInfo*>(data)->new_owner;
		return;
	case m2::ROOM_EVENT_UPDATED_ROOM_DATA_INTERNAL: {
		const auto* info = static_cast<const m2::RoomDataInternalUpdateInfo*>(data);
		take_internal_attributes(info->new_room_bin_attr_internal, info->new_room_bin_attr_internal_num);
		return;
	}
	default: return;
	}
}

const char* PsnRoom::data(const char* key) const { return room_data::find(_room_data.data, key); }

unsigned PsnRoom::int_data(int key) const
{
	KV_ASSERT_TEXT(key >= 0 && key < int(IPsnClient::NUM_INT_DATA), "Key out of range for integer data", "%d", key);
	// Tested again after the assert, so that a bad key gives 0 instead of a read outside the array
	// if execution goes on.
	if (key < 0 || key >= int(IPsnClient::NUM_INT_DATA))
		return 0;
	return _room_int_data[key];
}

// Either pointer may be null, and its count is then 0; a caller passes the one attribute it
// changed.
void PsnRoom::write_external(const m2::BinAttr* bin, const m2::IntAttr* ints)
{
	m2::SetRoomDataExternalRequest request{};
	request.room_id = _room_id;
	request.room_bin_attr_external = bin;
	request.room_bin_attr_external_num = bin ? 1 : 0;
	request.room_searchable_int_attr_external = ints;
	request.room_searchable_int_attr_external_num = ints ? 1 : 0;
	// The room waits for no answer: a refused call is only logged.
	m2::RequestId unused = 0;
	psn::check_error("sceNpMatching2SetRoomDataExternal", m2::set_room_data_external(_context_id, &request, &unused));
}

// flag_filter names the flag bits to change and flag_attr gives their values; attribute writes
// pass 0 for both and so name no bits.
void PsnRoom::write_internal(const m2::BinAttr* bin, uint32_t flag_filter, uint32_t flag_attr)
{
	m2::SetRoomDataInternalRequest request{};
	request.room_id = _room_id;
	request.flag_filter = flag_filter;
	request.flag_attr = flag_attr;
	request.room_bin_attr_internal = bin;
	request.room_bin_attr_internal_num = bin ? 1 : 0;
	m2::RequestId unused = 0;
	psn::check_error("sceNpMatching2SetRoomDataInternal", m2::set_room_data_internal(_context_id, &request, &unused));
}

void PsnRoom::set_name(const char* name)
{
	const size_t len = strlen(name);
	KV_ASSERT_TEXT(len < 256, "len < 256", "Room name of %u bytes", unsigned(len));
	// 255 characters and the terminator just fill the field. A longer name is refused whole, not
	// cut, and the old one stays.
	if (len >= 256)
		return;
	memcpy(_room_data.name, name, len + 1);
	if (_state != IPsnClient::JOINED)
		return;
	m2::BinAttr bin{ATTRIBUTE_NAME, _room_data.name, len + 1};
	write_external(&bin, nullptr);
}

bool PsnRoom::set_data(const char* key, const char* value)
{
	if (room_data::set(_room_data.data, key, value) != room_data::SetResult::OK)
		return false;
	if (_state == IPsnClient::JOINED) {
		// The whole used block is sent, not just the changed entry, because the service holds it
		// as a single attribute.
		m2::BinAttr bin{ATTRIBUTE_DATA, _room_data.data, data_size(_room_data.data)};
		write_external(&bin, nullptr);
	}
	return true;
}

void PsnRoom::set_int_data(int key, unsigned value)
{
	KV_ASSERT_TEXT(key >= 0 && key < int(IPsnClient::NUM_INT_DATA), "Key out of range for integer data", "%d", key);
	if (key < 0 || key >= int(IPsnClient::NUM_INT_DATA))
		return;
	_room_int_data[key] = value;
	if (_state != IPsnClient::JOINED)
		return;
	m2::IntAttr attr{static_cast<m2::AttributeId>(ATTRIBUTE_INT + key), value};
	write_external(nullptr, &attr);
}

void PsnRoom::set_mode(IPsnClient::RoomType type)
{
	KV_ASSERT(_owner_member_id == _my_member_id, "Only the owner may change the room's mode");
	// Until a member list arrives both ids are 0 and the test passes, so the mode can be set on a
	// room still waiting to be created.
	if (_owner_member_id != _my_member_id)
		return;
	_room_type = type;
	// The filter limits the write to the private bit: the value FLAG_PRIVATE sets it and 0 clears
	// it.
	if (_state == IPsnClient::JOINED)
		write_internal(nullptr, FLAG_PRIVATE, type == IPsnClient::PRIVATE ? FLAG_PRIVATE : 0);
}

void PsnRoom::set_session_id(const char* session_id)
{
	KV_ASSERT(_owner_member_id == _my_member_id, "Only the owner may set the session id");
	if (_owner_member_id != _my_member_id)
		return;
	// strncpy fills the rest of the field with zeros, so no bytes of a longer earlier id go out in
	// the fixed 46-byte attribute. An id over 45 characters is cut to 45.
	strncpy(_session_data.session_id, session_id, SESSION_ID_SIZE);
	_session_data.session_id[SESSION_ID_SIZE - 1] = 0;
	if (_state != IPsnClient::JOINED)
		return;
	m2::BinAttr bin{ATTRIBUTE_SESSION, _session_data.session_id, SESSION_ID_SIZE};
	write_internal(&bin, 0, 0);
}

void PsnRoom::set_game_session_host(PeerId host)
{
	// Nothing is stored before the room is joined, unlike in the other setters.
	if (_state != IPsnClient::JOINED)
		return;
	_game_session_host = host;
	// Sent as the raw bytes of a PeerId; the receiving side accepts exactly that size.
	m2::BinAttr bin{ATTRIBUTE_HOST, &_game_session_host, sizeof(_game_session_host)};
	write_internal(&bin, 0, 0);
}

}  // namespace kelvaron
