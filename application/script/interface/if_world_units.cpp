// The "World" module's units: spawning them at a pose, destroying them and
// their physics, listing them, and linking them to one another.

#include "application/script/interface/if_world_functions.h"
#include "application/script/interface/script_unit_arguments.h"
#include "application/script/lua_stack.h"
#include "application/world/unit.h"
#include "application/world/unit_reference.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/material/material_manager.h"
#include "engine/mover/vehicle_connector.h"
#include "engine/physics/actor_connector.h"
#include "engine/renderer/render_globals.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_object.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/resource/resource_manager.h"

namespace kelvaron::script_interface_world {

namespace if_world_units_internal {

const IdString64 UNIT_TYPE("unit");
const IdString64 MATERIAL_TYPE("material");

// The pose that starts at index: nothing, a Matrix4x4, a Vector3, a Quaternion,
// or a Vector3 and a Quaternion. Returns the position after it.
int get_pose(LuaStack& stack, int index, Matrix4x4& m)
{
	m = matrix4x4_identity();
	if (stack.size() < index)
		return index;
	if (stack.is_matrix4x4(index)) {
		m = stack.get_finite_matrix4x4(index);
		return index + 1;
	}
	if (stack.is_vector3(index)) {
		translation(m) = stack.get_finite_vector3(index);
		++index;
	}
	if (stack.is_quaternion(index)) {
		const Vector3 p = translation(m);
		m = matrix4x4(stack.get_finite_quaternion(index), p);
		++index;
	}
	return index;
}

void check_can_get(LuaStack& stack, const ResourceManager& rm, const IdString64& type, const IdString64& name,
                   bool fallback, const char* not_found)
{
	if (!fallback && !rm.can_get(type, name))
		luaL_error(stack.state(), not_found, name.to_id_hex());
	if (fallback && !can_get_or_stand_in(rm, type, name))
		luaL_error(stack.state(), "Resource not loaded, type: `%s`, name: `%s`", type.to_id_hex(), name.to_id_hex());
}

// The unit's lights, and its meshes when missing materials are errors, take
// their materials from the override: one it lacks would stop the spawn half
// done, so it is refused before the unit is made.
void check_override_materials(LuaStack& stack, const UnitResource& resource, const MaterialManager& manager)
{
	for (const Light* light : resource.lights()) {
		const IdString32 name = light->light_data().material;
		if (name.nonempty() && !manager.find_material(name))
			luaL_error(stack.state(), "Failed looking up material: %s in material manager", name.to_string());
	}
	if (!render_globals::assert_on_missing_material())
		return;
	for (const MeshObject* mesh : resource.meshes()) {
		if (!mesh->geometry())
			continue;
		for (const DynamicString& material : mesh->geometry()->materials)
			if (!manager.find_material(IdString32(material.c_str())))
				luaL_error(stack.state(), "Failed looking up material: '%s' in material manager for mesh '%s' in unit '%s'",
				           material.c_str(), mesh->name().to_string(), resource.name().to_string());
	}
}

int spawn(lua_State* L, bool fallback)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	const IdString64 name = stack.get_resource_id(2);
	ResourceManager& rm = world.resource_manager();
	check_can_get(stack, rm, UNIT_TYPE, name, fallback, "Unit not found %s");
	Matrix4x4 pose;
	const int i = get_pose(stack, 3, pose);
	IdString64 material;
	bool trigger_flow = true;
	if (stack.size() >= i) {
		if (!stack.is_nil(i)) {
			material = stack.get_resource_id(i);
			check_can_get(stack, rm, MATERIAL_TYPE, material, fallback, "Material not found %s");
		}
		if (stack.size() > i && !stack.is_nil(i + 1))
			trigger_flow = stack.get_bool(i + 1);
	}
	// Looked up once, so that a stand-in is reported once. A resource the loader
	// refused cannot be spawned; the world would stop on it.
	const UnitResource& resource = rm.get<UnitResource>(UNIT_TYPE, name);
	if (!resource.valid())
		return luaL_error(L, "Unit resource %s was refused when it was loaded", resource.name().to_id_hex());
	// A stand-in material resource is looked up by the spawn itself, so that it
	// is reported once.
	if (material.nonempty() && rm.can_get(MATERIAL_TYPE, material))
		check_override_materials(stack, resource, rm.get<MaterialManager>(MATERIAL_TYPE, material));
	if (unit_reference::num_units() >= unit_reference::MAX_UNITS)
		return luaL_error(L, "Unit %s is not spawned: the engine holds at most %u units", resource.name().to_id_hex(),
		                  unit_reference::MAX_UNITS);
	Unit* unit = world.spawn_unit(resource, material, pose, 0, nullptr, trigger_flow);
	if (!unit)
		return luaL_error(L, "Unit %s could not be spawned", resource.name().to_id_hex());
	stack.push_unit_reference(unit->reference());
	return 1;
}

}  // namespace if_world_units_internal

using namespace if_world_units_internal;

Unit& world_unit_argument(LuaStack& stack, int i, World& world)
{
	Unit& unit = *stack.get_unit(i);
	if (unit.world() != &world)
		luaL_error(stack.state(), "The unit belongs to another world");
	return unit;
}

bool can_get_or_stand_in(const ResourceManager& rm, const IdString64& type, const IdString64& name)
{
	if (rm.can_get(type, name))
		return true;
	const IdString64 stand_in = rm.missing_resource(type);
	return stand_in.nonempty() && stand_in != name && rm.can_get(type, stand_in);
}

int spawn_unit(lua_State* L) { return spawn(L, false); }

int spawn_unit_with_fallback(lua_State* L) { return spawn(L, true); }

int destroy_unit(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	world.destroy_unit(world_unit_argument(stack, 2, world));
	return 0;
}

int destroy_unit_actor(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = *stack.get_unit(1);
	const unsigned index = script_unit_arguments::actor_slot(stack, 2, unit);
	script_unit_arguments::refuse_vehicle_actor(stack, 2, unit, index);
	unit.world()->destroy_unit_actor(unit, index);
	return 0;
}

int destroy_unit_physics(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = *stack.get_unit(1);
	unit.world()->destroy_unit_physics(unit);
	return 0;
}

int num_units(lua_State* L)
{
	LuaStack stack(L);
	stack.push_int(static_cast<int>(world_argument(stack, 1).num_units()));
	return 1;
}

int units(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	const int n = static_cast<int>(world.num_units());
	lua_createtable(L, n, 0);
	for (int i = 0; i < n; ++i) {
		stack.push_unit_reference(world.unit(i)->reference());
		lua_rawseti(L, -2, i + 1);
	}
	return 1;
}

// (world, child, [child_node], parent, [parent_node])
int link_unit(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	Unit& child = world_unit_argument(stack, 2, world);
	int next = 3;
	int child_node = 0;
	if (stack.is_number(next))
		child_node = static_cast<int>(script_unit_arguments::node(stack, next++, child));
	Unit& parent = world_unit_argument(stack, next++, world);
	const int parent_node =
	    stack.size() >= next ? static_cast<int>(script_unit_arguments::node(stack, next, parent)) : 0;
	if (child.parent() && child.parent() != &parent)
		return luaL_error(L, "Unit is already linked to a different unit, must unlink before relinking.");
	// The world walks every chain of parents on each update: a loop would never end.
	for (const Unit* u = &parent; u; u = u->parent())
		if (u == &child)
			return luaL_error(L, "Cannot link a unit to itself or to a unit linked under it");
	world.link(child, child_node, parent, parent_node);
	return 0;
}

}  // namespace kelvaron::script_interface_world
