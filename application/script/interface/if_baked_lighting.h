#pragma once
// The Lua module "BakedLighting": which units of a world take part in baked
// lighting, which "baked_lighting" resource is mapped onto them, and whether
// one is loaded.

namespace kelvaron {

class Application;
class LuaEnvironment;

namespace script_interface_baked_lighting {

void load(LuaEnvironment& environment, Application& app);
// The application load was given.
Application& application();

}  // namespace script_interface_baked_lighting

}  // namespace kelvaron
