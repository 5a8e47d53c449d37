// The Lua module "ConsoleConnection": a connection to another engine's
// developer console, through which a script sends Lua for it to run.

#include "application/script/interface/if_utility.h"
#include "application/script/lua_environment.h"
#include "foundation/collection/string_functions.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/console_server.h"
#include "foundation/network/ip_address.h"

#include <cstring>

namespace kelvaron::if_utility_internal::console_connection {

namespace if_console_connection_internal {

// The server keeps the host text it was given: the userdata holds it for as
// long as the server lives. The server comes first, where released objects are
// looked for.
struct Connection {
	ConsoleServer* server;
	char host[16];
};

const char* const TYPE_NAME = "ConsoleConnection";

ConsoleServer& server(LuaStack& stack)
{
	Connection* c = stack.get_heavy_data<Connection>(1, TYPE_NAME);
	if (!c->server)
		luaL_error(stack.state(), "%s has been released", TYPE_NAME);
	return *c->server;
}

}  // namespace if_console_connection_internal

using namespace if_console_connection_internal;

// ConsoleConnection(host, port): argument 1 is the module table.
int create(lua_State* L)
{
	LuaStack stack(L);
	const char* host = stack.get_cstring(2);
	int port = stack.get_int(3);
	// The address comes from a script: only a plain IPv4 address and a real port.
	if (!IPAddress::is_dotted_quad(host))
		return luaL_error(L, "Console address %s is not a dotted IPv4 address", host);
	if (port < 1 || port > 65535)
		return luaL_error(L, "Console port %d out of range [1, 65535]", port);
	Connection* c = static_cast<Connection*>(lua_newuserdata(L, sizeof(Connection)));
	c->server = nullptr;
	string::copy(c->host, host, sizeof(c->host));
	lua_getfield(L, LUA_REGISTRYINDEX, TYPE_NAME);
	lua_setmetatable(L, -2);
	// Connecting happens in update: a peer that is not there must not hold the game.
	c->server = memory_globals::debug_allocator().make_new<ConsoleServer>(
	    c->host, port, ConsoleServer::RelayStart::CONNECT_IN_UPDATE);
	return 1;
}

int destroy(lua_State* L)
{
	LuaStack stack(L);
	Connection* c = stack.get_heavy_data<Connection>(1, TYPE_NAME);
	if (c->server)
		memory_globals::debug_allocator().make_delete(c->server);
	c->server = nullptr;
	return 0;
}

int send_script(lua_State* L)
{
	LuaStack stack(L);
	ConsoleServer& s = server(stack);
	const char* script = stack.get_cstring(2);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	DynamicConfigValue m(ta);
	m["type"] = "script";
	m["script"] = script;
	s.send(m);
	return 0;
}

int update(lua_State* L)
{
	LuaStack stack(L);
	server(stack).update();
	return 0;
}

void load(LuaEnvironment& environment)
{
	environment.add_module_metafunction(TYPE_NAME, "__call", create);
	environment.add_module_function(TYPE_NAME, "__gc", destroy);
	environment.add_module_function(TYPE_NAME, "send_script", send_script);
	environment.add_module_function(TYPE_NAME, "update", update);
}

}  // namespace kelvaron::if_utility_internal::console_connection
