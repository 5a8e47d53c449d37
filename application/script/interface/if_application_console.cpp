// The developer console commands the Application module registers: crash
// tests, the resource memory report, disk emulation, reboot's help entry and
// pumping one frame.

#include "application/script/interface/if_application.h"

#include "application/application.h"
#include "application/application_globals.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "foundation/collection/const_string.h"
#include "foundation/error/error.h"
#include "foundation/io/disk_emulation.h"

#include <stdlib.h>

namespace kelvaron {

namespace if_application_console_internal {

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

int file_system(lua_State* L)
{
	if (ConstString(word(L, 1)) == "emulate_seek_time")
		disk_emulation::set_seek_time(static_cast<float>(atof(word(L, 2))));
	return 0;
}

// The application's command receiver handles "reboot" before commands reach Lua.
int reboot(lua_State*)
{
	KV_ASSERT(false, "Should never be called.");
	return 0;
}

int pump(lua_State*)
{
	application_globals::application()->pump();
	return 0;
}

}  // namespace if_application_console_internal

namespace script_interface_application {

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
	environment.add_console_command("file_system", file_system, "Control the file system", "emulate_seek_time <SECONDS>",
	                                "Cheap-and-dirty emulation of slow disk seek times", nullptr);
	environment.add_console_command("reboot", reboot, "Reboots the application with the specified script",
	                                "[-ini <FILE>] [-editor-ini <FILE>] [-force-unload <BOOL>]",
	                                "reboot with parameters", nullptr);
	environment.add_console_command("pump", pump, "Advance one frame when running in pumped mode", nullptr);
}

}  // namespace script_interface_application

}  // namespace kelvaron
