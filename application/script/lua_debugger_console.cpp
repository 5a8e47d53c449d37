#include "application/script/lua_debugger_console.h"

namespace kelvaron::lua_debugger_console {

namespace lua_debugger_console_internal {

void hook_receiver(void*, const char*, LuaDebuggerConsole::Receiver, void*) {}
void unhook_receiver(void*, const char*) {}
void send(void*, const DynamicConfigValue&) {}
void update(void*) {}
bool has_clients(void*) { return false; }

}  // namespace lua_debugger_console_internal

const LuaDebuggerConsole& console_server()
{
	using namespace lua_debugger_console_internal;
	static const LuaDebuggerConsole console = {hook_receiver, unhook_receiver, send, update, has_clients, nullptr};
	return console;
}

}  // namespace kelvaron::lua_debugger_console
