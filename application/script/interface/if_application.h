#pragma once
// The Lua module "Application": the platform, the settings' script data, the
// program's arguments and quitting.

namespace kelvaron {

class Application;
class LuaEnvironment;

namespace script_interface_application {

void load(LuaEnvironment& environment, Application& application);

}  // namespace script_interface_application

}  // namespace kelvaron
