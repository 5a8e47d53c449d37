/*
 * Turns a refresh into a chain of matching requests and gathers the answers as room records.
 * refresh only raises a flag; refresh_if_waiting empties the old results and sends the first
 * request, and request_callback sends each following one. With a player filter the chain asks for
 * that player's rooms and then for their data; otherwise it searches the worlds one after another.
 * _refreshing and _request_id decide whether an answer belongs to the chain. A player filter and
 * integer filters exclude each other until clear_filters is called.
 */
#include "ps4/ps4_psn/psn/psn_room_browser.h"

#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "ps4/ps4_psn/psn/room_data.h"

#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace psn_room_browser_internal {

namespace m2 = platform::np_matching2;

constexpr const char* BROWSER_SYSTEM = "PsnRoomBrowser";
// The name, the data block and then the eight integers, keys 0 to 7 at 0x4C to 0x53. Both kinds of
// query ask for this list, so add_rooms can decode either answer.
constexpr m2::AttributeId ATTRIBUTES[] = {0x55, 0x56, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53};
constexpr unsigned NUM_ATTRIBUTES = sizeof(ATTRIBUTES) / sizeof(ATTRIBUTES[0]);
constexpr unsigned MAX_RESULTS = 20;
constexpr uint32_t HIDDEN_FLAGS = 0x60000000;

// Copies a binary attribute into a 256-byte field; a text from another
// console may lack its terminator, so the field always ends with one.
void copy_field(char* field, const m2::BinAttr& a)
{
	const size_t n = a.size < 256 ? a.size : 256;
	// Zeroed first, so a short attribute leaves no earlier bytes behind it and a null one gives an
	// empty text.
	memset(field, 0, 256);
	if (a.ptr && n)
		memcpy(field, a.ptr, n);
}

}  // namespace psn_room_browser_internal

using namespace psn_room_browser_internal;

PsnRoomBrowser::PsnRoomBrowser(m2::ContextId context_id)
    : _context_id(context_id), _allocator("PsnRoomBrowser", memory_globals::default_allocator(), false),
      _rooms(_allocator)
{
}

PsnRoomBrowser::~PsnRoomBrowser()
{
	// The player filter is a raw allocation owned by the browser, so it has to go back while
	// _allocator still exists.
	clear_filters();
	_rooms.reset();
}

void PsnRoomBrowser::clear_filters()
{
	_num_filters = 0;
	if (_np_id_filter) {
		_allocator.deallocate(_np_id_filter);
		_np_id_filter = nullptr;
	}
}

void PsnRoomBrowser::set_np_id_filter(const platform::np::NpId* np_id)
{
	KV_ASSERT_TEXT(_num_filters == 0, "_num_filters == 0", "Can't assign NpId filter if search filters has been set");
	if (_num_filters != 0 || !np_id)
		return;
	// The id is copied into memory of our own, and a second call reuses that memory. A null id has
	// returned above and leaves the filter as it was.
	if (!_np_id_filter)
		_np_id_filter = static_cast<platform::np::NpId*>(_allocator.allocate(sizeof(platform::np::NpId), 8));
	*_np_id_filter = *np_id;
}

void PsnRoomBrowser::add_filter(int key, unsigned value, uint8_t op)
{
	KV_ASSERT_TEXT(_np_id_filter == nullptr, "_np_id_filter == nullptr",
	               "Can't assign search filters if NpId filter has been set");
	KV_ASSERT_TEXT(key >= 0 && key < 8, "key >= 0 && key < 8", "Key is out of range");
	KV_ASSERT_TEXT(_num_filters < MAX_FILTERS, "_num_filters < MAX_FILTERS", "Exceeded maximum of %u filters",
	               MAX_FILTERS);
	if (_np_id_filter || key < 0 || key >= 8 || _num_filters >= MAX_FILTERS)
		return;
	// Key 2 with value 5 becomes attribute 0x4E with value 5. The count rises only after the
	// checks above, so it stays within MAX_FILTERS.
	_filters[_num_filters++] = m2::IntSearchFilter{op, {static_cast<m2::AttributeId>(0x4C + key), value}};
}

// Returns a copy, which outlasts the clearing of _rooms by the next refresh. The index is not
// checked here.
IPsnClient::Room PsnRoomBrowser::room(int i) const { return _rooms[static_cast<unsigned>(i)]; }

const char* PsnRoomBrowser::room_data(int i, const char* key) const
{
	return room_data::find(_rooms[static_cast<unsigned>(i)].data, key);
}

unsigned PsnRoomBrowser::room_int_data(int i, int key) const
{
	KV_ASSERT_TEXT(key >= 0 && key < 8, "key >= 0 && key < 8", "Key out of range for integer data");
	if (key < 0 || key >= 8)
		return 0;
	return _rooms[static_cast<unsigned>(i)].int_data[key];
}

void PsnRoomBrowser::set_world_list(const Array<m2::World>* worlds)
{
	KV_ASSERT_TEXT(!_refreshing, "!_refreshing", "World list may only be set while not refreshing the room list!");
	// Only the pointer is kept, so the list must outlive its use here, and a search reads its
	// current contents.
	_worlds = worlds;
	_current_world_idx = 0;
}

const char* PsnRoomBrowser::filter_name() const
{
	// One static buffer serves all calls, so the text holds until the next one. An online id may
	// fill its field without a terminator, hence the extra byte.
	static char name[platform::np::ONLINE_ID_MAX_LENGTH + 1];
	memcpy(name, _np_id_filter->handle.data, platform::np::ONLINE_ID_MAX_LENGTH);
	name[platform::np::ONLINE_ID_MAX_LENGTH] = 0;
	return name;
}

void PsnRoomBrowser::end_refresh(int error)
{
	_refreshing = false;
	// A success leaves an earlier error in place; refresh_if_waiting is what resets it.
	if (error)
		_last_error = error;
}

void PsnRoomBrowser::refresh_if_waiting()
{
	// A refresh asked for while another runs stays pending and starts at the first call after that
	// one ends.
	if (_refreshing || !_waiting_to_refresh)
		return;
	logging::info(BROWSER_SYSTEM, "Refreshing");
	_waiting_to_refresh = false;
	_rooms.clear();
	_room_idx = 0;
	_current_world_idx = 0;
	_last_error = 0;
	// With no player and no worlds there is nothing to ask: the refresh is over at once, with no
	// rooms and no error.
	if (!_np_id_filter && (!_worlds || _worlds->empty()))
		return;
	internal_refresh(_np_id_filter ? 0 : (*_worlds)[0].world_id);
}

void PsnRoomBrowser::internal_refresh(m2::WorldId world_id)
{
	// Raised before the request goes out; a refused call takes it down again through end_refresh,
	// so the browser does not wait for an answer that will not come.
	_refreshing = true;
	if (_np_id_filter) {
		logging::info(BROWSER_SYSTEM, "Searching by player %s", filter_name());
		m2::ServerId server = 0;
		if (int r = m2::get_server_id(_context_id, &server)) {
			logging::error(BROWSER_SYSTEM, "Unexpected error %d when calling sceNpMatching2GetServerId", r);
			end_refresh(r);
			return;
		}
		m2::GetUserInfoListRequest request{server, _np_id_filter, 1, nullptr, 0};
		if (int r = m2::get_user_info_list(_context_id, &request, &_request_id)) {
			logging::error(BROWSER_SYSTEM, "Unexpected error %d when calling sceNpMatching2GetUserInfoList", r);
			end_refresh(r);
		}
		return;
	}
	logging::info(BROWSER_SYSTEM, "Searching by world id %d", int(world_id));
	m2::SearchRoomRequest request{};
	request.option = 25;
	request.world_id = world_id;
	request.lobby_id = 0;
	// Asks for at most 20 rooms in each world, so several worlds together can give more.
	request.range_filter = m2::RangeFilter{0, MAX_RESULTS};
	request.flag_filter = HIDDEN_FLAGS;
	request.flag_attr = 0;
	request.int_filter = _num_filters ? _filters : nullptr;
	request.int_filter_num = _num_filters;
	request.attr_id = ATTRIBUTES;
	request.attr_id_num = NUM_ATTRIBUTES;
	if (int r = m2::search_room(_context_id, &request, &_request_id)) {
		logging::error(BROWSER_SYSTEM, "Unexpected error %d when calling sceNpMatching2SearchRoom", r);
		end_refresh(r);
	}
}

void PsnRoomBrowser::add_rooms(const m2::RoomDataExternal* rooms, unsigned num)
{
	for (unsigned i = 0; i < num; ++i) {
		const m2::RoomDataExternal& r = rooms[i];
		// Full rooms are left out on both paths: 4 of 4 is skipped, 3 of 4 kept. num_rooms() can
		// therefore be below the number logged.
		if (r.cur_member_num >= r.max_slot)
			continue;
		// _room_idx runs on across the worlds of one refresh, so each answer appends to the last.
		// A new record starts zeroed, and an integer the room does not carry reads as 0.
		if (_room_idx >= _rooms.size()) {
			Room zero;
			memset(&zero, 0, sizeof(zero));
			_rooms.push_back(zero);
		}
		Room& room = _rooms[_room_idx];
		room.id = r.room_id;
		room.players = r.cur_member_num;
		// Stands in until a name attribute replaces it: room id 0x1f shows as 000000000000001f.
		snprintf(room.name, sizeof(room.name), "%016lx", static_cast<unsigned long>(r.room_id));
		memset(room.data, 0, sizeof(room.data));
		for (unsigned k = 0; k < r.room_bin_attr_external_num; ++k) {
			if (r.room_bin_attr_external[k].id == 0x55)
				copy_field(room.name, r.room_bin_attr_external[k]);
			else if (r.room_bin_attr_external[k].id == 0x56)
				copy_field(room.data, r.room_bin_attr_external[k]);
		}
		// Both fields end in a zero, whatever came.
		room.name[sizeof(room.name) - 1] = 0;
		for (unsigned k = 0; k < r.room_searchable_int_attr_external_num; ++k) {
			const m2::IntAttr& a = r.room_searchable_int_attr_external[k];
			if (a.id >= 0x4C && a.id <= 0x53)
				room.int_data[a.id - 0x4C] = a.num;
		}
		++_room_idx;
	}
}

void PsnRoomBrowser::request_callback(m2::RequestId request, m2::Event event, int error, const void* data)
{
	// An answer to no request of ours (a server's mistake) changes nothing.
	if (!_refreshing || request != _request_id) {
		logging::warning(BROWSER_SYSTEM, "Answer to request %u ignored", unsigned(request));
		return;
	}
	if (error != 0) {
		logging::error(BROWSER_SYSTEM, "request_callback got error %d", error);
		end_refresh(error);
		return;
	}
	if (event == m2::REQUEST_EVENT_GET_USER_INFO_LIST) {
		const auto* answer = static_cast<const m2::GetUserInfoListResponse*>(data);
		// Sessions of other types are skipped, and rooms past the 64th are dropped to fit the
		// array.
		m2::RoomId ids[64];
		unsigned num = 0;
		if (answer && answer->user_info_num > 0) {
			const m2::UserInfo& user = answer->user_info[0];
			for (unsigned i = 0; i < user.joined_session_info_num && num < 64; ++i)
				if (user.joined_session_info[i].session_type == m2::SESSION_TYPE_ROOM)
					ids[num++] = user.joined_session_info[i].room_id;
		}
		// A player in no room is a normal result, so the refresh ends here without an error or a
		// second request.
		if (num == 0) {
			logging::info(BROWSER_SYSTEM, "Player %s present in 0 rooms", filter_name());
			end_refresh(0);
			return;
		}
		// Second step of the player lookup. _refreshing stays set and _request_id takes the new
		// id, so the next answer is accepted.
		m2::GetRoomDataExternalListRequest list{ids, num, ATTRIBUTES, NUM_ATTRIBUTES};
		if (int r = m2::get_room_data_external_list(_context_id, &list, &_request_id)) {
			logging::error(BROWSER_SYSTEM, "Unexpected error %d when calling sceNpMatching2GetRoomDataExternalList", r);
			end_refresh(r);
		}
		return;
	}
	if (event == m2::REQUEST_EVENT_GET_ROOM_DATA_EXTERNAL_LIST) {
		const auto* answer = static_cast<const m2::GetRoomDataExternalListResponse*>(data);
		const unsigned num = answer ? answer->room_data_external_num : 0;
		logging::info(BROWSER_SYSTEM, "Player %s present in %d rooms", filter_name(), int(num));
		if (answer)
			add_rooms(answer->room_data_external, num);
		end_refresh(0);
		return;
	}
	if (event == m2::REQUEST_EVENT_SEARCH_ROOM) {
		const auto* answer = static_cast<const m2::SearchRoomResponse*>(data);
		const unsigned num = answer ? answer->room_data_external_num : 0;
		logging::info(BROWSER_SYSTEM, "Found %d matching rooms in world %d", int(num), int(_current_world_idx));
		if (answer)
			add_rooms(answer->room_data_external, num);
		// Ends this world's search; internal_refresh raises _refreshing again below if another
		// world is left. An error returned earlier, so a failed world stops the chain and keeps
		// the rooms found so far.
		end_refresh(0);
		++_current_world_idx;
		if (_worlds && _current_world_idx < _worlds->size())
			internal_refresh((*_worlds)[_current_world_idx].world_id);
	}
}

}  // namespace kelvaron
