#include "application/script/lua_environment.h"

#include "application/script/lua_stack_dump.h"
#include "foundation/collection/murmur_hash.h"
#include "foundation/collection/string_stream.h"
#include "foundation/collection/stable_sort.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/statistics.h"
#include "foundation/utility/script_handles.h"

#include <cstdarg>
#include <cstring>


namespace kelvaron {

const char* const LuaEnvironment::engine_namespace = "Kelvaron";
const char* const LuaEnvironment::debug_library_field = "_kelvaron_debug_library";

namespace lua_environment_internal {

// Runs the wrapped function after logging its deprecation (upvalues: message, function).
int deprecated_warning_wrapper(lua_State* L)
{
	logging::warning_raw("Lua", lua_tostring(L, lua_upvalueindex(1)));
	int arguments = lua_gettop(L);
	lua_pushvalue(L, lua_upvalueindex(2));
	lua_insert(L, 1);
	lua_call(L, arguments, LUA_MULTRET);
	return lua_gettop(L);
}

int deprecated_error_function(lua_State* L)
{
	lua_pushvalue(L, lua_upvalueindex(1));
	return lua_error(L);
}

struct TraceOrder {
	unsigned alloc_count;
	const LuaEnvironment::TraceEntry* entry;
};

}  // namespace lua_environment_internal

using namespace lua_environment_internal;

int kelvaron_lua_add_traceback(lua_State* L);
int kelvaron_lua_panic(lua_State* L);
void default_lua_error_callback(LuaStack& stack, void* data);

LuaEnvironment::LuaEnvironment(const LuaScriptSource& scripts)
    : L(nullptr), _allocator("lua", memory_globals::default_allocator(), true), _scripts(scripts),
      _kelvaron_lua_add_traceback_ref(LUA_NOREF), _globals_ref(LUA_NOREF), _native_depth(0),
      _native_depth_exceeded(false),
      _error_callback(&default_lua_error_callback), _error_callback_data(nullptr), _frame_alloc_count(0),
      _frame_alloc_bytes(0), _trace_allocs(false), _trace_allocs_next_frame(false), _in_trace(false),
      _traces(_allocator), _main_state(nullptr), _lua_alloc(nullptr), _lua_alloc_data(nullptr)
{
	script_handles::acquire();
	// LuaJIT's own allocator serves the state; a counting shim in front of it
	// feeds the frame statistics and the allocation traces.
	L = luaL_newstate();
	KV_ASSERT(L, "Cannot create the Lua state");
	_lua_alloc = lua_getallocf(L, &_lua_alloc_data);
	lua_setallocf(L, &LuaEnvironment::lua_alloc, this);
	_main_state = L;
	_gc.set_lua(L);
	lua_gc(L, LUA_GCSETSTEPMUL, 20);
	lua_gc(L, LUA_GCSETPAUSE, 200);
	lua_atpanic(L, &kelvaron_lua_panic);

	lua_pushlightuserdata(L, this);
	int self_ref = luaL_ref(L, LUA_REGISTRYINDEX);
	KV_ASSERT(self_ref == 1, "The environment must be registry reference 1");
	lua_pushcfunction(L, &kelvaron_lua_add_traceback);
	_kelvaron_lua_add_traceback_ref = luaL_ref(L, LUA_REGISTRYINDEX);

	load_libraries();
	lua_pushvalue(L, LUA_GLOBALSINDEX);
	_globals_ref = luaL_ref(L, LUA_REGISTRYINDEX);
}

LuaEnvironment::NativeCallScope::NativeCallScope(lua_State* L) : _env(*LuaEnvironment::get(L))
{
	if (_env._native_depth >= MAX_NATIVE_CALL_DEPTH) {
		_env._native_depth_exceeded = true;
		luaL_error(L, "C stack overflow");
	}
	++_env._native_depth;
}

LuaEnvironment::NativeCallScope::~NativeCallScope()
{
	if (--_env._native_depth == 0)
		_env._native_depth_exceeded = false;
}

void LuaEnvironment::restore_globals()
{
	lua_Debug running;
	if (_globals_ref == LUA_NOREF || lua_getstack(L, 0, &running))
		return;
	lua_rawgeti(L, LUA_REGISTRYINDEX, _globals_ref);
	lua_replace(L, LUA_GLOBALSINDEX);
}

LuaEnvironment::LuaEnvironment(ResourceManager& resources) : LuaEnvironment(lua_resource::script_source(resources)) {}

LuaEnvironment::~LuaEnvironment()
{
	lua_close(_main_state);
	L = nullptr;
	_main_state = nullptr;
	script_handles::release();
}

void LuaEnvironment::raise_too_many(lua_State* caller, const char* name)
{
	luaL_error(caller, "Too many temp %s", name);
	__builtin_unreachable();
}

LuaEnvironment* LuaEnvironment::get_from_registry(lua_State* L)
{
	lua_rawgeti(L, LUA_REGISTRYINDEX, 1);
	LuaEnvironment* env = static_cast<LuaEnvironment*>(lua_touserdata(L, -1));
	lua_pop(L, 1);
	return env;
}

lua_State* LuaEnvironment::main_state(lua_State* L) { return get(L)->_main_state; }

bool LuaEnvironment::has_global(const char* name)
{
	restore_globals();
	lua_pushstring(L, name);
	lua_rawget(L, LUA_GLOBALSINDEX);
	bool found = !lua_isnil(L, -1);
	lua_pop(L, 1);
	return found;
}

void LuaEnvironment::get_module(const char* name)
{
	lua_getfield(L, LUA_REGISTRYINDEX, name);
	if (!lua_isnil(L, -1))
		return;
	lua_pop(L, 1);
	lua_newtable(L);
	lua_pushvalue(L, -1);
	lua_setfield(L, -2, "__index");
	lua_pushstring(L, name);
	lua_setfield(L, -2, "_name");
	// A module's table is the metatable of the engine's userdata of that
	// type: scripts see its name in its place and cannot change it through
	// getmetatable or setmetatable.
	lua_pushstring(L, name);
	lua_setfield(L, -2, "__metatable");
	lua_pushvalue(L, -1);
	lua_setglobal(L, name);
	lua_pushvalue(L, -1);
	lua_setfield(L, LUA_REGISTRYINDEX, name);

	lua_pushstring(L, engine_namespace);
	lua_rawget(L, LUA_GLOBALSINDEX);
	if (lua_isnil(L, -1)) {
		lua_pop(L, 1);
		lua_newtable(L);
		lua_pushvalue(L, -1);
		lua_setglobal(L, engine_namespace);
	}
	lua_pushvalue(L, -2);
	lua_setfield(L, -2, name);
	lua_pop(L, 1);
}

void LuaEnvironment::ensure_module_name_not_used(const char* module, const char* name)
{
	if (strcmp(name, "__index") == 0)
		return;
	KV_ASSERT(lua_gettop(L) == 0, "Lua stack not empty while registering %s.%s", module, name);
	get_module(module);
	lua_pushstring(L, name);
	lua_rawget(L, -2);
	KV_ASSERT(lua_isnil(L, -1), "Lua module entry set twice %s.%s", module, name);
	lua_pop(L, 2);
	KV_ASSERT(lua_gettop(L) == 0, "Lua stack not empty while registering %s.%s", module, name);
}

void LuaEnvironment::push_module_for_new_entry(const char* module, const char* name)
{
	ensure_module_name_not_used(module, name);
	KV_ASSERT(lua_gettop(L) == 0, "Lua stack not empty while registering %s.%s", module, name);
	get_module(module);
}

void LuaEnvironment::add_module_function(const char* module, const char* name, lua_CFunction fn, void* data)
{
	push_module_for_new_entry(module, name);
	lua_pushstring(L, name);
	if (data) {
		lua_pushlightuserdata(L, data);
		lua_pushcclosure(L, fn, 1);
	} else {
		lua_pushcfunction(L, fn);
	}
	lua_rawset(L, -3);
	lua_pop(L, 1);
}

void LuaEnvironment::deprecated_silent(const char* module, const char* name, lua_CFunction fn)
{
	add_module_function(module, name, fn);
}

void LuaEnvironment::deprecated_warning(const char* module, const char* name, lua_CFunction fn, const char* message)
{
	push_module_for_new_entry(module, name);
	lua_pushstring(L, name);
	lua_pushstring(L, message);
	lua_pushcfunction(L, fn);
	lua_pushcclosure(L, &deprecated_warning_wrapper, 2);
	lua_rawset(L, -3);
	lua_pop(L, 1);
}

void LuaEnvironment::deprecated_error(const char* module, const char* name, const char* message)
{
	push_module_for_new_entry(module, name);
	lua_pushstring(L, name);
	lua_pushstring(L, message);
	lua_pushcclosure(L, &deprecated_error_function, 1);
	lua_rawset(L, -3);
	lua_pop(L, 1);
}

void LuaEnvironment::add_module_metafunction(const char* module, const char* name, lua_CFunction fn)
{
	push_module_for_new_entry(module, name);
	if (!lua_getmetatable(L, -1)) {
		lua_newtable(L);
		lua_pushvalue(L, -1);
		lua_setmetatable(L, -3);
	}
	lua_pushstring(L, name);
	lua_pushcfunction(L, fn);
	lua_rawset(L, -3);
	lua_pop(L, 2);
}

void LuaEnvironment::set_module_bool(const char* module, const char* name, bool value)
{
	push_module_for_new_entry(module, name);
	lua_pushstring(L, name);
	lua_pushboolean(L, value ? 1 : 0);
	lua_rawset(L, -3);
	lua_pop(L, 1);
}

void LuaEnvironment::set_module_number(const char* module, const char* name, double value)
{
	push_module_for_new_entry(module, name);
	lua_pushstring(L, name);
	lua_pushnumber(L, value);
	lua_rawset(L, -3);
	lua_pop(L, 1);
}

void LuaEnvironment::set_module_string(const char* module, const char* name, const char* value)
{
	push_module_for_new_entry(module, name);
	lua_pushstring(L, name);
	lua_pushstring(L, value);
	lua_rawset(L, -3);
	lua_pop(L, 1);
}

void LuaEnvironment::add_global_function(const char* name, lua_CFunction fn)
{
	KV_ASSERT(lua_gettop(L) == 0, "Lua stack not empty while registering %s", name);
	lua_pushcfunction(L, fn);
	lua_setglobal(L, name);
}

void LuaEnvironment::add_engine_function(const char* name, lua_CFunction fn)
{
	KV_ASSERT(lua_gettop(L) == 0, "Lua stack not empty while registering %s", name);
	lua_pushstring(L, engine_namespace);
	lua_rawget(L, LUA_GLOBALSINDEX);
	if (lua_isnil(L, -1)) {
		lua_pop(L, 1);
		lua_newtable(L);
		lua_pushvalue(L, -1);
		lua_setglobal(L, engine_namespace);
	}
	lua_pushstring(L, name);
	lua_pushcfunction(L, fn);
	lua_settable(L, -3);
	lua_pop(L, 1);
}

void LuaEnvironment::add_console_command(const char* name, lua_CFunction fn, const char* description, ...)
{
	add_module_function("Console", name, fn);
	KV_ASSERT(lua_gettop(L) == 0, "Lua stack not empty while registering %s", name);
	get_module("ConsoleHelp");
	lua_newtable(L);
	int help = lua_gettop(L);
	lua_pushstring(L, description);
	lua_setfield(L, help, "desc");
	lua_newtable(L);
	int sub = lua_gettop(L);
	lua_newtable(L);
	int subindex = lua_gettop(L);

	va_list args;
	va_start(args, description);
	int n = 0;
	for (const char* sub_name = va_arg(args, const char*); sub_name; sub_name = va_arg(args, const char*)) {
		const char* desc = va_arg(args, const char*);
		KV_ASSERT_TEXT(desc, "desc", "Sub-command %s of %s has no description", sub_name, name);
		if (!desc)
			desc = "";
		lua_pushstring(L, desc);
		lua_setfield(L, sub, sub_name);
		lua_pushstring(L, sub_name);
		lua_rawseti(L, subindex, ++n);
	}
	va_end(args);

	lua_setfield(L, help, "subindex");
	lua_setfield(L, help, "sub");
	lua_setfield(L, -2, name);
	lua_pop(L, 1);
}

void LuaEnvironment::add_module(const char* name)
{
	KV_ASSERT(lua_gettop(L) == 0, "Lua stack not empty while registering %s", name);
	get_module(name);
	lua_pop(L, 1);
}

void LuaEnvironment::set_light_userdata_metatable(const char* name)
{
	lua_pushlightuserdata(L, nullptr);
	lua_pushstring(L, name);
	lua_rawget(L, LUA_GLOBALSINDEX);
	lua_setmetatable(L, -2);
	lua_pop(L, 1);
}

const char* LuaEnvironment::temporary_kind(const void* p)
{
	if (_temp_vector3.holds(p))
		return _temp_vector3.live(p) ? "Vector3" : "Stale Vector3";
	if (_temp_quaternion.holds(p))
		return _temp_quaternion.live(p) ? "Quaternion" : "Stale Quaternion";
	if (_temp_matrix4x4.holds(p))
		return _temp_matrix4x4.live(p) ? "Matrix4x4" : "Stale Matrix4x4";
	return nullptr;
}

void LuaEnvironment::temp_count(unsigned& vector3, unsigned& quaternion, unsigned& matrix4x4) const
{
	vector3 = _temp_vector3.count();
	quaternion = _temp_quaternion.count();
	matrix4x4 = _temp_matrix4x4.count();
}

void LuaEnvironment::set_temp_count(unsigned vector3, unsigned quaternion, unsigned matrix4x4)
{
	// A count beyond the limit would let new temporaries overwrite live ones.
	unsigned counts[3] = {vector3, quaternion, matrix4x4};
	for (unsigned c : counts) {
		KV_ASSERT_TEXT(c <= MAX_TEMP_COUNT, "count <= MAX_TEMP_COUNT", "Temporary count %d out of range [0, %u]",
		               static_cast<int>(c), MAX_TEMP_COUNT);
		if (c > MAX_TEMP_COUNT)
			return;
	}
	_temp_vector3.set_count(vector3);
	_temp_quaternion.set_count(quaternion);
	_temp_matrix4x4.set_count(matrix4x4);
}

void LuaEnvironment::make_temporaries_stale()
{
	_temp_vector3.expire();
	_temp_quaternion.expire();
	_temp_matrix4x4.expire();
}

void LuaEnvironment::submit_statistics()
{
	record_statistics(statistics::lua_frame_alloc_count, static_cast<float>(_frame_alloc_count));
	record_statistics(statistics::lua_frame_alloc_bytes, static_cast<float>(_frame_alloc_bytes));
	_frame_alloc_count = 0;
	_frame_alloc_bytes = 0;

	if (_trace_allocs) {
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		unsigned n = _traces.size();
		TraceOrder* order = n ? static_cast<TraceOrder*>(ta.allocate(n * sizeof(TraceOrder), alignof(TraceOrder)))
		                      : nullptr;
		unsigned k = 0;
		for (auto it = _traces.begin(); it != _traces.end(); ++it)
			order[k++] = TraceOrder{it->second.alloc_count, &it->second};
		stable_sort(order, order + k,
		            [](const TraceOrder& a, const TraceOrder& b) { return a.alloc_count < b.alloc_count; });
		for (unsigned i = 0; i < k; ++i) {
			logging::command("----------------------------------------\n");
			logging::command("Allocs: %i, Bytes: %i\n\n", static_cast<int>(order[i].entry->alloc_count),
			                 static_cast<int>(order[i].entry->alloc_bytes));
			logging::command("%s", order[i].entry->trace.c_str());
		}
		_traces.clear();
		_trace_allocs = false;
	}
	if (_trace_allocs_next_frame) {
		_trace_allocs = true;
		_trace_allocs_next_frame = false;
	}
}

void* LuaEnvironment::lua_alloc(void* ud, void* ptr, size_t old_size, size_t new_size)
{
	return static_cast<LuaEnvironment*>(ud)->alloc(ptr, old_size, new_size);
}

void* LuaEnvironment::alloc(void* ptr, size_t old_size, size_t new_size)
{
	if (new_size == old_size)
		return ptr;
	if (new_size > old_size) {
		unsigned grown = static_cast<unsigned>(new_size - old_size);
		++_frame_alloc_count;
		_frame_alloc_bytes += grown;
		if (_trace_allocs)
			trace_alloc(grown);
	}
	return _lua_alloc(_lua_alloc_data, ptr, old_size, new_size);
}

void LuaEnvironment::trace_alloc(unsigned bytes)
{
	// Capturing the stack must not trace itself.
	if (_in_trace || !L)
		return;
	_in_trace = true;
	lua_Debug records[5];
	memset(records, 0, sizeof(records));
	unsigned n = lua_debugger::stack_dump(L, 0, records, 5);
	IdString64 id(murmur_hash_64(records, static_cast<int>(n * sizeof(lua_Debug)), 0));
	TraceEntry& e = _traces[id];
	e.alloc_count += 1;
	e.alloc_bytes += bytes;
	if (e.trace.empty()) {
		TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
		StringStream ss(ta);
		lua_debugger::stack_dump(L, ss, 0);
		e.trace = ss.c_str();
	}
	_in_trace = false;
}

}  // namespace kelvaron
