#pragma once
// LuaEnvironment: the one Lua state the game logic runs in, the interface every
// engine Lua module registers through, script loading and calls, the rings of
// temporary math values and the per-frame collector.

#include "application/script/lua_garbage_collector.h"
#include "application/script/lua_resource.h"
#include "application/script/lua_stack.h"
#include "application/script/temp_math_values.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/hash_functors.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/id_string.h"
#include "foundation/memory/trace_allocator.h"

#include <lua.hpp>

namespace kelvaron {

class LuaEnvironment;

using LuaErrorCallback = void (*)(LuaStack& stack, void* data);

class LuaEnvironment {
public:
	struct TraceEntry {
		DynamicString trace;
		unsigned alloc_count;
		unsigned alloc_bytes;
		explicit TraceEntry(Allocator& a) : trace(a), alloc_count(0), alloc_bytes(0) {}
		TraceEntry(const TraceEntry& o) = default;
		TraceEntry& operator=(const TraceEntry& o) = default;
	};

	static const char* const engine_namespace;
	// Registry field that keeps the "debug" library away from scripts, for the debugger.
	static const char* const debug_library_field;

	// The environment holds its temporary rings inline (about 10 MB): make it
	// with an allocator, never on the stack.
	explicit LuaEnvironment(ResourceManager& resources);
	explicit LuaEnvironment(const LuaScriptSource& scripts);
	~LuaEnvironment();

	lua_State* state() const { return L; }
	void set_state(lua_State* state) { L = state; }
	// The state the environment made; coroutines come and go, this one stays.
	lua_State* main_state() const { return _main_state; }
	// Every temporary asks for its environment: the allocator's user data is one
	// load away; the registry serves a state whose allocator is not ours.
	static LuaEnvironment* get(lua_State* L)
	{
		void* ud = nullptr;
		if (lua_getallocf(L, &ud) == &LuaEnvironment::lua_alloc)
			return static_cast<LuaEnvironment*>(ud);
		return get_from_registry(L);
	}
	// The main state of the environment that owns L.
	static lua_State* main_state(lua_State* L);
	LuaStack stack() { return LuaStack(L, 0); }
	void clear_stack() { lua_settop(L, 0); }
	bool has_global(const char* name);
	void release_reference(int ref) { luaL_unref(L, LUA_REGISTRYINDEX, ref); }
	void set_script_source(const LuaScriptSource& scripts) { _scripts = scripts; }

	// Registration; each asserts that the Lua stack is empty and leaves it so.
	void add_module_function(const char* module, const char* name, lua_CFunction fn, void* data = nullptr);
	void deprecated_silent(const char* module, const char* name, lua_CFunction fn);
	void deprecated_warning(const char* module, const char* name, lua_CFunction fn, const char* message);
	void deprecated_error(const char* module, const char* name, const char* message);
	void add_module_metafunction(const char* module, const char* name, lua_CFunction fn);
	void set_module_bool(const char* module, const char* name, bool value);
	void set_module_number(const char* module, const char* name, double value);
	void set_module_string(const char* module, const char* name, const char* value);
	void add_global_function(const char* name, lua_CFunction fn);
	void add_engine_function(const char* name, lua_CFunction fn);
	// Variable arguments: pairs (sub-command name, description) ended by a null name.
	void add_console_command(const char* name, lua_CFunction fn, const char* description, ...);
	void set_light_userdata_metatable(const char* name);
	// Makes the module's table (global, registry entry, engine namespace) unless
	// it exists: the metatable of objects a module hands out before its own
	// functions are registered.
	void add_module(const char* name);

	// Temporary math values, valid until the next call_global.
	TempVector3* temp_vector3(const Vector3& v) { return temp_vector3(L, v); }
	TempMatrix4x4* temp_matrix4x4(const Matrix4x4& m) { return temp_matrix4x4(L, m); }
	TempQuaternion* temp_quaternion(const Quaternion& q) { return temp_quaternion(L, q); }
	// The same, raising the limit's error on the calling state.
	TempVector3* temp_vector3(lua_State* caller, const Vector3& v)
	{
		return taken(caller, _temp_vector3.take(v, MAX_TEMP_VECTOR3_PER_FRAME), "Vector3");
	}
	TempMatrix4x4* temp_matrix4x4(lua_State* caller, const Matrix4x4& m)
	{
		return taken(caller, _temp_matrix4x4.take(m, MAX_TEMP_MATRIX4X4_PER_FRAME), "Matrix4x4");
	}
	TempQuaternion* temp_quaternion(lua_State* caller, const Quaternion& q)
	{
		return taken(caller, _temp_quaternion.take(q, MAX_TEMP_QUATERNION_PER_FRAME), "Quaternion");
	}
	void temp_count(unsigned& vector3, unsigned& quaternion, unsigned& matrix4x4) const;
	// Each count at most MAX_TEMP_COUNT; a larger one asserts "Temporary count %d
	// out of range [0, %u]" and changes nothing.
	void set_temp_count(unsigned vector3, unsigned quaternion, unsigned matrix4x4);
	static constexpr unsigned MAX_TEMP_COUNT = MAX_TEMP_VECTOR3_PER_FRAME;
	// The entry p points at when it is a live temporary: inside its ring, carrying
	// the live marker and within the live entries; null otherwise (a stale value
	// whose slot was handed back is refused although its marker still says live).
	TempVector3* live_vector3(const void* p) { return _temp_vector3.live(p); }
	TempQuaternion* live_quaternion(const void* p) { return _temp_quaternion.live(p); }
	TempMatrix4x4* live_matrix4x4(const void* p) { return _temp_matrix4x4.live(p); }
	// "Vector3", "Quaternion" or "Matrix4x4" when p is a live temporary of
	// that ring, "Stale Vector3" and the like when it is an entry that has
	// expired; null when p is in no ring.
	const char* temporary_kind(const void* p);

	// Running code.
	bool can_compile_string(const char* text);
	LuaStack load_string(const char* text, HandleErrorType handle);
	LuaStack do_string(const char* text, HandleErrorType handle);
	// Whether the script source has the "lua" resource `name`.
	bool has_script(const char* name) const;
	// Compiles the "lua" resource `name` without running it: the function, or
	// an error view holding the message.
	LuaStack load_file(const char* name, HandleErrorType handle);
	LuaStack do_file(const char* name, HandleErrorType handle);
	LuaStack require(const char* name, HandleErrorType handle);
	void reload();
	LuaStack call(lua_State* state, HandleErrorType handle, int arguments, int results);
	LuaStack call_global(const char* name, HandleErrorType handle, LuaStack arguments = LuaStack());
	LuaStack call_global_no_clear(const char* name, HandleErrorType handle, LuaStack arguments = LuaStack());
	LuaStack get_global(const char* name);
	void set_error_callback(LuaErrorCallback callback, void* data);
	void trigger_error_callback(LuaStack& stack);
	// Puts the globals table the environment was made with back as the
	// state's global environment, when no Lua code is running on it. Every
	// entry from the engine into Lua does this first, so a script that
	// replaces the global environment (setfenv(0, t)) changes only the rest of
	// its own run: console commands, console Lua and the frame's calls still
	// find the engine's tables.
	void restore_globals();

	// Native code that calls back into Lua (string.gsub with a function,
	// table.sort, coroutines, tostring's __tostring, the engine's own calls)
	// nests on the thread's native stack, which LuaJIT does not watch: each
	// such call holds a NativeCallScope, and one nested deeper than this
	// raises the Lua error "C stack overflow" instead of overflowing it.
	static constexpr unsigned MAX_NATIVE_CALL_DEPTH = 200;
	class NativeCallScope {
	public:
		explicit NativeCallScope(lua_State* L);
		~NativeCallScope();
		NativeCallScope(const NativeCallScope&) = delete;
		NativeCallScope& operator=(const NativeCallScope&) = delete;

	private:
		LuaEnvironment& _env;
	};
	// Whether a native call ran out of depth since the outermost scope began:
	// code that turns Lua errors into text (tostring) passes this one on.
	bool native_depth_exceeded() const { return _native_depth_exceeded; }

	// Garbage collection and statistics.
	LuaGarbageCollector& garbage_collector() { return _gc; }
	void collect_one_frame_of_garbage() { _gc.collect_one_frame(); }
	void submit_statistics();
	void trace_allocs() { _trace_allocs_next_frame = true; }
	unsigned frame_alloc_count() const { return _frame_alloc_count; }
	unsigned frame_alloc_bytes() const { return _frame_alloc_bytes; }
	Allocator& allocator() { return _allocator; }

	LuaEnvironment(const LuaEnvironment&) = delete;
	LuaEnvironment& operator=(const LuaEnvironment&) = delete;

private:
	// A refused temporary (null) raises the limit's error: nothing has changed.
	template <class Temp>
	static Temp* taken(lua_State* caller, Temp* t, const char* name)
	{
		if (!t)
			raise_too_many(caller, name);
		return t;
	}
	[[noreturn]] static void raise_too_many(lua_State* caller, const char* name);
	static LuaEnvironment* get_from_registry(lua_State* L);
	static void* lua_alloc(void* ud, void* ptr, size_t old_size, size_t new_size);
	void* alloc(void* ptr, size_t old_size, size_t new_size);
	void trace_alloc(unsigned bytes);
	void load_libraries();
	void get_module(const char* name);
	void ensure_module_name_not_used(const char* module, const char* name);
	// Checks the entry is new and leaves the module's table alone on the stack.
	void push_module_for_new_entry(const char* module, const char* name);
	void make_temporaries_stale();
	int load_buffer(const char* bytes, size_t size, const char* chunk_name, const char* mode);

	lua_State* L;
	TraceAllocator _allocator;
	LuaScriptSource _scripts;
	int _kelvaron_lua_add_traceback_ref;
	int _globals_ref;
	unsigned _native_depth;
	bool _native_depth_exceeded;
	TempRing<TempVector3, TEMP_VECTOR3_BUFFER_SIZE> _temp_vector3;
	TempRing<TempMatrix4x4, TEMP_MATRIX4X4_BUFFER_SIZE> _temp_matrix4x4;
	TempRing<TempQuaternion, TEMP_QUATERNION_BUFFER_SIZE> _temp_quaternion;
	LuaGarbageCollector _gc;
	LuaErrorCallback _error_callback;
	void* _error_callback_data;
	unsigned _frame_alloc_count;
	unsigned _frame_alloc_bytes;
	bool _trace_allocs;
	bool _trace_allocs_next_frame;
	bool _in_trace;
	HashMap<IdString64, TraceEntry, idstring_hash> _traces;
	lua_State* _main_state;
	lua_Alloc _lua_alloc;
	void* _lua_alloc_data;
};

// Swaps the environment's state for a scope (a coroutine's, say) and puts it back.
class SetLuaEnvironmentStateScope {
public:
	SetLuaEnvironmentStateScope(LuaEnvironment& env, lua_State* state) : _env(env), _saved(env.state())
	{
		env.set_state(state);
	}
	~SetLuaEnvironmentStateScope() { _env.set_state(_saved); }

	SetLuaEnvironmentStateScope(const SetLuaEnvironmentStateScope&) = delete;
	SetLuaEnvironmentStateScope& operator=(const SetLuaEnvironmentStateScope&) = delete;

private:
	LuaEnvironment& _env;
	lua_State* _saved;
};

}  // namespace kelvaron
