#pragma once
// The Lua modules "ZozazedWorld" (a world's sound events, sources, listeners,
// environments, parameters and sound scape) and "Zozazed" (the application's
// master, banks, buses and speakers), and the console command "zozazed".

namespace kelvaron {

class Application;
class LuaEnvironment;
class LuaStack;
class ZozazedWorldInterface;

namespace script_interface_zozazed {

void load(LuaEnvironment& environment, Application& app);

// The "ZozazedWorld" userdata at i; a value of another type raises the type
// error, one whose world is gone "ZozazedWorld has been released".
ZozazedWorldInterface& world_argument(LuaStack& stack, int i);

// The zozazed source the values after the caller's own arguments name (the
// caller consumed those): none for the world's unpositioned source, a unit
// with an optional node index, a pose, a position with an optional rotation,
// or an existing source id. Anything else raises "Bad trigger_event() parameter".
unsigned source(ZozazedWorldInterface& world, LuaStack& stack);

}  // namespace script_interface_zozazed

}  // namespace kelvaron
