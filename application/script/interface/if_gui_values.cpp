#include "application/script/interface/if_gui_functions.h"
#include "application/script/lua_stack.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/quaternion.h"

#include <cmath>

namespace kelvaron::script_interface_gui {

namespace if_gui_values_internal {

// A GUI point on the 3D GUI plane: the plane's y runs along the z axis; a
// position's layer is dropped.
Vector3 on_plane(const Vector3& p) { return Vector3{p.x, 0.0f, p.y}; }

Matrix4x4 translated(const Vector3& t)
{
	Matrix4x4 m = matrix4x4_identity();
	translation(m) = t;
	return m;
}

}  // namespace if_gui_values_internal

using namespace if_gui_values_internal;

int vector2(lua_State* L)
{
	LuaStack stack(L);
	if (stack.size() == 2) {
		stack.push_vector3(Vector3{stack.get_float(1), stack.get_float(2), 0.0f});
		return 1;
	}
	stack.push_vector3(Vector3{stack.get_float(1), stack.get_float(2), stack.get_float(3)});
	return 1;
}

// Alpha first; neither clamped nor scaled: readers take what they need.
int color(lua_State* L)
{
	LuaStack stack(L);
	if (stack.size() == 4) {
		stack.push_quaternion(Quaternion{stack.get_float(1), stack.get_float(2), stack.get_float(3), stack.get_float(4)});
		return 1;
	}
	stack.push_quaternion(Quaternion{255.0f, stack.get_float(1), stack.get_float(2), stack.get_float(3)});
	return 1;
}

// Places a point given relative to the position at the position, turned by
// the angle about the pivot (the position itself unless a third value names one).
int rotation_2d(lua_State* L)
{
	LuaStack stack(L);
	const Vector3 p = on_plane(*stack.get_vector3(1));
	const float angle = stack.get_float(2);
	const Vector3 pivot = stack.size() == 3 ? on_plane(*stack.get_vector3(3)) : p;
	const float h = angle * 0.5f;
	const Matrix4x4 r = matrix4x4(Quaternion{0.0f, std::sin(h), 0.0f, std::cos(h)});
	stack.push_matrix4x4(translated(p - pivot) * r * translated(pivot));
	return 1;
}

}  // namespace kelvaron::script_interface_gui
