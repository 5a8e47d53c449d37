// Lines from the matching server, as a server (or whatever answers on its
// port) may send them: each is refused whole or delivered as a callback whose
// data stays inside what was parsed. The callbacks walk every record,
// attribute and member they are handed.

#include "platform/np_matching2/np_matching2.h"
#include "platform/np_matching2/np_matching2_events.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace m2 = platform::np_matching2;

namespace {

// Volatile, so the reads folded into it count as used and the compiler cannot drop the walks below
// as dead code.
volatile uint8_t g_sink;

// Reads each of the n bytes at p, so a pointer or size reaching outside its memory faults here
// under a sanitizer. With n of 0, p is never dereferenced and may be null. The 256 limit also
// covers the whole structs passed in below, so none of those may grow past it.
void touch(const void* p, size_t n)
{
	if (n > 256)
		__builtin_trap();
	const uint8_t* b = static_cast<const uint8_t*>(p);
	for (size_t i = 0; i < n; ++i)
		g_sink = g_sink ^ b[i];
}

void touch_attributes(const m2::BinAttr* a, unsigned n)
{
	for (unsigned i = 0; i < n; ++i)
		touch(a[i].ptr, a[i].size);
}

void touch_rooms(const m2::RoomDataExternal* r, unsigned n)
{
	for (unsigned i = 0; i < n; ++i) {
		touch_attributes(r[i].room_bin_attr_external, r[i].room_bin_attr_external_num);
		for (unsigned k = 0; k < r[i].room_searchable_int_attr_external_num; ++k)
			g_sink = g_sink ^ static_cast<uint8_t>(r[i].room_searchable_int_attr_external[k].num);
	}
}

void on_request(m2::ContextId, m2::RequestId, m2::Event event, int error, const void* data, void*)
{
	// An error or null data leaves no response to walk, so the casts below are reached only with a
	// successful answer.
	if (error != 0 || !data)
		return;
	switch (event) {
	case m2::REQUEST_EVENT_GET_WORLD_INFO_LIST: {
		auto* w = static_cast<const m2::GetWorldInfoListResponse*>(data);
		for (unsigned i = 0; i < w->world_num; ++i)
			touch(&w->world[i], sizeof(m2::World));
		break;
	}
	// Both events deliver the same response type, so one walk serves them.
	case m2::REQUEST_EVENT_CREATE_JOIN_ROOM:
	case m2::REQUEST_EVENT_JOIN_ROOM: {
		auto* r = static_cast<const m2::CreateJoinRoomResponse*>(data);
		touch_attributes(r->room_data_internal->room_bin_attr_internal, r->room_data_internal->room_bin_attr_internal_num);
		for (unsigned i = 0; i < r->member_list.num; ++i)
			touch(&r->member_list.members[i], sizeof(m2::RoomMemberData));
		// me and owner are separate pointers that may be null, unlike the entries of members,
		// which are counted by num.
		if (r->member_list.me)
			touch(r->member_list.me, sizeof(m2::RoomMemberData));
		if (r->member_list.owner)
			touch(r->member_list.owner, sizeof(m2::RoomMemberData));
		break;
	}
	case m2::REQUEST_EVENT_SEARCH_ROOM: {
		auto* r = static_cast<const m2::SearchRoomResponse*>(data);
		touch_rooms(r->room_data_external, r->room_data_external_num);
		break;
	}
	case m2::REQUEST_EVENT_GET_ROOM_DATA_EXTERNAL_LIST: {
		auto* r = static_cast<const m2::GetRoomDataExternalListResponse*>(data);
		touch_rooms(r->room_data_external, r->room_data_external_num);
		break;
	}
	case m2::REQUEST_EVENT_GET_USER_INFO_LIST: {
		auto* r = static_cast<const m2::GetUserInfoListResponse*>(data);
		for (unsigned i = 0; i < r->user_info_num; ++i)
			for (unsigned k = 0; k < r->user_info[i].joined_session_info_num; ++k)
				g_sink = g_sink ^ static_cast<uint8_t>(r->user_info[i].joined_session_info[k].room_id);
		break;
	}
	default: break;
	}
}

// Only these three events have their data walked. There is no null test here as in on_request, so
// one of them arriving without data crashes the run.
void on_room(m2::ContextId, m2::RoomId, m2::Event event, const void* data, void*)
{
	if (event == m2::ROOM_EVENT_MEMBER_JOINED || event == m2::ROOM_EVENT_MEMBER_LEFT)
		touch(static_cast<const m2::RoomMemberUpdateInfo*>(data)->room_member_data_internal, sizeof(m2::RoomMemberData));
	else if (event == m2::ROOM_EVENT_UPDATED_ROOM_DATA_INTERNAL) {
		auto* info = static_cast<const m2::RoomDataInternalUpdateInfo*>(data);
		touch_attributes(info->new_room_bin_attr_internal, info->new_room_bin_attr_internal_num);
	}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static bool set_up = false;
	// The context and both callbacks are set up once and serve every later input in the process.
	if (!set_up) {
		m2::initialize(0);
		platform::np::NpId me{};
		m2::ContextId context = 0;
		m2::create_context(&me, 0, &context);
		m2::set_default_request_opt_param(on_request, nullptr, 0);
		m2::register_room_event_callback(on_room, nullptr);
		set_up = true;
	}
	const char* text = reinterpret_cast<const char*>(data);
	size_t start = 0;
	// Running i up to size itself delivers a last line that has no newline, and testing i == size
	// first keeps text[size] from being read. "a\nb" gives (0, length 1) and (2, length 1); empty
	// input gives one empty line. Lines are passed by length, without a terminator.
	for (size_t i = 0; i <= size; ++i)
		if (i == size || text[i] == '\n') {
			m2::handle_server_line(text + start, i - start);
			start = i + 1;
		}
	// The context outlives the input, so signaling connections are cleared before the next one.
	m2::clear_signaling_connections();
	return 0;
}
