// The "Unit" module's actors: slots by index or name, their actors made and
// destroyed.

#include "application/script/interface/if_physics_functions.h"
#include "application/script/interface/if_unit_functions.h"
#include "application/script/interface/script_unit_arguments.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/world/unit.h"
#include "application/world/world.h"

namespace kelvaron::script_interface_unit {

namespace if_unit_physics_internal {

namespace args = script_unit_arguments;

int num_actors(lua_State* L)
{
	LuaStack stack(L);
	stack.push_int(static_cast<int>(args::unit(stack, 1).num_actors()));
	return 1;
}

int find_actor(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	const unsigned index = unit.find_actor(stack.get_id_string_32(2));
	if (index >= unit.num_actors())
		return 0;
	stack.push_int(static_cast<int>(index));
	return 1;
}

int actor(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	const unsigned index =
	    stack.is_number(2) ? static_cast<unsigned>(stack.get_int(2)) : unit.find_actor(stack.get_id_string_32(2));
	if (index >= unit.num_actors())
		return 0;
	ActorConnector* a = unit.actor(static_cast<int>(index));
	if (!a)
		return 0;
	stack.push_object(a);
	return 1;
}

int create_actor(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	const unsigned index = args::actor_slot(stack, 2, unit);
	const float inherit_velocity = stack.is_number(3) ? stack.get_float(3) : 0.0f;
	script_interface_physics::push_actor(stack, unit.create_actor_unless_exists(index, inherit_velocity));
	return 1;
}

int destroy_actor(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	const unsigned index = args::actor_slot(stack, 2, unit);
	args::refuse_vehicle_actor(stack, 2, unit, index);
	unit.destroy_actor_if_exists(index);
	return 0;
}

}  // namespace if_unit_physics_internal

void load_physics(LuaEnvironment& env)
{
	using namespace if_unit_physics_internal;
	env.add_module_function("Unit", "num_actors", &num_actors);
	env.add_module_function("Unit", "find_actor", &find_actor);
	env.add_module_function("Unit", "actor", &actor);
	env.add_module_function("Unit", "create_actor", &create_actor);
	env.add_module_function("Unit", "destroy_actor", &destroy_actor);
}

}  // namespace kelvaron::script_interface_unit
