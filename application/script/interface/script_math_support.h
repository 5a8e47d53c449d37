#pragma once
// Helpers the Lua math modules share: index arguments checked against their
// range, pushing one result, and the texts of vectors, quaternions and
// matrices.

#include "application/script/lua_binding.h"
#include "application/script/lua_stack.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"

#include <lua.hpp>

namespace kelvaron::script_math_support {

// The integer argument at i, which must lie in [lo, hi]; otherwise the Lua error
// "<what> index <n> out of range [lo, hi]", raised before anything changes.
int checked_index(lua_State* L, int i, int lo, int hi, const char* what);

// Pushes a vector, quaternion or matrix as the one result of a module function.
template <class T>
int push(LuaStack& s, const T& value)
{
	lua_binding::push_result(s, value);
	return 1;
}

template <class T>
int push(lua_State* L, const T& value)
{
	LuaStack s(L);
	return push(s, value);
}

// "<prefix>(x, y, z)", each number printed with "%g" of the float as a double.
void push_text(lua_State* L, const char* prefix, const Vector3& v);
void push_text(lua_State* L, const char* prefix, const Quaternion& q);
// "<prefix>(\n    a, b, c, d,\n ... \n)": four rows of four numbers.
void push_text(lua_State* L, const char* prefix, const Matrix4x4& m);

}  // namespace kelvaron::script_math_support
