#include "application/script/interface/if_application.h"

#include "application/application.h"
#include "application/application_globals.h"
#include "application/script/lua_environment.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/config/const_config.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/os/command_line.h"

namespace kelvaron {

namespace if_application_internal {

// Settings are a tree of bounded depth (the parser limits it), so recursion is safe.
void push_config(LuaStack& stack, ConstConfigItem item)
{
	lua_State* L = stack.state();
	luaL_checkstack(L, 3, "settings too deep");
	if (item.is_bool()) {
		stack.push_bool(item.to_bool());
	} else if (item.is_integer()) {
		stack.push_double(item.to_integer());
	} else if (item.is_float()) {
		stack.push_double(item.to_float());
	} else if (item.is_string()) {
		stack.push_cstring(item.to_string());
	} else if (item.is_array()) {
		int t = lua_gettop(L);
		lua_createtable(L, item.size(), 0);
		for (int i = 0; i < item.size(); ++i) {
			push_config(stack, item[i]);
			lua_rawseti(L, t + 1, i + 1);
		}
	} else if (item.is_object()) {
		int t = lua_gettop(L);
		lua_createtable(L, 0, item.n_items());
		for (int i = 0; i < item.n_items(); ++i) {
			const char* key = nullptr;
			ConstConfigItem value = item.item(i, &key);
			push_config(stack, value);
			lua_setfield(L, t + 1, key);
		}
	} else {
		stack.push_nil();
	}
}

}  // namespace if_application_internal

namespace script_interface_application {

int platform(lua_State* L)
{
	LuaStack stack(L);
	stack.push_cstring(platform_name());
	return 1;
}

// The settings' "script_data", with the platform's own "script_data" merged
// over it one level deep, or replacing it when either is not a table.
int settings(lua_State* L)
{
	LuaStack stack(L);
	ConstConfigItem root = application_globals::application()->settings();
	if_application_internal::push_config(stack, root["script_data"]);
	ConstConfigItem platform_data = root[platform_name()]["script_data"];
	if (platform_data.is_nil())
		return 1;
	if_application_internal::push_config(stack, platform_data);
	if (lua_istable(L, -1) && lua_istable(L, -2)) {
		lua_pushnil(L);
		while (lua_next(L, -2)) {
			lua_pushvalue(L, -2);
			lua_insert(L, -2);
			lua_rawset(L, -5);
		}
		lua_pop(L, 1);
	} else {
		lua_remove(L, -2);
	}
	return 1;
}

int argv(lua_State* L)
{
	LuaStack stack(L);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Vector<DynamicString> args(ta);
	command_line::get(args);
	luaL_checkstack(L, static_cast<int>(args.size()), "too many arguments");
	for (unsigned i = 0; i < args.size(); ++i)
		stack.push_cstring(args[i].c_str());
	return static_cast<int>(args.size());
}

int quit(lua_State*)
{
	logging::info("Application", "Lua signals application exit.");
	application_globals::application()->quit();
	return 0;
}

void load(LuaEnvironment& environment, Application& application)
{
	// Every handler reaches the application through the one that loaded the module.
	application_globals::set_application(&application);
	environment.add_module_function("Application", "platform", platform);
	environment.add_module_function("Application", "settings", settings);
	environment.add_module_function("Application", "argv", argv);
	environment.add_module_function("Application", "quit", quit);
	load_console_commands(environment, application);
}

}  // namespace script_interface_application

}  // namespace kelvaron
