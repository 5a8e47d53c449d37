/*
 * Gives scripts access to the shading environments that worlds hold: blending weighted settings,
 * reading and writing variables, and applying the result. Functions resolve argument 1 through one
 * lookup over the application's worlds, so load must have stored the application before a script
 * calls in. Named reads test the variable first, while array reads and writes share one bounds
 * check that turns a name and an index into a data pointer. Errors are raised as Lua errors, which
 * leave the function at once, so the checks come before the change they guard.
 */
#include "application/script/interface/if_shading_environment.h"

#include "application/application.h"
#include "application/rendering/shading_environment.h"
#include "application/script/interface/if_world_functions.h"
#include "application/script/interface/script_render_state.h"
#include "application/script/lua_binding.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/script/lua_type_checks.h"
#include "application/world/world.h"
#include "engine/material/material.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <functional>

namespace kelvaron::script_interface_shading_environment {

namespace if_shading_environment_internal {

Application* _application = nullptr;

// Only an environment a world still holds is read (the kind's test, made
// here directly): a destroyed one's memory may be gone.
ShadingEnvironment& environment(LuaStack& stack)
{
	lua_State* L = stack.state();
	void* p = lua_type_checks::handle_argument(L, stack.index(1), script_type_markers::SHADING_ENVIRONMENT_MARKER,
	                                           "ShadingEnvironment");
	// The handle is only compared as an address until some world claims it; the cast and the first
	// read come after that match.
	for (World* w : _application->worlds())
		if (script_interface_world::holds_shading_environment(*w, p))
			return *static_cast<ShadingEnvironment*>(p);
	// This call must not return, as there is no environment left to give back.
	lua_type_checks::released_error(L, "ShadingEnvironment");
}

// Applying the settings sends them to the render side.
constexpr auto environment_to_change = &script_render_state::to_change<ShadingEnvironment, environment>;

// The environment would read zeros after an assertion; scripts get its text instead.
IdString32 known_variable(LuaStack& stack, ShadingEnvironment& se, int i)
{
	const IdString32 name = stack.get_id_string_32(i);
	// A null data pointer is how the environment answers for a name it does not have.
	if (!se.raw_shading_environment_variable_data(name))
		luaL_error(stack.state(), "Failed looking up variable: %s", stack.get_cstring(i));
	return name;
}

int material(lua_State* L)
{
	LuaStack stack(L);
	ShadingEnvironment& se = environment(stack);
	Material* m = se.find_material(stack.get_id_string_32(2));
	// An unknown material gives the script no result instead of an error, which an assignment in
	// Lua reads as nil.
	if (!m)
		return 0;
	stack.push_object(m);
	return 1;
}

int update(lua_State* L)
{
	LuaStack stack(L);
	ShadingEnvironment& se = environment_to_change(stack);
	logging::warning("Lua", "ShadingEnvironment.update() is deprecated, use ShadingEnvironment.blend() followed by "
	                        "ShadingEnvironment.apply() instead.");
	// The warning does not replace the work: the update still runs on each call.
	se.update();
	return 0;
}

// The table's values alternate setting name and weight, in the order next
// gives them; every name is checked before anything is blended.
int blend(lua_State* L)
{
	LuaStack stack(L);
	ShadingEnvironment& se = environment(stack);
	// Walking the pairs below needs a real table, so any other value is refused here.
	luaL_checktype(L, stack.index(2), LUA_TTABLE);
	TempAllocatorWithStackBuffer<512> ta(memory_globals::thread_pool());
	Array<ShadingEnvironment::SettingWeight> entries(ta);
	ShadingEnvironment::SettingWeight pending{};
	const char* pending_name = "";
	// Flips with each value. For {"a", 0.75, "b", 0.25} the first pass stores a in pending, the
	// second adds 0.75 and appends the pair, and the next two do the same for b, leaving two
	// entries. A last name with no weight after it is never appended.
	bool name_next = true;
	stack.push_nil();
	while (stack.push_next(2)) {
		// The value lies on top with its key beneath it, so the current size is the value's
		// absolute index.
		const int value = stack.size();
		if (name_next) {
			pending.setting = stack.get_id_string_32(value);
			pending_name = stack.get_cstring(value);
			if (!se.has_setting(pending.setting))
				return luaL_error(L, "Failed looking up shading environment setting: %s", pending_name);
		} else {
			// The blend would spread a weight that is not a number over every variable.
			const float weight = stack.get_float(value);
			if (!std::isfinite(weight))
				return luaL_error(L, "The weight of shading environment setting %s is not a finite number",
				                  pending_name);
			pending.weight = weight;
			entries.push_back(pending);
		}
		name_next = !name_next;
		// Only the value goes; the key stays, since the next step of the walk continues from it.
		stack.pop();
	}
	// Reached only when the whole table has passed, so an error halfway leaves the environment as
	// it was. An empty table arrives here with zero entries.
	se.blend(entries.begin(), entries.size());
	return 0;
}

// Unlike blend and the setters, this takes its environment through the render state check, as
// update does.
int apply(lua_State* L)
{
	LuaStack stack(L);
	environment_to_change(stack).apply();
	return 0;
}

// Scripts pass a Vector3 and its z is dropped: (1, 2, 3) stores (1, 2).
int set_vector2(lua_State* L)
{
	LuaStack stack(L);
	ShadingEnvironment& se = environment(stack);
	const IdString32 name = stack.get_id_string_32(2);
	const Vector3 v = stack.get_finite_vector3(3);
	se.set_vector2(name, vector2(v.x, v.y));
	return 0;
}

int set_vector4(lua_State* L)
{
	LuaStack stack(L);
	ShadingEnvironment& se = environment(stack);
	const IdString32 name = stack.get_id_string_32(2);
	// The components are four separate number arguments, 3 to 6. Braces evaluate them from left to
	// right, so the first bad one is the one reported.
	const Vector4 v{stack.get_finite_float(3), stack.get_finite_float(4), stack.get_finite_float(5),
	                stack.get_finite_float(6)};
	se.set_vector4(name, v);
	return 0;
}

int set_texture_resource(lua_State* L)
{
	LuaStack stack(L);
	ShadingEnvironment& se = environment(stack);
	const IdString32 name = stack.get_id_string_32(2);
	se.set_texture_resource(name, stack.get_cstring(3));
	return 0;
}

int scalar(lua_State* L)
{
	LuaStack stack(L);
	ShadingEnvironment& se = environment(stack);
	stack.push_float(se.get_scalar(known_variable(stack, se, 2)));
	return 1;
}

int vector2_value(lua_State* L)
{
	LuaStack stack(L);
	ShadingEnvironment& se = environment(stack);
	const Vector2 v = se.get_vector2(known_variable(stack, se, 2));
	// The result goes out as a Vector3 with z 0, so (3, 4) reaches the script as (3, 4, 0).
	stack.push_vector3(Vector3{v.x, v.y, 0.0f});
	return 1;
}

int vector3_value(lua_State* L)
{
	LuaStack stack(L);
	ShadingEnvironment& se = environment(stack);
	stack.push_vector3(se.get_vector3(known_variable(stack, se, 2)));
	return 1;
}

// The name is not put through known_variable here, so this function raises no lookup error of its
// own for an unknown one.
int array_elements(lua_State* L)
{
	LuaStack stack(L);
	ShadingEnvironment& se = environment(stack);
	stack.push_int(static_cast<int>(se.n_array_elements(stack.get_id_string_32(2))));
	return 1;
}

// Element `index` of the variable, `size` bytes every element. An element of
// a wider kind than the variable's own may reach past its bytes: that is
// refused too, so the data outside the variable is never reached.
char* element(LuaStack& stack, ShadingEnvironment& se, unsigned size, const char* refusal)
{
	const IdString32 name = stack.get_id_string_32(2);
	// Indices start at 0. A negative one wraps to a huge unsigned value, -1 to 4294967295, and the
	// tests below then refuse it.
	const unsigned index = static_cast<unsigned>(stack.get_int(3));
	const shading_environment::Variable* v =
	    se.se_data() ? shading_environment::lookup_variable(se.se_data()->variable_reflection, name) : nullptr;
	// Stays 0 when there is no reflection data, the variable is unknown, or its class or offset is
	// out of range, and 0 bytes refuses any index. The class test guards the size table, and the
	// offset test keeps the subtraction from wrapping.
	uint64_t bytes = 0;
	if (v && v->klass < shading_environment::Variable::NUM_CLASSES && v->offset < se.data().size())
		bytes = std::min<uint64_t>(uint64_t(v->elements) * shading_environment::Variable::size_in_bytes[v->klass],
		                           se.data().size() - v->offset);
	// Take a variable of four 4-byte elements, 16 bytes in all, accessed 12 bytes at a time: index
	// 0 ends at 12 and passes, index 1 ends at 24 and is refused although it is below the element
	// count. The 64-bit arithmetic keeps the largest index from wrapping round to a small end.
	if (index >= se.n_array_elements(name) || (uint64_t(index) + 1) * size > bytes)
		luaL_error(stack.state(), "%s", refusal);
	return se.raw_shading_environment_variable_data(name) + size_t(index) * size;
}

const char* const WRITE_OUTSIDE = "Trying to write outside array";
const char* const READ_OUTSIDE = "Trying to read outside array";

// The first Bytes bytes of the value at 4: a scalar, or a vector2 or vector3
// taken from a Vector3.
template <unsigned Bytes, auto Check>
int set_array_element(lua_State* L)
{
	LuaStack stack(L);
	ShadingEnvironment& se = environment(stack);
	// The place is settled before the value is read, so a bad index is reported ahead of a bad
	// value, and nothing is written until both have passed.
	char* at = element(stack, se, Bytes, WRITE_OUTSIDE);
	const auto v = std::invoke(Check, stack, 4);
	// Keeps the copy from reading past the value when a new pairing of size and reader is added.
	static_assert(sizeof(v) >= Bytes);
	memcpy(at, &v, Bytes);
	return 0;
}

// A vector2 reads as a Vector3 of z 0.
template <class T, unsigned Bytes>
int array_element(lua_State* L)
{
	LuaStack stack(L);
	ShadingEnvironment& se = environment(stack);
	// Must start zeroed: an 8-byte read into a Vector3 fills x and y only, and z keeps this 0.
	T v{};
	static_assert(sizeof(v) >= Bytes);
	memcpy(&v, element(stack, se, Bytes, READ_OUTSIDE), Bytes);
	lua_binding::push_result(stack, v);
	return 1;
}

}  // namespace if_shading_environment_internal

void load(LuaEnvironment& env, Application& app)
{
	using namespace if_shading_environment_internal;
	using lua_binding::keyed_setter;
	using SE = ShadingEnvironment;
	// Variables are named by argument 2.
	constexpr auto variable = &LuaStack::get_id_string_32;
	_application = &app;
	// In the array entries the number is the bytes moved per element: 4 for one float, 8 for the x
	// and y of a Vector3, 12 for all three components. It has to agree with the type or reader
	// beside it.
	const lua_binding::ModuleFunction functions[] = {
	    {"material", material},
	    {"update", update},
	    {"blend", blend},
	    {"apply", apply},
	    {"set_scalar", &keyed_setter<environment, &SE::set_scalar, variable, &LuaStack::get_finite_float>},
	    {"set_vector2", set_vector2},
	    {"set_vector3", &keyed_setter<environment, &SE::set_vector3, variable, &LuaStack::get_finite_vector3>},
	    {"set_vector4", set_vector4},
	    {"set_texture_resource", set_texture_resource},
	    {"scalar", scalar},
	    {"vector2", vector2_value},
	    {"vector3", vector3_value},
	    {"array_elements", array_elements},
	    {"set_array_scalar", &set_array_element<4, &LuaStack::get_finite_float>},
	    {"set_array_vector2", &set_array_element<8, &LuaStack::get_finite_vector3>},
	    {"set_array_vector3", &set_array_element<12, &LuaStack::get_finite_vector3>},
	    {"array_scalar", &array_element<float, 4>},
	    {"array_vector2", &array_element<Vector3, 8>},
	    {"array_vector3", &array_element<Vector3, 12>},
	};
	lua_binding::add_module_functions(env, "ShadingEnvironment", functions);
}

}  // namespace kelvaron::script_interface_shading_environment
