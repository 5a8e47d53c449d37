#pragma once
// The Lua module "Terrain" (and its old name "Landscape"): the materials and
// shader pass flags of the terrains that units hand to scripts.

namespace kelvaron {

class Application;
class LuaEnvironment;

namespace script_interface_terrain {

void load(LuaEnvironment& environment, Application& application);

}  // namespace script_interface_terrain

}  // namespace kelvaron
