#pragma once
// Lua module functions of the common shapes, made from their parts: the
// module's reader of its handle (which checks the handle is live and of its
// kind), the engine's getter or setter, and the shared argument check. A
// function whose shape is its own stays a plain function.
//
//   {"mass", &lua_binding::getter<rigid_dynamic, &ActorConnector::mass>},
//   {"set_linear_damping",
//    &lua_binding::setter<rigid_dynamic, &ActorConnector::set_linear_damping, &LuaStack::get_non_negative_float>},
//
// The handle is read first (argument 1), then the value (argument 2), as the
// hand-written functions do, so the first mistake a call makes is the one
// reported.

#include "application/script/lua_stack.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"

#include <cstddef>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kelvaron {
class LuaEnvironment;
}

namespace kelvaron::lua_binding {

// One row of a module's table of functions.
struct ModuleFunction {
	const char* name;
	lua_CFunction f;
};

// Registers every function of the table in the module, in the table's order.
void add_module_functions(LuaEnvironment& env, const char* module, const ModuleFunction* functions, size_t n);
template <size_t N>
void add_module_functions(LuaEnvironment& env, const char* module, const ModuleFunction (&functions)[N])
{
	add_module_functions(env, module, functions, N);
}

// A unit's reference, or nil for none.
void push_unit(LuaStack& stack, const Unit* unit);

// Pushes a getter's result as the modules push values of its type. Unsigned
// counts travel as integers, a null text as nil; a type without a push here
// does not compile.
template <class T>
void push_result(LuaStack& stack, const T& value)
{
	if constexpr (std::is_same_v<T, bool>)
		stack.push_bool(value);
	else if constexpr (std::is_same_v<T, int>)
		stack.push_int(value);
	else if constexpr (std::is_same_v<T, unsigned>)
		stack.push_int(static_cast<int>(value));
	else if constexpr (std::is_same_v<T, float>)
		stack.push_float(value);
	else if constexpr (std::is_same_v<T, double>)
		stack.push_double(value);
	else if constexpr (std::is_same_v<T, Vector3>)
		stack.push_vector3(value);
	else if constexpr (std::is_same_v<T, Quaternion>)
		stack.push_quaternion(value);
	else if constexpr (std::is_same_v<T, Matrix4x4>)
		stack.push_matrix4x4(value);
	else if constexpr (std::is_same_v<T, Unit*>)
		push_unit(stack, value);
	else if constexpr (std::is_same_v<T, const char*>)
		stack.push_cstring(value);
	else
		static_assert(sizeof(T) == 0, "no push for this result type");
}

// The object whose handle is argument 1: Read is a module's reader of its
// kind of handle, Read(stack, i) or Read(stack).
template <auto Read>
decltype(auto) read_handle(LuaStack& stack)
{
	if constexpr (std::is_invocable_v<decltype(Read), LuaStack&, int>)
		return Read(stack, 1);
	else
		return Read(stack);
}

// The argument at i as Arg reads it: Arg(stack, i), or Arg(stack, i, object)
// for an argument checked against the object (one of its parts or ids).
template <auto Arg, class Object>
decltype(auto) read_argument(LuaStack& stack, int i, Object& object)
{
	if constexpr (std::is_invocable_v<decltype(Arg), LuaStack&, int, Object&>)
		return std::invoke(Arg, stack, i, object);
	else
		return std::invoke(Arg, stack, i);
}

// F(object, Args(stack, 2), Args(stack, 3), ...), the arguments read in
// their order: the first bad one is the one a script hears about.
template <auto... Args, class F, class Object, size_t... I>
decltype(auto) call_with_arguments(LuaStack& stack, F f, Object& object, std::index_sequence<I...>)
{
	// A braced list is evaluated left to right. Each read has its index as a
	// constant: a counter stepped inside the list draws GCC's sequence-point
	// warning at every use.
	std::tuple<decltype(read_argument<Args>(stack, 2 + static_cast<int>(I), object))...> arguments{
	    read_argument<Args>(stack, 2 + static_cast<int>(I), object)...};
	return std::apply([&](auto&&... a) -> decltype(auto) { return std::invoke(f, object, a...); }, arguments);
}

template <auto... Args, class F, class Object>
decltype(auto) call_with_arguments(LuaStack& stack, F f, Object& object)
{
	return call_with_arguments<Args...>(stack, f, object, std::index_sequence_for<decltype(Args)...>{});
}

// Get(object, Args...): a member function, or a function taking the object,
// and the reads of its arguments, if any.
template <auto Read, auto Get, auto... Args>
int getter(lua_State* L)
{
	LuaStack stack(L);
	auto&& object = read_handle<Read>(stack);
	push_result(stack, call_with_arguments<Args...>(stack, Get, object));
	return 1;
}

// Set(object, Check(stack, 2)), where Check is a read of LuaStack
// (&LuaStack::get_bool, &LuaStack::get_finite_float, ...) or a function of
// the stack and the index.
template <auto Read, auto Set, auto Check>
int setter(lua_State* L)
{
	LuaStack stack(L);
	auto& object = read_handle<Read>(stack);
	std::invoke(Set, object, std::invoke(Check, stack, 2));
	return 0;
}

// Set(object, Key(stack, 2), Check(stack, 3)), for values kept by a name or
// an id of the object's own (a material's variables, a world's sounds).
template <auto Read, auto Set, auto Key, auto Check>
int keyed_setter(lua_State* L)
{
	LuaStack stack(L);
	auto& object = read_handle<Read>(stack);
	const auto key = std::invoke(Key, stack, 2);
	std::invoke(Set, object, key, std::invoke(Check, stack, 3));
	return 0;
}

// Do(object, Args...), for the calls that return nothing.
template <auto Read, auto Do, auto... Args>
int action(lua_State* L)
{
	LuaStack stack(L);
	auto&& object = read_handle<Read>(stack);
	call_with_arguments<Args...>(stack, Do, object);
	return 0;
}

}  // namespace kelvaron::lua_binding
