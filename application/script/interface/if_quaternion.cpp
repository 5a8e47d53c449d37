// The Lua modules "Quaternion" and "QuaternionBox": rotations as temporaries,
// and a box that keeps one beyond the frame.

#include "application/script/interface/if_math.h"

#include "application/script/interface/lua_math_kernels.h"
#include "application/script/interface/script_math_box.h"
#include "application/script/interface/script_math_support.h"
#include "application/script/lua_environment.h"

#include <cmath>

namespace kelvaron {

namespace if_quaternion_internal {

using script_math_support::push;

// The rotation of angle radians about axis, the axis taken as it is.
Quaternion axis_angle(const Vector3& axis, float angle)
{
	// A quaternion holds half the angle. The axis (0, 0, 1) with an angle of pi gives h = pi / 2
	// and s = 1, hence about (0, 0, 1, 0). An axis not of unit length scales x, y and z but not w,
	// so the result is then generally not of unit length either.
	float h = angle * 0.5f;
	float s = std::sin(h);
	return {axis.x * s, axis.y * s, axis.z * s, std::cos(h)};
}

Quaternion box_value(LuaStack& stack)
{
	// The count of values decides the form; nothing else is examined.
	switch (stack.size()) {
	// The first value is what the function was called on, so the contents start at 2. A size of 2
	// is one quaternion and a size of 5 is four numbers. Anything else gives the identity:
	// QuaternionBox() has size 1, and a call with two numbers has size 3 and ignores them.
	case 2: return *stack.get_quaternion(2);
	case 5: return {stack.get_float(2), stack.get_float(3), stack.get_float(4), stack.get_float(5)};
	default: return {0.0f, 0.0f, 0.0f, 1.0f};
	}
}

// What the script_math_box templates need to know about this type. Making a box and storing into
// one read their values alike, so both accept the same forms.
struct QuaternionBox {
	using Value = Quaternion;
	static constexpr const char* name = "QuaternionBox";
	static Value made(LuaStack& s) { return box_value(s); }
	static Value stored(LuaStack& s) { return box_value(s); }
};

}  // namespace if_quaternion_internal

namespace script_quaternion {

using if_quaternion_internal::push;

// Runs for Quaternion(axis, angle). Lua passes the called table itself as the first value, which
// is why the axis is read at 2 here and at 1 in axis_angle().
int call(lua_State* L)
{
	LuaStack s(L);
	const Vector3& axis = *s.get_vector3(2);
	return push(s, if_quaternion_internal::axis_angle(axis, s.get_float(3)));
}

// The four numbers are taken as they are, without normalizing, so a script can build a quaternion
// that is not a rotation.
int quaternion(lua_State* L)
{
	LuaStack s(L);
	return push(s, Quaternion{s.get_float(1), s.get_float(2), s.get_float(3), s.get_float(4)});
}

// Returns four separate values in the order from_elements takes them, so the results can be passed
// straight back to it.
int to_elements(lua_State* L)
{
	LuaStack s(L);
	const Quaternion& q = *s.get_quaternion(1);
	s.push_float(q.x);
	s.push_float(q.y);
	s.push_float(q.z);
	s.push_float(q.w);
	return 4;
}

int identity(lua_State* L) { return push(L, Quaternion{0.0f, 0.0f, 0.0f, 1.0f}); }

int axis_angle(lua_State* L)
{
	LuaStack s(L);
	const Vector3& axis = *s.get_vector3(1);
	// The qualified name is needed: inside this namespace the plain one finds this Lua function,
	// not the helper that does the calculation.
	return push(s, if_quaternion_internal::axis_angle(axis, s.get_float(2)));
}

int from_matrix4x4(lua_State* L)
{
	LuaStack s(L);
	return push(s, kelvaron::quaternion(*s.get_matrix4x4(1)));
}

// The up vector is read whenever the call holds a second value, nil included.
int look(lua_State* L)
{
	LuaStack s(L);
	const Vector3& dir = *s.get_vector3(1);
	Vector3 up = s.size() >= 2 ? *s.get_vector3(2) : vector3_up();
	return push(s, lua_math_kernels::look(dir, up));
}

// The first argument is the left operand. Quaternion products do not commute, so swapping the
// arguments gives a different rotation in general.
int multiply(lua_State* L)
{
	LuaStack s(L);
	return push(s, *s.get_quaternion(1) * *s.get_quaternion(2));
}

int equal(lua_State* L)
{
	LuaStack s(L);
	s.push_bool(*s.get_quaternion(1) == *s.get_quaternion(2));
	return 1;
}

int normalize(lua_State* L)
{
	LuaStack s(L);
	return push(s, kelvaron::normalize(*s.get_quaternion(1)));
}

int inverse(lua_State* L)
{
	LuaStack s(L);
	return push(s, lua_math_kernels::inverse(*s.get_quaternion(1)));
}

// Equals the inverse only at unit length, which from_elements and set_xyzw do not enforce.
int conjugate(lua_State* L)
{
	LuaStack s(L);
	return push(s, kelvaron::conjugate(*s.get_quaternion(1)));
}

int dot(lua_State* L)
{
	LuaStack s(L);
	s.push_float(kelvaron::dot(*s.get_quaternion(1), *s.get_quaternion(2)));
	return 1;
}

// The weight goes to the kernel as read; it is not clamped to 0..1 here. The same holds for
// slerp().
int lerp(lua_State* L)
{
	LuaStack s(L);
	const Quaternion& a = *s.get_quaternion(1);
	const Quaternion& b = *s.get_quaternion(2);
	return push(s, lua_math_kernels::lerp(a, b, s.get_float(3)));
}

int slerp(lua_State* L)
{
	LuaStack s(L);
	const Quaternion& a = *s.get_quaternion(1);
	const Quaternion& b = *s.get_quaternion(2);
	return push(s, lua_math_kernels::slerp(a, b, s.get_float(3)));
}

int norm(lua_State* L)
{
	LuaStack s(L);
	s.push_float(kelvaron::norm(*s.get_quaternion(1)));
	return 1;
}

int matrix4x4(lua_State* L)
{
	LuaStack s(L);
	s.push_matrix4x4(kelvaron::matrix4x4(*s.get_quaternion(1)));
	return 1;
}

// Returns the axis and then the angle, the order axis_angle() takes them in, so a script can pass
// both results on directly.
int decompose(lua_State* L)
{
	LuaStack s(L);
	Vector3 axis;
	float angle = 0.0f;
	kelvaron::decompose(*s.get_quaternion(1), &axis, &angle);
	s.push_vector3(axis);
	s.push_float(angle);
	return 2;
}

int angle(lua_State* L)
{
	LuaStack s(L);
	s.push_float(kelvaron::angle(*s.get_quaternion(1)));
	return 1;
}

int rotate(lua_State* L)
{
	LuaStack s(L);
	const Quaternion& q = *s.get_quaternion(1);
	return push(s, kelvaron::rotate(q, *s.get_vector3(2)));
}

int to_string(lua_State* L)
{
	LuaStack s(L);
	script_math_support::push_text(L, "", *s.get_quaternion(1));
	return 1;
}

// The engine's forward is the y axis of the rotation matrix, up is z and right is x, as this and
// the next two functions show. For the identity, forward is (0, 1, 0).
int forward(lua_State* L)
{
	LuaStack s(L);
	return push(s, matrix3x3(*s.get_quaternion(1)).y);
}

int up(lua_State* L)
{
	LuaStack s(L);
	return push(s, matrix3x3(*s.get_quaternion(1)).z);
}

int right(lua_State* L)
{
	LuaStack s(L);
	return push(s, matrix3x3(*s.get_quaternion(1)).x);
}

int is_valid(lua_State* L)
{
	LuaStack s(L);
	s.push_bool(math::valid(*s.get_quaternion(1)));
	return 1;
}

// Each component is written before the next number is read.
int set_xyzw(lua_State* L)
{
	LuaStack s(L);
	// Writes into the quaternion the script passed instead of pushing a new one. The numbers start
	// at 2, so x comes from value 2 and w from value 5. If reading a number raises an error, the
	// components before it keep their new values.
	for (int c = 0; c < 4; ++c) {
		float n = s.get_float(2 + c);
		element(*s.get_quaternion(1), static_cast<unsigned>(c)) = n;
	}
	return 0;
}

void load(LuaEnvironment& env)
{
	// A metafunction, not a plain one, because it is the module table itself that gets called.
	env.add_module_metafunction("Quaternion", "__call", call);
	env.add_module_function("Quaternion", "from_elements", quaternion);
	env.add_module_function("Quaternion", "to_elements", to_elements);
	env.add_module_function("Quaternion", "identity", identity);
	env.add_module_function("Quaternion", "axis_angle", axis_angle);
	env.add_module_function("Quaternion", "from_matrix4x4", from_matrix4x4);
	env.add_module_function("Quaternion", "look", look);
	env.add_module_function("Quaternion", "multiply", multiply);
	env.add_module_function("Quaternion", "equal", equal);
	env.add_module_function("Quaternion", "normalize", normalize);
	env.add_module_function("Quaternion", "inverse", inverse);
	env.add_module_function("Quaternion", "conjugate", conjugate);
	env.add_module_function("Quaternion", "dot", dot);
	env.add_module_function("Quaternion", "lerp", lerp);
	env.add_module_function("Quaternion", "slerp", slerp);
	env.add_module_function("Quaternion", "norm", norm);
	env.add_module_function("Quaternion", "matrix4x4", matrix4x4);
	env.add_module_function("Quaternion", "decompose", decompose);
	env.add_module_function("Quaternion", "angle", angle);
	env.add_module_function("Quaternion", "rotate", rotate);
	env.add_module_function("Quaternion", "to_string", to_string);
	env.add_module_function("Quaternion", "forward", forward);
	env.add_module_function("Quaternion", "up", up);
	env.add_module_function("Quaternion", "right", right);
	env.add_module_function("Quaternion", "is_valid", is_valid);
	env.add_module_function("Quaternion", "set_xyzw", set_xyzw);

	using Box = if_quaternion_internal::QuaternionBox;
	// The templates take their reading of arguments from Box, so a change to box_value() affects
	// both making and storing.
	env.add_module_metafunction("QuaternionBox", "__call", script_math_box::make<Box>);
	env.add_module_function("QuaternionBox", "store", script_math_box::store<Box>);
	env.add_module_function("QuaternionBox", "unbox", script_math_box::unbox<Box>);
	// Boxes of rotations are not indexed: their functions are called on the module.
	lua_State* L = env.state();
	// The registry entry must already be a table, since lua_setfield raises an error on nil; keep
	// this after the registrations above. Assigning nil removes the "__index" field, and
	// lua_setfield pops that nil itself, so a single pop leaves the stack as it was.
	lua_getfield(L, LUA_REGISTRYINDEX, "QuaternionBox");
	lua_pushnil(L);
	lua_setfield(L, -2, "__index");
	lua_pop(L, 1);
}

}  // namespace script_quaternion

}  // namespace kelvaron
