#pragma once
// The Lua module "ShadingEnvironment": blending, overriding, reading back and
// applying the variables of the shading environments a world hands to scripts.

namespace kelvaron {

class Application;
class LuaEnvironment;

namespace script_interface_shading_environment {

void load(LuaEnvironment& environment, Application& app);

}  // namespace script_interface_shading_environment

}  // namespace kelvaron
