#pragma once
// What the online services' Lua functions share: reading their arguments, and
// the tables each group of functions adds to the module.

#include "application/script/lua_environment.h"
#include "platform/np/np.h"

#include <cstring>

namespace kelvaron {
class Application;
class IPsnClient;
}  // namespace kelvaron

namespace kelvaron::script_interface_psn {

// The matching client that Network.init_psn_client made, while it is the
// backend of the application's network service; null otherwise.
IPsnClient* psn_client();

constexpr size_t NP_ID_SIZE = sizeof(platform::np::NpId);
static_assert(NP_ID_SIZE == 36, "a player identity crosses to Lua as its 36 raw bytes");

// A job id from Lua; a number no job can have names none.
inline unsigned job_argument(lua_State* L, int i)
{
	double d = luaL_checknumber(L, i);
	return d >= 1 && d <= 4294967295.0 ? static_cast<unsigned>(d) : 0;
}

// An integer argument as a platform int; one beyond its range names nothing (-1).
inline int int_argument(lua_State* L, int i)
{
	double d = luaL_checknumber(L, i);
	return d >= -2147483648.0 && d <= 2147483647.0 ? static_cast<int>(d) : -1;
}

// A player identity: a string of exactly its 36 bytes, else the Lua error.
inline platform::np::NpId np_id_argument(lua_State* L, int i, const char* error)
{
	size_t n = 0;
	const char* s = luaL_checklstring(L, i, &n);
	if (n != NP_ID_SIZE)
		luaL_error(L, "%s", error);
	platform::np::NpId id;
	memcpy(&id, s, NP_ID_SIZE);
	return id;
}

// True when the user's sign-in state is signed in.
bool signed_in(int user);

// The functions of the Tus, HttpApi and WebApi tables.
void load_tus(LuaEnvironment& env);
void load_http(LuaEnvironment& env);
void load_web_api(LuaEnvironment& env);
// The matching functions of Network and the PsnClient, PsnRoom and
// PsnRoomBrowser tables.
void load_matching(LuaEnvironment& env, Application& application);
// The session and client the game left running, each with a warning line.
void unload_matching(LuaEnvironment& env);

}  // namespace kelvaron::script_interface_psn
