#pragma once
// The Lua module "World": the units, levels, updates and time of the worlds
// scripts hold.

namespace kelvaron {

class Application;
class LuaEnvironment;

namespace script_interface_world {

void load(LuaEnvironment& environment, Application& application);

}  // namespace script_interface_world

}  // namespace kelvaron
