#pragma once
// The Lua module "LineObject": debug lines and wire shapes appended to the line
// objects a world hands to scripts, emptied, and sent to the world's drawers.

namespace kelvaron {

class Application;
class LuaEnvironment;

namespace script_interface_line_object {

void load(LuaEnvironment& environment, Application& app);
// The application load was given.
Application& application();

}  // namespace script_interface_line_object

}  // namespace kelvaron
