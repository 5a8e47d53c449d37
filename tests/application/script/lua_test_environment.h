#pragma once
// A Lua environment for tests: scripts fed from memory as "lua" resources, an
// error callback that records, and helpers to run native code inside a
// protected call.

#include "application/script/lua_environment.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/statistics.h"
#include "foundation/utility/script_handles.h"
#include "tests/foundation/thread/threading_setup.h"

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kelvaron::test {

// The engine object the script value at i names by its handle, null for
// anything else: what a test reads back of an object a module handed out.
template <class T>
T* script_object(lua_State* L, int i)
{
	return static_cast<T*>(script_handles::target(lua_touserdata(L, i)).object);
}

struct ScriptStore {
	std::map<unsigned long long, std::vector<char>> scripts;
	std::set<unsigned long long> from_mods;

	// A script as a mod's bundle would bring it.
	void add_mod(const char* name, const std::string& bytes, unsigned format = lua_resource::SOURCE_FORMAT)
	{
		add(name, bytes, format);
		from_mods.insert(IdString64(name).id());
	}
	void add(const char* name, const std::string& bytes, unsigned format = lua_resource::SOURCE_FORMAT)
	{
		lua_resource::Header h{static_cast<unsigned>(bytes.size()), format};
		std::vector<char> data(sizeof(h) + bytes.size());
		memcpy(data.data(), &h, sizeof(h));
		memcpy(data.data() + sizeof(h), bytes.data(), bytes.size());
		scripts[IdString64(name).id()] = std::move(data);
	}
	// Stores the bytes as they are, header or not.
	void add_stored(const char* name, const std::string& stored)
	{
		scripts[IdString64(name).id()].assign(stored.begin(), stored.end());
	}
	static lua_resource::Stored find(void* self, IdString64 name)
	{
		ScriptStore& store = *static_cast<ScriptStore*>(self);
		auto it = store.scripts.find(name.id());
		lua_resource::Stored found;
		if (it != store.scripts.end()) {
			found.data = it->second.empty() ? "" : it->second.data();
			found.size = static_cast<unsigned>(it->second.size());
			found.mod_content = store.from_mods.count(name.id()) > 0;
		}
		return found;
	}
	LuaScriptSource source() { return LuaScriptSource{&find, this}; }
};

// Bytecode made by the LuaJIT the engine links, as the data tools would make it.
inline std::string compile_to_bytecode(const std::string& source, const char* chunk_name)
{
	lua_State* L = luaL_newstate();
	luaL_openlibs(L);
	std::string out;
	if (luaL_loadbuffer(L, source.data(), source.size(), chunk_name) == 0) {
		lua_getglobal(L, "string");
		lua_getfield(L, -1, "dump");
		lua_pushvalue(L, -3);
		lua_call(L, 1, 1);
		size_t n = 0;
		const char* s = lua_tolstring(L, -1, &n);
		out.assign(s, n);
	}
	lua_close(L);
	return out;
}

class LuaTestEnvironment {
public:
	LuaTestEnvironment()
	{
		env = memory_globals::default_allocator().make_new<LuaEnvironment>(store.source());
		env->set_error_callback(&record_error, this);
		L = env->state();
	}
	~LuaTestEnvironment() { memory_globals::default_allocator().make_delete(env); }

	static void record_error(LuaStack& stack, void* self)
	{
		const char* s = stack.to_cstring(1);
		static_cast<LuaTestEnvironment*>(self)->errors.push_back(s ? s : "<not a string>");
	}

	// Runs f inside a protected call on the environment's state; the error text or "".
	std::string protected_run(const std::function<void(lua_State*)>& f)
	{
		int top = lua_gettop(L);
		lua_pushlightuserdata(L, const_cast<std::function<void(lua_State*)>*>(&f));
		lua_pushcclosure(L, &run_function, 1);
		LuaStack result = env->call(L, IGNORE_ERROR, 0, 0);
		std::string error = result.error() ? std::string(result.to_cstring(1) ? result.to_cstring(1) : "?") : "";
		lua_settop(L, top);
		return error;
	}

	// Runs a chunk of source; its error text or "".
	std::string run(const char* source)
	{
		int top = lua_gettop(L);
		LuaStack r = env->do_string(source, IGNORE_ERROR);
		std::string error = r.error() ? std::string(r.to_cstring(1) ? r.to_cstring(1) : "?") : "";
		lua_settop(L, top);
		return error;
	}

	// The value of a global expression as text (tostring), for checks.
	std::string eval(const char* expression)
	{
		int top = lua_gettop(L);
		std::string code = std::string("return tostring(") + expression + ")";
		LuaStack r = env->do_string(code.c_str(), IGNORE_ERROR);
		const char* s = r.to_cstring(1);
		std::string out = s ? s : "<error>";
		lua_settop(L, top);
		return out;
	}

	ScriptStore store;
	LuaEnvironment* env;
	lua_State* L;
	std::vector<std::string> errors;

private:
	static int run_function(lua_State* L)
	{
		auto* f = static_cast<std::function<void(lua_State*)>*>(lua_touserdata(L, lua_upvalueindex(1)));
		(*f)(L);
		return 0;
	}
};

// Statistics for the calling thread, as the application sets them up.
struct StatisticsScope {
	ThreadingSetup threading;
	Profiler profiler{memory_globals::debug_allocator(), *threading.manager};
	Statistics statistics{memory_globals::default_allocator(), profiler};
	StatisticsScope() { statistics::make_thread_statistics(memory_globals::default_allocator(), statistics); }
	~StatisticsScope() { statistics::delete_thread_statistics(memory_globals::default_allocator()); }
	float value(const char* field)
	{
		statistics::thread_statistics()->submit();
		return statistics.data(Statistics::Key(field)).value;
	}
};

}  // namespace kelvaron::test
