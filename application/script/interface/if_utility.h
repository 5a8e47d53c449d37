#pragma once
// The Lua utility modules: "Script" (the Lua host seen from scripts) with the
// engine's global tostring.

namespace kelvaron {

class Application;
class LuaEnvironment;

namespace script_interface_utility {

void load(LuaEnvironment& environment, Application& application);

}  // namespace script_interface_utility

namespace script_interface_script {

// The module "Script" and the global "tostring" that knows the engine's types.
void load(LuaEnvironment& environment);

}  // namespace script_interface_script

}  // namespace kelvaron
