// The Lua module "Script": counts of temporaries, engine type names, the call
// stack, collector pacing, compiling a script resource, serialized values; and
// the global tostring.

#include "application/script/interface/if_utility.h"

#include "application/application.h"
#include "application/application_globals.h"
#include "application/script/interface/script_math_support.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack_dump.h"
#include "application/script/lua_type_checks.h"
#include "application/script/utility/value_serializer.h"
#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "engine/physics/actor_connector.h"
#include "foundation/collection/string_stream.h"
#include "foundation/entity/debug_name_component.h"
#include "foundation/entity/entity_manager.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace if_script_internal {

enum GarbageCollectionFlags {
	ACCEPTABLE_GARBAGE = 0,
	MAXIMUM_GARBAGE = 1,
	FORCE_FULL_COLLECT_GARBAGE_LEVEL = 2,
	MINIMUM_COLLECT_TIME_MS = 3,
	MAXIMUM_COLLECT_TIME_MS = 4,
};

// Serialized records are read from 16-aligned memory, as the engine keeps them;
// Lua strings promise no alignment, so the bytes are copied first.
const ScriptData* aligned_copy(Allocator& a, LuaStack& s, unsigned& size)
{
	size_t n = 0;
	const char* bytes = s.get_cstring(1, &n);
	if (n > UINT_MAX - ScriptData::SIZE)
		luaL_error(s.state(), "Bad serialized data");
	size = static_cast<unsigned>(n);
	char* copy = static_cast<char*>(a.allocate(n < ScriptData::SIZE ? ScriptData::SIZE : n, 16));
	memset(copy, 0, ScriptData::SIZE);
	memcpy(copy, bytes, n);
	return reinterpret_cast<const ScriptData*>(copy);
}

int push_float_box_text(lua_State* L, const char* type, const float* f)
{
	if (strcmp(type, "Vector3Box") == 0)
		script_math_support::push_text(L, type, Vector3{f[0], f[1], f[2]});
	else if (strcmp(type, "QuaternionBox") == 0)
		script_math_support::push_text(L, type, Quaternion{f[0], f[1], f[2], f[3]});
	else {
		Matrix4x4 m;
		memcpy(m.v, f, sizeof(m.v));
		script_math_support::push_text(L, type, m);
	}
	return 1;
}

// The text of a table with a __tostring function: its string result, or why
// there is none. An error inside does not reach the error callback.
int push_meta_text(lua_State* L, StringStream& ss)
{
	lua_pushvalue(L, 1);
	if (lua_pcall(L, 1, 1, 0) != 0) {
		// Running out of native stack is no error of one meta method: it
		// reaches the outermost caller.
		if (LuaEnvironment::get(L)->native_depth_exceeded())
			return lua_error(L);
		const char* message = lua_tostring(L, -1);
		ss << "Lua __tostring meta method error: " << (message ? message : "");
	} else if (lua_type(L, -1) == LUA_TSTRING) {
		return 1;
	} else {
		ss << "Lua __tostring meta method did not return a string";
	}
	lua_pushstring(L, ss.c_str());
	return 1;
}

// A unit by the name of its resource; one without a resource is only known
// as a world's unit.
void write_unit_text(LuaStack& s, StringStream& ss)
{
	const Unit* u = s.get_unit_pointer(1);
	if (!u)
		ss << "[Unit (deleted)]";
	else if (const UnitResource* r = u->resource())
		ss << "[Unit '" << r->name().to_string() << "']";
	else
		ss << "[World unit]";
}

// The debug name of a dead entity stays until the names are next swept, so
// that a script sees which entity it kept past its end.
void write_entity_text(Entity e, StringStream& ss)
{
	ss << "[Entity ";
	Application* app = application_globals::application();
	const DebugNameComponent* names = app ? app->debug_name_component() : nullptr;
	const char* name = names ? names->debug_name(e) : "";
	if (name[0] != '\0')
		ss << "\"" << name << "\" ";
	ss << e.index() << ":" << e.generation();
	if (!entity_manager::is_inited() || !entity_manager::get().alive(e))
		ss << " (deleted)";
	ss << "]";
}

// Engine values by their type name.
int push_engine_text(LuaStack& s, StringStream& ss)
{
	lua_State* L = s.state();
	const char* t = s.type_name(1);
	if (strcmp(t, "Vector3") == 0) {
		script_math_support::push_text(L, t, *s.get_vector3(1));
		return 1;
	}
	if (strcmp(t, "Quaternion") == 0) {
		script_math_support::push_text(L, t, *s.get_quaternion(1));
		return 1;
	}
	if (strcmp(t, "Matrix4x4") == 0) {
		script_math_support::push_text(L, t, *s.get_matrix4x4(1));
		return 1;
	}
	if (strcmp(t, "Vector3Box") == 0 || strcmp(t, "QuaternionBox") == 0 || strcmp(t, "Matrix4x4Box") == 0)
		return push_float_box_text(L, t, s.get_float_array(1, t));
	if (strcmp(t, "Unit") == 0) {
		write_unit_text(s, ss);
	} else if (strcmp(t, "Entity") == 0) {
		write_entity_text(s.get_entity(1), ss);
	} else if (strcmp(t, "Actor") == 0 && !lua_type_checks::is_released(L, lua_touserdata(L, 1))) {
		ss << "[Actor '" << s.get_object<ActorConnector>(1)->name().to_string() << "']";
	} else if (strcmp(t, "function") == 0) {
		ss << "[function]";
	} else {
		bool deleted = false;
		if (s.type(1) == LUA_TLIGHTUSERDATA) {
			// An object kept past its end still names its kind by its handle.
			const void* p = lua_touserdata(L, 1);
			deleted = p == nullptr || lua_type_checks::is_released(L, p);
		} else if (s.type(1) == LUA_TUSERDATA && lua_objlen(L, 1) == sizeof(void*))
			deleted = *static_cast<void**>(lua_touserdata(L, 1)) == nullptr;
		ss << "[" << t << (deleted ? " (deleted)]" : "]");
	}
	s.push_cstring(ss.c_str());
	return 1;
}

}  // namespace if_script_internal

namespace script_interface_script {

using namespace if_script_internal;

int temp_count(lua_State* L)
{
	LuaStack s(L);
	unsigned v = 0, q = 0, m = 0;
	LuaEnvironment::get(L)->temp_count(v, q, m);
	s.push_int(static_cast<int>(v));
	s.push_int(static_cast<int>(q));
	s.push_int(static_cast<int>(m));
	return 3;
}

// All three counts are checked before any is set: a count beyond the live limit
// would let new temporaries overwrite live ones.
int set_temp_count(lua_State* L)
{
	unsigned counts[3];
	for (int i = 0; i < 3; ++i) {
		lua_Integer c = luaL_checkinteger(L, i + 1);
		if (c < 0 || c > LuaEnvironment::MAX_TEMP_COUNT) {
			char text[96];
			snprintf(text, sizeof(text), "Temporary count %lld out of range [0, %u]", static_cast<long long>(c),
			         LuaEnvironment::MAX_TEMP_COUNT);
			luaL_error(L, "%s", text);
		}
		counts[i] = static_cast<unsigned>(c);
	}
	LuaEnvironment::get(L)->set_temp_count(counts[0], counts[1], counts[2]);
	return 0;
}

int type_name(lua_State* L)
{
	LuaStack s(L);
	s.push_cstring(s.type_name(1));
	return 1;
}

int callstack(lua_State* L)
{
	LuaStack s(L);
	int level = s.size() == 1 && s.is_number(1) ? s.get_int(1) : 0;
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	StringStream ss(ta);
	lua_debugger::stack_dump_with_locals(L, ss, level);
	s.push_cstring(ss.c_str());
	return 1;
}

// Flag and value pairs; the settings change only when every flag is known.
int configure_garbage_collection(lua_State* L)
{
	LuaStack s(L);
	LuaGarbageCollector& gc = LuaEnvironment::get(L)->garbage_collector();
	LuaGarbageCollectorSettings settings = gc.settings();
	while (s.size() >= 2) {
		int flag = s.get_int(1);
		s.consume(1);
		switch (flag) {
		// Shares of garbage and times: never negative.
		case ACCEPTABLE_GARBAGE: settings.acceptable_garbage = s.get_non_negative_float(1); break;
		case MAXIMUM_GARBAGE: settings.maximum_garbage = s.get_non_negative_float(1); break;
		case FORCE_FULL_COLLECT_GARBAGE_LEVEL: settings.force_full_collect_garbage_level = s.get_non_negative_float(1); break;
		case MINIMUM_COLLECT_TIME_MS: settings.minimum_collect_time_ms = s.get_non_negative_float(1); break;
		case MAXIMUM_COLLECT_TIME_MS: settings.maximum_collect_time_ms = s.get_non_negative_float(1); break;
		default: luaL_error(L, "Unknown flag %d", flag);
		}
		s.consume(1);
	}
	gc.set_settings(settings);
	return 0;
}

// Compiles without running: the function, or nil and the compiler's message.
int load(lua_State* L)
{
	LuaStack s(L);
	const char* name = s.get_cstring(1);
	LuaEnvironment* env = LuaEnvironment::get(L);
	if (!env->has_script(name))
		luaL_error(L, "Resource not found: %s.lua", name);
	LuaStack result;
	{
		SetLuaEnvironmentStateScope scope(*env, L);
		result = env->load_file(name, IGNORE_ERROR);
	}
	if (!result.error())
		return 1;
	s.push_nil();
	s.insert(-2);
	return 2;
}

int serialize(lua_State* L)
{
	luaL_checkany(L, 1);
	LuaStack s(L);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	unsigned size = 0;
	ScriptData* data = value_serializer::serialize(s, ta, size);
	s.push_string(reinterpret_cast<const char*>(data), size);
	return 1;
}

int deserialize(lua_State* L)
{
	LuaStack s(L);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	unsigned size = 0;
	const ScriptData* data = aligned_copy(ta, s, size);
	value_serializer::deserialize(s, data, size);
	return 1;
}

// Only the header is looked at, so only the header is copied.
int can_deserialize(lua_State* L)
{
	LuaStack s(L);
	size_t n = 0;
	const char* bytes = s.get_cstring(1, &n);
	ScriptData header = {};
	memcpy(&header, bytes, n < sizeof(header) ? n : sizeof(header));
	s.push_bool(n <= UINT_MAX && value_serializer::can_deserialize(s, &header, static_cast<unsigned>(n)));
	return 1;
}

int tostring(lua_State* L)
{
	LuaEnvironment::NativeCallScope depth(L);
	luaL_checkany(L, 1);
	lua_settop(L, 1);
	LuaStack s(L);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	StringStream ss(ta);
	switch (s.type(1)) {
	case LUA_TNUMBER: ss.printf("%.17g", lua_tonumber(L, 1)); break;
	case LUA_TSTRING: return 1;
	case LUA_TBOOLEAN: ss << (s.to_boolean(1) ? "true" : "false"); break;
	case LUA_TNIL: ss << "nil"; break;
	case LUA_TTABLE:
		if (lua_getmetatable(L, 1)) {
			lua_getfield(L, -1, "__tostring");
			if (lua_type(L, -1) == LUA_TFUNCTION)
				return push_meta_text(L, ss);
			lua_settop(L, 1);
		}
		ss.printf("%s: %p", lua_typename(L, LUA_TTABLE), lua_topointer(L, 1));
		break;
	default: return push_engine_text(s, ss);
	}
	s.push_cstring(ss.c_str());
	return 1;
}

void load(LuaEnvironment& env)
{
	env.add_module_function("Script", "temp_count", temp_count);
	env.add_module_function("Script", "set_temp_count", set_temp_count);
	env.add_module_function("Script", "type_name", type_name);
	env.add_module_function("Script", "callstack", callstack);
	env.set_module_number("Script", "ACCEPTABLE_GARBAGE", ACCEPTABLE_GARBAGE);
	env.set_module_number("Script", "MAXIMUM_GARBAGE", MAXIMUM_GARBAGE);
	env.set_module_number("Script", "FORCE_FULL_COLLECT_GARBAGE_LEVEL", FORCE_FULL_COLLECT_GARBAGE_LEVEL);
	env.set_module_number("Script", "MINIMUM_COLLECT_TIME_MS", MINIMUM_COLLECT_TIME_MS);
	env.set_module_number("Script", "MAXIMUM_COLLECT_TIME_MS", MAXIMUM_COLLECT_TIME_MS);
	env.add_module_function("Script", "configure_garbage_collection", configure_garbage_collection);
	env.add_module_function("Script", "load", load);
	env.add_module_function("Script", "serialize", serialize);
	env.add_module_function("Script", "deserialize", deserialize);
	env.add_module_function("Script", "can_deserialize", can_deserialize);
	env.add_global_function("tostring", tostring);
}

}  // namespace script_interface_script

}  // namespace kelvaron
