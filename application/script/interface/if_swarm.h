#pragma once
// The "Swarm" module: boid swarms that scripts make, step towards a target
// and read back, one Lua value each.

namespace kelvaron {

class Allocator;
class LuaEnvironment;

namespace script_interface_swarm {

void load(LuaEnvironment& env, Allocator& allocator);

}  // namespace script_interface_swarm

}  // namespace kelvaron
