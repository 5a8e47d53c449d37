#pragma once
// The Lua module "World": the units, levels, updates and time of the worlds
// scripts hold.

namespace kelvaron {

class Application;
class DynamicData;
class LuaEnvironment;

namespace script_interface_world {

void load(LuaEnvironment& environment, Application& application);
// Releases the Lua references a world's or a unit's script data holds, as the
// data goes.
void clear_dynamic_data(DynamicData& data);

}  // namespace script_interface_world

}  // namespace kelvaron
