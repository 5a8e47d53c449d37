// The "Vehicle" module: a unit's vehicle driven and read from scripts, its
// inputs, gears, speeds, pose and engine, and the state of each wheel.
//
// What the vehicle refuses with its assertion (a wheel index past its wheels,
// a gear outside reverse to 30) is refused here first, as a Lua error.

#include "application/script/interface/if_physics_functions.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/world/unit.h"
#include "engine/mover/vehicle.h"
#include "engine/mover/vehicle_connector.h"
#include "engine/physics/physics_limits.h"
#include "foundation/math/quaternion.h"

#include <cstdio>

namespace kelvaron::script_interface_physics {

namespace if_physics_vehicle_internal {

const char* const VEHICLE = "Vehicle";

VehicleConnector& connector(LuaStack& stack) { return vehicle_argument(stack, 1); }
Vehicle& vehicle(LuaStack& stack) { return connector(stack).vehicle(); }

Vehicle& wheeled(LuaStack& stack)
{
	Vehicle& v = vehicle(stack);
	if (!v.has_wheeled_physics())
		luaL_error(stack.state(), "Can only be called for wheeled vehicles");
	return v;
}

Vehicle& tank(LuaStack& stack)
{
	Vehicle& v = vehicle(stack);
	if (!v.has_tank_physics())
		luaL_error(stack.state(), "Can only be called for tanks");
	return v;
}

unsigned wheel(LuaStack& stack, Vehicle& v)
{
	const int i = stack.get_int(2);
	if (static_cast<unsigned>(i) >= v.num_wheels())
		luaL_error(stack.state(), "Wheel index %d out of range for vehicle with %d wheels", i,
		           static_cast<int>(v.num_wheels()));
	return static_cast<unsigned>(i);
}

// The vehicle's own refusals, as Lua errors.
void check_gear(LuaStack& stack, int gear)
{
	if (gear > Vehicle::MAX_GEAR)
		luaL_error(stack.state(), "Gear value %d exceeds num gears %d", gear, Vehicle::MAX_GEAR);
	if (gear < -1)
		luaL_error(stack.state(), "Gear value %d out of range. Minimum gear value is -1 (reverse) ", gear);
}

int has_tank_physics(lua_State* L)
{
	LuaStack stack(L);
	stack.push_bool(vehicle(stack).has_tank_physics());
	return 1;
}

int has_wheeled_physics(lua_State* L)
{
	LuaStack stack(L);
	stack.push_bool(vehicle(stack).has_wheeled_physics());
	return 1;
}

int forward_speed(lua_State* L)
{
	LuaStack stack(L);
	stack.push_float(vehicle(stack).forward_speed());
	return 1;
}

int sideways_speed(lua_State* L)
{
	LuaStack stack(L);
	stack.push_float(vehicle(stack).sideways_speed());
	return 1;
}

int is_in_air(lua_State* L)
{
	LuaStack stack(L);
	stack.push_bool(vehicle(stack).is_in_air());
	return 1;
}

int position(lua_State* L)
{
	LuaStack stack(L);
	stack.push_vector3(connector(stack).chassis_position());
	return 1;
}

int rotation(lua_State* L)
{
	LuaStack stack(L);
	stack.push_quaternion(quaternion(connector(stack).chassis_pose()));
	return 1;
}

int forward(lua_State* L)
{
	LuaStack stack(L);
	stack.push_vector3(connector(stack).forward());
	return 1;
}

int unit(lua_State* L)
{
	LuaStack stack(L);
	Unit* u = connector(stack).unit();
	if (u)
		stack.push_unit_reference(u->reference());
	else
		stack.push_nil();
	return 1;
}

int actor(lua_State* L)
{
	LuaStack stack(L);
	VehicleConnector& c = connector(stack);
	Unit* u = c.unit();
	const unsigned index = u ? u->find_actor(c.actor_name()) : 0xFFFFFFFFu;
	if (!u || index >= u->num_actors())
		return luaL_error(L, "Actor '%s' for vehicle '%s' does not exist", c.actor_name().to_string(),
		                  c.name().to_string());
	push_actor(stack, u->actor(static_cast<int>(index)));
	return 1;
}

#define KV_VEHICLE_SETTER(function, check)     \
	int function(lua_State* L)                 \
	{                                          \
		LuaStack stack(L);                     \
		Vehicle& v = check(stack);             \
		v.function(stack.get_finite_float(2)); \
		return 0;                              \
	}

KV_VEHICLE_SETTER(set_wheeled_brake, wheeled)
KV_VEHICLE_SETTER(set_wheeled_handbrake, wheeled)
KV_VEHICLE_SETTER(set_wheeled_steer, wheeled)
KV_VEHICLE_SETTER(set_tank_left_thrust, tank)
KV_VEHICLE_SETTER(set_tank_right_thrust, tank)
KV_VEHICLE_SETTER(set_tank_left_brake, tank)
KV_VEHICLE_SETTER(set_tank_right_brake, tank)
KV_VEHICLE_SETTER(set_accelerator, vehicle)
KV_VEHICLE_SETTER(set_engine_rotation_speed, vehicle)

#undef KV_VEHICLE_SETTER

int num_forward_gears(lua_State* L)
{
	LuaStack stack(L);
	stack.push_int(static_cast<int>(vehicle(stack).num_forward_gears()));
	return 1;
}

int current_gear(lua_State* L)
{
	LuaStack stack(L);
	stack.push_int(vehicle(stack).current_gear());
	return 1;
}

int set_gear(lua_State* L)
{
	LuaStack stack(L);
	Vehicle& v = vehicle(stack);
	const int gear = stack.get_int(2);
	check_gear(stack, gear);
	v.set_gear(gear);
	return 0;
}

// A step past 30 or below reverse leaves the gear as it is.
int step_gear(lua_State* L, int step)
{
	LuaStack stack(L);
	Vehicle& v = vehicle(stack);
	stack.get_bool(2);
	const int gear = v.current_gear() + step;
	if (gear >= -1 && gear <= Vehicle::MAX_GEAR)
		v.set_gear(gear);
	return 0;
}

int set_gear_up(lua_State* L) { return step_gear(L, 1); }
int set_gear_down(lua_State* L) { return step_gear(L, -1); }

int is_auto_gears_enabled(lua_State* L)
{
	LuaStack stack(L);
	stack.push_bool(vehicle(stack).is_auto_gears_enabled());
	return 1;
}

int set_auto_gears_enabled(lua_State* L)
{
	LuaStack stack(L);
	Vehicle& v = vehicle(stack);
	v.set_auto_gears_enabled(stack.get_bool(2));
	return 0;
}

int set_input_smoothing_enabled(lua_State* L)
{
	LuaStack stack(L);
	Vehicle& v = vehicle(stack);
	v.set_input_smoothing_enabled(stack.get_bool(2));
	return 0;
}

int engine_rotation_speed(lua_State* L)
{
	LuaStack stack(L);
	stack.push_float(vehicle(stack).engine_rotation_speed());
	return 1;
}

int add_force(lua_State* L)
{
	LuaStack stack(L);
	VehicleConnector& c = connector(stack);
	const Vector3& force = stack.get_finite_vector3(2);
	// Over the longest step a world takes (1 s) the force may change the
	// chassis's speed by at most what the physics simulates.
	const float mass = c.vehicle().mass();
	if (!(mass > 0.0f && length(force) <= physics_limits::MAX_ACCELERATION * mass)) {
		char text[200];
		snprintf(text, sizeof(text),
		         "force of at most %g N (%g m/s^2 on the chassis's %g kg) expected, got (%.9g, %.9g, %.9g)",
		         double(physics_limits::MAX_ACCELERATION * mass), double(physics_limits::MAX_ACCELERATION),
		         double(mass), double(force.x), double(force.y), double(force.z));
		luaL_argerror(L, stack.index(2), text);
	}
	c.add_force(force);
	return 0;
}

int num_wheels(lua_State* L)
{
	LuaStack stack(L);
	stack.push_int(static_cast<int>(vehicle(stack).num_wheels()));
	return 1;
}

#define KV_WHEEL_NUMBER(function)                        \
	int function(lua_State* L)                           \
	{                                                    \
		LuaStack stack(L);                               \
		Vehicle& v = vehicle(stack);                     \
		stack.push_float(v.function(wheel(stack, v)));   \
		return 1;                                        \
	}
#define KV_WHEEL_VECTOR(function)                        \
	int function(lua_State* L)                           \
	{                                                    \
		LuaStack stack(L);                               \
		Vehicle& v = vehicle(stack);                     \
		stack.push_vector3(v.function(wheel(stack, v))); \
		return 1;                                        \
	}

KV_WHEEL_NUMBER(wheel_rotation_speed)
KV_WHEEL_NUMBER(steer_angle)
KV_WHEEL_NUMBER(wheel_rotation_angle)
KV_WHEEL_NUMBER(suspension_jounce)
KV_WHEEL_NUMBER(tire_longitudinal_slip)
KV_WHEEL_NUMBER(tire_lateral_slip)
KV_WHEEL_NUMBER(tire_friction)
KV_WHEEL_VECTOR(tire_drivable_surface_contact_point)
KV_WHEEL_VECTOR(tire_drivable_surface_contact_normal)
KV_WHEEL_VECTOR(tire_longitudinal_dir)
KV_WHEEL_VECTOR(tire_lateral_dir)
KV_WHEEL_NUMBER(suspension_force)
KV_WHEEL_VECTOR(suspension_line_start)
KV_WHEEL_VECTOR(suspension_line_dir)

#undef KV_WHEEL_NUMBER
#undef KV_WHEEL_VECTOR

int tire_drivable_surface_index(lua_State* L)
{
	LuaStack stack(L);
	Vehicle& v = vehicle(stack);
	stack.push_int(static_cast<int>(v.tire_drivable_surface_index(wheel(stack, v))));
	return 1;
}

int set_wheel_rotation_speed(lua_State* L)
{
	LuaStack stack(L);
	Vehicle& v = vehicle(stack);
	const unsigned w = wheel(stack, v);
	const float most = physics_limits::MAX_ANGULAR_SPEED;
	v.set_wheel_rotation_speed(w, stack.get_float_in(3, -most, most));
	return 0;
}

int set_wheel_rotation_angle(lua_State* L)
{
	LuaStack stack(L);
	Vehicle& v = vehicle(stack);
	const unsigned w = wheel(stack, v);
	v.set_wheel_rotation_angle(w, stack.get_finite_float(3));
	return 0;
}

}  // namespace if_physics_vehicle_internal

void load_vehicle(LuaEnvironment& env)
{
	using namespace if_physics_vehicle_internal;
	const struct {
		const char* name;
		lua_CFunction f;
	} functions[] = {
	    {"has_tank_physics", &has_tank_physics},
	    {"has_wheeled_physics", &has_wheeled_physics},
	    {"forward_speed", &forward_speed},
	    {"sideways_speed", &sideways_speed},
	    {"is_in_air", &is_in_air},
	    {"position", &position},
	    {"rotation", &rotation},
	    {"forward", &forward},
	    {"unit", &unit},
	    {"actor", &actor},
	    {"set_wheeled_brake", &set_wheeled_brake},
	    {"set_wheeled_handbrake", &set_wheeled_handbrake},
	    {"set_wheeled_steer", &set_wheeled_steer},
	    {"set_tank_left_thrust", &set_tank_left_thrust},
	    {"set_tank_right_thrust", &set_tank_right_thrust},
	    {"set_tank_left_brake", &set_tank_left_brake},
	    {"set_tank_right_brake", &set_tank_right_brake},
	    {"set_accelerator", &set_accelerator},
	    {"num_forward_gears", &num_forward_gears},
	    {"current_gear", &current_gear},
	    {"set_gear", &set_gear},
	    {"set_gear_up", &set_gear_up},
	    {"set_gear_down", &set_gear_down},
	    {"is_auto_gears_enabled", &is_auto_gears_enabled},
	    {"set_auto_gears_enabled", &set_auto_gears_enabled},
	    {"set_input_smoothing_enabled", &set_input_smoothing_enabled},
	    {"engine_rotation_speed", &engine_rotation_speed},
	    {"set_engine_rotation_speed", &set_engine_rotation_speed},
	    {"add_force", &add_force},
	    {"num_wheels", &num_wheels},
	    {"wheel_rotation_speed", &wheel_rotation_speed},
	    {"steer_angle", &steer_angle},
	    {"wheel_rotation_angle", &wheel_rotation_angle},
	    {"suspension_jounce", &suspension_jounce},
	    {"tire_longitudinal_slip", &tire_longitudinal_slip},
	    {"tire_lateral_slip", &tire_lateral_slip},
	    {"tire_friction", &tire_friction},
	    {"tire_drivable_surface_index", &tire_drivable_surface_index},
	    {"tire_drivable_surface_contact_point", &tire_drivable_surface_contact_point},
	    {"tire_drivable_surface_contact_normal", &tire_drivable_surface_contact_normal},
	    {"tire_longitudinal_dir", &tire_longitudinal_dir},
	    {"tire_lateral_dir", &tire_lateral_dir},
	    {"suspension_force", &suspension_force},
	    {"suspension_line_start", &suspension_line_start},
	    {"suspension_line_dir", &suspension_line_dir},
	    {"set_wheel_rotation_speed", &set_wheel_rotation_speed},
	    {"set_wheel_rotation_angle", &set_wheel_rotation_angle},
	};
	for (const auto& f : functions)
		env.add_module_function(VEHICLE, f.name, f.f);
}

}  // namespace kelvaron::script_interface_physics
