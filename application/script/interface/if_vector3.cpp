// The Lua module "Vector3", the box module "Vector3Box" and the operators that
// the light userdata metatable gives Vector3 temporaries.

#include "application/script/interface/if_math.h"

#include "application/script/interface/script_math_box.h"
#include "application/script/interface/script_math_support.h"
#include "application/script/lua_environment.h"

#include <cstring>

namespace kelvaron {

namespace if_vector3_internal {

// The component a key selects, 0 to 2, or -1 for none: a string by its first
// character alone, a number by its integer value 1 to 3.
int component(LuaStack& stack, int key)
{
	// The test is on the exact Lua type, so the string "2" goes by its first character and selects
	// nothing, though Lua could convert it to a number.
	int t = stack.type(key);
	if (t == LUA_TSTRING) {
		switch (stack.to_cstring(key)[0]) {
		case 'x': return 0;
		case 'y': return 1;
		case 'z': return 2;
		default: return -1;
		}
	}
	if (t == LUA_TNUMBER) {
		lua_Integer n = luaL_checkinteger(stack.state(), stack.index(key));
		return n >= 1 && n <= 3 ? static_cast<int>(n) - 1 : -1;
	}
	return -1;
}

Vector3 box_value(LuaStack& stack)
{
	// The count of values decides the form; nothing else is examined.
	switch (stack.size()) {
	// Position 1 holds the called module or the box itself, so one vector makes a size of 2 and
	// three numbers a size of 4. Any other count gives the zero vector without an error:
	// Vector3Box(1, 2) has size 3 and its numbers are never read.
	case 2: return *stack.get_vector3(2);
	case 4: return vector3(stack.get_float(2), stack.get_float(3), stack.get_float(4));
	default: return vector3(0.0f, 0.0f, 0.0f);
	}
}

// Parameter of the script_math_box templates that load instantiates. Making and storing read their
// arguments alike, so box:store() without arguments also yields the zero vector.
struct Vector3Box {
	using Value = Vector3;
	static constexpr const char* name = "Vector3Box";
	static Value made(LuaStack& s) { return box_value(s); }
	static Value stored(LuaStack& s) { return box_value(s); }
};

using script_math_support::push;

}  // namespace if_vector3_internal

namespace script_vector3 {

using if_vector3_internal::push;

// The key at stack position 2 read from v: one number, or nil.
int index(LuaStack& stack, const Vector3& v)
{
	int c = if_vector3_internal::component(stack, 2);
	// The -1 must be caught here, as the cast to unsigned would turn it into a huge index. Unknown
	// keys read as nil: v.w is nil and raises nothing.
	if (c < 0)
		stack.push_nil();
	else
		stack.push_float(kelvaron::element(v, static_cast<unsigned>(c)));
	return 1;
}

// The value at position 3 written into the component the key at position 2
// selects; a key that selects none leaves the value unread.
int newindex(LuaStack stack, Vector3& v)
{
	int c = if_vector3_internal::component(stack, 2);
	if (c >= 0)
		kelvaron::element(v, static_cast<unsigned>(c)) = stack.get_float(3);
	return 0;
}

int call(lua_State* L)
{
	LuaStack s(L);
	return push(s, vector3(s.get_float(2), s.get_float(3), s.get_float(4)));
}

int add(lua_State* L)
{
	LuaStack s(L);
	return push(s, *s.get_vector3(1) + *s.get_vector3(2));
}

int subtract(lua_State* L)
{
	LuaStack s(L);
	return push(s, *s.get_vector3(1) - *s.get_vector3(2));
}

int unary_minus(lua_State* L)
{
	LuaStack s(L);
	// Lua hands the operand of a unary minus to the metamethod twice; only the first copy is read.
	return push(s, -*s.get_vector3(1));
}

int multiply(lua_State* L)
{
	LuaStack s(L);
	const Vector3& a = *s.get_vector3(1);
	return push(s, a * s.get_float(2));
}

// Either operand order: a number on the left is the scale.
int generic_multiply(lua_State* L)
{
	LuaStack s(L);
	// to_vector3 answers null for a left operand that is no vector, which is what lets the number
	// form be tried next.
	if (const Vector3* a = s.to_vector3(1))
		return push(s, *a * s.get_float(2));
	// For 2 * v position 1 holds 2 and position 2 the vector. The type is tested exactly, so a
	// numeric string on the left does not count as the scale.
	if (s.type(1) == LUA_TNUMBER) {
		float f = s.get_float(1);
		return push(s, *s.get_vector3(2) * f);
	}
	const Vector3& a = *s.get_vector3(1);
	return push(s, a * s.get_float(2));
}

int divide(lua_State* L)
{
	LuaStack s(L);
	const Vector3& a = *s.get_vector3(1);
	return push(s, a / s.get_float(2));
}

int multiply_elements(lua_State* L)
{
	LuaStack s(L);
	return push(s, *s.get_vector3(1) * *s.get_vector3(2));
}

int divide_elements(lua_State* L)
{
	LuaStack s(L);
	return push(s, *s.get_vector3(1) / *s.get_vector3(2));
}

// Scripts need this function to compare by value: Lua compares light userdata by address and
// consults no __eq metamethod for them, so two temporaries with equal components differ under ==.
int equal(lua_State* L)
{
	LuaStack s(L);
	s.push_bool(*s.get_vector3(1) == *s.get_vector3(2));
	return 1;
}

int to_string(lua_State* L)
{
	LuaStack s(L);
	script_math_support::push_text(L, "", *s.get_vector3(1));
	return 1;
}

int zero(lua_State* L) { return push(L, vector3(0.0f, 0.0f, 0.0f)); }

int base(lua_State* L)
{
	LuaStack s(L);
	switch (s.get_int(1)) {
	case 1: return push(s, vector3(1.0f, 0.0f, 0.0f));
	case 2: return push(s, vector3(0.0f, 1.0f, 0.0f));
	case 3: return push(s, vector3(0.0f, 0.0f, 1.0f));
	// An index outside 1 to 3 gives the zero vector here, while element has its index checked
	// against that range.
	default: return push(s, vector3(0.0f, 0.0f, 0.0f));
	}
}

int right(lua_State* L) { return push(L, vector3_right()); }
int forward(lua_State* L) { return push(L, vector3_forward()); }
int up(lua_State* L) { return push(L, vector3_up()); }
int left(lua_State* L) { return push(L, vector3_left()); }
int backward(lua_State* L) { return push(L, vector3_backward()); }
int down(lua_State* L) { return push(L, vector3_down()); }

int element(lua_State* L)
{
	LuaStack s(L);
	const Vector3& v = *s.get_vector3(1);
	int i = script_math_support::checked_index(L, 2, 1, 3, "Vector3");
	s.push_float(kelvaron::element(v, static_cast<unsigned>(i - 1)));
	return 1;
}

// Vector3.x, Vector3.y and Vector3.z.
template <unsigned C>
int component(lua_State* L)
{
	LuaStack s(L);
	s.push_float(kelvaron::element(*s.get_vector3(1), C));
	return 1;
}

int set_element(lua_State* L)
{
	LuaStack s(L);
	float n = s.get_float(3);
	Vector3& v = *s.get_vector3(1);
	int i = script_math_support::checked_index(L, 2, 1, 3, "Vector3");
	kelvaron::element(v, static_cast<unsigned>(i - 1)) = n;
	return 0;
}

// Vector3.set_x, set_y and set_z: the number is read before the vector.
template <unsigned C>
int set_component(lua_State* L)
{
	LuaStack s(L);
	float n = s.get_float(2);
	kelvaron::element(*s.get_vector3(1), C) = n;
	return 0;
}

// Each component is written before the next number is read.
int set_xyz(lua_State* L)
{
	LuaStack s(L);
	for (int c = 0; c < 3; ++c) {
		// Round c reads position 2 + c: x from 2, y from 3, z from 4. If reading the third number
		// raises an error, x and y already hold their new values, unlike in set_element, which
		// reads everything before it writes.
		float n = s.get_float(2 + c);
		kelvaron::element(*s.get_vector3(1), static_cast<unsigned>(c)) = n;
	}
	return 0;
}

int length(lua_State* L)
{
	LuaStack s(L);
	s.push_float(kelvaron::length(*s.get_vector3(1)));
	return 1;
}

int normalize(lua_State* L)
{
	LuaStack s(L);
	return push(s, kelvaron::normalize(*s.get_vector3(1)));
}

int dot(lua_State* L)
{
	LuaStack s(L);
	s.push_float(kelvaron::dot(*s.get_vector3(1), *s.get_vector3(2)));
	return 1;
}

int cross(lua_State* L)
{
	LuaStack s(L);
	return push(s, kelvaron::cross(*s.get_vector3(1), *s.get_vector3(2)));
}

int distance(lua_State* L)
{
	LuaStack s(L);
	s.push_float(kelvaron::length(*s.get_vector3(1) - *s.get_vector3(2)));
	return 1;
}

int distance_squared(lua_State* L)
{
	LuaStack s(L);
	const Vector3& a = *s.get_vector3(1);
	const Vector3& b = *s.get_vector3(2);
	// No square root is taken, so the result compares with a squared radius: from (1, 2, 3) to (4,
	// 6, 3) it is 9 + 16 + 0 = 25, where distance gives 5.
	s.push_float((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
	return 1;
}

int make_axes(lua_State* L)
{
	LuaStack s(L);
	Vector3 r, c;
	kelvaron::make_axes(*s.get_vector3(1), r, c);
	s.push_vector3(r);
	s.push_vector3(c);
	return 2;
}

int lerp(lua_State* L)
{
	LuaStack s(L);
	const Vector3& a = *s.get_vector3(1);
	const Vector3& b = *s.get_vector3(2);
	return push(s, kelvaron::lerp(a, b, s.get_float(3)));
}

int min(lua_State* L)
{
	LuaStack s(L);
	return push(s, kelvaron::min(*s.get_vector3(1), *s.get_vector3(2)));
}

int max(lua_State* L)
{
	LuaStack s(L);
	return push(s, kelvaron::max(*s.get_vector3(1), *s.get_vector3(2)));
}

int is_valid(lua_State* L)
{
	LuaStack s(L);
	s.push_bool(math::valid(*s.get_vector3(1)));
	return 1;
}

int to_elements(lua_State* L)
{
	LuaStack s(L);
	const Vector3& v = *s.get_vector3(1);
	s.push_float(v.x);
	s.push_float(v.y);
	s.push_float(v.z);
	return 3;
}

// Read access on a temporary knows components only: no method is looked up, so v.length is nil and
// the function is called as Vector3.length(v).
int index(lua_State* L)
{
	LuaStack s(L);
	return index(s, *s.get_vector3(1));
}

int newindex(lua_State* L)
{
	LuaStack s(L);
	// The vector is changed in place, and copies of a light userdata share one pointer, so every
	// Lua variable holding this temporary sees the new value.
	return newindex(s, *s.get_vector3(1));
}

// Names longer than one byte are the module's fields (box:store(v) works);
// shorter keys and numbers select a component.
int box_index(lua_State* L)
{
	LuaStack s(L);
	// The type test must come first: lua_objlen converts a number on the stack into a string in
	// place, and box[2] would then be judged by the character '2'.
	if (s.type(2) == LUA_TSTRING && lua_objlen(L, 2) > 1) {
		if (!lua_getmetatable(L, 1)) {
			s.push_nil();
			return 1;
		}
		// lua_gettable replaces the key on top with the value found, so a copy of the key goes
		// above the metatable, which then stands at -2.
		lua_pushvalue(L, 2);
		lua_gettable(L, -2);
		return 1;
	}
	Vector3 v;
	// Reading works on a copy of the box's floats; this and the cast in box_newindex rely on
	// Vector3 being laid out as consecutive floats.
	memcpy(&v, s.get_float_array(1, "Vector3Box"), sizeof(v));
	return index(s, v);
}

int box_newindex(lua_State* L)
{
	LuaStack s(L);
	// The reference points into the box itself, as a write to a copy would be lost. Long names are
	// not diverted here: box.xyz = 1 writes x, whereas reading box.xyz looks for a module field.
	return newindex(s, *reinterpret_cast<Vector3*>(s.get_float_array(1, "Vector3Box")));
}

int box_len(lua_State* L)
{
	LuaStack(L).push_int(3);
	return 1;
}

void load(LuaEnvironment& env)
{
	env.add_module_metafunction("Vector3", "__call", call);
	env.add_module_function("Vector3", "add", add);
	env.add_module_function("Vector3", "subtract", subtract);
	env.add_module_function("Vector3", "multiply", multiply);
	env.add_module_function("Vector3", "divide", divide);
	env.add_module_function("Vector3", "multiply_elements", multiply_elements);
	env.add_module_function("Vector3", "divide_elements", divide_elements);
	env.add_module_function("Vector3", "equal", equal);
	env.add_module_function("Vector3", "to_string", to_string);
	env.add_module_function("Vector3", "zero", zero);
	env.add_module_function("Vector3", "base", base);
	env.add_module_function("Vector3", "right", right);
	env.add_module_function("Vector3", "forward", forward);
	env.add_module_function("Vector3", "up", up);
	env.add_module_function("Vector3", "left", left);
	env.add_module_function("Vector3", "backward", backward);
	env.add_module_function("Vector3", "down", down);
	env.add_module_function("Vector3", "x_axis", right);
	env.add_module_function("Vector3", "y_axis", forward);
	env.add_module_function("Vector3", "z_axis", up);
	env.add_module_function("Vector3", "element", element);
	env.add_module_function("Vector3", "x", component<0>);
	env.add_module_function("Vector3", "y", component<1>);
	env.add_module_function("Vector3", "z", component<2>);
	env.add_module_function("Vector3", "set_element", set_element);
	env.add_module_function("Vector3", "set_x", set_component<0>);
	env.add_module_function("Vector3", "set_y", set_component<1>);
	env.add_module_function("Vector3", "set_z", set_component<2>);
	env.add_module_function("Vector3", "set_xyz", set_xyz);
	env.add_module_function("Vector3", "length", length);
	env.add_module_function("Vector3", "normalize", normalize);
	env.add_module_function("Vector3", "dot", dot);
	env.add_module_function("Vector3", "cross", cross);
	env.add_module_function("Vector3", "distance", distance);
	env.add_module_function("Vector3", "distance_squared", distance_squared);
	env.add_module_function("Vector3", "make_axes", make_axes);
	env.add_module_function("Vector3", "lerp", lerp);
	env.add_module_function("Vector3", "min", min);
	env.add_module_function("Vector3", "max", max);
	env.add_module_function("Vector3", "is_valid", is_valid);
	env.add_module_function("Vector3", "to_elements", to_elements);

	using Box = if_vector3_internal::Vector3Box;
	env.add_module_metafunction("Vector3Box", "__call", script_math_box::make<Box>);
	// These are plain fields of the module because its table also serves as the metatable of the
	// boxes; __call alone goes in as a metafunction of the module.
	env.add_module_function("Vector3Box", "__index", box_index);
	env.add_module_function("Vector3Box", "__newindex", box_newindex);
	env.add_module_function("Vector3Box", "__len", box_len);
	env.add_module_function("Vector3Box", "store", script_math_box::store<Box>);
	env.add_module_function("Vector3Box", "unbox", script_math_box::unbox<Box>);

	env.add_module_function("LightUserData", "__add", add);
	env.add_module_function("LightUserData", "__sub", subtract);
	env.add_module_function("LightUserData", "__unm", unary_minus);
	// Lua calls this metamethod when either operand is a light userdata, so the number may come
	// first; multiply would not take that order.
	env.add_module_function("LightUserData", "__mul", generic_multiply);
	env.add_module_function("LightUserData", "__div", divide);
	env.add_module_function("LightUserData", "__index", index);
	env.add_module_function("LightUserData", "__newindex", newindex);
	// Lua keeps one metatable for all light userdata, so these operators also meet pointers that
	// are no vectors, and the handlers leave telling them apart to get_vector3. The call comes
	// last, when the table is complete.
	env.set_light_userdata_metatable("LightUserData");
}

}  // namespace script_vector3

}  // namespace kelvaron
