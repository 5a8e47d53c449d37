// The standard libraries of the Lua environment, cut down to what scripts may
// reach: everything in the globals, the library tables and "package" that is
// not on the lists below is removed, whatever the linked LuaJIT offers.

#include "application/script/lua_environment.h"

#include <cstring>

#include <luajit.h>

namespace kelvaron {

namespace lua_environment_libraries_internal {

// Globals of the base library and the libraries kept; the engine's own globals
// (require, dofile, the print family) are set after the cut.
const char* const base_globals[] = {
    "_G", "_VERSION", "assert", "collectgarbage", "error", "gcinfo", "getfenv", "getmetatable", "ipairs", "newproxy",
    "next", "pairs", "pcall", "rawequal", "rawget", "rawset", "select", "setfenv", "setmetatable", "tonumber",
    "tostring", "type", "unpack", "xpcall", "bit", "coroutine", "jit", "math", "os", "package", "string", "table",
    nullptr};

// No string.dump: nothing loads what it would make.
const char* const string_fields[] = {"byte",  "char", "find", "format",  "gmatch", "gsub",  "len",
                                     "lower", "match", "rep", "reverse", "sub",    "upper", nullptr};
const char* const table_fields[] = {"concat", "foreach", "foreachi", "getn", "insert",
                                    "maxn",   "move",    "remove",   "sort", nullptr};
const char* const math_fields[] = {"abs",  "acos", "asin", "atan",  "atan2", "ceil",  "cos",    "cosh",
                                   "deg",  "exp",  "floor", "fmod", "frexp", "huge", "ldexp",  "log",
                                   "log10", "max", "min",  "modf",  "pi",    "pow",   "rad",    "random",
                                   "randomseed", "sin", "sinh", "sqrt", "tan", "tanh", nullptr};
const char* const coroutine_fields[] = {"create", "isyieldable", "resume", "running",
                                        "status", "wrap",        "yield",  nullptr};
const char* const bit_fields[] = {"arshift", "band", "bnot", "bor",    "bswap", "bxor",
                                  "lshift",  "rol",  "ror",  "rshift", "tobit", "tohex", nullptr};
// The compiler stays off: no tracing, no tuning, no event hooks.
const char* const jit_fields[] = {"arch", "flush", "off", "on", "os", "status", "version", "version_num", nullptr};
// Time and dates only: no files, no environment, no locale, and no leaving the
// program past its shutdown (Application.quit ends the game in order).
const char* const os_fields[] = {"clock", "date", "difftime", "time", nullptr};
// The environment's require keeps "loaded" (and "load_order"); nothing else
// of the package library takes part in loading.
const char* const package_fields[] = {"loaded", nullptr};
// The libraries kept, by the names package.loaded knows them by.
const char* const loaded_names[] = {"_G", "bit", "coroutine", "jit", "math", "os", "package", "string", "table",
                                    nullptr};

struct Library {
	const char* name;
	const char* const* fields;
};

const Library libraries[] = {
    {"string", string_fields}, {"table", table_fields}, {"math", math_fields}, {"coroutine", coroutine_fields},
    {"bit", bit_fields},       {"jit", jit_fields},     {"os", os_fields},     {"package", package_fields},
};

bool listed(const char* const* names, const char* name)
{
	for (const char* const* n = names; *n; ++n)
		if (strcmp(*n, name) == 0)
			return true;
	return false;
}

// Removes every entry of the table at `table` whose key is not a listed string.
void keep_only(lua_State* L, int table, const char* const* names)
{
	lua_pushnil(L);
	while (lua_next(L, table)) {
		lua_pop(L, 1);
		if (lua_type(L, -1) == LUA_TSTRING && listed(names, lua_tostring(L, -1)))
			continue;
		// Clearing an existing field does not disturb the traversal.
		lua_pushvalue(L, -1);
		lua_pushnil(L);
		lua_rawset(L, table);
	}
}

// Calls the function in upvalue 1 with the arguments, inside a native call
// scope: the library functions that call back into Lua from native code.
int guarded_call(lua_State* L)
{
	LuaEnvironment::NativeCallScope depth(L);
	lua_pushvalue(L, lua_upvalueindex(1));
	lua_insert(L, 1);
	lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
	return lua_gettop(L);
}

// coroutine.wrap: the function it makes resumes from native code too.
int guarded_wrap(lua_State* L)
{
	lua_pushvalue(L, lua_upvalueindex(1));
	lua_insert(L, 1);
	lua_call(L, lua_gettop(L) - 1, 1);
	lua_pushcclosure(L, &guarded_call, 1);
	return 1;
}

void guard(lua_State* L, const char* library, const char* name, lua_CFunction guarded)
{
	lua_getglobal(L, library);
	lua_getfield(L, -1, name);
	lua_pushcclosure(L, guarded, 1);
	lua_setfield(L, -2, name);
	lua_pop(L, 1);
}

// Installed in place of jit.on: the compiler stays off.
int jit_on_refused(lua_State* L) { return luaL_error(L, "The JIT compiler is disabled"); }

}  // namespace lua_environment_libraries_internal

using namespace lua_environment_libraries_internal;

void install_lua_globals(lua_State* L, LuaEnvironment* env);

void LuaEnvironment::load_libraries()
{
	luaL_openlibs(L);
	lua_pushcfunction(L, luaopen_bit);
	lua_pushstring(L, "bit");
	lua_call(L, 1, 0);
	lua_pushcfunction(L, luaopen_jit);
	lua_pushstring(L, "jit");
	lua_call(L, 1, 0);
	lua_settop(L, 0);

	// Scripts run in the interpreter only.
	luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);

	// The debugger reads function information through the debug library; scripts do not see it.
	lua_getglobal(L, "debug");
	lua_setfield(L, LUA_REGISTRYINDEX, debug_library_field);

	keep_only(L, LUA_GLOBALSINDEX, base_globals);
	for (const Library& library : libraries) {
		lua_getglobal(L, library.name);
		if (lua_istable(L, -1))
			keep_only(L, lua_gettop(L), library.fields);
		lua_pop(L, 1);
	}
	lua_getglobal(L, "package");
	lua_getfield(L, -1, "loaded");
	if (lua_istable(L, -1))
		keep_only(L, lua_gettop(L), loaded_names);
	lua_settop(L, 0);

	lua_getglobal(L, "jit");
	lua_pushcfunction(L, &jit_on_refused);
	lua_setfield(L, -2, "on");
	lua_settop(L, 0);

	guard(L, "string", "gsub", &guarded_call);
	guard(L, "table", "sort", &guarded_call);
	guard(L, "coroutine", "resume", &guarded_call);
	guard(L, "coroutine", "wrap", &guarded_wrap);

	install_lua_globals(L, this);
}

}  // namespace kelvaron
