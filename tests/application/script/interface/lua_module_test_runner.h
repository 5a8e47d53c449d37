#pragma once
// Runs a Lua test file of the math and Script modules (the cases table of
// math_test_support.lua), one top-level call per frame, and reports every
// failed case.

#include "application/script/interface/if_math.h"
#include "application/script/interface/if_utility.h"
#include "foundation/math/random.h"
#include "tests/application/script/lua_test_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace kelvaron::test {

// The Lua test files lie next to this header: under the source folder that
// ctest names, else where the compiler found this header.
inline std::string lua_test_file(const char* name)
{
	const char* source = getenv("KV_SOURCE_DIR");
	std::string here = source ? std::string(source) + "/tests/application/script/interface/" : __FILE__;
	std::string path = here.substr(0, here.find_last_of('/') + 1) + name;
	std::ifstream in(path);
	std::stringstream text;
	text << in.rdbuf();
	EXPECT_TRUE(in.good() || in.eof()) << "cannot read " << path;
	return text.str();
}

namespace lua_module_test_runner_internal {

inline float to_f32(lua_State* L) { return static_cast<float>(luaL_checknumber(L, 1)); }

inline int f32(lua_State* L)
{
	lua_pushnumber(L, to_f32(L));
	return 1;
}

inline int f32_bits(lua_State* L)
{
	float f = to_f32(L);
	unsigned u = 0;
	memcpy(&u, &f, 4);
	lua_pushnumber(L, u);
	return 1;
}

inline int f32_from_bits(lua_State* L)
{
	unsigned u = static_cast<unsigned>(luaL_checknumber(L, 1));
	float f = 0.0f;
	memcpy(&f, &u, 4);
	lua_pushnumber(L, f);
	return 1;
}

inline int test_null(lua_State* L)
{
	lua_pushlightuserdata(L, nullptr);
	return 1;
}

inline int test_unit(lua_State* L)
{
	LuaStack(L).push_unit_reference(unit_reference::make(5, 1));
	return 1;
}

inline int test_entity(lua_State* L)
{
	LuaStack(L).push_entity(make_entity(7, 2));
	return 1;
}

// The process-wide generator as the program starts it.
inline int reset_global_random(lua_State*)
{
	global_random().set_seed(0);
	return 0;
}

}  // namespace lua_module_test_runner_internal

// An environment with the math and Script modules and the runner's helpers.
class LuaModuleTest {
public:
	LuaModuleTest()
	{
		using namespace lua_module_test_runner_internal;
		script_interface_math::load(*t.env);
		script_interface_script::load(*t.env);
		t.env->add_global_function("f32", &f32);
		t.env->add_global_function("f32_bits", &f32_bits);
		t.env->add_global_function("f32_from_bits", &f32_from_bits);
		t.env->add_global_function("test_null", &test_null);
		t.env->add_global_function("test_unit", &test_unit);
		t.env->add_global_function("test_entity", &test_entity);
		t.env->add_global_function("reset_global_random", &reset_global_random);
	}

	// Runs the file's cases; an empty text when all passed. before_frame, when
	// given, runs before every frame of every case, as the engine's frame would.
	std::string run(const char* file, const std::function<void()>& before_frame = nullptr)
	{
		std::string setup = t.run(lua_test_file("math_test_support.lua").c_str());
		if (!setup.empty())
			return "support: " + setup;
		std::string source = "local cases = (function() " + lua_test_file(file) + "\nend)() load_count = load_cases(cases)";
		std::string loaded = t.run(source.c_str());
		if (!loaded.empty())
			return std::string(file) + ": " + loaded;
		int n = static_cast<int>(std::stod(t.eval("load_count")));
		if (n == 0)
			return std::string(file) + ": no cases";
		for (int i = 1; i <= n; ++i) {
			int frames = static_cast<int>(call("frame_count", i, 0));
			for (int f = 1; f <= frames; ++f) {
				if (before_frame)
					before_frame();
				call("run_frame", i, f);
			}
		}
		return t.eval("failure_report()");
	}

	LuaTestEnvironment t;

private:
	double call(const char* function, int a, int b)
	{
		LuaStack args = t.env->stack();
		args.push_int(a);
		args.push_int(b);
		LuaStack r = t.env->call_global(function, IGNORE_ERROR, args);
		double out = r.error() || !r.is_number(1) ? 0.0 : lua_tonumber(t.L, r.index(1));
		EXPECT_FALSE(r.error()) << function << ": " << (r.to_cstring(1) ? r.to_cstring(1) : "?");
		t.env->clear_stack();
		return out;
	}
};

}  // namespace kelvaron::test
