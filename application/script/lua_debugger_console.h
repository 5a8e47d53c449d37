#pragma once
// The debugger's view of the process's developer console server.

#include "application/script/lua_debugger.h"

namespace kelvaron::lua_debugger_console {

// Receivers, sending and pumping go to the console server while one exists;
// without one nothing is received and no tool counts as connected.
const LuaDebuggerConsole& console_server();

}  // namespace kelvaron::lua_debugger_console
