#pragma once
// The Lua module "LODObject": the node, bounds and forced detail step of the
// level-of-detail objects that units hand to scripts.

namespace kelvaron {

class LuaEnvironment;

namespace script_interface_lod {

void load(LuaEnvironment& environment);

}  // namespace script_interface_lod

}  // namespace kelvaron
