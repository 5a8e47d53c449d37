// The Lua module "CommandWindow": plain lines on the program's standard output,
// outside the logging system.

#include "application/script/interface/if_utility.h"
#include "application/script/lua_environment.h"

#include <cstdio>

namespace kelvaron::script_interface_cmd_window {

namespace if_command_window_internal {

// Strings as they are, numbers in Lua's format; other values give no text.
const char* text(lua_State* L, int i)
{
	int t = lua_type(L, i);
	return t == LUA_TSTRING || t == LUA_TNUMBER ? lua_tostring(L, i) : "";
}

}  // namespace if_command_window_internal

int print(lua_State* L)
{
	int n = lua_gettop(L);
	for (int i = 1; i <= n; ++i) {
		if (i > 1)
			fputc('\t', stdout);
		fputs(if_command_window_internal::text(L, i), stdout);
	}
	fputc('\n', stdout);
	fflush(stdout);
	return 0;
}

void load(LuaEnvironment& environment) { environment.add_module_function("CommandWindow", "print", print); }

}  // namespace kelvaron::script_interface_cmd_window
