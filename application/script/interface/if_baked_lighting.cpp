/*
 * Lets Lua choose which units of a world take part in baked lighting and attach a loaded
 * "baked_lighting" resource to them. A function that takes a world resolves the script's argument
 * first and then fetches that world's BakedLightWorld through one helper, which raises a Lua error
 * when there is none. load stores the application in a file-wide pointer that map, unmap and
 * is_loaded reach through application(), so load has to run before a script calls them.
 */
#include "application/script/interface/if_baked_lighting.h"

#include "application/application.h"
#include "application/rendering/baked_light_world.h"
#include "application/script/interface/if_world_functions.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "foundation/resource/resource_manager.h"

namespace kelvaron::script_interface_baked_lighting {

namespace if_baked_lighting_internal {

const IdString64 bl_type("baked_lighting");
Application* _application = nullptr;

// luaL_error does not return, so the dereference below is reached only with a pointer that is not
// null.
BakedLightWorld& baked_light_world(LuaStack& stack, World& world)
{
	if (!world.baked_light_world())
		luaL_error(stack.state(), "The world has no baked lighting");
	return *world.baked_light_world();
}

int add_unit(lua_State* L)
{
	LuaStack stack(L);
	World& world = script_interface_world::world_argument(stack, 1);
	BakedLightWorld& blw = baked_light_world(stack, world);
	blw.add_unit(script_interface_world::world_unit_argument(stack, 2, world));
	return 0;
}

int remove_unit(lua_State* L)
{
	LuaStack stack(L);
	World& world = script_interface_world::world_argument(stack, 1);
	BakedLightWorld& blw = baked_light_world(stack, world);
	blw.remove_unit(script_interface_world::world_unit_argument(stack, 2, world));
	return 0;
}

int reset_units(lua_State* L)
{
	LuaStack stack(L);
	World& world = script_interface_world::world_argument(stack, 1);
	baked_light_world(stack, world).reset_units();
	return 0;
}

// Every unit of the world at this moment takes part; units spawned later only
// through add_unit.
int map(lua_State* L)
{
	LuaStack stack(L);
	World& world = script_interface_world::world_argument(stack, 1);
	BakedLightWorld& blw = baked_light_world(stack, world);
	// The name is read and checked before a unit is added, so a name that is refused leaves the
	// set of units as it was.
	const IdString64 name = stack.get_resource_id(2);
	// The resource manager would stop the program on a name it cannot provide.
	if (!application().resource_manager()->can_get(bl_type, name))
		return luaL_error(L, "Resource not loaded, type: `%s`, name: `%s`", bl_type.to_string(), name.to_string());
	for (unsigned i = 0; i < world.num_units(); ++i)
		blw.add_unit(*world.unit(static_cast<int>(i)));
	blw.load(application(), name);
	return 0;
}

int unmap(lua_State* L)
{
	LuaStack stack(L);
	World& world = script_interface_world::world_argument(stack, 1);
	baked_light_world(stack, world).unload(application());
	return 0;
}

// Takes a resource name and no world: the answer is whether the resource manager can supply it,
// not whether it is mapped onto a world.
int is_loaded(lua_State* L)
{
	LuaStack stack(L);
	stack.push_bool(application().resource_manager()->can_get(bl_type, stack.get_resource_id(1)));
	return 1;
}

}  // namespace if_baked_lighting_internal

// The pointer is null until load has run, so this must not be called earlier.
Application& application() { return *if_baked_lighting_internal::_application; }

void load(LuaEnvironment& env, Application& app)
{
	using namespace if_baked_lighting_internal;
	_application = &app;
	const char* const M = "BakedLighting";
	env.add_module_function(M, "add_unit", add_unit);
	env.add_module_function(M, "remove_unit", remove_unit);
	env.add_module_function(M, "reset_units", reset_units);
	env.add_module_function(M, "map", map);
	env.add_module_function(M, "unmap", unmap);
	env.add_module_function(M, "is_loaded", is_loaded);
}

}  // namespace kelvaron::script_interface_baked_lighting
