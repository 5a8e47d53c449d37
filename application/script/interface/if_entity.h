#pragma once
// The Lua modules "EntityManager" and "TransformComponent": entities made,
// destroyed, named and spawned from scripts, and their transforms.

namespace kelvaron {
class Application;
class LuaEnvironment;
}  // namespace kelvaron

namespace kelvaron::script_interface_entity {

void load(LuaEnvironment& env, Application& app);

}  // namespace kelvaron::script_interface_entity
