// The "Vehicle" module: a unit's vehicle driven and read from scripts, its
// inputs, gears, speeds, pose and engine, and the state of each wheel.
//
// What the vehicle refuses with its assertion (a wheel index past its wheels,
// a gear outside reverse to 30) is refused here first, as a Lua error.

#include "application/script/interface/if_physics_functions.h"
#include "application/script/lua_binding.h"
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

// Script calls start from argument 1, which connector() resolves to a VehicleConnector and
// vehicle() follows to its Vehicle; wheeled() and tank() add a check on the kind of physics. Plain
// reads and writes are template instances that pair one of these accessors with a member. The
// hand-written functions cover what needs more arguments or further checks, and they finish those
// checks before they write to the vehicle. load_vehicle binds script names to both sorts.
const char* const VEHICLE = "Vehicle";

// The argument position is fixed here, so this function and the three built on it all have the
// same shape and can be passed as template arguments to getter and setter below.
VehicleConnector& connector(LuaStack& stack) { return vehicle_argument(stack, 1); }
Vehicle& vehicle(LuaStack& stack) { return connector(stack).vehicle(); }

// Accessor for the wheeled-only setters. luaL_error does not return, so a caller that gets the
// reference back holds a vehicle with wheeled physics.
Vehicle& wheeled(LuaStack& stack)
{
	Vehicle& v = vehicle(stack);
	if (!v.has_wheeled_physics())
		luaL_error(stack.state(), "Can only be called for wheeled vehicles");
	return v;
}

// The counterpart of wheeled() for the thrust and brake setters of each track; it too comes back
// only when the check has passed.
Vehicle& tank(LuaStack& stack)
{
	Vehicle& v = vehicle(stack);
	if (!v.has_tank_physics())
		luaL_error(stack.state(), "Can only be called for tanks");
	return v;
}

// Turns argument 2 into a wheel index for v. Indices count from 0, so with 4 wheels 0 to 3 pass
// and 4 is an error.
unsigned wheel(LuaStack& stack, Vehicle& v)
{
	const int i = stack.get_int(2);
	// The cast lets one comparison cover both ends: -1 becomes 4294967295, which is past any real
	// wheel count. With no wheels, every index is refused.
	if (static_cast<unsigned>(i) >= v.num_wheels())
		luaL_error(stack.state(), "Wheel index %d out of range for vehicle with %d wheels", i,
		           static_cast<int>(v.num_wheels()));
	return static_cast<unsigned>(i);
}

// The vehicle's own refusals, as Lua errors.
void check_gear(LuaStack& stack, int gear)
{
	// The upper limit is the constant shared by all vehicles, not this vehicle's
	// num_forward_gears(), so passing here says nothing about how many gears it has.
	if (gear > Vehicle::MAX_GEAR)
		luaL_error(stack.state(), "Gear value %d exceeds num gears %d", gear, Vehicle::MAX_GEAR);
	if (gear < -1)
		luaL_error(stack.state(), "Gear value %d out of range. Minimum gear value is -1 (reverse) ", gear);
}

int actor(lua_State* L)
{
	LuaStack stack(L);
	VehicleConnector& c = connector(stack);
	Unit* u = c.unit();
	// The actor is looked up by name on each call. Without a unit the index is a filler value, and
	// the test below checks u first, so num_actors() is never called through null.
	const unsigned index = u ? u->find_actor(c.actor_name()) : 0xFFFFFFFFu;
	if (!u || index >= u->num_actors())
		return luaL_error(L, "Actor '%s' for vehicle '%s' does not exist", c.actor_name().to_string(),
		                  c.name().to_string());
	push_actor(stack, u->actor(static_cast<int>(index)));
	return 1;
}


int set_gear(lua_State* L)
{
	LuaStack stack(L);
	Vehicle& v = vehicle(stack);
	const int gear = stack.get_int(2);
	// This must come before set_gear: the error leaves the function, and the current gear is kept.
	check_gear(stack, gear);
	v.set_gear(gear);
	return 0;
}

// A step past 30 or below reverse asks for a gear the vehicle refuses: the
// refusal is the script's, and the gear stays as it is.
int step_gear(lua_State* L, int step)
{
	LuaStack stack(L);
	Vehicle& v = vehicle(stack);
	stack.get_bool(2);
	// The target is relative to the gear the vehicle reports now. From 0 a step down gives -1,
	// reverse, which passes; from -1 it gives -2, which is refused.
	const int gear = v.current_gear() + step;
	check_gear(stack, gear);
	v.set_gear(gear);
	return 0;
}

// Lua calls a registered function with nothing but its state, so these two wrappers supply the
// direction.
int set_gear_up(lua_State* L) { return step_gear(L, 1); }
int set_gear_down(lua_State* L) { return step_gear(L, -1); }

int add_force(lua_State* L)
{
	LuaStack stack(L);
	VehicleConnector& c = connector(stack);
	const Vector3& force = stack.get_finite_vector3(2);
	// Over the longest step a world takes (1 s) the force may change the
	// chassis's speed by at most what the physics simulates.
	const float mass = c.vehicle().mass();
	// The condition is the accepted case negated, so that a NaN mass is refused as well:
	// comparisons with NaN are false. A mass of zero or less fails the first half. The limit grows
	// with mass, so a chassis twice as heavy may take twice the force.
	if (!(mass > 0.0f && length(force) <= physics_limits::MAX_ACCELERATION * mass)) {
		char text[200];
		// snprintf cuts the text to the buffer if it runs long. Nine significant digits are enough
		// to tell any two floats apart, so a force just over the limit is shown as it was.
		snprintf(text, sizeof(text),
		         "force of at most %g N (%g m/s^2 on the chassis's %g kg) expected, got (%.9g, %.9g, %.9g)",
		         double(physics_limits::MAX_ACCELERATION * mass), double(physics_limits::MAX_ACCELERATION),
		         double(mass), double(force.x), double(force.y), double(force.z));
		luaL_argerror(L, stack.index(2), text);
	}
	c.add_force(force);
	return 0;
}

// A field of the state of the wheel that argument 2 names.
template <auto Field>
int wheel_field(lua_State* L)
{
	LuaStack stack(L);
	Vehicle& v = vehicle(stack);
	// Field is a pointer to a WheelState member, so each entry in the table below gets its own
	// instance. wheel() runs first as the argument, so a bad index raises its error before
	// wheel_state is called.
	lua_binding::push_result(stack, v.wheel_state(wheel(stack, v)).*Field);
	return 1;
}

int set_wheel_rotation_speed(lua_State* L)
{
	LuaStack stack(L);
	Vehicle& v = vehicle(stack);
	// The index is checked in its own statement, ahead of argument 3, so a call with both wrong
	// reports the wheel.
	const unsigned w = wheel(stack, v);
	const float most = physics_limits::MAX_ANGULAR_SPEED;
	// The range is symmetric, as a wheel may turn either way.
	v.set_wheel_rotation_speed(w, stack.get_float_in(3, -most, most));
	return 0;
}

int set_wheel_rotation_angle(lua_State* L)
{
	LuaStack stack(L);
	Vehicle& v = vehicle(stack);
	const unsigned w = wheel(stack, v);
	// Unlike the speed, the angle has no range here; it only has to be finite.
	v.set_wheel_rotation_angle(w, stack.get_finite_float(3));
	return 0;
}

}  // namespace if_physics_vehicle_internal

void load_vehicle(LuaEnvironment& env)
{
	using namespace if_physics_vehicle_internal;
	using lua_binding::getter;
	using lua_binding::setter;
	using V = Vehicle;
	// The accessor in each row decides which vehicles the function accepts: set_accelerator goes
	// through vehicle() and takes both kinds, while the steer and thrust rows go through wheeled()
	// or tank(). A setter's last argument is the LuaStack reader that fetches the value. Rotation
	// has no member to name, so a lambda without captures derives it from the chassis pose.
	const lua_binding::ModuleFunction functions[] = {
	    {"has_tank_physics", &getter<vehicle, &V::has_tank_physics>},
	    {"has_wheeled_physics", &getter<vehicle, &V::has_wheeled_physics>},
	    {"forward_speed", &getter<vehicle, &V::forward_speed>},
	    {"sideways_speed", &getter<vehicle, &V::sideways_speed>},
	    {"is_in_air", &getter<vehicle, &V::is_in_air>},
	    {"position", &getter<connector, &VehicleConnector::chassis_position>},
	    {"rotation", &getter<connector, [](VehicleConnector& c) { return quaternion(c.chassis_pose()); }>},
	    {"forward", &getter<connector, &VehicleConnector::forward>},
	    {"unit", &getter<connector, &VehicleConnector::unit>},
	    {"actor", &actor},
	    {"set_wheeled_brake", &setter<wheeled, &V::set_wheeled_brake, &LuaStack::get_finite_float>},
	    {"set_wheeled_handbrake", &setter<wheeled, &V::set_wheeled_handbrake, &LuaStack::get_finite_float>},
	    {"set_wheeled_steer", &setter<wheeled, &V::set_wheeled_steer, &LuaStack::get_finite_float>},
	    {"set_tank_left_thrust", &setter<tank, &V::set_tank_left_thrust, &LuaStack::get_finite_float>},
	    {"set_tank_right_thrust", &setter<tank, &V::set_tank_right_thrust, &LuaStack::get_finite_float>},
	    {"set_tank_left_brake", &setter<tank, &V::set_tank_left_brake, &LuaStack::get_finite_float>},
	    {"set_tank_right_brake", &setter<tank, &V::set_tank_right_brake, &LuaStack::get_finite_float>},
	    {"set_accelerator", &setter<vehicle, &V::set_accelerator, &LuaStack::get_finite_float>},
	    {"num_forward_gears", &getter<vehicle, &V::num_forward_gears>},
	    {"current_gear", &getter<vehicle, &V::current_gear>},
	    {"set_gear", &set_gear},
	    {"set_gear_up", &set_gear_up},
	    {"set_gear_down", &set_gear_down},
	    {"is_auto_gears_enabled", &getter<vehicle, &V::is_auto_gears_enabled>},
	    {"set_auto_gears_enabled", &setter<vehicle, &V::set_auto_gears_enabled, &LuaStack::get_bool>},
	    {"set_input_smoothing_enabled", &setter<vehicle, &V::set_input_smoothing_enabled, &LuaStack::get_bool>},
	    {"engine_rotation_speed", &getter<vehicle, &V::engine_rotation_speed>},
	    {"set_engine_rotation_speed", &setter<vehicle, &V::set_engine_rotation_speed, &LuaStack::get_finite_float>},
	    {"add_force", &add_force},
	    {"num_wheels", &getter<vehicle, &V::num_wheels>},
	    {"wheel_rotation_speed", &wheel_field<&V::WheelState::wheel_rotation_speed>},
	    {"steer_angle", &wheel_field<&V::WheelState::steer_angle>},
	    {"wheel_rotation_angle", &wheel_field<&V::WheelState::wheel_rotation_angle>},
	    {"suspension_jounce", &wheel_field<&V::WheelState::suspension_jounce>},
	    {"tire_longitudinal_slip", &wheel_field<&V::WheelState::tire_longitudinal_slip>},
	    {"tire_lateral_slip", &wheel_field<&V::WheelState::tire_lateral_slip>},
	    {"tire_friction", &wheel_field<&V::WheelState::tire_friction>},
	    {"tire_drivable_surface_index", &wheel_field<&V::WheelState::tire_drivable_surface_index>},
	    {"tire_drivable_surface_contact_point", &wheel_field<&V::WheelState::tire_drivable_surface_contact_point>},
	    {"tire_drivable_surface_contact_normal", &wheel_field<&V::WheelState::tire_drivable_surface_contact_normal>},
	    {"tire_longitudinal_dir", &wheel_field<&V::WheelState::tire_longitudinal_dir>},
	    {"tire_lateral_dir", &wheel_field<&V::WheelState::tire_lateral_dir>},
	    {"suspension_force", &wheel_field<&V::WheelState::suspension_force>},
	    {"suspension_line_start", &wheel_field<&V::WheelState::suspension_line_start>},
	    {"suspension_line_dir", &wheel_field<&V::WheelState::suspension_line_dir>},
	    {"set_wheel_rotation_speed", &set_wheel_rotation_speed},
	    {"set_wheel_rotation_angle", &set_wheel_rotation_angle},
	};
	lua_binding::add_module_functions(env, VEHICLE, functions);
}

}  // namespace kelvaron::script_interface_physics
