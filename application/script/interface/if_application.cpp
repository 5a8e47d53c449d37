/*
 * Registers the Lua module "Application" and answers its calls about platform, settings, time,
 * logging, process control and screen size. Lua gives a handler nothing but its lua_State, so
 * load() first stores the application and an allocator in globals, and the handlers reach them
 * through application() and allocator(). Handlers that take arguments or give results wrap the
 * state in a LuaStack, read arguments from index 1 and return the number of results. The settings
 * reach Lua through push_config(), which copies a configuration tree into fresh tables. The
 * profiler and the renderer may be absent, so handlers test those pointers before use.
 */
#include "application/script/interface/if_application.h"

#include "application/application.h"
#include "application/application_globals.h"
#include "application/application_options.h"
#include "application/rendering/render_interface.h"
#include "application/script/interface/if_application_functions.h"
#include "application/script/lua_environment.h"
#include "application/utility/sysinfo.h"
#include "foundation/collection/vector.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/config/const_config.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/os/command_line.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/thread_platform.h"

#include <cstdio>
#include <ctime>

namespace kelvaron {

namespace if_application_internal {

// Null until load() sets it; a later load() replaces it for every handler. Nothing here frees it.
Allocator* _allocator = nullptr;

// Settings are a tree of bounded depth (the parser limits it), so recursion is safe.
void push_config(LuaStack& stack, ConstConfigItem item)
{
	lua_State* L = stack.state();
	// Each level reserves its own slots, since Lua guarantees a C function only a small number and
	// nested tables stay on the stack while their children are pushed. Failure raises a Lua error.
	luaL_checkstack(L, 3, "settings too deep");
	if (item.is_bool()) {
		stack.push_bool(item.to_bool());
	} else if (item.is_integer()) {
		// Integers and floats both leave through push_double, so a script cannot tell which kind
		// the settings held.
		stack.push_double(item.to_integer());
	} else if (item.is_float()) {
		stack.push_double(item.to_float());
	} else if (item.is_string()) {
		stack.push_cstring(item.to_string());
	} else if (item.is_array()) {
		// The top is taken before the table is created, so the table sits at t + 1. That absolute
		// index stays right while children are pushed above it.
		int t = lua_gettop(L);
		lua_createtable(L, item.size(), 0);
		for (int i = 0; i < item.size(); ++i) {
			push_config(stack, item[i]);
			// Moves the child from the stack into the table, counting from 1 as Lua does: item 0
			// lands at index 1. A null item stores nil and leaves a hole, so [1, null, 3] fills
			// only indices 1 and 3.
			lua_rawseti(L, t + 1, i + 1);
		}
	} else if (item.is_object()) {
		int t = lua_gettop(L);
		lua_createtable(L, 0, item.n_items());
		for (int i = 0; i < item.n_items(); ++i) {
			const char* key = nullptr;
			ConstConfigItem value = item.item(i, &key);
			push_config(stack, value);
			// Pops the value just pushed, leaving the table on top for the next entry. A null
			// value leaves its key absent from the table.
			lua_setfield(L, t + 1, key);
		}
	} else {
		// Pushing nil here keeps the rule the callers rely on: each call leaves exactly one new
		// value on the stack.
		stack.push_nil();
	}
}

}  // namespace if_application_internal

namespace script_interface_application {

using namespace if_application_internal;

// Dereferences the global without a check, as allocator() does with its own, so load() must have
// run before either is called.
Application& application() { return *application_globals::application(); }
Allocator& allocator() { return *_allocator; }

int platform(lua_State* L)
{
	LuaStack stack(L);
	stack.push_cstring(platform_name());
	return 1;
}

int source_platform(lua_State* L)
{
	LuaStack stack(L);
	stack.push_cstring(application().source_platform());
	return 1;
}

int build(lua_State* L)
{
	LuaStack stack(L);
#if defined(KV_DEBUG)
	stack.push_cstring("debug");
#else
	stack.push_cstring("dev");
#endif
	return 1;
}

int build_identifier(lua_State* L)
{
	LuaStack stack(L);
	stack.push_cstring(Application::build_identifier());
	return 1;
}

// The settings' "script_data", with the platform's own "script_data" merged
// over it one level deep, or replacing it when either is not a table.
int settings(lua_State* L)
{
	LuaStack stack(L);
	ConstConfigItem root = application().settings();
	push_config(stack, root["script_data"]);
	ConstConfigItem platform_data = root[platform_name()]["script_data"];
	// Without platform data the shared value is already on top and is the result, nil if there is
	// none.
	if (platform_data.is_nil())
		return 1;
	push_config(stack, platform_data);
	// The platform's value is at -1 and the shared one at -2. Merging {a={y=3}} over {a={x=1},
	// b=2} gives {a={y=3}, b=2}: the inner table is replaced whole. A null in the platform's
	// settings never became a key, so it cannot remove a shared entry.
	if (lua_istable(L, -1) && lua_istable(L, -2)) {
		lua_pushnil(L);
		while (lua_next(L, -2)) {
			// lua_next needs the key again for its next step, while lua_rawset consumes a key and
			// a value. The key is therefore copied and the copy moved below the value; the shared
			// table is then at -5, under the platform table, the kept key, the copy and the value.
			lua_pushvalue(L, -2);
			lua_insert(L, -2);
			lua_rawset(L, -5);
		}
		// The last lua_next has already popped its key, so this drops the platform table and
		// leaves the merged one on top.
		lua_pop(L, 1);
	} else {
		lua_remove(L, -2);
	}
	return 1;
}

int sysinfo(lua_State* L)
{
	LuaStack stack(L);
	stack.push_cstring(kelvaron::sysinfo::get());
	return 1;
}

// Gives whole seconds as decimal text, not as a number: a script must apply tonumber before
// comparing it with one.
int get_time(lua_State* L)
{
	LuaStack stack(L);
	char text[32];
	snprintf(text, sizeof(text), "%lld", static_cast<long long>(time(nullptr)));
	stack.push_cstring(text);
	return 1;
}

// Text that does not fit the buffer (strftime then writes nothing) gives "".
int time_string_format(lua_State* L)
{
	LuaStack stack(L);
	const char* format = lua_isnoneornil(L, 1) ? "%Y-%m-%dT%X" : stack.get_cstring(1);
	time_t now = time(nullptr);
	tm local;
	// Local time, not UTC, and the default format carries no offset to show it.
	localtime_r(&now, &local);
	char text[128];
	size_t n = strftime(text, sizeof(text), format, &local);
	// The length is passed because strftime leaves the buffer's contents unspecified when it
	// returns 0.
	stack.push_string(text, n);
	return 1;
}

// The argument count picks the form. With three, the script gives system before level, while
// logging::log takes level first, hence the swapped indices. Any count other than two or three
// logs the first argument alone at "info".
int application_log(lua_State* L)
{
	LuaStack stack(L);
	switch (stack.size()) {
	case 3:
		if (!(stack.is_string(1) && stack.is_string(2) && stack.is_string(3)))
			return luaL_error(L, "Application.log(system, level, message) takes three strings "
			                     "(stack.is_string(1) && stack.is_string(2) && stack.is_string(3))");
		logging::log(stack.get_cstring(2), stack.get_cstring(1), stack.get_cstring(3));
		break;
	case 2:
		if (!(stack.is_string(1) && stack.is_string(2)))
			return luaL_error(L, "Application.log(level, message) takes two strings "
			                     "(stack.is_string(1) && stack.is_string(2))");
		logging::log(stack.get_cstring(1), "Lua", stack.get_cstring(2));
		break;
	default:
		if (!stack.is_string(1))
			return luaL_error(L, "Application.log(message) takes a string (stack.is_string(1))");
		logging::log("info", "Lua", stack.get_cstring(1));
		break;
	}
	return 0;
}

int argv(lua_State* L)
{
	LuaStack stack(L);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Vector<DynamicString> args(ta);
	command_line::get(args);
	// Every argument becomes a separate result, not an entry of a table, so the stack must have
	// room for them all before the loop pushes any.
	luaL_checkstack(L, static_cast<int>(args.size()), "too many arguments");
	for (unsigned i = 0; i < args.size(); ++i)
		stack.push_cstring(args[i].c_str());
	return static_cast<int>(args.size());
}

int quit(lua_State*)
{
	logging::info("Application", "Lua signals application exit.");
	application().quit();
	return 0;
}

int collect_garbage_full(lua_State* L)
{
	LuaEnvironment::get(L)->garbage_collector().collect_full();
	return 0;
}

// Blocks the calling thread for the whole time. 2500 runs as sleeps of 1000, 1000 and 500
// milliseconds; 0 does not sleep but still clears the profiler's events.
int sleep(lua_State* L)
{
	LuaStack stack(L);
	int milliseconds = stack.get_int(1);
	if (milliseconds < 0)
		return luaL_error(L, "Cannot sleep for %d milliseconds", milliseconds);
	if (Profiler* p = application().profiler())
		p->clear_events();
	// Whole seconds at a time: the microseconds of a long sleep overflow.
	for (int left = milliseconds; left > 0; left -= 1000)
		thread_platform::sleep_microseconds(static_cast<unsigned>(left < 1000 ? left : 1000) * 1000u);
	return 0;
}

int time_since_launch(lua_State* L)
{
	LuaStack stack(L);
	stack.push_double(application().time_since_launch());
	return 1;
}

int session_id(lua_State* L)
{
	LuaStack stack(L);
	stack.push_int(application().options().session_id());
	return 1;
}

int set_stall_warning_threshold(lua_State* L)
{
	LuaStack stack(L);
	// Read before the profiler is looked up, so the argument is checked even when there is no
	// profiler to receive it.
	float seconds = stack.get_non_negative_float(1);
	if (Profiler* p = application().profiler())
		p->set_stall_warning_threshold(seconds);
	return 0;
}

int set_stall_warnings_enabled(lua_State* L)
{
	LuaStack stack(L);
	bool enabled = stack.get_bool(1);
	if (Profiler* p = application().profiler())
		p->set_stall_warnings_enabled(enabled);
	return 0;
}

// Ends in a Lua error whatever name it is given.
int monkey_patch(lua_State* L)
{
	LuaStack stack(L);
	return luaL_error(L, "Don't know how to monkey patch %s", stack.get_cstring(1));
}

void screen_size(unsigned& width, unsigned& height)
{
	// These defaults stand when there is no renderer or it is not open, so the caller's own
	// initial values are never kept.
	width = 1280;
	height = 720;
	RenderInterface* ri = application().render_interface();
	if (ri && ri->is_open())
		ri->back_buffer_size(0, width, height);
}

// Gives two results, width then height, so a script reads them with a double assignment.
int back_buffer_size(lua_State* L)
{
	LuaStack stack(L);
	unsigned width = 0, height = 0;
	screen_size(width, height);
	stack.push_float(static_cast<float>(width));
	stack.push_float(static_cast<float>(height));
	return 2;
}

int render_config_resource(lua_State* L)
{
	LuaStack stack(L);
	const char* name = application().render_config_resource();
	// A missing name reaches the script as an empty string, so testing the result for nil does not
	// detect it.
	stack.push_cstring(name ? name : "");
	return 1;
}

void load(LuaEnvironment& env, Application& app, Allocator& a)
{
	// Every handler reaches the application through the one that loaded the module.
	application_globals::set_application(&app);
	_allocator = &a;
	const char* const M = "Application";
	// All six names are set on every platform, so their presence says nothing about the running
	// one; platform() does.
	env.set_module_string(M, "WIN32", "win32");
	env.set_module_string(M, "ANDROID", "android");
	env.set_module_string(M, "MACOSX", "macosx");
	env.set_module_string(M, "IOS", "ios");
	env.set_module_string(M, "PS4", "ps4");
	env.set_module_string(M, "XB1", "xb1");
	env.add_module_function(M, "platform", platform);
	env.add_module_function(M, "source_platform", source_platform);
	env.add_module_function(M, "build", build);
	env.add_module_function(M, "build_identifier", build_identifier);
	env.add_module_function(M, "settings", settings);
	env.add_module_function(M, "sysinfo", sysinfo);
	// The C++ name differs from the script's because a function called time in this namespace
	// would hide the C library's time() that the handlers call.
	env.add_module_function(M, "time", get_time);
	env.add_module_function(M, "time_string_format", time_string_format);
	env.add_module_function(M, "log", application_log);
	env.set_module_number(M, "DISABLE_SOUND", DISABLE_SOUND);
	env.set_module_number(M, "DISABLE_PHYSICS", DISABLE_PHYSICS);
	env.set_module_number(M, "DISABLE_RENDERING", DISABLE_RENDERING);
	env.set_module_number(M, "ENABLE_REPLAY", ENABLE_REPLAY);
	env.set_module_number(M, "DISABLE_APEX_CLOTH", DISABLE_APEX_CLOTH);
	env.set_module_number(M, "APEX_LOD_RESOURCE_BUDGET", APEX_LOD_RESOURCE_BUDGET);
	env.add_module_function(M, "new_world", new_world);
	env.add_module_function(M, "render_world", render_world);
	env.add_module_function(M, "update_render_world", update_render_world);
	env.add_module_function(M, "release_world", release_world);
	env.add_module_function(M, "worlds", worlds);
	env.add_module_function(M, "main_world", main_world);
	env.add_module_function(M, "resource_package", resource_package);
	env.add_module_function(M, "release_resource_package", release_resource_package);
	env.add_module_function(M, "set_resource_property_preference_order", set_resource_property_preference_order);
	env.add_module_function(M, "autoload_resource_package", autoload_resource_package);
	env.add_module_function(M, "set_stall_warning_threshold", set_stall_warning_threshold);
	env.add_module_function(M, "set_stall_warnings_enabled", set_stall_warnings_enabled);
	// The older name runs the same handler as back_buffer_size, so a change to that handler's
	// results reaches both.
	env.deprecated_silent(M, "resolution", back_buffer_size);
	env.add_module_function(M, "back_buffer_size", back_buffer_size);
	env.add_module_function(M, "memory_usage", memory_usage);
	env.add_module_function(M, "monkey_patch", monkey_patch);
	env.add_module_function(M, "create_mesh_builder", create_mesh_builder);
	env.add_module_function(M, "destroy_mesh_builder", destroy_mesh_builder);
	env.add_module_function(M, "get_animation", get_animation);
	env.add_module_function(M, "create_viewport", create_viewport);
	env.add_module_function(M, "destroy_viewport", destroy_viewport);
	env.add_module_function(M, "set_render_setting", set_render_setting);
	env.add_module_function(M, "render_config", render_config);
	env.add_module_function(M, "argv", argv);
	env.add_module_function(M, "quit", quit);
	env.add_module_function(M, "collect_garbage_full", collect_garbage_full);
	env.add_module_function(M, "set_autoload_enabled", set_autoload_enabled);
	env.add_module_function(M, "can_get", can_get);
	env.add_module_function(M, "console_send", console_send);
	env.add_module_function(M, "console_port", console_port);
	env.add_module_function(M, "console_command", console_command);
	env.add_module_function(M, "set_data", set_data);
	env.add_module_function(M, "get_data", get_data);
	env.add_module_function(M, "has_data", has_data);
	env.add_module_function(M, "sleep", sleep);
	env.add_module_function(M, "apply_user_settings", apply_user_settings);
	env.add_module_function(M, "set_user_setting", set_user_setting);
	env.add_module_function(M, "user_setting", user_setting);
	env.add_module_function(M, "render_caps", render_caps);
	env.add_module_function(M, "time_since_launch", time_since_launch);
	env.add_module_function(M, "make_hash", make_hash);
	env.add_module_function(M, "render_config_resource", render_config_resource);
	env.add_module_function(M, "set_time_step_policy", set_time_step_policy);
	env.add_module_function(M, "session_id", session_id);
	load_console_commands(env, app);
	load_worlds(env);
}

}  // namespace script_interface_application

}  // namespace kelvaron
