// The "VectorField" module (effects from "vector_field" programs, their
// constants set from a table, added, changed, removed and evaluated) and the
// "vector_field" console command, which picks the field drawn for debugging
// and how.

#include "application/application.h"
#include "application/script/interface/if_physics_functions.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "engine/vector_field/vector_field.h"
#include "engine/vector_field/vector_field_resource.h"
#include "engine/vector_field/vector_fields.h"
#include "foundation/collection/array.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/utility/color.h"
#include "foundation/utility/vector_language.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kelvaron::script_interface_physics {

namespace if_physics_vector_field_internal {

const char* const VECTOR_FIELD = "VectorField";
const IdString64 VECTOR_FIELD_TYPE("vector_field");

// A patched copy of a loaded program, on the caller's temporary allocator.
struct Effect {
	explicit Effect(Allocator& a) : bytes(a) {}
	Array<char> bytes;
	vector_field::EffectConfig config;
};

bool finite_value(float f) { return std::isfinite(f); }
bool finite_value(const Vector4& v)
{
	return finite_value(v.x) && finite_value(v.y) && finite_value(v.z) && finite_value(v.w);
}

// A number fills all four floats, a Vector3 gets w = 0; other values patch
// nothing. A value that is not finite would poison every answer of the field
// (and every body its wind blows on): refused, naming the constant.
bool constant(LuaStack& stack, int i, const char* name, Vector4& out)
{
	if (stack.is_number(i)) {
		const float f = stack.get_float(i);
		out = vector4(f, f, f, f);
	} else if (stack.is_vector3(i)) {
		const Vector3 v = *stack.get_vector3(i);
		out = vector4(v.x, v.y, v.z, 0.0f);
	} else if (stack.is_quaternion(i)) {
		const Quaternion q = *stack.get_quaternion(i);
		out = vector4(q.x, q.y, q.z, q.w);
	} else {
		return false;
	}
	if (!finite_value(out))
		luaL_error(stack.state(), "Vector field parameter %s is not finite: (%f, %f, %f, %f)", name, double(out.x),
		           double(out.y), double(out.z), double(out.w));
	return true;
}

// A corner: a Vector3, or a number for all three; finite.
void corner(LuaStack& stack, int t, const char* key, Vector3& out)
{
	stack.push_table_field(t, key);
	Vector3 v = out;
	if (stack.is_number(-1)) {
		const float f = static_cast<float>(lua_tonumber(stack.state(), -1));
		v = {f, f, f};
	} else if (stack.is_vector3(-1)) {
		v = *stack.get_vector3(-1);
	}
	stack.pop();
	if (!finite_value(v.x) || !finite_value(v.y) || !finite_value(v.z))
		luaL_error(stack.state(), "Vector field setting %s is not finite: (%f, %f, %f)", key, double(v.x), double(v.y),
		           double(v.z));
	out = v;
}

// The resource named at i, its constants from the table at i + 1 and its
// settings from the table at i + 2.
void prepare(LuaStack& stack, int i, Effect& effect)
{
	const IdString64 name = stack.get_resource_id(i);
	ResourceManager* rm = application().resource_manager();
	const void* loaded = rm && rm->can_get(VECTOR_FIELD_TYPE, name) ? rm->get_void_ptr(VECTOR_FIELD_TYPE, name) : nullptr;
	if (!loaded)
		luaL_error(stack.state(), "Vector field not loaded %s", name.to_string());
	// The program was checked when it loaded: its size lies within what was read.
	const VectorLanguageResource& program = *static_cast<const VectorLanguageResource*>(loaded);
	const unsigned length = vector_field_resource::size(program);
	effect.bytes.resize(length);
	memcpy(effect.bytes.begin(), loaded, length);
	VectorLanguageResource& copy = *reinterpret_cast<VectorLanguageResource*>(effect.bytes.begin());
	if (stack.is_table(i + 1)) {
		lua_State* L = stack.state();
		const int t = stack.index(i + 1);
		lua_pushnil(L);
		while (lua_next(L, t)) {
			Vector4 value;
			if (lua_type(L, -2) == LUA_TSTRING && constant(stack, -1, lua_tostring(L, -2), value))
				vector_language::patch_global(copy, IdString32(lua_tostring(L, -2)), value);
			lua_pop(L, 1);
		}
	}
	if (stack.is_table(i + 2)) {
		corner(stack, i + 2, "min", effect.config.min);
		corner(stack, i + 2, "max", effect.config.max);
		stack.push_table_field(i + 2, "duration");
		if (stack.is_number(-1))
			effect.config.duration = static_cast<float>(lua_tonumber(stack.state(), -1));
		stack.pop();
		if (!finite_value(effect.config.duration))
			luaL_error(stack.state(), "Vector field setting duration is not finite: %f", double(effect.config.duration));
	}
	effect.config.resource = &copy;
	effect.config.resource_length = length;
}

int add_effect(lua_State* L)
{
	LuaStack stack(L);
	VectorField& field = vector_field_argument(stack, 1);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Effect effect(ta);
	prepare(stack, 2, effect);
	stack.push_id(vector_field::add(field, effect.config));
	return 1;
}

int change_effect(lua_State* L)
{
	LuaStack stack(L);
	VectorField& field = vector_field_argument(stack, 1);
	const unsigned id = stack.get_id(2);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Effect effect(ta);
	prepare(stack, 3, effect);
	vector_field::change(field, id, effect.config);
	return 0;
}

int remove_effect(lua_State* L)
{
	LuaStack stack(L);
	VectorField& field = vector_field_argument(stack, 1);
	vector_field::remove(field, stack.get_id(2));
	return 0;
}

int evaluate(lua_State* L)
{
	LuaStack stack(L);
	const VectorField& field = vector_field_argument(stack, 1);
	if (!stack.is_table(2)) {
		const Vector3 p = stack.get_finite_vector3(2);
		const Vector4I where = vector4i(p.x, p.y, p.z, 0.0f);
		Vector4I result = vector4i_zero();
		vector_field::evaluate(field, where, where, 1, &where, &result);
		stack.push_vector3(vector3(result));
		return 1;
	}
	const int n = stack.table_size(2);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<Vector4I> where(ta), result(ta);
	where.resize(static_cast<unsigned>(n));
	result.resize(static_cast<unsigned>(n));
	Vector4I lo = vector4i_zero(), hi = vector4i_zero();
	for (int i = 0; i < n; ++i) {
		stack.push_table_index(2, i + 1);
		const Vector3 p = *stack.get_vector3(-1);
		stack.pop();
		if (!finite_value(p.x) || !finite_value(p.y) || !finite_value(p.z))
			return luaL_error(L, "VectorField.evaluate: position %d (%f, %f, %f) is not finite", i + 1, double(p.x),
			                  double(p.y), double(p.z));
		where[i] = vector4i(p.x, p.y, p.z, 0.0f);
		lo = i == 0 ? where[i] : min(lo, where[i]);
		hi = i == 0 ? where[i] : max(hi, where[i]);
	}
	if (n > 0)
		vector_field::evaluate(field, lo, hi, static_cast<unsigned>(n), where.begin(), result.begin());
	const int t = stack.push_new_table();
	for (int i = 0; i < n; ++i) {
		stack.push_vector3(vector3(result[i]));
		stack.set_table_index(t, i + 1);
	}
	return 1;
}

// Every sample is a point the field moves and a line drawn each frame: a
// million is far more than anyone looks at, and bounds the memory a count
// typed at the console takes.
constexpr double MAX_DRAW_COUNT = 1000000.0;

struct ConsoleValue {
	const char* fallback;
	double lo, hi;
	bool with_lo, integral;
	const char* wanted;
};

constexpr ConsoleValue DRAW_COUNT{"20000", 0.0, MAX_DRAW_COUNT, true, true, "a count from 0 to 1000000"};
constexpr ConsoleValue DRAW_LIFETIME{"2", 0.0, FLT_MAX, false, false, "a number of seconds above 0"};
constexpr ConsoleValue DRAW_LENGTH{"0.05", -FLT_MAX, FLT_MAX, true, false, "a finite number"};

// The value of a sub-command (argument 2, or the fallback); anything but what
// it wants is an error line, and the options stay as they were.
double console_number(LuaStack& stack, const char* word, const ConsoleValue& c)
{
	const char* text = stack.get_cstring_or(2, c.fallback);
	char* end = nullptr;
	errno = 0;
	const double v = strtod(text, &end);
	if (end == text || *end != 0 || errno == ERANGE || !std::isfinite(v) || !(c.with_lo ? v >= c.lo : v > c.lo) ||
	    !(v <= c.hi) || (c.integral && v != std::floor(v)))
		luaL_error(stack.state(), "vector_field %s: %s is not %s", word, text, c.wanted);
	return v;
}

int console(lua_State* L)
{
	LuaStack stack(L);
	const char* word = stack.to_cstring(1);
	if (!word)
		word = "";
	VectorFields::DebugDrawOptions& o = VectorFields::debug_draw_options;
	if (strcmp(word, "draw") == 0)
		o.field = IdString32(stack.get_cstring_or(2, ""));
	else if (strcmp(word, "draw_color") == 0)
		o.color = string_to_color8(stack.get_cstring_or(2, "yellow"));
	else if (strcmp(word, "draw_count") == 0)
		o.count = static_cast<unsigned>(console_number(stack, word, DRAW_COUNT));
	else if (strcmp(word, "draw_lifetime") == 0)
		o.lifetime = static_cast<float>(console_number(stack, word, DRAW_LIFETIME));
	else if (strcmp(word, "draw_length") == 0)
		o.length = static_cast<float>(console_number(stack, word, DRAW_LENGTH));
	else
		stack.console_command_error("vector_field", word);
	return 0;
}

}  // namespace if_physics_vector_field_internal

void load_vector_field(LuaEnvironment& env)
{
	using namespace if_physics_vector_field_internal;
	env.add_module_function(VECTOR_FIELD, "add", &add_effect);
	env.add_module_function(VECTOR_FIELD, "change", &change_effect);
	env.add_module_function(VECTOR_FIELD, "remove", &remove_effect);
	env.add_module_function(VECTOR_FIELD, "evaluate", &evaluate);
	env.add_console_command("vector_field", &console, "Control physics parameters", "draw <NAME>",
	                        "Set name of vector field to debug draw", "draw_color <COLOR>", "Set debug draw color",
	                        "draw_count <COUNT>", "Set number of samples to debug draw", "draw_lifetime <LIFETIME>",
	                        "Set lifetime of draw samples", "draw_length <LENGTH>", "Set length of draw samples", nullptr);
}

}  // namespace kelvaron::script_interface_physics
