#pragma once
// LuaStack: a view over the top of the Lua stack with typed reads, pushes and
// edits, and the conventions by which engine values travel to and from Lua.

#include "application/script/lua_type_checks.h"
#include "application/world/unit_reference.h"
#include "foundation/collection/id_string.h"
#include "foundation/entity/entity.h"
#include "foundation/error/error.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include <lua.hpp>

namespace kelvaron {

class LuaEnvironment;
class Unit;

enum HandleErrorType { HANDLE_ERROR = 0, IGNORE_ERROR = 1 };

class LuaStack {
public:
	LuaStack() : L(nullptr), _offset(0), _error(false), _environment(nullptr) {}
	explicit LuaStack(lua_State* l) : L(l), _offset(0), _error(false), _environment(nullptr) {}
	// Views the n topmost values; 0 gives an empty view at the top.
	LuaStack(lua_State* l, int n) : L(l), _offset(lua_gettop(l) - n), _error(false), _environment(nullptr) {}
	LuaStack(lua_State* l, int n, bool error)
	    : L(l), _offset(lua_gettop(l) - n), _error(error), _environment(nullptr)
	{
	}

	LuaStack top(int n) const { return LuaStack(L, n); }
	lua_State* state() const { return L; }
	bool error() const { return _error; }
	void set_error() { _error = true; }

	int index(int i) const { return i >= 0 ? i + _offset : i; }
	int size() const { return lua_gettop(L) - _offset; }
	bool empty() const { return size() < 1; }
	static int up_value(int n) { return LUA_GLOBALSINDEX - n; }

	// Typed reads: a value of the wrong kind raises a Lua error in the running call.
	bool get_bool(int i)
	{
		luaL_checktype(L, index(i), LUA_TBOOLEAN);
		return lua_toboolean(L, index(i)) != 0;
	}
	int get_int(int i) { return static_cast<int>(luaL_checkinteger(L, index(i))); }
	unsigned get_id(int i) { return static_cast<unsigned>(static_cast<int>(luaL_checkinteger(L, index(i)))); }
	float get_float(int i) { return static_cast<float>(luaL_checknumber(L, index(i))); }
	double get_double(int i) { return luaL_checknumber(L, index(i)); }
	const char* get_cstring(int i) { return luaL_checklstring(L, index(i), nullptr); }
	const char* get_cstring(int i, size_t* length) { return luaL_checklstring(L, index(i), length); }
	const char* get_cstring_or(int i, const char* fallback)
	{
		int t = lua_type(L, index(i));
		return t == LUA_TSTRING || t == LUA_TNUMBER ? lua_tolstring(L, index(i), nullptr) : fallback;
	}
	const char* to_cstring(int i) { return lua_type(L, index(i)) == LUA_TSTRING ? lua_tolstring(L, index(i), nullptr) : nullptr; }
	bool to_boolean(int i) { return lua_toboolean(L, index(i)) != 0; }
	IdString64 get_id_string_64(int i)
	{
		size_t n = 0;
		const char* s = get_cstring(i, &n);
		return IdString64(static_cast<unsigned>(n), s);
	}
	IdString64 get_resource_id(int i) { return get_id_string_64(i); }
	IdString32 get_id_string_32(int i)
	{
		size_t n = 0;
		const char* s = get_cstring(i, &n);
		return IdString32(static_cast<unsigned>(n), s);
	}
	unsigned long long get_uint64_from_string(int i);
	void* get_pointer(int i)
	{
		luaL_checktype(L, index(i), LUA_TLIGHTUSERDATA);
		return lua_touserdata(L, index(i));
	}

	// Anything but the handle of a live object of T's kind raises "<kind>
	// expected, got <what was passed>"; the handle of one that has gone raises
	// "<kind> has been released".
	template <class T>
	T* get_object(int i)
	{
		constexpr lua_type_checks::Kind kind = lua_type_checks::kind_of(static_cast<const T*>(nullptr));
		return static_cast<T*>(lua_type_checks::object_argument(L, index(i), kind.marker, kind.name));
	}
	template <class T>
	T& get_reference(int i)
	{
		return *get_object<T>(i);
	}

	// Checked reads, shared by every module, for values the engine or the
	// physics kit cannot take: each raises the argument error "<what>
	// expected, got <value>" before anything changes. Numbers are checked as
	// the float the engine keeps, so a double too large for a float is refused
	// as the infinity it would become.
	float get_finite_float(int i);
	double get_finite_double(int i);
	float get_positive_float(int i);
	float get_non_negative_float(int i);
	// A finite float from lo to hi, both included.
	float get_float_in(int i, float lo, float hi);
	// An integral number from lo to hi, both included (indices, counts, enums).
	int get_int_in(int i, int lo, int hi);
	// A number field of the table at t (parameter and option tables), checked
	// as the reads above check an argument; the errors name the field
	// ("Field 'radius': positive finite number expected, got -1"). A field
	// that is no number, nil included, raises "Field '<key>': number expected".
	enum NumberKind { FINITE_NUMBER, NON_NEGATIVE_NUMBER, POSITIVE_NUMBER };
	float get_number_field(int t, const char* key, NumberKind kind);
	// The same, with the fallback for a field that is nil.
	float get_number_field_or(int t, const char* key, NumberKind kind, float fallback);
	// Seconds a clock steps by at once (a world, a flock, a swarm, an
	// effect's advance): finite, from 0 to MAX_TIME_STEP. A step, a time scale
	// and a playback speed multiply: with both factors bounded by MAX_TIME_RATE
	// their product stays far inside a float, and the clocks they add to stay
	// finite for as long as any game runs. A million seconds is eleven days.
	static constexpr float MAX_TIME_STEP = 1.0e6f;
	float get_time_step(int i);
	// A factor on the passing of time (a time scale, a playback speed):
	// finite and at most MAX_TIME_RATE in size, negative only when `backwards`
	// plays it backwards.
	static constexpr float MAX_TIME_RATE = 1.0e6f;
	float get_time_rate(int i, bool backwards = false);
	const Vector3& get_finite_vector3(int i);
	// A Vector3 whose components are finite and lie from -bound to bound.
	const Vector3& get_vector3_within(int i, float bound);
	const Quaternion& get_finite_quaternion(int i);
	const Matrix4x4& get_finite_matrix4x4(int i);
	// A string that is well-formed UTF-8 up to its first zero byte, whose code
	// points stay within U+10FFFF: text the engine decodes and encodes again.
	const char* get_utf8_string(int i);
	// The same for a string field of the table at t, null when the field is
	// nil; the errors name the field ("Field 'title': UTF-8 text expected,
	// got a broken sequence at byte 3").
	const char* get_utf8_field_or_null(int t, const char* key);

	Vector3* get_vector3(int i);
	// The value of a live Vector3 temporary at i, or null: no error.
	Vector3* to_vector3(int i);
	Quaternion* get_quaternion(int i);
	Matrix4x4* get_matrix4x4(int i);
	UnitReference get_unit_reference(int i);
	Unit* get_unit_pointer(int i) { return unit_reference::dereference(get_unit_reference(i)); }
	Unit* get_unit(int i);
	Entity get_entity(int i);

	template <class T>
	T* get_heavy_object(int i, const char* type_name)
	{
		return *static_cast<T**>(luaL_checkudata(L, index(i), type_name));
	}
	template <class T>
	T& get_heavy_reference(int i, const char* type_name)
	{
		return *get_heavy_object<T>(i, type_name);
	}
	template <class T>
	T* get_heavy_data(int i, const char* type_name)
	{
		return static_cast<T*>(luaL_checkudata(L, index(i), type_name));
	}
	float* get_float_array(int i, const char* type_name)
	{
		return static_cast<float*>(luaL_checkudata(L, index(i), type_name));
	}

	int table_size(int i)
	{
		luaL_checktype(L, index(i), LUA_TTABLE);
		return static_cast<int>(lua_objlen(L, index(i)));
	}
	int string_size(int i)
	{
		luaL_checktype(L, index(i), LUA_TSTRING);
		return static_cast<int>(lua_objlen(L, index(i)));
	}

	// Type queries.
	int type(int i) { return lua_type(L, index(i)); }
	const char* lua_type_name(int t) { return lua_typename(L, t); }
	const char* type_name(int i);
	bool is_nil(int i) { return lua_type(L, index(i)) == LUA_TNIL; }
	bool is_bool(int i) { return lua_type(L, index(i)) == LUA_TBOOLEAN; }
	bool is_number(int i) { return lua_type(L, index(i)) == LUA_TNUMBER; }
	bool is_int(int i) { return is_number(i); }
	bool is_float(int i) { return is_number(i); }
	bool is_string(int i) { return lua_type(L, index(i)) == LUA_TSTRING; }
	bool is_table(int i) { return lua_type(L, index(i)) == LUA_TTABLE; }
	bool is_function(int i) { return lua_type(L, index(i)) == LUA_TFUNCTION; }
	bool is_pointer(int i) { return lua_type(L, index(i)) == LUA_TLIGHTUSERDATA; }
	bool is_heavy_object(int i) { return lua_type(L, index(i)) == LUA_TUSERDATA; }
	bool is_unit_reference(int i)
	{
		return is_pointer(i) && (reinterpret_cast<uintptr_t>(lua_touserdata(L, index(i))) & 3u) == 1u;
	}
	bool is_entity(int i)
	{
		return is_pointer(i) && (reinterpret_cast<uintptr_t>(lua_touserdata(L, index(i))) & 3u) == 3u;
	}
	// Live temporaries only: stale ones and slots handed back are not.
	bool is_vector3(int i);
	bool is_quaternion(int i);
	bool is_matrix4x4(int i);
	bool is_heavy_type(int i, const char* type_name);
	bool has_table_field(int t, const char* name)
	{
		lua_getfield(L, index(t), name);
		bool found = !lua_isnil(L, -1);
		lua_pop(L, 1);
		return found;
	}
	void check_function(int i) { luaL_checktype(L, index(i), LUA_TFUNCTION); }

	// Pushes.
	void push_nil() { lua_pushnil(L); }
	void push_bool(bool b) { lua_pushboolean(L, b ? 1 : 0); }
	void push_int(int v) { lua_pushinteger(L, v); }
	void push_id(unsigned v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
	void push_float(float v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
	void push_double(double v) { lua_pushnumber(L, v); }
	void push_cstring(const char* s) { lua_pushstring(L, s); }
	void push_string(const char* s, size_t length) { lua_pushlstring(L, s, length); }
	void push_uint64_as_string(unsigned long long v);
	void push_uint64_as_string_no_hex(unsigned long long v);
	void push_pointer(void* p) { lua_pushlightuserdata(L, p); }
	void push_unit_reference(UnitReference r)
	{
		uintptr_t v = static_cast<uint32_t>(r.ref * 4u + 1u);
		lua_pushlightuserdata(L, reinterpret_cast<void*>(v));
	}
	void push_entity(Entity e)
	{
		uintptr_t v = static_cast<uint32_t>(e.id * 4u + 3u);
		lua_pushlightuserdata(L, reinterpret_cast<void*>(v));
	}
	void push_vector3(const Vector3& v);
	void push_quaternion(const Quaternion& q);
	void push_matrix4x4(const Matrix4x4& m);

	// An engine object of a kind scripts hold goes as its handle, the same
	// value for as long as it lives; what has no kind (an object reached by
	// an untyped pointer is known by its marker) goes as its address.
	template <class T>
	void push_object(T* t)
	{
		KV_ASSERT_TEXT(t, "t", "Cannot push nullptr objects, push a lua nil instead.");
		if (!t) {
			lua_pushnil(L);
			return;
		}
		const unsigned marker = *reinterpret_cast<const unsigned*>(t);
		KV_ASSERT_TEXT(marker != 0x19c562a3u, "*(int *)t != 0x19c562a3", "Cannot push raw units, use UnitReference");
		if constexpr (lua_type_checks::HeldAsHandle<T>)
			push_handle(t, lua_type_checks::kind_of(static_cast<const T*>(nullptr)).marker);
		else if constexpr (std::is_void_v<T>)
			push_handle(t, marker);
		else
			lua_pushlightuserdata(L, const_cast<void*>(static_cast<const void*>(t)));
	}
	template <class T>
	void push_heavy_object(T* t, const char* type_name)
	{
		KV_ASSERT_TEXT(t, "t", "Cannot push nullptr objects, push a lua nil instead.");
		void** block = static_cast<void**>(lua_newuserdata(L, sizeof(void*)));
		*block = t;
		set_registry_metatable(type_name);
	}
	template <class T>
	void push_heavy_data(const T& value, const char* type_name)
	{
		void* block = lua_newuserdata(L, sizeof(T));
		memcpy(block, &value, sizeof(T));
		set_registry_metatable(type_name);
	}
	void push_float_array(const float* values, unsigned count, const char* type_name)
	{
		void* block = lua_newuserdata(L, count * sizeof(float));
		if (count)
			memcpy(block, values, count * sizeof(float));
		set_registry_metatable(type_name);
	}
	void push_value(int i) { lua_pushvalue(L, index(i)); }
	void push_function(lua_CFunction fn) { lua_pushcfunction(L, fn); }
	void push_closure(lua_CFunction fn, int upvalues) { lua_pushcclosure(L, fn, upvalues); }
	int push_new_table()
	{
		lua_newtable(L);
		return size();
	}
	bool push_meta_table(int i) { return lua_getmetatable(L, index(i)) != 0; }
	int push_next(int t) { return lua_next(L, index(t)); }
	void push_table_field(int t, const char* name) { lua_getfield(L, index(t), name); }
	void push_table_index(int t, int n) { lua_rawgeti(L, index(t), n); }
	void push_table_item(int t) { lua_gettable(L, index(t)); }

	// Stores and edits.
	void set_table_field(int t, const char* name) { lua_setfield(L, index(t), name); }
	void set_table_index(int t, int n) { lua_rawseti(L, index(t), n); }
	void set_table_item(int t) { lua_rawset(L, index(t)); }
	void add_to_table(int t) { lua_rawseti(L, index(t), static_cast<int>(lua_objlen(L, index(t))) + 1); }
	void set_global(const char* name) { lua_setglobal(L, name); }
	void insert(int i) { lua_insert(L, index(i)); }
	void remove(int i) { lua_remove(L, index(i)); }
	void replace(int i) { lua_replace(L, index(i)); }
	void pop() { lua_pop(L, 1); }
	void pop(int n) { lua_pop(L, n); }
	void clear() { lua_pop(L, size()); }
	void consume(int n) { _offset += n; }
	// Moves the top value just below the view: a function under its arguments.
	void prepend()
	{
		lua_insert(L, _offset + 1);
		++_offset;
	}

	// Registry references.
	int make_script_reference(int i);
	int make_script_reference(int i, int t);
	void push_script_reference(int ref) { lua_rawgeti(L, LUA_REGISTRYINDEX, ref); }
	void push_script_reference(int ref, int t) { lua_rawgeti(L, index(t), ref); }
	void free_script_reference(int ref) { luaL_unref(L, LUA_REGISTRYINDEX, ref); }
	void free_script_reference(int ref, int t) { luaL_unref(L, index(t), ref); }

	// Calls the function at view index 1 with the values above it; true when no error occurred.
	bool call(HandleErrorType handle, int results);

	// Reports wrong arguments of a console command with the command's help.
	void console_command_error(const char* command, const char* args);

private:
	// Pushes the handle of the object at p of the marker's kind: its address
	// when the marker names no kind scripts hold; a Lua error when the table
	// of handles is full.
	void push_handle(const void* p, unsigned marker);
	// The environment of the state, looked up once per view: temporaries ask often.
	LuaEnvironment& environment();
	// Raises the error for a value at absolute index `at` that is no live
	// temporary: the light userdata check, else the type error naming the kind.
	[[noreturn]] void refuse_temporary(int at, const char* name);
	void set_registry_metatable(const char* type_name)
	{
		lua_getfield(L, LUA_REGISTRYINDEX, type_name);
		lua_setmetatable(L, -2);
	}

	lua_State* L;
	int _offset;
	bool _error;
	LuaEnvironment* _environment;
};

}  // namespace kelvaron
