#pragma once
// The physics console command ("physics"): the physics service's debug
// switches, the kit's visualisation parameters, the visual debugger's
// connection and the metadata dump.

namespace kelvaron {
class Application;
class LuaEnvironment;
}  // namespace kelvaron

namespace kelvaron::script_interface_physics_world {

void load(LuaEnvironment& environment, Application& application);

}  // namespace kelvaron::script_interface_physics_world
