#pragma once
// The Lua module "Shader": reloads "shader" resources by name, from their data
// source or from bytes the script hands over, and frees the replaced copies.

namespace kelvaron {

class Application;
class LuaEnvironment;

namespace script_interface_shader {

void load(LuaEnvironment& environment, Application& app);
// The application load was given.
Application& application();

}  // namespace script_interface_shader

}  // namespace kelvaron
