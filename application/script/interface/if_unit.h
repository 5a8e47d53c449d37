#pragma once
// The Lua module "Unit": the functions scripts call on the units they hold
// references to.

namespace kelvaron {

class Application;
class LuaEnvironment;

namespace script_interface_unit {

void load(LuaEnvironment& environment, Application& application);

}  // namespace script_interface_unit

}  // namespace kelvaron
