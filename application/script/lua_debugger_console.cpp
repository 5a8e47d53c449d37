#include "application/script/lua_debugger_console.h"

#include "foundation/network/console_server.h"

namespace kelvaron::lua_debugger_console {

namespace lua_debugger_console_internal {

void hook_receiver(void*, const char* type, LuaDebuggerConsole::Receiver f, void* data)
{
	if (ConsoleServer* server = console_server::get())
		server->hook_receiver(type, f, data);
}

void unhook_receiver(void*, const char* type)
{
	if (ConsoleServer* server = console_server::get())
		server->unhook_receiver(type);
}

void send(void*, const DynamicConfigValue& message)
{
	if (ConsoleServer* server = console_server::get())
		server->send(message);
}

void update(void*)
{
	if (ConsoleServer* server = console_server::get())
		server->update();
}

bool has_clients(void*)
{
	ConsoleServer* server = console_server::get();
	return server && !server->no_connected_clients();
}

}  // namespace lua_debugger_console_internal

const LuaDebuggerConsole& console_server()
{
	using namespace lua_debugger_console_internal;
	static const LuaDebuggerConsole console = {hook_receiver, unhook_receiver, send, update, has_clients, nullptr};
	return console;
}

}  // namespace kelvaron::lua_debugger_console
