#pragma once
// The PS4 and PS4ImeDialog Lua modules: the initial user, the system status,
// the splash screen, the display's safe area and the system's events handed
// to a script object's methods; and the on-screen keyboard, opened with a
// parameter table, polled and read.

namespace kelvaron {

class LuaEnvironment;

namespace script_interface_ps4 {

void load(LuaEnvironment& env);

}  // namespace script_interface_ps4

}  // namespace kelvaron
