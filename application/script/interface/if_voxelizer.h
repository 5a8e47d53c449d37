#pragma once
// The voxelizer's Lua module: worlds here have no voxelizer, so scripts get no
// table for it.

namespace kelvaron {

class Application;
class LuaEnvironment;

namespace script_interface_voxelizer {

void load(LuaEnvironment& environment, Application& application);

}  // namespace script_interface_voxelizer

}  // namespace kelvaron
