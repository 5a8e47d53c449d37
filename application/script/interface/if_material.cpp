/*
 * Gives scripts the setters for one material's shader variables and pass flags, plus a number made
 * from its name. Argument 1 is the material: the setters fetch it through material_to_change,
 * while id, which changes nothing, uses material directly. In the variable setters argument 2
 * names the variable and argument 3 is the value. Scalars and three-part vectors are bound through
 * the keyed_setter template; the other types have functions of their own, which repack the value
 * where needed.
 */
#include "application/script/interface/if_material.h"

#include "application/script/interface/script_render_objects.h"
#include "application/script/interface/script_render_state.h"
#include "application/script/lua_binding.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "engine/material/material.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/quaternion.h"

namespace kelvaron::script_interface_material {

namespace if_material_internal {

Material& material(LuaStack& stack) { return stack.get_reference<Material>(1); }
constexpr auto material_to_change = &script_render_state::to_change<Material, material>;

int id(lua_State* L)
{
	LuaStack stack(L);
	const uint32_t name = material(stack).name().id();
	// The remainder lies in 0 to 0x7FFFFFFE, so the cast never yields a negative number. Two names
	// can share an id: 1 and 0x80000000 both give 1.
	stack.push_int(static_cast<int>(name % 0x7FFFFFFFu));
	return 1;
}

// The value is read before the name in the setters below, so that when both
// are wrong the error names the value.
int set_vector2(lua_State* L)
{
	LuaStack stack(L);
	Material& m = material_to_change(stack);
	// The script passes a Vector3, whose z is dropped.
	const Vector3 v = stack.get_finite_vector3(3);
	m.set_vector2(stack.get_id_string_32(2), Vector2{v.x, v.y});
	return 0;
}

int set_vector4(lua_State* L)
{
	LuaStack stack(L);
	Material& m = material_to_change(stack);
	// The quaternion is just a carrier for four numbers, kept in the order x, y, z, w.
	const Quaternion q = stack.get_finite_quaternion(3);
	m.set_vector4(stack.get_id_string_32(2), Vector4{q.x, q.y, q.z, q.w});
	return 0;
}

int set_matrix4x4(lua_State* L)
{
	LuaStack stack(L);
	Material& m = material_to_change(stack);
	const Matrix4x4 value = stack.get_finite_matrix4x4(3);
	m.set_matrix4x4(stack.get_id_string_32(2), value);
	return 0;
}

// A colour holds alpha first; the shader's vector holds it last.
int set_color(lua_State* L)
{
	LuaStack stack(L);
	Material& m = material_to_change(stack);
	const Quaternion q = stack.get_finite_quaternion(3);
	const float scale = 1.0f / 255.0f;
	// Channels go from a 0 to 255 scale to 0 to 1: alpha 255, red 0, green 51, blue 102 becomes
	// (0, 0.2, 0.4, 1). Nothing is clamped here.
	m.set_vector4(stack.get_id_string_32(2), Vector4{q.y * scale, q.z * scale, q.w * scale, q.x * scale});
	return 0;
}

int set_shader_pass_flag(lua_State* L)
{
	LuaStack stack(L);
	Material& m = material_to_change(stack);
	// The present flags go in and the result replaces the whole set.
	m.set_shader_pass_flags(script_render_objects::switch_pass_flag(stack, 2, m.shader_pass_flags()));
	return 0;
}

}  // namespace if_material_internal

void load(LuaEnvironment& env)
{
	using namespace if_material_internal;
	using lua_binding::keyed_setter;
	// Variables are named by argument 2.
	constexpr auto variable = &LuaStack::get_id_string_32;
	const char* const M = "Material";
	env.add_module_function(M, "id", id);
	constexpr auto change = material_to_change;
	env.add_module_function(M, "set_scalar",
	                        &keyed_setter<change, &Material::set_scalar, variable, &LuaStack::get_finite_float>);
	env.add_module_function(M, "set_vector2", set_vector2);
	env.add_module_function(M, "set_vector3",
	                        &keyed_setter<change, &Material::set_vector3, variable, &LuaStack::get_finite_vector3>);
	env.add_module_function(M, "set_vector4", set_vector4);
	env.add_module_function(M, "set_matrix4x4", set_matrix4x4);
	env.add_module_function(M, "set_color", set_color);
	env.add_module_function(M, "set_shader_pass_flag", set_shader_pass_flag);
}

}  // namespace kelvaron::script_interface_material
