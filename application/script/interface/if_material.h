#pragma once
// The Lua module "Material": the shader variables and pass flags of one
// material instance that another module handed to the script, and its name id.

namespace kelvaron {

class LuaEnvironment;

namespace script_interface_material {

void load(LuaEnvironment& environment);

}  // namespace script_interface_material

}  // namespace kelvaron
