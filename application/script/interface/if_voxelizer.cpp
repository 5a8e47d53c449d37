/*
 * Registers nothing: both arguments go unused and Lua stays untouched.
 */
#include "application/script/interface/if_voxelizer.h"

namespace kelvaron::script_interface_voxelizer {

void load(LuaEnvironment&, Application&) {}

}  // namespace kelvaron::script_interface_voxelizer
