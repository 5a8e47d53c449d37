// The "Application" module's side of the developer console: messages to the
// connected tools, the console's port, running a console command, and the
// console commands the module registers (crash tests, the resource memory
// report, the renderer, disk emulation, reboot's help entry and pumping one
// frame).

#include "application/script/interface/if_application.h"

#include "application/application.h"
#include "application/application_globals.h"
#include "application/rendering/render_interface.h"
#include "application/script/lua_environment.h"
#include "application/script/interface/if_application_functions.h"
#include "application/script/lua_stack.h"
#include "application/script/utility/lua_config_value.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/console_server.h"
#include "foundation/network/ip_address.h"
#include "foundation/collection/const_string.h"
#include "foundation/error/log.h"
#include "foundation/io/disk_emulation.h"

#include <cmath>
#include <stdlib.h>

namespace kelvaron {

namespace if_application_console_internal {

constexpr double MAX_SEEK_SECONDS = 3600.0;

// A missing word counts as empty, as the console sends only the words typed.
const char* word(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING ? lua_tostring(L, i) : ""; }

int crash(lua_State* L)
{
	const char* kind = word(L, 1);
	if (!application_globals::application()->crash(ConstString(kind))) {
		LuaStack stack(L);
		stack.console_command_error("crash", kind);
	}
	return 0;
}

int memory_resources(lua_State* L)
{
	const char* kind = word(L, 1);
	if (!application_globals::application()->memory_resources_command(ConstString(kind), ConstString(word(L, 2)))) {
		LuaStack stack(L);
		stack.console_command_error("memory_resources", kind);
	}
	return 0;
}

int renderer_console(lua_State* L)
{
	const char* first = word(L, 1);
	RenderInterface* ri = application_globals::application()->render_interface();
	// Console text never stops the program: a variable text cannot set is
	// reported here instead of reaching the render thread.
	const bool caps = ConstString(first) == "caps";
	if (ri && (caps || ConstString(first) == "settings")) {
		int type = script_interface_application::unsettable_config_variable_type(
		    caps ? RenderInterface::CAPS : RenderInterface::SETTINGS, word(L, 2));
		if (type >= 0) {
			logging::error("RenderInterface", "Bad type for RenderInterface config variable: %d", type);
			return 0;
		}
	}
	if (!ri || !ri->command(first, word(L, 2), word(L, 3))) {
		LuaStack stack(L);
		stack.console_command_error("renderer", first);
	}
	return 0;
}

// The seek time becomes whole microseconds of sleep: a time that is not a
// finite number, or longer than an hour per seek, is reported and ignored.
int file_system(lua_State* L)
{
	if (ConstString(word(L, 1)) != "emulate_seek_time")
		return 0;
	const double seconds = atof(word(L, 2));
	if (!std::isfinite(seconds) || seconds > MAX_SEEK_SECONDS) {
		logging::error("Application", "Bad seek time %s", word(L, 2));
		return 0;
	}
	disk_emulation::set_seek_time(static_cast<float>(seconds));
	return 0;
}

// The application's command receiver handles "reboot" before commands reach
// Lua; only a script calling the entry itself gets here, and that is its error.
int reboot(lua_State* L) { return luaL_error(L, "Should never be called."); }

int pump(lua_State*)
{
	application_globals::application()->pump();
	return 0;
}

}  // namespace if_application_console_internal

namespace script_interface_application {

int console_send(lua_State* L)
{
	LuaStack stack(L);
	if (!stack.is_table(1))
		return luaL_error(L, "console_send(): table parameter expected.");
	TempAllocatorWithStackBuffer<2048> ta(memory_globals::thread_pool());
	DynamicConfigValue message(ta);
	config_value_from_table(stack, 1, message);
	const DynamicConfigValue& type = message["type"];
	if (type.is_nil())
		return luaL_error(L, "console_send(): message missing 'type' key.");
	if (!type.is_string())
		return luaL_error(L, "console_send(): message key 'type' is not a valid string.");
	if (type.equals_string("message")) {
		for (const char* key : {"level", "system", "message"}) {
			if (message[key].is_nil())
				return luaL_error(L, "console_send(): message missing '%s' key.", key);
		}
	}
	if (ConsoleServer* server = console_server::get())
		server->send_with_binary_data(message, nullptr, 0, true);
	return 0;
}

int console_port(lua_State* L)
{
	LuaStack stack(L);
	ConsoleServer* server = console_server::get();
	stack.push_int(server ? server->socket_address().port() : 0);
	return 1;
}

// As if a tool had sent it: through the console's receiver of "command", or
// straight to the application when no console server runs. The receiver runs
// inside this call, and a reboot destroys the game whose Lua state is running
// it: that one is refused.
int console_command(lua_State* L)
{
	LuaStack stack(L);
	const char* command = stack.get_cstring(1);
	if (ConstString(command) == "reboot")
		return luaL_error(L, "A script cannot reboot the game it runs in");
	TempAllocatorWithStackBuffer<2048> ta(memory_globals::thread_pool());
	DynamicConfigValue message(ta);
	message["type"] = "command";
	message["command"] = command;
	DynamicConfigValue& args = message["arg"];
	args.set_empty_array();
	for (int i = 2, n = stack.size(); i <= n; ++i)
		args.push() = stack.get_cstring(i);
	if (ConsoleServer* server = console_server::get())
		server->inject(message);
	else
		application().command(message);
	return 0;
}

void load_console_commands(LuaEnvironment& environment, Application& application)
{
	using namespace if_application_console_internal;
	application_globals::set_application(&application);
	environment.add_console_command("crash", crash, "Forces a crash to test crash handling systems",
	                                "access_violation", "cause an access violation", "alignment",
	                                "access data with wrong alignment", "assert", "assert(false)", "div_by_0",
	                                "divide by zero", "error", "error()", "fpu", "floating point divide by zero",
	                                "out_of_memory", "allocate too much memory", "purecall",
	                                "pure virtual function call", nullptr);
	environment.add_console_command("memory_resources", memory_resources, "Print memory usage per resource", "all",
	                                "print memory use of all resources", "sound",
	                                "print memory use of sound resources", "texture_categories [details]",
	                                "print memory usage per texture category", "list <TYPE>",
	                                "list memory use of specified types", nullptr);
	environment.add_console_command(
	    "renderer", renderer_console, "Control the renderer", "reload_shader_lib <LIB>", "Reload the specified shader library",
	    "reload_config <CONFIG>", "Reload the specified render config", "set debug_draw_lights <BOOL>",
	    "Enable/disable light debug drawing", "set debug_draw_culling <BOOL>", "Enable/disable culling debug drawing",
	    "set debug_draw_occluders <BOOL>", "Enable/disable occluders debug drawing", "set debug_draw_occludees <BOOL>",
	    "Enable/disable occludees debug drawing", "caps <VARIABLE> <VALUE>", "Set rendering caps",
	    "settings <VARIABLE> <VALUE>", "Set render settings", nullptr);
	environment.add_console_command("file_system", file_system, "Control the file system", "emulate_seek_time <SECONDS>",
	                                "Cheap-and-dirty emulation of slow disk seek times", nullptr);
	environment.add_console_command("reboot", reboot, "Reboots the application with the specified script",
	                                "[-ini <FILE>] [-editor-ini <FILE>] [-force-unload <BOOL>]",
	                                "reboot with parameters", nullptr);
	environment.add_console_command("pump", pump, "Advance one frame when running in pumped mode", nullptr);
}

}  // namespace script_interface_application

}  // namespace kelvaron
