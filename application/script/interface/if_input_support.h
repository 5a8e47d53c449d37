#pragma once
// What the input module's function sets share: the controller a function is
// bound to, and index arguments checked against the controller's ranges.

#include "application/script/lua_binding.h"
#include "engine/input/input_controller.h"

#include <functional>
#include <type_traits>
#include <lua.hpp>

namespace kelvaron {
class LuaEnvironment;
}

namespace kelvaron::if_input_support {

// One function of a controller table.
struct Function {
	const char* name;
	lua_CFunction fn;
};

// Adds the n functions to the module table, each bound to the controller.
void add_functions(LuaEnvironment& env, const char* module, const Function* functions, unsigned n,
                   InputController& c);

// The controller whose address is the running function's first upvalue.
InputController& controller(lua_State* L);

// The integer argument at i as a button, axis or motor index of c; an index
// outside the controller raises "button index out of range", "axis index out
// of range" or "rumble_motor index out of range" before anything changes.
unsigned button_argument(lua_State* L, const InputController& c, int i);
unsigned axis_argument(lua_State* L, const InputController& c, int i);
unsigned motor_argument(lua_State* L, const InputController& c, int i);

// The lowest index whose bit is set, pushed as an integer; nothing when none is.
int push_first_set(lua_State* L, const BitMask& mask);

// Get(controller), pushed as its type: the controller's plain values.
template <auto Get>
int controller_value(lua_State* L)
{
	LuaStack stack(L);
	lua_binding::push_result(stack, std::invoke(Get, controller(L)));
	return 1;
}

// Get(controller, i) of the button, axis or motor whose index Index reads
// at argument 1.
template <auto Get, auto Index>
int indexed_value(lua_State* L)
{
	InputController& c = controller(L);
	const unsigned i = Index(L, c, 1);
	LuaStack stack(L);
	lua_binding::push_result(stack, std::invoke(Get, c, i));
	return 1;
}

// The index of the name at argument 1, a text or an id as Name says; nil for
// a name the controller does not have.
template <class Name, auto Has, auto Index>
int index_of_name(lua_State* L)
{
	InputController& c = controller(L);
	LuaStack stack(L);
	Name name;
	if constexpr (std::is_same_v<Name, IdString32>)
		name = stack.get_id_string_32(1);
	else
		name = stack.get_cstring(1);
	if (std::invoke(Has, c, name))
		stack.push_int(static_cast<int>(std::invoke(Index, c, name)));
	else
		stack.push_nil();
	return 1;
}

inline bool button_pressed(const InputController& c, unsigned i) { return c.pressed()[i]; }
inline bool button_released(const InputController& c, unsigned i) { return c.released()[i]; }

// Functions both general and touch tables carry.
int any_pressed(lua_State* L);
int any_released(lua_State* L);
int axis(lua_State* L);

}  // namespace kelvaron::if_input_support
