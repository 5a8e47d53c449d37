// The matching rooms from Lua: Network.init_psn_client and the room and
// invitation functions of the Network table, and the tables PsnClient,
// PsnRoom and PsnRoomBrowser. Every function answers at once; the client's
// state machines are polled. Room and peer ids cross as lowercase
// hexadecimal text, integer keys as 1 to 8.

#include "application/application.h"
#include "application/network/network.h"
#include "application/network/network_config.h"
#include "application/script/interface/script_network_support.h"
#include "application/script/interface/script_owned_objects.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "foundation/error/log.h"
#include "foundation/resource/resource_manager.h"
#include "platform/invitation_dialog/invitation_dialog.h"
#include "platform/np_webapi/np_webapi.h"
#include "platform/system/system.h"
#include "ps4/ps4_psn/psn/i_psn_client.h"
#include "ps4/ps4_psn/psn/psn.h"
#include "ps4/ps4_psn/psn/room_data.h"
#include "ps4/ps4_psn/psn/script_functions.h"

#include <cmath>
#include <cstring>

namespace kelvaron::script_interface_psn {

namespace script_interface_matching_internal {

// CLIENT and BROWSER are the two kinds under which objects are handed to scripts. Both kinds wrap
// the same IPsnClient pointer, so the kind alone tells a browser argument from a client argument.
constexpr const char* CLIENT = "PsnClient";
constexpr const char* BROWSER = "PsnRoomBrowser";
const IdString64 NETWORK_CONFIG_TYPE("network_config");

// Set by load_matching before it registers any function, so it is in place whenever a script calls
// in. Until then psn_client answers null.
Application* _matching_application = nullptr;
// The client the scripts made.
IPsnClient* _client = nullptr;

// What is pushed under CLIENT must be an IPsnClient pointer, as in network_init_psn_client,
// because the cast here takes the stored object to be one.
IPsnClient& client_argument(LuaStack& stack, int i)
{
	return *static_cast<IPsnClient*>(script_owned_objects::get(stack, i, CLIENT));
}

// A browser has no object of its own: it is the client again, pushed under BROWSER by
// psn_client_room_browser, and the client's browser_ methods hold its filters and rooms. That is
// why browser handles must be dropped before the client is destroyed.
IPsnClient& browser_argument(LuaStack& stack, int i)
{
	return *static_cast<IPsnClient*>(script_owned_objects::get(stack, i, BROWSER));
}

IPsnClient& backend(lua_State* L)
{
	IPsnClient* c = psn_client();
	// luaL_error jumps out to Lua and does not return, so the dereference below is reached only
	// with a client. The other argument helpers rely on the same rule and need no return after
	// their errors.
	if (!c)
		luaL_error(L, "The network backend is not a PSN client");
	return *c;
}

// The room handle at 1, of a room the client holds.
IPsnClient::RoomId room_argument(lua_State* L, IPsnClient& c)
{
	// The handle is the integer that create_psn_room and join_psn_room gave the script, not the
	// 64-bit id that PsnRoom.room_id answers as text. Checking it here lets the callers pass it on
	// to the client without a test of their own.
	const int room = int_argument(L, 1);
	if (!c.room_exists(room))
		luaL_error(L, "_room && _room->id() == id: accessing deleted room %s", lua_tostring(L, 1));
	return room;
}

// An integer key of Lua (1 to 8) as the client's (0 to 7).
int int_key_argument(lua_State* L, int i)
{
	const int key = int_argument(L, i);
	if (key < 1 || key > int(IPsnClient::NUM_INT_DATA))
		luaL_error(L, "Key out of range for integer data");
	return key - 1;
}

// The room handle at 1, of a room this console owns.
IPsnClient::RoomId owned_room_argument(lua_State* L, IPsnClient& c, const char* change)
{
	const IPsnClient::RoomId room = room_argument(L, c);
	// Ownership is judged from the client's present view of the room, by comparing the owner's
	// peer id with its own. The text in change ends up in the error, for example "may change its
	// mode".
	if (c.room_owner(room) != c.peer_id())
		luaL_error(L, "_owner_member_id == _my_member_id: only the owner of the room may change its %s", change);
	return room;
}

int browser_index_argument(lua_State* L, IPsnClient& c, int i)
{
	const int index = int_argument(L, i);
	// Browser indices start at 0, unlike the integer data keys, which start at 1. With 3 rooms
	// found, 0 to 2 pass and 3 raises; with no rooms every index raises.
	if (index < 0 || index >= c.browser_num_rooms())
		luaL_error(L, "Room index out of range");
	return index;
}

// The callback for browser handles. They own nothing, so forgetting one must not touch the client
// behind it; end_client does that once, for the client's own handle.
void forget_only(void*, int, void*) {}

int matching_initial_user()
{
	platform::system::UserId user = 0;
	platform::system::user_service_get_initial_user(&user);
	return user;
}

int network_init_psn_client(lua_State* L)
{
	LuaStack stack(L);
	// The same argument is read twice: as text for the error message and as a resource id for the
	// lookup.
	const char* name = stack.get_cstring(1);
	const IdString64 config_name = stack.get_resource_id(1);
	const int user = matching_initial_user();
	if (!signed_in(user))
		return luaL_error(L, "User is not sined in to PSN");
	script_network_support::refuse_in_callback(L, "Network.init_psn_client");
	Network* n = _matching_application->network();
	if (!n)
		return luaL_error(L, "Network must be initialized");
	// A network takes one backend, whoever made it. A script that wants a new client has to shut
	// the old one down first.
	if (n->has_backend())
		return luaL_error(L, "Network backend has already been set");
	ResourceManager* rm = _matching_application->resource_manager();
	JobManager* jobs = _matching_application->job_manager();
	// Everything is checked before the client is made.
	if (!rm || !rm->can_get(NETWORK_CONFIG_TYPE, config_name))
		return luaL_error(L, "Network config %s is not loaded", name);
	if (!jobs)
		return luaL_error(L, "Network needs the application's job manager");
	const NetworkConfig& config = rm->get<NetworkConfig>(NETWORK_CONFIG_TYPE, config_name);
	// Errors above leave by a jump that would skip any cleanup, so a client made earlier would be
	// left with no handle and no owner. The client comes from the network's allocator, and
	// end_client must give it back to the same one.
	IPsnClient* c = make_psn_client(n->allocator(), user);
	n->create(c, *jobs, config, _matching_application->settings(), false);
	// Recorded after create has been given the client as the network's backend, since psn_client
	// answers it only while the two agree. The handle pushed below is what shutdown_psn_client
	// later takes.
	_client = c;
	script_network_support::forget_sessions();
	script_owned_objects::push(stack, c, CLIENT, 0);
	return 1;
}

// The client and the service's session and connection, whose queued
// reliable data goes out first.
void end_client(IPsnClient& c)
{
	// The order matters: the network is shut down while its backend still exists, then the
	// sessions and the global pointer are dropped, and the client is destroyed last. The
	// comparison keeps a network that runs on some other backend from being shut down here.
	Network* n = _matching_application->network();
	if (n && n->backend() == &c)
		n->shutdown();
	script_network_support::forget_sessions();
	if (_client == &c)
		_client = nullptr;
	if (n)
		destroy_psn_client(n->allocator(), &c);
}

// The callback of unload_matching for a client handle that the scripts never shut down. It ends
// the client just as shutdown_psn_client would, after leaving a warning in the log.
void end_client_left_running(void* object, int, void*)
{
	logging::warning("Network", "The game ended with its PSN client running; it is shut down");
	end_client(*static_cast<IPsnClient*>(object));
}

int network_shutdown_psn_client(lua_State* L)
{
	LuaStack stack(L);
	IPsnClient& c = client_argument(stack, 1);
	script_network_support::refuse_in_callback(L, "Network.shutdown_psn_client");
	// Browser handles point at the same client, so they are forgotten before it goes, and the
	// client's handle after them. Left registered, either would lead to destroyed memory, and
	// unload_matching would end the client a second time.
	script_owned_objects::forget_all(stack, BROWSER, &forget_only, nullptr);
	script_owned_objects::forget(stack, 1, CLIENT);
	end_client(c);
	return 0;
}

int network_create_psn_room(lua_State* L)
{
	LuaStack stack(L);
	const int type = int_argument(L, 1);
	const char* name = stack.get_cstring(2);
	const int max_members = int_argument(L, 3);
	const bool migrate_host = stack.get_bool(4);
	IPsnClient& c = backend(L);
	// Checked as an integer before the cast to RoomType below, so the client is handed one of the
	// two known types. Scripts pass Network.PSN_ROOM_PUBLIC (0) or PSN_ROOM_PRIVATE (1).
	if (type != IPsnClient::PUBLIC && type != IPsnClient::PRIVATE)
		return luaL_error(L, "Unknown room type %d", type);
	if (max_members < 1 || max_members > int(IPsnClient::MAX_MEMBERS))
		return luaL_error(L, "A room holds 1 to %u members", IPsnClient::MAX_MEMBERS);
	// The limit counts bytes, not characters: 255 bytes pass and 256 raise, so a name in UTF-8 may
	// reach it with fewer than 255 characters.
	if (strlen(name) >= 256)
		return luaL_error(L, "len < 256: room name longer than 255 bytes");
	// create_psn_room and join_psn_room both refuse while the client holds a room at handle 0, so
	// a script leaves its room before it makes or joins another.
	if (c.room_exists(0))
		return luaL_error(L, "!_room: already in a room");
	stack.push_int(c.create_room(static_cast<IPsnClient::RoomType>(type), name, static_cast<unsigned>(max_members),
	                             migrate_host));
	return 1;
}

int network_join_psn_room(lua_State* L)
{
	LuaStack stack(L);
	// Ids cross as text because a Lua number is a double, exact only up to 2^53, and a 64-bit id
	// would lose its low bits.
	const IPsnClient::MatchingRoomId id = stack.get_uint64_from_string(1);
	IPsnClient& c = backend(L);
	if (c.room_exists(0))
		return luaL_error(L, "!_room: already in a room");
	stack.push_int(c.join_room(id));
	return 1;
}

int network_leave_psn_room(lua_State* L)
{
	IPsnClient& c = backend(L);
	c.leave_room(room_argument(L, c));
	return 0;
}

// The invitation functions work on the psn namespace's own state and ask for neither a client nor
// a room. After this call a script polls sent_invite_status against the INVITE_ constants and
// reads the invited players with num_invited and get_invited.
int psn_client_invite_to_session(lua_State* L)
{
	LuaStack stack(L);
	psn::invite_to_session(stack.get_cstring(1), stack.get_cstring(2), int_argument(L, 3));
	return 0;
}

int psn_client_sent_invite_status(lua_State* L)
{
	lua_pushnumber(L, psn::invite_status);
	return 1;
}

int psn_client_num_invited(lua_State* L)
{
	lua_pushnumber(L, psn::num_invited());
	return 1;
}

int psn_client_get_invited(lua_State* L)
{
	const int i = int_argument(L, 1);
	const unsigned count = psn::num_invited();
	// Players count from 1, so after an invitation to 3 players 1 to 3 pass and 4 raises. Testing
	// i < 1 first keeps a negative number from turning into a huge unsigned one, and the list size
	// caps the index whatever the count says.
	if (i < 1 || unsigned(i) > count || unsigned(i) > platform::invitation_dialog::ADDRESS_USER_LIST_MAX_SIZE)
		return luaL_error(L,
		                  "i <= _sent_online_id_list->count && i <= SCE_INVITATION_DIALOG_ADDRESS_USER_LIST_MAX_SIZE: no invited "
		                  "player %s, the last invitation went to %d",
		                  lua_tostring(L, 1), int(count));
	const char* id = psn::get_invited(static_cast<unsigned>(i));
	// A null id becomes an empty string, so the script gets a string for every index that passed
	// the check.
	lua_pushstring(L, id ? id : "");
	return 1;
}

int psn_client_ready(lua_State* L)
{
	LuaStack stack(L);
	lua_pushboolean(L, client_argument(stack, 1).ready());
	return 1;
}

int psn_client_room_browser(lua_State* L)
{
	LuaStack stack(L);
	IPsnClient& c = backend(L);
	// An existing browser handle is given again, so repeated calls share one object and with it
	// the filters and the room list. The client is taken from backend, not from argument 1.
	if (!script_owned_objects::push_existing(stack, &c, BROWSER))
		script_owned_objects::push(stack, &c, BROWSER, 0);
	return 1;
}

int psn_client_lost_context(lua_State* L)
{
	LuaStack stack(L);
	lua_pushboolean(L, client_argument(stack, 1).lost_context());
	return 1;
}

int psn_room_id(lua_State* L)
{
	LuaStack stack(L);
	IPsnClient& c = backend(L);
	stack.push_uint64_as_string(c.room_id(room_argument(L, c)));
	return 1;
}

int psn_room_state(lua_State* L)
{
	IPsnClient& c = backend(L);
	lua_pushnumber(L, c.room_state(room_argument(L, c)));
	return 1;
}

int psn_room_fail_cause(lua_State* L)
{
	IPsnClient& c = backend(L);
	lua_pushnumber(L, c.room_fail_cause(room_argument(L, c)));
	return 1;
}

int psn_room_num_members(lua_State* L)
{
	IPsnClient& c = backend(L);
	lua_pushnumber(L, c.room_num_members(room_argument(L, c)));
	return 1;
}

int psn_room_member(lua_State* L)
{
	LuaStack stack(L);
	IPsnClient& c = backend(L);
	const IPsnClient::RoomId room = room_argument(L, c);
	const double i = luaL_checknumber(L, 2);
	// Written as a negated range so that NaN, which fails every comparison, is refused too.
	// Indices start at 0 and are cut to whole numbers below: with 2 members, 1.9 reads member 1
	// and 2 raises.
	if (!(i >= 0 && i < double(c.room_num_members(room))))
		return luaL_error(L, "Member index out of range");
	const IPsnClient::Member m = c.room_member(room, static_cast<unsigned>(i));
	lua_createtable(L, 0, 3);
	stack.push_uint64_as_string(m.peer_id);
	lua_setfield(L, -2, "peer_id");
	// The handle is a fixed array that may be full and carry no ending zero, so its length is
	// bounded by the array.
	lua_pushlstring(L, m.np_id.handle.data, strnlen(m.np_id.handle.data, sizeof(m.np_id.handle.data)));
	lua_setfield(L, -2, "handle");
	// The whole id goes out as raw bytes, zeros included, in the form that the functions taking an
	// np_id expect back. It is not text to print.
	lua_pushlstring(L, reinterpret_cast<const char*>(&m.np_id), NP_ID_SIZE);
	lua_setfield(L, -2, "np_id");
	return 1;
}

int psn_room_owner(lua_State* L)
{
	LuaStack stack(L);
	IPsnClient& c = backend(L);
	stack.push_uint64_as_string(c.room_owner(room_argument(L, c)));
	return 1;
}

int psn_room_game_session_host(lua_State* L)
{
	LuaStack stack(L);
	IPsnClient& c = backend(L);
	const PeerId host = c.room_game_session_host(room_argument(L, c));
	// With no host set the function returns no values, which a script sees as nil on assignment.
	// Without this case NO_PEER_ID would go out as if it were a real peer's id.
	if (host == IPsnClient::NO_PEER_ID)
		return 0;
	stack.push_uint64_as_string(host);
	return 1;
}

int psn_room_mode(lua_State* L)
{
	IPsnClient& c = backend(L);
	lua_pushnumber(L, c.room_mode(room_argument(L, c)));
	return 1;
}

int psn_room_set_game_session_host(lua_State* L)
{
	LuaStack stack(L);
	IPsnClient& c = backend(L);
	const IPsnClient::RoomId room = room_argument(L, c);
	// Leaving the host out or passing nil stores NO_PEER_ID, which game_session_host then answers
	// as nothing.
	const PeerId host = lua_isnoneornil(L, 2) ? IPsnClient::NO_PEER_ID : stack.get_uint64_from_string(2);
	c.room_set_game_session_host(room, host);
	return 0;
}

int psn_room_set_name(lua_State* L)
{
	LuaStack stack(L);
	IPsnClient& c = backend(L);
	const IPsnClient::RoomId room = room_argument(L, c);
	const char* name = stack.get_cstring(2);
	if (strlen(name) >= 256)
		return luaL_error(L, "len < 256: room name longer than 255 bytes");
	c.room_set_name(room, name);
	return 0;
}

int psn_room_set_data(lua_State* L)
{
	LuaStack stack(L);
	IPsnClient& c = backend(L);
	const IPsnClient::RoomId room = room_argument(L, c);
	const char* key = stack.get_cstring(2);
	const char* value = stack.get_cstring(3);
	// Such a key would end the block on every console that reads it.
	if (!room_data::storable_key(key))
		return luaL_error(L, "Room data key '%s' cannot be stored: its hash ends the data", key);
	// The entry is its key's hash, the value and the value's zero.
	if (strlen(value) + 5 >= room_data::BLOCK_SIZE)
		return luaL_error(L, "len < 256: room data entry '%s' is too long", key);
	// The checks above judge the entry by itself; this one fails when the room's other entries
	// leave too little space for it. The script gets an error rather than a silent loss.
	if (!c.room_set_data(room, key, value))
		return luaL_error(L, "len < free: room data entry '%s' does not fit", key);
	return 0;
}

int psn_room_set_int_data(lua_State* L)
{
	IPsnClient& c = backend(L);
	const IPsnClient::RoomId room = room_argument(L, c);
	const int key = int_key_argument(L, 2);
	const double value = luaL_checknumber(L, 3);
	// A value outside the unsigned 32-bit range is stored as 0, not clamped to the nearest end:
	// -1, 4294967296 and NaN all give 0, while 3.7 gives 3. The range test comes before the cast
	// because converting such a double would be undefined.
	c.room_set_int_data(room, key, value >= 0 && value <= 4294967295.0 ? static_cast<unsigned>(value) : 0);
	return 0;
}

int psn_room_set_mode(lua_State* L)
{
	IPsnClient& c = backend(L);
	const IPsnClient::RoomId room = owned_room_argument(L, c, "mode");
	const int type = int_argument(L, 2);
	if (type != IPsnClient::PUBLIC && type != IPsnClient::PRIVATE)
		return luaL_error(L, "Unknown room type %d", type);
	c.room_set_mode(room, static_cast<IPsnClient::RoomType>(type));
	return 0;
}

int psn_room_set_session_id(lua_State* L)
{
	LuaStack stack(L);
	IPsnClient& c = backend(L);
	const IPsnClient::RoomId room = owned_room_argument(L, c, "session id");
	c.room_set_session_id(room, stack.get_cstring(2));
	return 0;
}

int psn_room_session_id(lua_State* L)
{
	IPsnClient& c = backend(L);
	lua_pushstring(L, c.room_session_id(room_argument(L, c)));
	return 1;
}

int psn_room_name(lua_State* L)
{
	IPsnClient& c = backend(L);
	lua_pushstring(L, c.room_name(room_argument(L, c)));
	return 1;
}

int psn_room_data(lua_State* L)
{
	LuaStack stack(L);
	IPsnClient& c = backend(L);
	const IPsnClient::RoomId room = room_argument(L, c);
	const char* value = c.room_data(room, stack.get_cstring(2));
	// A key the client has no value for gives nil, so a script can tell it from an entry whose
	// value is empty.
	if (value)
		lua_pushstring(L, value);
	else
		lua_pushnil(L);
	return 1;
}

int psn_room_int_data(lua_State* L)
{
	IPsnClient& c = backend(L);
	const IPsnClient::RoomId room = room_argument(L, c);
	lua_pushnumber(L, c.room_int_data(room, int_key_argument(L, 2)));
	return 1;
}

int psn_room_browser_clear_filters(lua_State* L)
{
	LuaStack stack(L);
	browser_argument(stack, 1).browser_clear_filters();
	return 0;
}

int psn_room_browser_set_np_id_filter(lua_State* L)
{
	LuaStack stack(L);
	IPsnClient& c = browser_argument(stack, 1);
	const char* text = stack.get_cstring(2);
	// A text that is no player id answers its code whatever filters are set;
	// only an id that would be set meets the filters' exclusion.
	platform::np::NpId id{};
	const int r = platform::np_webapi::utility_parse_np_id(text, &id);
	// A failed parse is not a Lua error: its negative code is the function's one result. Success
	// returns nothing, so a script tests for nil.
	if (r < 0) {
		lua_pushnumber(L, r);
		return 1;
	}
	// The player id filter and the search filters exclude each other, and add_filter makes the
	// opposite check. A script changes from one to the other through clear_filters.
	if (c.browser_num_filters() != 0)
		return luaL_error(L, "Can't assign NpId filter if search filters has been set");
	c.browser_set_np_id_filter(&id);
	return 0;
}

// Arguments are the key from 1 to 8, the value and one of the PsnRoomBrowser operators. The
// operator is reduced to 8 bits further down, so 257 acts as 1 and -1 as 255.
int psn_room_browser_add_filter(lua_State* L)
{
	LuaStack stack(L);
	IPsnClient& c = browser_argument(stack, 1);
	const int key = int_argument(L, 2);
	const double value = luaL_checknumber(L, 3);
	const double op = stack.get_finite_double(4);
	if (c.browser_has_np_id_filter())
		return luaL_error(L, "Can't assign search filters if NpId filter has been set");
	if (key < 1 || key > int(IPsnClient::NUM_INT_DATA))
		return luaL_error(L, "Key is out of range");
	if (c.browser_num_filters() >= 16)
		return luaL_error(L, "Exceeded maximum of %u filters", 16u);
	// Truncated to the operator's 8 bits; fmod keeps the cast defined.
	const uint8_t op8 = static_cast<uint8_t>(static_cast<int64_t>(std::fmod(std::trunc(op), 256.0)));
	// The client's keys start at 0, hence key - 1. The value follows the rule of set_int_data:
	// outside the unsigned 32-bit range it becomes 0.
	c.browser_add_filter(key - 1, value >= 0 && value <= 4294967295.0 ? static_cast<unsigned>(value) : 0, op8);
	return 0;
}

int psn_room_browser_refresh(lua_State* L)
{
	LuaStack stack(L);
	browser_argument(stack, 1).browser_refresh();
	return 0;
}

int psn_room_browser_num_rooms(lua_State* L)
{
	LuaStack stack(L);
	lua_pushnumber(L, browser_argument(stack, 1).browser_num_rooms());
	return 1;
}

int psn_room_browser_room(lua_State* L)
{
	LuaStack stack(L);
	IPsnClient& c = browser_argument(stack, 1);
	// The index is checked against the current room count before the room is read, so a number
	// kept from a longer, earlier list raises an error instead of reading past the end.
	const IPsnClient::Room room = c.browser_room(browser_index_argument(L, c, 2));
	lua_createtable(L, 0, 3);
	lua_pushlstring(L, room.name, strnlen(room.name, sizeof(room.name)));
	lua_setfield(L, -2, "name");
	stack.push_uint64_as_string(room.id);
	lua_setfield(L, -2, "id");
	lua_pushnumber(L, room.players);
	lua_setfield(L, -2, "players");
	return 1;
}

int psn_room_browser_room_data(lua_State* L)
{
	LuaStack stack(L);
	IPsnClient& c = browser_argument(stack, 1);
	const int i = browser_index_argument(L, c, 2);
	const char* value = c.browser_room_data(i, stack.get_cstring(3));
	if (value)
		lua_pushstring(L, value);
	else
		lua_pushnil(L);
	return 1;
}

int psn_room_browser_room_int_data(lua_State* L)
{
	LuaStack stack(L);
	IPsnClient& c = browser_argument(stack, 1);
	const int i = browser_index_argument(L, c, 2);
	lua_pushnumber(L, c.browser_room_int_data(i, int_key_argument(L, 3)));
	return 1;
}

int psn_room_browser_is_refreshing(lua_State* L)
{
	LuaStack stack(L);
	lua_pushboolean(L, browser_argument(stack, 1).browser_is_refreshing());
	return 1;
}

int psn_room_browser_get_last_error(lua_State* L)
{
	LuaStack stack(L);
	lua_pushnumber(L, browser_argument(stack, 1).browser_get_last_error());
	return 1;
}

}  // namespace script_interface_matching_internal

using namespace script_interface_matching_internal;

IPsnClient* psn_client()
{
	// A client counts only while it is still the network's backend. When the network is gone or
	// has another backend, the answer is null although _client is still set, and the room
	// functions then raise their error through backend.
	if (!_client || !_matching_application)
		return nullptr;
	Network* n = _matching_application->network();
	return n && n->backend() == _client ? _client : nullptr;
}

void unload_matching(LuaEnvironment& env)
{
	LuaStack stack(env.state());
	// The open session is ended first, while its client still exists. Browser handles go next
	// because they point into the client, and a client still registered is shut down last.
	script_network_support::end_session_left_open();
	script_owned_objects::forget_all(stack, BROWSER, &forget_only, nullptr);
	script_owned_objects::forget_all(stack, CLIENT, &end_client_left_running, nullptr);
}

void load_matching(LuaEnvironment& env, Application& application)
{
	_matching_application = &application;
	env.add_module_function("Network", "init_psn_client", network_init_psn_client);
	env.add_module_function("Network", "shutdown_psn_client", network_shutdown_psn_client);
	env.add_module_function("Network", "create_psn_room", network_create_psn_room);
	env.add_module_function("Network", "join_psn_room", network_join_psn_room);
	env.add_module_function("Network", "leave_psn_room", network_leave_psn_room);
	env.add_module_function("Network", "invite_to_session", psn_client_invite_to_session);
	env.add_module_function("Network", "sent_invite_status", psn_client_sent_invite_status);
	env.add_module_function("Network", "num_invited", psn_client_num_invited);
	env.add_module_function("Network", "get_invited", psn_client_get_invited);

	env.add_module_function("PsnClient", "ready", psn_client_ready);
	env.add_module_function("PsnClient", "room_browser", psn_client_room_browser);
	env.add_module_function("PsnClient", "lost_context", psn_client_lost_context);

	env.add_module_function("PsnRoom", "room_id", psn_room_id);
	env.add_module_function("PsnRoom", "state", psn_room_state);
	env.add_module_function("PsnRoom", "fail_cause", psn_room_fail_cause);
	env.add_module_function("PsnRoom", "num_members", psn_room_num_members);
	env.add_module_function("PsnRoom", "member", psn_room_member);
	env.add_module_function("PsnRoom", "owner", psn_room_owner);
	env.add_module_function("PsnRoom", "game_session_host", psn_room_game_session_host);
	env.add_module_function("PsnRoom", "room_mode", psn_room_mode);
	env.add_module_function("PsnRoom", "set_game_session_host", psn_room_set_game_session_host);
	env.add_module_function("PsnRoom", "set_name", psn_room_set_name);
	env.add_module_function("PsnRoom", "set_data", psn_room_set_data);
	env.add_module_function("PsnRoom", "set_int_data", psn_room_set_int_data);
	env.add_module_function("PsnRoom", "set_room_mode", psn_room_set_mode);
	env.add_module_function("PsnRoom", "set_session_id", psn_room_set_session_id);
	env.add_module_function("PsnRoom", "session_id", psn_room_session_id);
	env.deprecated_warning("PsnRoom", "name", psn_room_name,
	                       "PsnRoom.name() has been deprecated since the information is not mirrored");
	env.deprecated_warning("PsnRoom", "data", psn_room_data,
	                       "PsnRoom.data() has been deprecated since the information is not mirrored");
	env.deprecated_warning("PsnRoom", "int_data", psn_room_int_data,
	                       "PsnRoom.int_data() has been deprecated since the information is not mirrored");

	env.add_module_function("PsnRoomBrowser", "clear_filters", psn_room_browser_clear_filters);
	env.add_module_function("PsnRoomBrowser", "set_np_id_filter", psn_room_browser_set_np_id_filter);
	env.add_module_function("PsnRoomBrowser", "add_filter", psn_room_browser_add_filter);
	env.add_module_function("PsnRoomBrowser", "refresh", psn_room_browser_refresh);
	env.add_module_function("PsnRoomBrowser", "num_rooms", psn_room_browser_num_rooms);
	env.add_module_function("PsnRoomBrowser", "room", psn_room_browser_room);
	env.add_module_function("PsnRoomBrowser", "data", psn_room_browser_room_data);
	env.add_module_function("PsnRoomBrowser", "int_data", psn_room_browser_room_int_data);
	env.add_module_function("PsnRoomBrowser", "is_refreshing", psn_room_browser_is_refreshing);
	env.add_module_function("PsnRoomBrowser", "get_last_error", psn_room_browser_get_last_error);
}

}  // namespace kelvaron::script_interface_psn
