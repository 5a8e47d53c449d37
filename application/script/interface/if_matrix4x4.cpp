// The Lua modules "Matrix4x4" and "Matrix4x4Box": poses as temporaries, and a
// box that keeps one beyond the frame.

#include "application/script/interface/if_math.h"

#include "application/script/interface/lua_math_kernels.h"
#include "application/script/interface/script_math_box.h"
#include "application/script/interface/script_math_support.h"
#include "application/script/lua_environment.h"

#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace if_matrix4x4_internal {

using script_math_support::push;

// The pose of twelve numbers from stack position first on: three axes and a
// translation, with the fourth column (0, 0, 0, 1).
Matrix4x4 from_elements(LuaStack& s, int first)
{
	Matrix4x4 m = matrix4x4_identity();
	// The target step is 4 and the source step 3, so the fourth column keeps its identity values.
	// With first = 1, row 3 reads arguments 10 to 12 into v[12] to v[14].
	for (unsigned row = 0; row < 4; ++row)
		for (unsigned c = 0; c < 3; ++c)
			m.v[4 * row + c] = s.get_float(first + static_cast<int>(3 * row + c));
	return m;
}

// Rows count from 0: 0 to 2 are the x, y and z axes and 3 is the translation. The row is pushed as
// a new vector, so changing that vector leaves the matrix as it was.
int read_row(lua_State* L, unsigned row)
{
	LuaStack s(L);
	// push returns the number of Lua results, so its value doubles as the return value of the
	// binding.
	return push(s, axis(*s.get_matrix4x4(1), row));
}

// Writes through the reference into the script's own matrix, so anything else holding that matrix
// sees the change, and Lua gets no result. Three floats are replaced; the row's fourth element
// stays.
int write_row(lua_State* L, unsigned row)
{
	LuaStack s(L);
	Matrix4x4& m = *s.get_matrix4x4(1);
	axis(m, row) = *s.get_vector3(2);
	return 0;
}

// Tells the script_math_box templates what this kind of box holds, what it is called and how its
// value is read from the stack. Making a box may fall back to the identity, while storing has no
// such default.
struct Matrix4x4Box {
	using Value = Matrix4x4;
	static constexpr const char* name = "Matrix4x4Box";
	// Exactly one value after the module table is the matrix to keep; any
	// other count keeps the identity.
	static Value made(LuaStack& s) { return s.size() == 2 ? *s.get_matrix4x4(2) : matrix4x4_identity(); }
	static Value stored(LuaStack& s) { return *s.get_matrix4x4(2); }
};

}  // namespace if_matrix4x4_internal

namespace script_matrix4x4 {

using if_matrix4x4_internal::push;
using if_matrix4x4_internal::read_row;
using if_matrix4x4_internal::write_row;

// Runs as the module table's __call, so Lua puts the table at position 1 and the twelve numbers
// take positions 2 to 13.
int call(lua_State* L)
{
	LuaStack s(L);
	return push(s, if_matrix4x4_internal::from_elements(s, 2));
}

// A plain function gets no module table, so the numbers take positions 1 to 12. The helper needs
// its qualified name, since the bare one is this Lua function.
int from_elements(lua_State* L)
{
	LuaStack s(L);
	return push(s, if_matrix4x4_internal::from_elements(s, 1));
}

int to_elements(lua_State* L)
{
	LuaStack s(L);
	const Matrix4x4& m = *s.get_matrix4x4(1);
	// The order matches from_elements, so feeding the twelve results back rebuilds the first three
	// columns; the fourth is not passed on. Twelve pushes fit the 20 free slots Lua guarantees a C
	// function.
	for (unsigned row = 0; row < 4; ++row)
		for (unsigned c = 0; c < 3; ++c)
			s.push_float(m.v[4 * row + c]);
	return 12;
}

int zero(lua_State* L) { return push(L, matrix4x4_zero()); }
int identity(lua_State* L) { return push(L, matrix4x4_identity()); }

int from_translation(lua_State* L)
{
	LuaStack s(L);
	Matrix4x4 m = matrix4x4_identity();
	kelvaron::translation(m) = *s.get_vector3(1);
	return push(s, m);
}

int from_quaternion(lua_State* L)
{
	LuaStack s(L);
	return push(s, matrix4x4(*s.get_quaternion(1)));
}

int from_quaternion_position(lua_State* L)
{
	LuaStack s(L);
	const Quaternion& q = *s.get_quaternion(1);
	return push(s, matrix4x4(q, *s.get_vector3(2)));
}

// Arguments 1 to 4 are the x, y and z axes and the translation. They are taken as given, without
// scaling to unit length or a test that they are perpendicular.
int from_axes(lua_State* L)
{
	LuaStack s(L);
	Matrix4x4 m = matrix4x4_identity();
	for (unsigned row = 0; row < 4; ++row)
		kelvaron::axis(m, row) = *s.get_vector3(static_cast<int>(row) + 1);
	return push(s, m);
}

// Argument 1 is the left factor; swapping the arguments generally gives a different pose.
int multiply(lua_State* L)
{
	LuaStack s(L);
	return push(s, *s.get_matrix4x4(1) * *s.get_matrix4x4(2));
}

int inverse(lua_State* L)
{
	LuaStack s(L);
	// The prefix names the math function rather than the Lua function of the same name around it.
	return push(s, kelvaron::inverse(*s.get_matrix4x4(1)));
}

int element(lua_State* L)
{
	LuaStack s(L);
	const Matrix4x4& m = *s.get_matrix4x4(1);
	int row = script_math_support::checked_index(L, 2, 1, 4, "Matrix4x4 row");
	int column = script_math_support::checked_index(L, 3, 1, 4, "Matrix4x4 column");
	// Script indices start at 1 and the array at 0: row 4, column 1 is v[12], the x of the
	// translation.
	s.push_float(m.v[4 * (row - 1) + (column - 1)]);
	return 1;
}

int set_element(lua_State* L)
{
	LuaStack s(L);
	Matrix4x4& m = *s.get_matrix4x4(1);
	int row = script_math_support::checked_index(L, 2, 1, 4, "Matrix4x4 row");
	int column = script_math_support::checked_index(L, 3, 1, 4, "Matrix4x4 column");
	// Unlike set_axis, this reaches the fourth column: row 2, column 4 writes v[7], which is 0 in
	// a matrix built by from_elements or from_axes.
	m.v[4 * (row - 1) + (column - 1)] = s.get_float(4);
	return 0;
}

int axis(lua_State* L)
{
	LuaStack s(L);
	const Matrix4x4& m = *s.get_matrix4x4(1);
	// Index 4 is allowed and gives the same row as translation.
	int i = script_math_support::checked_index(L, 2, 1, 4, "Matrix4x4 axis");
	return push(s, kelvaron::axis(m, static_cast<unsigned>(i - 1)));
}

int set_axis(lua_State* L)
{
	LuaStack s(L);
	Matrix4x4& m = *s.get_matrix4x4(1);
	int i = script_math_support::checked_index(L, 2, 1, 4, "Matrix4x4 axis");
	kelvaron::axis(m, static_cast<unsigned>(i - 1)) = *s.get_vector3(3);
	return 0;
}

int translation(lua_State* L) { return read_row(L, 3); }
int set_translation(lua_State* L) { return write_row(L, 3); }

int rotation(lua_State* L)
{
	LuaStack s(L);
	s.push_quaternion(quaternion(*s.get_matrix4x4(1)));
	return 1;
}

// Unit scale afterwards: the rotation's rows replace the axes whole.
int set_rotation(lua_State* L)
{
	LuaStack s(L);
	Matrix4x4& m = *s.get_matrix4x4(1);
	Matrix4x4 r = matrix4x4(*s.get_quaternion(2));
	// Copies v[0] to v[11], the first three rows with their fourth elements. The translation in
	// v[12] to v[14] is left alone, and v[15] is then set so that the fourth column ends in 1.
	memcpy(m.v, r.v, 12 * sizeof(float));
	m.v[15] = 1.0f;
	return 0;
}

int scale(lua_State* L)
{
	LuaStack s(L);
	return push(s, kelvaron::scale(*s.get_matrix4x4(1)));
}

int set_scale(lua_State* L)
{
	LuaStack s(L);
	Matrix4x4& m = *s.get_matrix4x4(1);
	kelvaron::set_scale(m, *s.get_vector3(2));
	return 0;
}

int x(lua_State* L) { return read_row(L, 0); }
int y(lua_State* L) { return read_row(L, 1); }
int z(lua_State* L) { return read_row(L, 2); }
int set_x(lua_State* L) { return write_row(L, 0); }
int set_y(lua_State* L) { return write_row(L, 1); }
int set_z(lua_State* L) { return write_row(L, 2); }

int transform(lua_State* L)
{
	LuaStack s(L);
	const Matrix4x4& m = *s.get_matrix4x4(1);
	return push(s, kelvaron::transform(m, *s.get_vector3(2)));
}

// Leaves the translation out, as a direction needs; transform is the one for points.
int transform_without_translation(lua_State* L)
{
	LuaStack s(L);
	const Matrix4x4& m = *s.get_matrix4x4(1);
	return push(s, kelvaron::transform_without_translation(m, *s.get_vector3(2)));
}

int to_string(lua_State* L)
{
	LuaStack s(L);
	const Matrix4x4& m = *s.get_matrix4x4(1);
	// A float printed with %g takes at most 12 characters, so a row takes at most 47 and four rows
	// with the terminator 189. The text therefore fits, and n stays below the buffer size, which
	// keeps the size passed to snprintf from wrapping.
	char text[320];
	int n = 0;
	const char names[4] = {'x', 'y', 'z', 't'};
	for (unsigned row = 0; row < 4; ++row) {
		const float* r = m.v + 4 * row;
		n += snprintf(text + n, sizeof(text) - n, "%c = [%g, %g, %g]\n", names[row], static_cast<double>(r[0]),
		              static_cast<double>(r[1]), static_cast<double>(r[2]));
	}
	s.push_cstring(text);
	return 1;
}

// The new temporary has its own storage, so the in-place setters can change it without touching
// the original.
int copy(lua_State* L)
{
	LuaStack s(L);
	return push(s, *s.get_matrix4x4(1));
}

int equal(lua_State* L)
{
	LuaStack s(L);
	s.push_bool(*s.get_matrix4x4(1) == *s.get_matrix4x4(2));
	return 1;
}

int lerp(lua_State* L)
{
	LuaStack s(L);
	const Matrix4x4& a = *s.get_matrix4x4(1);
	const Matrix4x4& b = *s.get_matrix4x4(2);
	// The factor is handed on as given; no limit to 0 to 1 is applied here.
	return push(s, lua_math_kernels::lerp(a, b, s.get_float(3)));
}

int is_valid(lua_State* L)
{
	LuaStack s(L);
	s.push_bool(math::valid(*s.get_matrix4x4(1)));
	return 1;
}

int is_valid_for_physics(lua_State* L)
{
	LuaStack s(L);
	s.push_bool(lua_math_kernels::is_valid_for_physics(*s.get_matrix4x4(1)));
	return 1;
}

void load(LuaEnvironment& env)
{
	env.add_module_metafunction("Matrix4x4", "__call", call);
	env.add_module_function("Matrix4x4", "zero", zero);
	env.add_module_function("Matrix4x4", "identity", identity);
	env.add_module_function("Matrix4x4", "from_translation", from_translation);
	env.add_module_function("Matrix4x4", "from_quaternion", from_quaternion);
	env.add_module_function("Matrix4x4", "from_quaternion_position", from_quaternion_position);
	env.add_module_function("Matrix4x4", "from_elements", from_elements);
	env.add_module_function("Matrix4x4", "to_elements", to_elements);
	env.add_module_function("Matrix4x4", "from_axes", from_axes);
	env.add_module_function("Matrix4x4", "multiply", multiply);
	env.add_module_function("Matrix4x4", "inverse", inverse);
	env.add_module_function("Matrix4x4", "element", element);
	env.add_module_function("Matrix4x4", "set_element", set_element);
	env.add_module_function("Matrix4x4", "axis", axis);
	env.add_module_function("Matrix4x4", "set_axis", set_axis);
	env.add_module_function("Matrix4x4", "translation", translation);
	env.add_module_function("Matrix4x4", "set_translation", set_translation);
	env.add_module_function("Matrix4x4", "rotation", rotation);
	env.add_module_function("Matrix4x4", "set_rotation", set_rotation);
	env.add_module_function("Matrix4x4", "scale", scale);
	env.add_module_function("Matrix4x4", "set_scale", set_scale);
	env.add_module_function("Matrix4x4", "x", x);
	env.add_module_function("Matrix4x4", "y", y);
	env.add_module_function("Matrix4x4", "z", z);
	env.add_module_function("Matrix4x4", "set_x", set_x);
	env.add_module_function("Matrix4x4", "set_y", set_y);
	env.add_module_function("Matrix4x4", "set_z", set_z);
	// Second names for the same functions: forward is y, up is z and right is x, so a change to
	// one of these functions shows under both names.
	env.add_module_function("Matrix4x4", "forward", y);
	env.add_module_function("Matrix4x4", "up", z);
	env.add_module_function("Matrix4x4", "right", x);
	env.add_module_function("Matrix4x4", "set_forward", set_y);
	env.add_module_function("Matrix4x4", "set_up", set_z);
	env.add_module_function("Matrix4x4", "set_right", set_x);
	env.add_module_function("Matrix4x4", "transform", transform);
	env.add_module_function("Matrix4x4", "transform_without_translation", transform_without_translation);
	env.add_module_function("Matrix4x4", "to_string", to_string);
	env.add_module_function("Matrix4x4", "copy", copy);
	env.add_module_function("Matrix4x4", "equal", equal);
	env.add_module_function("Matrix4x4", "lerp", lerp);
	env.add_module_function("Matrix4x4", "is_valid", is_valid);
	env.add_module_function("Matrix4x4", "is_valid_for_physics", is_valid_for_physics);

	using Box = if_matrix4x4_internal::Matrix4x4Box;
	env.add_module_metafunction("Matrix4x4Box", "__call", script_math_box::make<Box>);
	env.add_module_function("Matrix4x4Box", "store", script_math_box::store<Box>);
	env.add_module_function("Matrix4x4Box", "unbox", script_math_box::unbox<Box>);
}

}  // namespace script_matrix4x4

}  // namespace kelvaron
