/*
 * Binds Lua functions to one input controller by storing its address as an upvalue, and finds it
 * again when Lua calls them. The any_pressed, any_released and axis functions start from
 * controller(), and an index from a script goes through index_argument before it reaches the
 * controller. The upvalue is a bare pointer, so the controller must outlive every use of its
 * functions.
 */
#include "application/script/interface/if_input_support.h"

#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"

namespace kelvaron::if_input_support {

namespace if_input_support_internal {

unsigned index_argument(lua_State* L, int i, unsigned count, const char* error)
{
	int index = LuaStack(L).get_int(i);
	// luaL_error does not return, so the cast below sees only 0 to count - 1; a count of 0 refuses
	// every index.
	if (index < 0 || static_cast<unsigned>(index) >= count)
		luaL_error(L, "%s", error);
	return static_cast<unsigned>(index);
}

}  // namespace if_input_support_internal

using if_input_support_internal::index_argument;

void add_functions(LuaEnvironment& env, const char* module, const Function* functions, unsigned n,
                   InputController& c)
{
	for (unsigned i = 0; i < n; ++i)
		env.add_module_function(module, functions[i].name, functions[i].fn, &c);
}

InputController& controller(lua_State* L)
{
	return *static_cast<InputController*>(LuaStack(L).get_pointer(LuaStack::up_value(1)));
}

unsigned button_argument(lua_State* L, const InputController& c, int i)
{
	return index_argument(L, i, c.num_buttons(), "button index out of range");
}

unsigned axis_argument(lua_State* L, const InputController& c, int i)
{
	return index_argument(L, i, c.num_axes(), "axis index out of range");
}

unsigned motor_argument(lua_State* L, const InputController& c, int i)
{
	return index_argument(L, i, c.num_rumble_motors(), "rumble_motor index out of range");
}

int push_first_set(lua_State* L, const BitMask& mask)
{
	unsigned first = mask.first_set();
	// All bits set means an empty mask; Lua then gets no result, since index 0 is a real one.
	if (first == 0xFFFFFFFFu)
		return 0;
	lua_pushinteger(L, static_cast<lua_Integer>(first));
	return 1;
}

int any_pressed(lua_State* L) { return push_first_set(L, controller(L).pressed()); }

int any_released(lua_State* L) { return push_first_set(L, controller(L).released()); }

int axis(lua_State* L)
{
	InputController& c = controller(L);
	LuaStack s(L);
	unsigned i = axis_argument(L, c, 1);
	if (lua_gettop(L) < 2 || lua_isnil(L, 2)) {
		s.push_vector3(c.axis(i));
		return 1;
	}
	DeadZoneSetting dz;
	dz.mode = static_cast<DeadZoneMode::Enum>(s.get_int_in(2, DeadZoneMode::CIRCULAR, DeadZoneMode::RAW));
	// RAW never reads argument 3, so a script may leave the size out there.
	dz.size = dz.mode == DeadZoneMode::RAW ? 0.0f : s.get_non_negative_float(3);
	dz.customized = false;
	s.push_vector3(c.axis(i, dz));
	return 1;
}

}  // namespace kelvaron::if_input_support
