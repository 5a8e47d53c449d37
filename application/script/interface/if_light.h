#pragma once
// The Lua module "Light": the description, switching, copying and debug shape
// of the lights that units hand to scripts.

namespace kelvaron {

class LuaEnvironment;

namespace script_interface_light {

void load(LuaEnvironment& environment);

}  // namespace script_interface_light

}  // namespace kelvaron
