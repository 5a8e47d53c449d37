#pragma once
// The Lua module "Application": the platform, the settings' script data, the
// program's arguments, quitting and the developer console commands.

namespace kelvaron {

class Application;
class LuaEnvironment;

namespace script_interface_application {

void load(LuaEnvironment& environment, Application& application);
void load_console_commands(LuaEnvironment& environment, Application& application);

}  // namespace script_interface_application

}  // namespace kelvaron
