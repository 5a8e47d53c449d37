#pragma once
// The Lua module "Application": platform and build, the settings' script data,
// time, logging, the developer console, script data and user settings,
// hashing, the time-step policy, worlds and their rendering, resource packages,
// quitting and the developer console commands.

namespace kelvaron {

class Allocator;
class Application;
class LuaEnvironment;

namespace script_interface_application {

// Stores the three for the handlers; what the module makes lives on allocator.
void load(LuaEnvironment& environment, Application& application, Allocator& allocator);
void load_console_commands(LuaEnvironment& environment, Application& application);
// Releases the worlds the scripts made and never released, then unloads and
// destroys such packages; the Lua values that held them become released.
void unload(LuaEnvironment& environment);

}  // namespace script_interface_application

}  // namespace kelvaron
