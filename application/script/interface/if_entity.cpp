// The Lua modules "EntityManager" and "TransformComponent". Entities travel as
// tagged light userdata; a world's transform component travels as a userdata
// that is checked against the live worlds on every use, so that one kept past
// its world's release raises an error instead of reaching freed memory.

#include "application/script/interface/if_entity.h"

#include "application/application.h"
#include "application/entity/transform_component.h"
#include "application/script/interface/script_owned_objects.h"
#include "application/script/lua_environment.h"
#include "application/world/world.h"
#include "foundation/entity/debug_name_component.h"
#include "foundation/entity/entity_manager.h"
#include "foundation/entity/entity_resource.h"
#include "foundation/entity/entity_spawner.h"
#include "foundation/math/local_transform.h"
#include "foundation/math/quaternion.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"

#include <cstdio>
#include <cstring>

namespace kelvaron::script_interface_entity {

namespace if_entity_internal {

// Set by load. The lookup of transform components and the debug name functions read it, so it must
// be set before scripts run.
Application* app = nullptr;

const char* const WORLD = "World";
// Serves both as the type name that a userdata is checked against and as the module's name in
// load, so the two must stay the same.
const char* const TRANSFORM_COMPONENT = "TransformComponent";
const IdString64 ENTITY_TYPE("entity");

World& world_at(LuaStack& stack, int i)
{
	return *static_cast<World*>(script_owned_objects::get(stack, i, WORLD));
}

// The component of a live world; one whose world was released raises.
TransformComponent& transform_component_at(LuaStack& stack, int i)
{
	// The stored pointer may be stale, so it is only compared with the components of live worlds.
	// What is returned is the pointer a world gives out, not the one from the script.
	void* p = *static_cast<void**>(luaL_checkudata(stack.state(), stack.index(i), TRANSFORM_COMPONENT));
	// There may be no debug world, and it is asked separately from the worlds in worlds().
	World* debug = app->debug_world();
	if (debug && debug->transform_component() == p)
		return *debug->transform_component();
	for (World* w : app->worlds())
		if (w->transform_component() == p)
			return *w->transform_component();
	luaL_error(stack.state(), "%s has been released", TRANSFORM_COMPONENT);
	// Not reached, because luaL_error does not return; it is there to give the function a return
	// value on this path.
	return *static_cast<TransformComponent*>(p);
}

// The userdata carries only the component's address, and the component stays the world's. load
// registers no __gc for this module, so collecting the userdata deletes nothing.
void push_transform_component(LuaStack& stack, TransformComponent& tc)
{
	stack.push_heavy_object(&tc, TRANSFORM_COMPONENT);
}

// A matrix; or a position, then a rotation, each optional. Consumes what it
// takes. Every value must be finite: entities pass their poses on to meshes
// and physics actors.
Matrix4x4 get_pose(LuaStack& stack)
{
	// Arguments are tested at index 1 throughout, because consume removes the ones already used
	// and the next moves into their place. A caller must have consumed whatever stands before the
	// pose.
	if (stack.is_matrix4x4(1)) {
		Matrix4x4 m = stack.get_finite_matrix4x4(1);
		stack.consume(1);
		return m;
	}
	// What the script leaves out keeps its identity value: no translation, no rotation.
	Matrix4x4 m = matrix4x4_identity();
	if (stack.is_vector3(1)) {
		Vector3 p = stack.get_finite_vector3(1);
		m.v[12] = p.x;
		m.v[13] = p.y;
		m.v[14] = p.z;
		stack.consume(1);
	}
	if (stack.is_quaternion(1)) {
		// The rotation fills the first three values of the first three rows. The fourth value of
		// each row and the translation in 12 to 14 are not touched.
		Matrix3x3 r = matrix3x3(stack.get_finite_quaternion(1));
		const Vector3* rows[] = {&r.x, &r.y, &r.z};
		for (int row = 0; row < 3; ++row) {
			m.v[row * 4 + 0] = rows[row]->x;
			m.v[row * 4 + 1] = rows[row]->y;
			m.v[row * 4 + 2] = rows[row]->z;
		}
		stack.consume(1);
	}
	return m;
}

// A matrix; or a position, a rotation and a scale, each optional and in that
// order. Consumes what it takes.
LocalTransform local_transform_from_stack(LuaStack& stack)
{
	if (stack.is_matrix4x4(1)) {
		LocalTransform t = local_transform(stack.get_finite_matrix4x4(1));
		stack.consume(1);
		return t;
	}
	LocalTransform t = local_transform_identity();
	if (stack.is_vector3(1)) {
		t.pos = stack.get_finite_vector3(1);
		stack.consume(1);
	}
	if (stack.is_quaternion(1)) {
		t.rot = matrix3x3(stack.get_finite_quaternion(1));
		stack.consume(1);
	}
	// A vector counts as a scale only once the position had its turn. A single vector is therefore
	// a position, two vectors are position and scale, and a quaternion followed by a vector is
	// rotation and scale.
	if (stack.is_vector3(1)) {
		t.scale = stack.get_finite_vector3(1);
		stack.consume(1);
	}
	return t;
}

// The transform instance of the entity at i, which must have one.
Instance required_instance(LuaStack& stack, TransformComponent& tc, int i)
{
	// Raises for an entity without a transform, so callers can use the instance without testing
	// it. The functions that accept such an entity call lookup themselves.
	Instance in = tc.lookup(stack.get_entity(i));
	if (!is_valid(in))
		luaL_error(stack.state(), "Entity does not have a transform component");
	return in;
}

int create(lua_State* L)
{
	LuaStack stack(L);
	// The world is optional: with no arguments the entity is created with a null owner, otherwise
	// the world's address is passed as its owner.
	const void* owner = stack.empty() ? nullptr : &world_at(stack, 1);
	EntityManager& em = entity_manager::get();
	// Asked before create, so that a full engine becomes a Lua error the script can catch.
	if (em.num_creatable() == 0)
		return luaL_error(L, "No entity is created: the engine has room for no more");
	stack.push_entity(em.create(owner));
	return 1;
}

int destroy(lua_State* L)
{
	LuaStack stack(L);
	// live_entity raises for a dead handle, so destroying the same entity twice is an error and
	// cannot hit another entity.
	entity_manager::get().destroy(live_entity(stack, 1));
	return 0;
}

int alive(lua_State* L)
{
	LuaStack stack(L);
	// Uses get_entity and not live_entity, since a dead handle is a proper question here and must
	// be answered with false.
	stack.push_bool(entity_manager::get().alive(stack.get_entity(1)));
	return 1;
}

int set_debug_name(lua_State* L)
{
	LuaStack stack(L);
	Entity e = live_entity(stack, 1);
	const char* name = stack.get_cstring(2);
	// A name of exactly MAX_LENGTH characters is still accepted.
	if (strlen(name) > DebugNameComponent::MAX_LENGTH)
		return luaL_error(L, "Name too long");
	app->debug_name_component()->set_debug_name(e, name);
	return 0;
}

int debug_name(lua_State* L)
{
	LuaStack stack(L);
	stack.push_cstring(app->debug_name_component()->debug_name(stack.get_entity(1)));
	return 1;
}

int spawn(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_at(stack, 1);
	// Argument 2 is read twice, as a resource id for the lookup and as text for the messages. Both
	// happen before consume drops the first two arguments and brings the optional pose to index 1,
	// where get_pose looks for it.
	IdString64 name = stack.get_resource_id(2);
	const char* text = stack.get_cstring(2);
	stack.consume(2);
	// Tested before the get below, so that an unknown name ends in a Lua error.
	if (!world.resource_manager().can_get(ENTITY_TYPE, name))
		return luaL_error(L, "Entity not found %s", name.to_string());
	const EntityResource& resource = world.resource_manager().get<EntityResource>(ENTITY_TYPE, name);
	char refusal[256];
	// The common beginning of the error messages below; snprintf cuts a long name to fit the
	// buffer and still ends it with a zero.
	snprintf(refusal, sizeof(refusal), "Entity %s is not spawned", text);
	// For a refused resource the checks on room and components are passed over, and spawn_entity
	// decides the outcome.
	if (!entity_resource::refused(resource)) {
		check_room_for_entities(stack, resource.num_entities, refusal);
		// A component the world has nothing to spawn with (an actor in a
		// world made without physics) would stop the spawn half made.
		const IEntitySpawner* spawner = world.entity_spawner();
		// A world without a spawner gives an empty type here, which counts as nothing to complain
		// about.
		const IdString32 type = spawner ? spawner->unspawnable_component(resource) : IdString32();
		if (type.nonempty())
			return luaL_error(L, "%s: Cannot spawn component type '#ID[%08x]'", refusal, type.id());
	}
	// Read before the spawn, so a pose with a value that is not finite raises while nothing has
	// been created yet.
	Matrix4x4 pose = get_pose(stack);
	Entity root = world.spawn_entity(name, pose);
	// A spawn that yields no root entity reaches the script as nil, not as an error.
	if (root.is_nil())
		stack.push_nil();
	else
		stack.push_entity(root);
	return 1;
}

int transform_component(lua_State* L)
{
	LuaStack stack(L);
	push_transform_component(stack, *world_at(stack, 1).transform_component());
	return 1;
}

int mesh_component(lua_State* L)
{
	LuaStack stack(L);
	push_mesh_component(stack, world_at(stack, 1));
	return 1;
}

int actor_component(lua_State* L)
{
	LuaStack stack(L);
	push_actor_component(stack, world_at(stack, 1));
	return 1;
}

int tc_create(lua_State* L)
{
	// Arguments are resolved in order, as in the functions below: first the component, checked
	// against the live worlds, then the entity.
	LuaStack stack(L);
	TransformComponent& tc = transform_component_at(stack, 1);
	tc.create(live_entity(stack, 2));
	return 0;
}

int local_position(lua_State* L)
{
	LuaStack stack(L);
	TransformComponent& tc = transform_component_at(stack, 1);
	stack.push_vector3(tc.local(required_instance(stack, tc, 2)).pos);
	return 1;
}

int local_rotation(lua_State* L)
{
	LuaStack stack(L);
	TransformComponent& tc = transform_component_at(stack, 1);
	// The local rotation is kept as a 3x3 matrix and converted to a quaternion for the script, so
	// the result need not have the same signs as the quaternion that was set.
	stack.push_quaternion(quaternion(tc.local(required_instance(stack, tc, 2)).rot));
	return 1;
}

int local_scale(lua_State* L)
{
	LuaStack stack(L);
	TransformComponent& tc = transform_component_at(stack, 1);
	stack.push_vector3(tc.local(required_instance(stack, tc, 2)).scale);
	return 1;
}

int local_pose(lua_State* L)
{
	LuaStack stack(L);
	TransformComponent& tc = transform_component_at(stack, 1);
	stack.push_matrix4x4(matrix4x4(tc.local(required_instance(stack, tc, 2))));
	return 1;
}

// Write(stack, t) changes one part of the instance's local transform; the
// others stay.
template <auto Write>
int set_local_part(lua_State* L)
{
	LuaStack stack(L);
	TransformComponent& tc = transform_component_at(stack, 1);
	Instance in = required_instance(stack, tc, 2);
	// Works on a copy of the whole transform. Write reads argument 3 and may raise, and as
	// set_local comes after it, a bad value leaves the instance as it was.
	LocalTransform t = tc.local(in);
	Write(stack, t);
	tc.set_local(in, t);
	return 0;
}

int set_local_position(lua_State* L)
{
	// The lambda captures nothing, which lets it be a template argument; each one gives its own
	// function built on the same steps.
	return set_local_part<[](LuaStack& stack, LocalTransform& t) { t.pos = stack.get_finite_vector3(3); }>(L);
}

int set_local_rotation(lua_State* L)
{
	return set_local_part<[](LuaStack& stack, LocalTransform& t) {
		t.rot = matrix3x3(stack.get_finite_quaternion(3));
	}>(L);
}

int set_local_scale(lua_State* L)
{
	return set_local_part<[](LuaStack& stack, LocalTransform& t) { t.scale = stack.get_finite_vector3(3); }>(L);
}

int set_local_pose(lua_State* L)
{
	LuaStack stack(L);
	TransformComponent& tc = transform_component_at(stack, 1);
	Instance in = required_instance(stack, tc, 2);
	// Replaces position, rotation and scale together, so the old transform is not read first as it
	// is in set_local_part.
	tc.set_local(in, local_transform(stack.get_finite_matrix4x4(3)));
	return 0;
}

int world_position(lua_State* L)
{
	LuaStack stack(L);
	TransformComponent& tc = transform_component_at(stack, 1);
	const Matrix4x4& w = tc.world(required_instance(stack, tc, 2));
	// The translation is in elements 12 to 14 of the matrix, the same places that get_pose fills.
	stack.push_vector3({w.v[12], w.v[13], w.v[14]});
	return 1;
}

int world_rotation(lua_State* L)
{
	LuaStack stack(L);
	TransformComponent& tc = transform_component_at(stack, 1);
	stack.push_quaternion(quaternion(tc.world(required_instance(stack, tc, 2))));
	return 1;
}

int world_pose(lua_State* L)
{
	LuaStack stack(L);
	TransformComponent& tc = transform_component_at(stack, 1);
	stack.push_matrix4x4(tc.world(required_instance(stack, tc, 2)));
	return 1;
}

int link(lua_State* L)
{
	LuaStack stack(L);
	TransformComponent& tc = transform_component_at(stack, 1);
	Entity child = stack.get_entity(2);
	Entity parent = stack.get_entity(3);
	// Drops the component and both entities so that the optional local transform starts at index
	// 1, where local_transform_from_stack expects it. If it is left out, the child gets the
	// identity relative to its parent.
	stack.consume(3);
	LocalTransform local = local_transform_from_stack(stack);
	Instance c = tc.lookup(child), p = tc.lookup(parent);
	// Both entities need a transform, and this is settled before the hierarchy is changed.
	if (!is_valid(c) || !is_valid(p))
		return luaL_error(L, "Entity does not have a transform component");
	tc.set_parent(c, p, local);
	return 0;
}

int unlink(lua_State* L)
{
	LuaStack stack(L);
	TransformComponent& tc = transform_component_at(stack, 1);
	tc.clear_parent(required_instance(stack, tc, 2));
	return 0;
}

int parent(lua_State* L)
{
	LuaStack stack(L);
	TransformComponent& tc = transform_component_at(stack, 1);
	// Calls lookup instead of required_instance: an entity without a transform is treated like one
	// without a parent. Returning 0 hands the script no value, which reads as nil in an
	// assignment.
	Instance in = tc.lookup(stack.get_entity(2));
	if (!is_valid(in) || tc.parent(in).is_nil())
		return 0;
	stack.push_entity(tc.parent(in));
	return 1;
}

int children(lua_State* L)
{
	LuaStack stack(L);
	TransformComponent& tc = transform_component_at(stack, 1);
	Instance in = tc.lookup(stack.get_entity(2));
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<Entity> list(ta);
	// An entity without a transform gives an empty list, so a script can loop over the result
	// without testing it.
	if (is_valid(in))
		tc.children(in, list);
	lua_createtable(L, static_cast<int>(list.size()), 0);
	for (unsigned i = 0; i < list.size(); ++i) {
		stack.push_entity(list[i]);
		// Shifted by one for Lua's counting: list[0] becomes entry 1.
		lua_rawseti(L, -2, static_cast<int>(i) + 1);
	}
	return 1;
}

}  // namespace if_entity_internal

using namespace if_entity_internal;

World& world_argument(LuaStack& stack, int i) { return world_at(stack, i); }

// A handle kept past its entity's death may name a reused index by now, and
// components given to a dead entity would never be taken back.
Entity live_entity(LuaStack& stack, int i)
{
	const Entity e = stack.get_entity(i);
	if (!entity_manager::get().alive(e))
		luaL_error(stack.state(), "Entity is not alive");
	return e;
}

void check_room_for_entities(LuaStack& stack, unsigned count, const char* refusal)
{
	// A count equal to the room passes: with room for 10, a resource of 10 entities goes through
	// and one of 11 raises.
	const unsigned room = entity_manager::get().num_creatable();
	if (count > room)
		luaL_error(stack.state(), "%s: it holds %u entities and the engine has room for %u more", refusal, count, room);
}

// The pose must start at index 1, so the caller consumes its own arguments first, as spawn does.
Matrix4x4 pose_argument(LuaStack& stack) { return get_pose(stack); }

void load(LuaEnvironment& env, Application& application)
{
	// Set before the functions are registered, since several of them read it when called.
	app = &application;
	env.add_module_function("EntityManager", "create", create);
	env.add_module_function("EntityManager", "destroy", destroy);
	env.add_module_function("EntityManager", "alive", alive);
	env.add_module_function("EntityManager", "set_debug_name", set_debug_name);
	env.add_module_function("EntityManager", "debug_name", debug_name);
	env.add_module_function("EntityManager", "spawn", spawn);
	env.add_module_function("EntityManager", "transform_component", transform_component);
	env.add_module_function("EntityManager", "mesh_component", mesh_component);
	env.add_module_function("EntityManager", "actor_component", actor_component);

	// Registered under the name create but implemented by tc_create, because create in this file
	// is the function that makes entities.
	env.add_module_function("TransformComponent", "create", tc_create);
	env.add_module_function("TransformComponent", "local_position", local_position);
	env.add_module_function("TransformComponent", "local_rotation", local_rotation);
	env.add_module_function("TransformComponent", "local_scale", local_scale);
	env.add_module_function("TransformComponent", "local_pose", local_pose);
	env.add_module_function("TransformComponent", "set_local_position", set_local_position);
	env.add_module_function("TransformComponent", "set_local_rotation", set_local_rotation);
	env.add_module_function("TransformComponent", "set_local_scale", set_local_scale);
	env.add_module_function("TransformComponent", "set_local_pose", set_local_pose);
	env.add_module_function("TransformComponent", "world_position", world_position);
	env.add_module_function("TransformComponent", "world_rotation", world_rotation);
	env.add_module_function("TransformComponent", "world_pose", world_pose);
	env.add_module_function("TransformComponent", "link", link);
	env.add_module_function("TransformComponent", "unlink", unlink);
	env.add_module_function("TransformComponent", "parent", parent);
	env.add_module_function("TransformComponent", "children", children);

	load_mesh_component(env, application);
	load_level_extension(env);
	load_actor_component(env);
}

}  // namespace kelvaron::script_interface_entity
