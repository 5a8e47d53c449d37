#pragma once
// A started application over a benchmark's loose data, whose game's Lua state
// runs the benchmark's script once: the Lua benchmarks time the script's
// global functions through call().

#include "application/application.h"
#include "application/application_options.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/memory_globals.h"
#include "game/my_game.h"

#include <lua.hpp>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

namespace kelvaron::bench {

class BootedLuaProgram {
public:
	// `globals` are registered before the script runs.
	BootedLuaProgram(const std::string& loose_dir, const char* script,
	                 std::initializer_list<std::pair<const char*, lua_CFunction>> globals = {})
	    : _args(memory_globals::default_allocator())
	{
		// The console takes any free port: a program may already hold the default one.
		for (const char* a : {"program", "-data-dir", loose_dir.c_str(), "-bundle-dir", "", "-port", "0"})
			_args.push_back(a);
		Allocator& a = memory_globals::default_allocator();
		_options = a.make_new<ApplicationOptions>(_args);
		_app = a.make_new<Application>(*_options, make_game);
		_app->init();
		_env = &static_cast<MyGame*>(_app->game())->script();
		for (const auto& [name, fn] : globals)
			_env->add_global_function(name, fn);
		LuaStack r = _env->do_string(script, IGNORE_ERROR);
		if (r.error())
			fprintf(stderr, "%s\n", r.to_cstring(1));
		_env->clear_stack();
	}
	~BootedLuaProgram()
	{
		memory_globals::default_allocator().make_delete(_app);
		memory_globals::default_allocator().make_delete(_options);
	}

	// Calls the script's global `function` with n; false (after printing the
	// error) when it raised one.
	bool call(const char* function, int n)
	{
		LuaStack args = _env->stack();
		args.push_int(n);
		LuaStack r = _env->call_global(function, IGNORE_ERROR, args);
		const bool ok = !r.error();
		if (!ok)
			fprintf(stderr, "%s: %s\n", function, r.to_cstring(1) ? r.to_cstring(1) : "?");
		_env->clear_stack();
		return ok;
	}

	Application& app() { return *_app; }
	// The game's Lua state, for globals a benchmark sets or reads itself.
	lua_State* state() { return _env->state(); }
	// The first world the script made, or null.
	World* first_world() { return _app->worlds().empty() ? nullptr : _app->worlds()[0]; }

	BootedLuaProgram(const BootedLuaProgram&) = delete;
	BootedLuaProgram& operator=(const BootedLuaProgram&) = delete;

private:
	Vector<DynamicString> _args;
	ApplicationOptions* _options = nullptr;
	Application* _app = nullptr;
	LuaEnvironment* _env = nullptr;
};

}  // namespace kelvaron::bench
