// The local-network backend from Lua: Network.init_lan_client and the lobby
// functions of the Network table, and the tables LanClient, LanLobby and
// LanLobbyBrowser. The client and its lobbies and browser are userdata the
// engine can delete (a shut-down client takes its lobbies with it): their
// userdata are emptied then, and later uses raise "%s has been released".

#include "application/application.h"
#include "application/network/lan/lan_client.h"
#include "application/network/lan/lan_lobby.h"
#include "application/network/lan/lan_lobby_browser.h"
#include "application/network/lan/lan_lobby_protocol.h"
#include "application/network/network.h"
#include "application/network/network_config.h"
#include "application/script/interface/if_network.h"
#include "application/script/interface/script_network_support.h"
#include "application/script/interface/script_owned_objects.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "foundation/error/log.h"
#include "foundation/math/random.h"
#include "foundation/network/ip_address.h"
#include "foundation/resource/resource_manager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelvaron {

namespace if_lan_internal {

using namespace script_network_support;

// The kind names under which objects are pushed, fetched and forgotten. The casts in client(),
// lobby() and browser() rest on each name being used for one C++ type only.
constexpr const char* CLIENT = "LanClient";
constexpr const char* LOBBY = "LanLobby";
constexpr const char* BROWSER = "LanLobbyBrowser";
const IdString64 NETWORK_CONFIG_TYPE("network_config");

// The client the scripts made; the service's backend while it lives.
LanClient* _client = nullptr;

// Peer ids cross into Lua as text: a Lua number held as a double is exact only up to 2^53, and a
// 64-bit id would lose its low bits.
PeerId peer(LuaStack& stack, int i) { return stack.get_uint64_from_string(i); }

LanClient& client(LuaStack& stack, int i) { return *static_cast<LanClient*>(script_owned_objects::get(stack, i, CLIENT)); }

LanLobby& lobby(LuaStack& stack, int i) { return *static_cast<LanLobby*>(script_owned_objects::get(stack, i, LOBBY)); }

LanLobbyBrowser& browser(LuaStack& stack, int i)
{
	return *static_cast<LanLobbyBrowser*>(script_owned_objects::get(stack, i, BROWSER));
}

// The running client and its connection, for a new lobby.
Network& lan_network(lua_State* L)
{
	Network* n = network_service();
	// The backend must be this very client, since the lobby functions go on to read _client's
	// transport and peer id. The connection is tested here because the callers dereference it
	// unchecked.
	if (!n || !_client || n->backend() != _client || !n->connection())
		luaL_error(L, "Network must be initialized");
	return *n;
}

// "a.b.c.d:port" and nothing else.
bool parse_address(const char* text, SocketAddress& out)
{
	const char* colon = strchr(text, ':');
	// Four groups of three digits and three dots make 15 characters, the longest host that fits
	// host[16] with its zero byte. The last test refuses a text that ends at the colon.
	if (!colon || colon - text > 15 || !colon[1])
		return false;
	char host[16];
	memcpy(host, text, static_cast<size_t>(colon - text));
	host[colon - text] = 0;
	if (!IPAddress::is_dotted_quad(host))
		return false;
	long port = 0;
	for (const char* p = colon + 1; *p; ++p) {
		// Digits only, so a sign, a space or a second colon fails the whole text.
		if (*p < '0' || *p > '9')
			return false;
		port = port * 10 + (*p - '0');
		// Tested after every digit, so a long run of digits cannot overflow: the largest value
		// ever held is 65535 * 10 + 9 = 655359. "70000" passes as 7000 and fails on its last
		// digit.
		if (port > 65535)
			return false;
	}
	out = SocketAddress(IPAddress(host), static_cast<int>(port));
	return true;
}

// Accepts 0 to 65535 and raises otherwise, before the caller has made anything. Zero is valid and
// is also what init_lan_client and join_lan_lobby use when the port is left out.
int port_argument(LuaStack& stack, int i)
{
	const int port = stack.get_int(i);
	if (port < 0 || port > 65535)
		luaL_error(stack.state(), "Invalid port %d", port);
	return port;
}

// Takes the lobby out of the service's list before deleting it, so that the service is never left
// with a pointer to freed memory. The data argument must be the Network whose allocator made the
// lobby.
void forget_lobby(void* object, int, void* data)
{
	static_cast<Network*>(data)->remove_lobby(static_cast<LanLobby*>(object));
	static_cast<Network*>(data)->allocator().make_delete(static_cast<LanLobby*>(object));
}

// For objects that go with their client: forget_all empties their userdata, and the deletion is
// left to the client's end.
void forget_only(void*, int, void*) {}

// The client and all that went with it: the service's lobbies, session and
// connection, whose queued reliable data goes out first.
void end_client(LanClient& c)
{
	Network* n = network_service();
	// The service must let go of the client while it still exists, so the shutdown comes before
	// the delete below. A service running on another backend is left alone.
	if (n && n->backend() == &c)
		n->shutdown();
	forget_sessions();
	// Cleared before the delete, so that lan_network() cannot match a later backend against a dead
	// address.
	if (_client == &c)
		_client = nullptr;
	if (n)
		n->allocator().make_delete(&c);
}

// Called by unload() through forget_all, for a client that no script shut down. The userdata is
// forgotten by forget_all, so only the client itself is ended here.
void end_client_left_running(void* object, int, void*)
{
	logging::warning("Network", "The game ended with its LAN client running; it is shut down");
	end_client(*static_cast<LanClient*>(object));
}

}  // namespace if_lan_internal

namespace if_lan_client_internal {

using namespace if_lan_internal;

int lobby_browser(lua_State* L)
{
	LuaStack stack(L);
	LanLobbyBrowser& b = client(stack, 1).lobby_browser();
	// Repeated calls hand back the userdata already made for this browser, so one browser does not
	// gather several. The browser belongs to the client; its userdata is only a view, emptied when
	// the client is shut down.
	if (!script_owned_objects::push_existing(stack, &b, BROWSER))
		script_owned_objects::push(stack, &b, BROWSER, 0);
	return 1;
}

}  // namespace if_lan_client_internal

namespace if_lan_internal {

int init_lan_client(lua_State* L)
{
	LuaStack stack(L);
	const char* name = stack.get_cstring(1);
	// Argument 1 is read twice: as text for the error message and as the resource id for the
	// lookup.
	const IdString64 config_name = stack.get_resource_id(1);
	const int port = stack.size() > 1 ? port_argument(stack, 2) : 0;
	// A given id is widened with its sign, so a negative number fills the upper bits with ones;
	// without one a random 64-bit id is drawn.
	const PeerId id = stack.size() > 2 ? static_cast<PeerId>(static_cast<int64_t>(stack.get_int(3))) : random_seed_64();
	Network* n = network_service();
	refuse_in_callback(L, "Network.init_lan_client");
	if (!n)
		return luaL_error(L, "Network must be initialized");
	// One backend at a time: a second client would replace one that lobbies may still be using.
	if (n->has_backend())
		return luaL_error(L, "Network backend has already been set");
	ResourceManager* rm = application().resource_manager();
	JobManager* jobs = application().job_manager();
	// Everything is checked before the client is made.
	if (!rm || !rm->can_get(NETWORK_CONFIG_TYPE, config_name))
		return luaL_error(L, "Network config %s is not loaded", name);
	if (!jobs)
		return luaL_error(L, "Network needs the application's job manager");
	const NetworkConfig& config = rm->get<NetworkConfig>(NETWORK_CONFIG_TYPE, config_name);
	LanClient* c = n->allocator().make_new<LanClient>(port, id, n->lan_bind_address());
	// The service takes the client first; only then is it recorded in _client and given to Lua, so
	// scripts never hold a client the service does not know.
	n->create(c, *jobs, config, application().settings(), false);
	_client = c;
	forget_sessions();
	script_owned_objects::push(stack, c, CLIENT, 0);
	return 1;
}

int shutdown_lan_client(lua_State* L)
{
	LuaStack stack(L);
	LanClient& c = client(stack, 1);
	// The refusal stands before the first change, so a refused call leaves the client and all
	// userdata as they were.
	refuse_in_callback(L, "Network.shutdown_lan_client");
	// Userdata are emptied before end_client() deletes what they point to; in the other order a
	// script could reach a freed lobby or browser. The reference c stays usable, because
	// forgetting empties the userdata and does not delete the client.
	script_owned_objects::forget_all(stack, LOBBY, &forget_only, nullptr);
	script_owned_objects::forget_all(stack, BROWSER, &forget_only, nullptr);
	script_owned_objects::forget(stack, 1, CLIENT);
	end_client(c);
	return 0;
}

int create_lan_lobby(lua_State* L)
{
	LuaStack stack(L);
	const int port = port_argument(stack, 1);
	const int slots = stack.get_int(2);
	const bool loopback = stack.size() >= 3 && stack.get_bool(3);
	// Refused before the cast to unsigned below, which would turn -1 into more than four billion
	// slots.
	if (slots < 1)
		return luaL_error(L, "A lobby needs at least one slot");
	// Raises when no LAN client runs, and does so before the allocation, so that an error leaks no
	// lobby.
	Network& n = lan_network(L);
	LanLobby* l = n.allocator().make_new<LanLobby>(n, *n.connection(), _client->lan_transport(), _client->peer_id(),
	                                               port, static_cast<unsigned>(slots), loopback);
	n.add_lobby(l);
	script_owned_objects::push(stack, l, LOBBY, 0);
	return 1;
}

int join_lan_lobby(lua_State* L)
{
	LuaStack stack(L);
	const char* text = stack.get_cstring(1);
	// This port is separate from the one inside the address text: both are handed to the lobby,
	// and leaving this one out gives 0.
	const int port = stack.size() >= 2 ? port_argument(stack, 2) : 0;
	SocketAddress address;
	if (!parse_address(text, address))
		return luaL_error(L, "Invalid lobby address \"%s\"", text);
	Network& n = lan_network(L);
	// Constructed with an address where create_lan_lobby gives slots and a loopback flag: that
	// argument decides between joining a lobby and hosting one.
	LanLobby* l = n.allocator().make_new<LanLobby>(n, *n.connection(), _client->lan_transport(), _client->peer_id(),
	                                               port, address);
	n.add_lobby(l);
	script_owned_objects::push(stack, l, LOBBY, 0);
	return 1;
}

int leave_lan_lobby(lua_State* L)
{
	LuaStack stack(L);
	LanLobby& l = lobby(stack, 1);
	refuse_in_callback(L, "Network.leave_lan_lobby");
	// The userdata is emptied first and the lobby deleted after, so a later use of it raises an
	// error instead of touching freed memory.
	script_owned_objects::forget(stack, 1, LOBBY);
	Network* n = network_service();
	if (n)
		forget_lobby(&l, 0, n);
	return 0;
}

}  // namespace if_lan_internal

namespace if_lan_lobby_internal {

using namespace if_lan_internal;

int state(lua_State* L)
{
	LuaStack stack(L);
	stack.push_int(lobby(stack, 1).state());
	return 1;
}

// Peers take no larger block: one past it would be sent every second and
// never arrive.
int data_too_large(lua_State* L, const char* which)
{
	return luaL_error(L, "%s data of a LAN lobby may take at most %d bytes, its keys and values with a zero byte each",
	                  which, static_cast<int>(lan_lobby_protocol::MAX_DATA_SIZE));
}

int set_data(lua_State* L)
{
	LuaStack stack(L);
	LanLobby& l = lobby(stack, 1);
	const char* key = stack.get_cstring(2);
	const char* value = stack.get_cstring(3);
	// Only the host may write lobby data, while set_member_data has no such test. Past this point
	// a false from the lobby is reported as data over the size limit.
	if (!l.is_lobby_host())
		return luaL_error(L, "Tried to set lobby data without being host");
	if (!l.set_data(key, value))
		return data_too_large(L, "Lobby");
	return 0;
}

// A null text means there is no value to show and becomes nil, which a script can tell apart from
// an empty string.
void push_text_or_nil(LuaStack& stack, const char* text)
{
	if (text)
		stack.push_cstring(text);
	else
		stack.push_nil();
}

int data(lua_State* L)
{
	LuaStack stack(L);
	LanLobby& l = lobby(stack, 1);
	push_text_or_nil(stack, l.data(stack.get_cstring(2)));
	return 1;
}

int set_game_session_host(lua_State* L)
{
	LuaStack stack(L);
	LanLobby& l = lobby(stack, 1);
	// A nil or missing argument clears the host by storing 0, the value for which
	// game_session_host returns nothing.
	l.set_game_session_host(stack.is_nil(2) || stack.size() < 2 ? 0 : peer(stack, 2));
	return 0;
}

int game_session_host(lua_State* L)
{
	LuaStack stack(L);
	const PeerId p = lobby(stack, 1).game_session_host();
	if (p == 0)
		return 0;
	stack.push_uint64_as_string(p);
	return 1;
}

int lobby_host(lua_State* L)
{
	LuaStack stack(L);
	LanLobby& l = lobby(stack, 1);
	// With no members there is no host to ask for, so the text "0" stands in; the result is a
	// string either way.
	if (l.num_members() == 0)
		stack.push_cstring("0");
	else
		stack.push_uint64_as_string(l.lobby_host());
	return 1;
}

int members(lua_State* L)
{
	LuaStack stack(L);
	LanLobby& l = lobby(stack, 1);
	int t = stack.push_new_table();
	for (unsigned i = 0; i < l.num_members(); ++i) {
		stack.push_uint64_as_string(l.member(i));
		// Lua tables count from 1, so member 0 lands in entry 1.
		stack.set_table_index(t, static_cast<int>(i) + 1);
	}
	return 1;
}

int kick(lua_State* L)
{
	LuaStack stack(L);
	LanLobby& l = lobby(stack, 1);
	PeerId p = 0;
	// A number is a member index counted from 0, unlike the table from members(): entry 1 there is
	// index 0 here. Any other argument is read as a peer id.
	if (stack.is_number(2)) {
		const int i = stack.get_int(2);
		if (i < 0 || static_cast<unsigned>(i) >= l.num_members())
			return luaL_error(L, "Member index %d out of range: the lobby has %d members", i,
			                  static_cast<int>(l.num_members()));
		p = l.member(static_cast<unsigned>(i));
	} else {
		p = peer(stack, 2);
	}
	if (!l.is_lobby_host())
		return luaL_error(L, "Tried to kick a member without being host");
	// A peer that is not a member is passed over without an error. The loop stops at the match,
	// because kicking may change the list it walks.
	for (unsigned i = 0; i < l.num_members(); ++i)
		if (l.member(i) == p) {
			l.kick(p);
			break;
		}
	return 0;
}

int set_member_data(lua_State* L)
{
	LuaStack stack(L);
	LanLobby& l = lobby(stack, 1);
	const char* key = stack.get_cstring(2);
	if (!l.set_member_data(key, stack.get_cstring(3)))
		return data_too_large(L, "Member");
	return 0;
}

int own_data(lua_State* L)
{
	LuaStack stack(L);
	LanLobby& l = lobby(stack, 1);
	// Without a peer argument the lobby looks up the local member's own data; member_data below
	// names the peer.
	push_text_or_nil(stack, l.member_data(stack.get_cstring(2)));
	return 1;
}

int member_data(lua_State* L)
{
	LuaStack stack(L);
	LanLobby& l = lobby(stack, 1);
	const PeerId p = peer(stack, 2);
	push_text_or_nil(stack, l.member_data(p, stack.get_cstring(3)));
	return 1;
}

}  // namespace if_lan_lobby_internal

namespace if_lobby_browser_internal {

using namespace if_lan_internal;

int refresh(lua_State* L)
{
	LuaStack stack(L);
	LanLobbyBrowser& b = browser(stack, 1);
	b.refresh(port_argument(stack, 2));
	return 0;
}

int get_last_error(lua_State* L)
{
	LuaStack stack(L);
	stack.push_int(browser(stack, 1).get_last_error());
	return 1;
}

int num_lobbies(lua_State* L)
{
	LuaStack stack(L);
	stack.push_int(static_cast<int>(browser(stack, 1).num_lobbies()));
	return 1;
}

int lobby(lua_State* L)
{
	LuaStack stack(L);
	LanLobbyBrowser& b = browser(stack, 1);
	const int i = stack.get_int(2);
	// Indices run from 0 to num_lobbies() - 1, and with no lobbies found every index raises. The
	// negative test must precede the cast.
	if (i < 0 || static_cast<unsigned>(i) >= b.num_lobbies())
		return luaL_error(L, "Lobby index %d out of range: %d lobbies found", i, static_cast<int>(b.num_lobbies()));
	const unsigned u = static_cast<unsigned>(i);
	int t = stack.push_new_table();
	// A null key asks for the first one, and each key then leads to the next until null ends the
	// walk.
	for (const char* key = b.lobby_next(u, nullptr); key; key = b.lobby_next(u, key)) {
		const char* value = b.lobby_get_data(u, key);
		// A missing value becomes an empty text, since storing nil would drop the key from the
		// table.
		stack.push_cstring(value ? value : "");
		stack.set_table_field(t, key);
	}
	// A dotted quad with its port takes at most 15 + 1 + 5 characters and a zero byte, 22 in all.
	char address[24];
	b.lobby_address(u).to_string(address);
	stack.push_cstring(address);
	// Written after the lobby's data, so a data key also called "address" is replaced by the real
	// one.
	stack.set_table_field(t, "address");
	return 1;
}

int is_refreshing(lua_State* L)
{
	LuaStack stack(L);
	stack.push_bool(browser(stack, 1).is_refreshing());
	return 1;
}

}  // namespace if_lobby_browser_internal

namespace script_interface_lan {

void load(LuaEnvironment& env, Application& app)
{
	// init_lan_client reads the resource manager, job manager and settings through this
	// application, so it is set before any function can be called.
	script_network_support::set_application(app);
	{
		using namespace if_lan_internal;
		const char* m = "Network";
		env.add_module_function(m, "init_lan_client", init_lan_client);
		env.add_module_function(m, "shutdown_lan_client", shutdown_lan_client);
		env.add_module_function(m, "create_lan_lobby", create_lan_lobby);
		env.add_module_function(m, "join_lan_lobby", join_lan_lobby);
		env.add_module_function(m, "leave_lan_lobby", leave_lan_lobby);
	}
	env.add_module_function("LanClient", "lobby_browser", if_lan_client_internal::lobby_browser);
	{
		using namespace if_lan_lobby_internal;
		const char* m = "LanLobby";
		// The values state() returns, so that scripts can compare by name.
		env.set_module_number(m, "CREATING", LanLobby::CREATING);
		env.set_module_number(m, "JOINING", LanLobby::JOINING);
		env.set_module_number(m, "JOINED", LanLobby::JOINED);
		env.set_module_number(m, "FAILED", LanLobby::FAILED);
		env.add_module_function(m, "state", state);
		env.add_module_function(m, "set_data", set_data);
		env.add_module_function(m, "data", data);
		env.add_module_function(m, "set_game_session_host", set_game_session_host);
		env.add_module_function(m, "game_session_host", game_session_host);
		env.add_module_function(m, "lobby_host", lobby_host);
		env.add_module_function(m, "members", members);
		env.add_module_function(m, "kick", kick);
		env.add_module_function(m, "set_member_data", set_member_data);
		env.add_module_function(m, "own_data", own_data);
		env.add_module_function(m, "member_data", member_data);
	}
	{
		using namespace if_lobby_browser_internal;
		const char* m = "LanLobbyBrowser";
		env.add_module_function(m, "refresh", refresh);
		env.add_module_function(m, "get_last_error", get_last_error);
		env.add_module_function(m, "num_lobbies", num_lobbies);
		// Two functions named lobby are visible here; the parameter type picks this one over the
		// accessor that takes a stack and an index.
		env.add_module_function(m, "lobby", lobby);
		env.add_module_function(m, "is_refreshing", is_refreshing);
	}
}

// Needs the Lua state still open, since it walks the userdata there. Lobbies and browsers are
// forgotten before the client, whose end deletes what their userdata point to.
void unload(LuaEnvironment& env)
{
	using namespace if_lan_internal;
	LuaStack stack(env.state());
	end_session_left_open();
	script_owned_objects::forget_all(stack, LOBBY, &forget_only, nullptr);
	script_owned_objects::forget_all(stack, BROWSER, &forget_only, nullptr);
	script_owned_objects::forget_all(stack, CLIENT, &end_client_left_running, nullptr);
}

}  // namespace script_interface_lan

}  // namespace kelvaron
