#pragma once
// What the MessageDialog and ErrorDialog Lua modules share: the common-dialog
// life cycle over the engine's dialog functions, with the checks of state
// that make a wrong call a Lua error. `Dialog` names the dialog (NAME) and
// gives its functions (initialize, terminate, open, close, update, status).

#include "application/script/lua_environment.h"
#include "platform/system/system.h"

#include <cmath>
#include <cstdint>

namespace kelvaron::dialog_module {

// A platform code or message type: the low 32 bits of the number's whole part.
inline int32_t code_argument(lua_State* L, int i)
{
	double d = luaL_checknumber(L, i);
	if (!std::isfinite(d))
		return 0;
	return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(std::fmod(std::trunc(d), 4294967296.0))));
}

template <class Dialog>
int initialize(lua_State* L)
{
	if (Dialog::status() != platform::system::DIALOG_STATUS_NONE)
		return luaL_error(L, "%s already initialized.", Dialog::NAME);
	Dialog::initialize();
	return 0;
}

template <class Dialog>
int terminate(lua_State* L)
{
	if (Dialog::status() == platform::system::DIALOG_STATUS_NONE)
		return luaL_error(L, "%s not initialized.", Dialog::NAME);
	Dialog::terminate();
	return 0;
}

template <class Dialog>
int open(lua_State* L)
{
	int s = Dialog::status();
	if (s != platform::system::DIALOG_STATUS_INITIALIZED && s != platform::system::DIALOG_STATUS_FINISHED)
		return luaL_error(L, "%s is in av invalid state to open", Dialog::NAME);
	int32_t what = code_argument(L, 1);
	platform::system::UserId user = 0;
	if (lua_gettop(L) > 1)
		user = static_cast<platform::system::UserId>(code_argument(L, 2));
	else if (platform::system::user_service_get_initial_user(&user) < 0)
		return luaL_error(L, "Could not get user id");
	Dialog::open(what, user);
	return 0;
}

template <class Dialog>
int close(lua_State* L)
{
	int s = Dialog::status();
	if (s != platform::system::DIALOG_STATUS_INITIALIZED && s != platform::system::DIALOG_STATUS_RUNNING)
		return luaL_error(L, "%s is in av invalid state to close", Dialog::NAME);
	Dialog::close();
	return 0;
}

template <class Dialog>
int update(lua_State* L)
{
	lua_pushinteger(L, Dialog::update());
	return 1;
}

template <class Dialog>
int status(lua_State* L)
{
	lua_pushinteger(L, Dialog::status());
	return 1;
}

// Registers the functions and the status numbers in the module's order.
template <class Dialog>
void load(LuaEnvironment& env, const char* module)
{
	env.add_module_function(module, "initialize", initialize<Dialog>);
	env.add_module_function(module, "terminate", terminate<Dialog>);
	env.add_module_function(module, "open", open<Dialog>);
	env.add_module_function(module, "close", close<Dialog>);
	env.add_module_function(module, "update", update<Dialog>);
	env.add_module_function(module, "status", status<Dialog>);
	env.set_module_number(module, "NONE", platform::system::DIALOG_STATUS_NONE);
	env.set_module_number(module, "INITIALIZED", platform::system::DIALOG_STATUS_INITIALIZED);
	env.set_module_number(module, "RUNNING", platform::system::DIALOG_STATUS_RUNNING);
	env.set_module_number(module, "FINISHED", platform::system::DIALOG_STATUS_FINISHED);
}

}  // namespace kelvaron::dialog_module
