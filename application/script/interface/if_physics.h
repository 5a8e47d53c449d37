#pragma once
// The physics modules of the script API: PhysicsWorld and Raycast (queries),
// Actor and ActorBox. Registered once per Lua environment; unload drops what
// scripts left pending before the Lua state closes.

namespace kelvaron {
class Allocator;
class Application;
class LuaEnvironment;
}  // namespace kelvaron

namespace kelvaron::script_interface_physics {

void load(LuaEnvironment& environment, Application& application, Allocator& allocator);
void unload();

}  // namespace kelvaron::script_interface_physics
