#pragma once
// The Lua module "Viewport": what scripts change on a viewport they hold.

namespace kelvaron {

class LuaEnvironment;

namespace script_interface_viewport {

void load(LuaEnvironment& environment);

}  // namespace script_interface_viewport

}  // namespace kelvaron
