// The Lua modules "MeshComponent" and "ActorComponent" and the Level
// module's "entities". A world's components travel as userdata checked
// against the live worlds on every use, as the transform component's do, so
// that one kept past its world's release raises an error instead of reaching
// freed memory. Every name is checked before anything is made or changed.

#include "application/application.h"
#include "application/entity/actor_component.h"
#include "application/entity/mesh_component.h"
#include "application/entity/scene_resource.h"
#include "application/level/level.h"
#include "application/script/interface/if_entity.h"
#include "application/script/interface/if_level.h"
#include "application/script/interface/if_physics_functions.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/world/world.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/material/material_manager.h"
#include "engine/physics/actor_desc.h"
#include "engine/physics/physics_limits.h"
#include "engine/physics/physics_properties.h"
#include "engine/renderer/render_globals.h"
#include "foundation/collection/array.h"
#include "foundation/entity/entity_manager.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"

#include <climits>
#include <cmath>

namespace kelvaron::script_interface_entity {

namespace if_entity_components_internal {

Application* components_app = nullptr;

const char* const MESH_COMPONENT = "MeshComponent";
const char* const ACTOR_COMPONENT = "ActorComponent";

// The component of `get` in a live world (the debug world among them).
template <class C, class GET>
C& live_component(LuaStack& stack, int i, const char* name, GET get)
{
	void* p = *static_cast<void**>(luaL_checkudata(stack.state(), stack.index(i), name));
	World* debug = components_app->debug_world();
	if (debug && get(*debug) == p)
		return *static_cast<C*>(p);
	for (World* w : components_app->worlds())
		if (get(*w) == p)
			return *static_cast<C*>(p);
	luaL_error(stack.state(), "%s has been released", name);
	return *static_cast<C*>(p);
}

MeshComponent& mesh_component_at(LuaStack& stack, int i)
{
	return live_component<MeshComponent>(stack, i, MESH_COMPONENT, [](World& w) { return w.mesh_component(); });
}

ActorComponent& actor_component_at(LuaStack& stack, int i)
{
	return live_component<ActorComponent>(stack, i, ACTOR_COMPONENT, [](World& w) { return w.actor_component(); });
}

// Instance `i` of the entity's list, newest first; a negative index reads
// as a large unsigned one and is out of range as well.
template <class C>
Instance indexed_instance(LuaStack& stack, const C& component, Entity e, int i)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<Instance> list(ta);
	component.instances(e, list);
	const unsigned index = static_cast<unsigned>(stack.get_int_in(i, INT_MIN, INT_MAX));
	if (index >= list.size())
		luaL_error(stack.state(), "Index out of range");
	return list[index];
}

int mc_create(lua_State* L)
{
	LuaStack stack(L);
	MeshComponent& mc = mesh_component_at(stack, 1);
	const Entity e = live_entity(stack, 2);
	const IdString64 scene = stack.get_resource_id(3);
	const IdString32 mesh = stack.get_id_string_32(4);
	ResourceManager& rm = *components_app->resource_manager();
	static const IdString64 scene_type("scene");
	if (!rm.can_get(scene_type, scene))
		return luaL_error(L, "Scene not found '%s'", stack.get_cstring(3));
	const RuntimeSceneResource& resource = rm.get<RuntimeSceneResource>(scene_type, scene);
	const MeshGeometry* geometry = scene_resource::get_mesh_geometry(resource, mesh);
	if (!geometry)
		return luaL_error(L, "Mesh not found '%s'", stack.get_cstring(4));
	// The mesh starts with an empty material manager of its own: while
	// missing materials are errors, or without a fallback shader for the
	// material each slot then takes, its first slot would end the game.
	const bool fallback = !render_globals::assert_on_missing_material() &&
	                      render_globals::default_shader(IdString32("missing_shader")).id() != 0;
	if (!fallback && geometry->materials.size() > 0)
		return luaL_error(L, "Failed looking up material: '%s' in material manager for mesh '%s' in unit '%s'",
		                  geometry->materials[0].c_str(), stack.get_cstring(4), stack.get_cstring(3));
	mc.create(e, *geometry, MeshOptions(), scene);
	return 0;
}

int mc_destroy(lua_State* L)
{
	LuaStack stack(L);
	MeshComponent& mc = mesh_component_at(stack, 1);
	mc.destroy(indexed_instance(stack, mc, stack.get_entity(2), 3));
	return 0;
}

// The material name is tested before the index, as callers rely on.
int mc_set_material(lua_State* L)
{
	LuaStack stack(L);
	MeshComponent& mc = mesh_component_at(stack, 1);
	const Entity e = stack.get_entity(2);
	const IdString32 slot = stack.get_id_string_32(4);
	const IdString64 resource = stack.get_resource_id(5);
	const IdString32 material = stack.get_id_string_32(6);
	ResourceManager& rm = *components_app->resource_manager();
	static const IdString64 material_type("material");
	if (!rm.can_get(material_type, resource))
		return luaL_error(L, "Material resource '%s' not loaded", stack.get_cstring(5));
	const MaterialManager& manager = rm.get<MaterialManager>(material_type, resource);
	if (!manager.has_material(material))
		return luaL_error(L, "Material '%s' not found in resource", stack.get_cstring(6));
	mc.set_material(indexed_instance(stack, mc, e, 3), slot, manager, material);
	return 0;
}

int level_entities(lua_State* L)
{
	LuaStack stack(L);
	Level& level = script_interface_level::level_argument(stack, 1);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<Entity> owned(ta);
	entity_manager::get().get_owned(&level, owned);
	lua_createtable(L, static_cast<int>(owned.size()), 0);
	for (unsigned i = 0; i < owned.size(); ++i) {
		stack.push_entity(owned[i]);
		lua_rawseti(L, -2, static_cast<int>(i) + 1);
	}
	return 1;
}

struct PhysicsSetup {
	ActorProperties actor;
	MaterialProperties material;
	ShapeProperties shape;
};

// The three template names when at least three values remain, else the
// defaults; a name the physics properties lack is the script's error.
PhysicsSetup physics_setup(LuaStack& stack)
{
	PhysicsSetup setup;
	setup.shape.collision_filter = CollisionFilter();
	if (stack.size() < 3)
		return setup;
	const IdString32 actor = stack.get_id_string_32(1), shape = stack.get_id_string_32(2),
	                 material = stack.get_id_string_32(3);
	lua_State* L = stack.state();
	if (!physics_properties::has_global())
		luaL_error(L, "No physics properties are loaded");
	const PhysicsProperties& pp = physics_properties::global();
	if (!pp.has_actor_properties(actor))
		luaL_error(L, "No such actor template %s", stack.get_cstring(1));
	if (!pp.has_shape_properties(shape))
		luaL_error(L, "No such shape template %s", stack.get_cstring(2));
	if (!pp.has_material_properties(material))
		luaL_error(L, "No such material template %s", stack.get_cstring(3));
	setup.actor = pp.actor_properties(actor);
	setup.shape = pp.shape_properties(shape);
	setup.material = pp.material_properties(material);
	return setup;
}

enum class Shape { SPHERE, BOX, PLANE, CAPSULE };

// The shape's vector at 1: a box's half extents, each a size the physics
// world takes, or a plane's normal, which must have a direction.
Vector3 shape_vector(LuaStack& stack, Shape kind)
{
	if (kind == Shape::BOX)
		return script_interface_physics::extents_argument(stack, 1);
	const Vector3 v = script_interface_physics::position_argument(stack, 1);
	const double x = v.x, y = v.y, z = v.z;
	if (x * x + y * y + z * z == 0.0)
		luaL_error(stack.state(), "A plane normal must not be (0, 0, 0)");
	return v;
}

int create_actor(lua_State* L, Shape kind)
{
	LuaStack stack(L);
	ActorComponent& ac = actor_component_at(stack, 1);
	const Entity e = live_entity(stack, 2);
	stack.consume(2);
	const Matrix4x4 pose = pose_argument(stack);
	const Vector3 at = translation(pose);
	const float far = physics_limits::MAX_COORDINATE;
	if (!(std::fabs(at.x) <= far && std::fabs(at.y) <= far && std::fabs(at.z) <= far))
		return luaL_error(L, "An actor's pose must lie within %f of the entity", double(far));
	float radius = 0, height = 0;
	Vector3 v{0, 0, 0};
	if (kind == Shape::SPHERE || kind == Shape::CAPSULE) {
		radius = script_interface_physics::size_argument(stack, 1);
		stack.consume(1);
		if (kind == Shape::CAPSULE) {
			// The length between the centres of the two caps, which may be none.
			height = stack.get_float_in(1, 0.0f, 2.0f * physics_limits::MAX_SIZE);
			stack.consume(1);
		}
	} else {
		v = shape_vector(stack, kind);
		stack.consume(1);
	}
	const PhysicsSetup setup = physics_setup(stack);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	ActorDesc desc(ta);
	desc.actor() = setup.actor;
	switch (kind) {
	case Shape::SPHERE: desc.add_sphere(radius, setup.material, setup.shape); break;
	case Shape::BOX: desc.add_box(v, setup.material, setup.shape); break;
	case Shape::PLANE: desc.add_plane(v, setup.material, setup.shape); break;
	case Shape::CAPSULE: desc.add_capsule(radius, height, setup.material, setup.shape); break;
	}
	ac.create(e, desc, pose, setup.shape.flags);
	return 0;
}

int create_sphere(lua_State* L) { return create_actor(L, Shape::SPHERE); }
int create_box(lua_State* L) { return create_actor(L, Shape::BOX); }
int create_plane(lua_State* L) { return create_actor(L, Shape::PLANE); }
int create_capsule(lua_State* L) { return create_actor(L, Shape::CAPSULE); }

int ac_destroy(lua_State* L)
{
	LuaStack stack(L);
	ActorComponent& ac = actor_component_at(stack, 1);
	ac.destroy(indexed_instance(stack, ac, stack.get_entity(2), 3));
	return 0;
}

}  // namespace if_entity_components_internal

using namespace if_entity_components_internal;

void push_mesh_component(LuaStack& stack, World& world)
{
	stack.push_heavy_object(world.mesh_component(), MESH_COMPONENT);
}

// A world without physics has no actor component: nil.
void push_actor_component(LuaStack& stack, World& world)
{
	if (!world.actor_component()) {
		stack.push_nil();
		return;
	}
	stack.push_heavy_object(world.actor_component(), ACTOR_COMPONENT);
}

void load_mesh_component(LuaEnvironment& env, Application& app)
{
	components_app = &app;
	env.add_module_function(MESH_COMPONENT, "create", mc_create);
	env.add_module_function(MESH_COMPONENT, "destroy", mc_destroy);
	env.add_module_function(MESH_COMPONENT, "set_material", mc_set_material);
}

void load_level_extension(LuaEnvironment& env) { env.add_module_function("Level", "entities", level_entities); }

void load_actor_component(LuaEnvironment& env)
{
	env.add_module_function(ACTOR_COMPONENT, "create_sphere", create_sphere);
	env.add_module_function(ACTOR_COMPONENT, "create_box", create_box);
	env.add_module_function(ACTOR_COMPONENT, "create_plane", create_plane);
	env.add_module_function(ACTOR_COMPONENT, "create_capsule", create_capsule);
	env.add_module_function(ACTOR_COMPONENT, "destroy", ac_destroy);
}

}  // namespace kelvaron::script_interface_entity
