#pragma once
// The Lua module "Mesh": materials, shader pass flags, sort value and bounds of
// the mesh objects that units hand to scripts.

namespace kelvaron {

class LuaEnvironment;

namespace script_interface_mesh {

void load(LuaEnvironment& environment);

}  // namespace script_interface_mesh

}  // namespace kelvaron
