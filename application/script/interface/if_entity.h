#pragma once
// The Lua modules "EntityManager" and "TransformComponent": entities made,
// destroyed, named and spawned from scripts, and their transforms; then
// "MeshComponent", the Level module's "entities" and "ActorComponent"
// (if_entity_components.cpp), which give entities meshes and actors.

namespace kelvaron {
class Application;
class LuaEnvironment;
class LuaStack;
class World;
struct Entity;
struct Matrix4x4;
}  // namespace kelvaron

namespace kelvaron::script_interface_entity {

void load(LuaEnvironment& env, Application& app);

// Called by load, after TransformComponent, in this order.
void load_mesh_component(LuaEnvironment& env, Application& app);
void load_level_extension(LuaEnvironment& env);
void load_actor_component(LuaEnvironment& env);

// The component userdata that EntityManager hands out for a world.
void push_mesh_component(LuaStack& stack, World& world);
void push_actor_component(LuaStack& stack, World& world);

// Argument readers the entity binding files share: a world; a pose (a
// matrix, or an optional position then an optional rotation), consuming what
// it reads.
World& world_argument(LuaStack& stack, int i);
Matrix4x4 pose_argument(LuaStack& stack);
// The entity at i, which must be alive: "Entity is not alive" otherwise.
Entity live_entity(LuaStack& stack, int i);
// Raises "<refusal>: it holds <count> entities and the engine has room for
// <n> more" when the engine cannot make `count` more entities.
void check_room_for_entities(LuaStack& stack, unsigned count, const char* refusal);

}  // namespace kelvaron::script_interface_entity
