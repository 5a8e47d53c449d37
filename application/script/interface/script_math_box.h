#pragma once
// The Lua functions of a box module (Vector3Box, QuaternionBox,
// Matrix4x4Box): a box is a float array of the box's type name that keeps one
// value beyond the frame. Box says what it holds:
//
//   struct Box {
//       using Value = Vector3;
//       static constexpr const char* name = "Vector3Box";
//       static Value made(LuaStack&);   // from the arguments after the module table
//       static Value stored(LuaStack&); // from the arguments after the box
//   };

#include "application/script/lua_binding.h"
#include "application/script/lua_stack.h"

#include <cstring>

namespace kelvaron::script_math_box {

template <class Box>
constexpr unsigned num_floats()
{
	static_assert(sizeof(typename Box::Value) % sizeof(float) == 0, "a boxed value is whole floats");
	return sizeof(typename Box::Value) / sizeof(float);
}

template <class Box>
int make(lua_State* L)
{
	LuaStack s(L);
	const typename Box::Value v = Box::made(s);
	s.push_float_array(reinterpret_cast<const float*>(&v), num_floats<Box>(), Box::name);
	return 1;
}

// The value first, then the box: with both wrong, the value is reported.
template <class Box>
int store(lua_State* L)
{
	LuaStack s(L);
	const typename Box::Value v = Box::stored(s);
	memcpy(s.get_float_array(1, Box::name), &v, sizeof(v));
	return 0;
}

template <class Box>
int unbox(lua_State* L)
{
	LuaStack s(L);
	typename Box::Value v;
	memcpy(&v, s.get_float_array(1, Box::name), sizeof(v));
	lua_binding::push_result(s, v);
	return 1;
}

}  // namespace kelvaron::script_math_box
