// The "Unit" module's physics: actor slots by index or name, their actors made
// and destroyed, the mover, the vehicle and the physics switches.

#include "application/script/interface/if_physics_functions.h"
#include "application/script/interface/if_unit_functions.h"
#include "application/script/interface/script_unit_arguments.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "engine/mover/mover.h"
#include "engine/mover/vehicle_connector.h"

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

// The mover description at i: an index below the count, or a name.
unsigned mover_description(LuaStack& stack, int i, Unit& unit)
{
	if (stack.is_number(i)) {
		const int index = stack.get_int(i);
		if (index < 0 || static_cast<unsigned>(index) >= unit.num_movers())
			luaL_error(stack.state(), "Mover %i not found in unit %s", index, args::display_name(unit));
		return static_cast<unsigned>(index);
	}
	const unsigned index = unit.find_mover(stack.get_id_string_32(i));
	if (index >= unit.num_movers())
		luaL_error(stack.state(), "Mover %s not found in unit %s", stack.get_cstring(i), args::display_name(unit));
	return index;
}

int num_movers(lua_State* L)
{
	LuaStack stack(L);
	stack.push_int(static_cast<int>(args::unit(stack, 1).num_movers()));
	return 1;
}

int find_mover(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	const unsigned index = unit.find_mover(stack.get_id_string_32(2));
	if (index >= unit.num_movers())
		return 0;
	stack.push_int(static_cast<int>(index));
	return 1;
}

int push_mover(LuaStack& stack, Unit& unit)
{
	if (!unit.mover())
		return 0;
	stack.push_object(unit.mover());
	return 1;
}

int set_mover(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	if (stack.is_nil(2)) {
		unit.clear_mover();
		return 0;
	}
	unit.set_mover(mover_description(stack, 2, unit));
	return push_mover(stack, unit);
}

int mover_fits_at(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	const unsigned index = mover_description(stack, 2, unit);
	const Vector3 position = *stack.get_vector3(3);
	stack.push_bool(Mover::fits_at(*unit.world()->physics_world(), unit.resource()->movers()[index], position));
	return 1;
}

int mover(lua_State* L)
{
	LuaStack stack(L);
	return push_mover(stack, args::unit(stack, 1));
}

int destroy_mover(lua_State* L)
{
	LuaStack stack(L);
	args::unit(stack, 1).disable_mover();
	return 0;
}

int create_vehicle(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	if (unit.has_vehicle())
		return luaL_error(L, "Vehicle exists in unit %s", args::display_name(unit));
	// Nothing when the unit's resource describes no vehicle it can build.
	VehicleConnector* vehicle = unit.create_vehicle_unless_exists();
	if (!vehicle)
		return 0;
	stack.push_object(vehicle);
	return 1;
}

int destroy_vehicle(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	if (!unit.has_vehicle())
		return luaL_error(L, "Vehicle not found in unit %s", args::display_name(unit));
	unit.destroy_vehicle_if_exists();
	return 0;
}

int vehicle(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	if (!unit.vehicle())
		return 0;
	stack.push_object(unit.vehicle());
	return 1;
}

int disable_physics(lua_State* L)
{
	LuaStack stack(L);
	args::unit(stack, 1).disable_physics();
	return 0;
}

int enable_physics(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	// What the unit would refuse with its assertion.
	if (unit.num_actors() > 0 || unit.num_joints() > 0 || unit.mover())
		return luaL_error(L, "Cannot call enable_physics when physics is already enabled.");
	unit.enable_physics();
	return 0;
}

int apply_initial_actor_velocities(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	unit.apply_initial_actor_velocities(stack.size() >= 2 ? stack.get_bool(2) : true);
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
	env.add_module_function("Unit", "num_movers", &num_movers);
	env.add_module_function("Unit", "find_mover", &find_mover);
	env.add_module_function("Unit", "set_mover", &set_mover);
	env.add_module_function("Unit", "mover_fits_at", &mover_fits_at);
	env.add_module_function("Unit", "mover", &mover);
	env.add_module_function("Unit", "destroy_mover", &destroy_mover);
	env.add_module_function("Unit", "create_vehicle", &create_vehicle);
	env.add_module_function("Unit", "destroy_vehicle", &destroy_vehicle);
	env.add_module_function("Unit", "vehicle", &vehicle);
	env.add_module_function("Unit", "disable_physics", &disable_physics);
	env.add_module_function("Unit", "enable_physics", &enable_physics);
	env.add_module_function("Unit", "apply_initial_actor_velocities", &apply_initial_actor_velocities);
}

}  // namespace kelvaron::script_interface_unit
