// The Lua tests of the math and Script modules: each file turns a module's edge
// cases into a table of cases, results compared as 32-bit floats bit for bit.

#include "tests/application/script/interface/lua_module_test_runner.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

namespace kelvaron {
namespace {

// The parameter is the name of a Lua case file. Every test builds its own environment, so globals
// set by one file do not reach another.
class LuaMathModules : public testing::TestWithParam<const char*> {};

TEST_P(LuaMathModules, EdgeCases)
{
	test::LuaModuleTest m;
	// The returned text lists the failed cases. It is also non-empty when the file does not load
	// or holds no cases, so an empty file cannot pass.
	EXPECT_EQ("", m.run(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Files, LuaMathModules,
                         testing::Values("vector3_test.lua", "vector3_box_test.lua", "quaternion_test.lua",
                                         "matrix4x4_test.lua", "math_test.lua"),
                         [](const testing::TestParamInfo<const char*>& info) {
	                         std::string name = info.param;
	                         // Test names may hold only letters, digits and underscores, so the
	                         // ending with its dot is cut: "vector3_box_test.lua" becomes
	                         // "vector3_box".
	                         return name.substr(0, name.find("_test.lua"));
                         });

int gc_settings(lua_State* L)
{
	const LuaGarbageCollectorSettings& s = LuaEnvironment::get(L)->garbage_collector().settings();
	for (float f : {s.acceptable_garbage, s.maximum_garbage, s.force_full_collect_garbage_level, s.minimum_collect_time_ms,
	                s.maximum_collect_time_ms})
		lua_pushnumber(L, f);
	return 5;
}

// An engine object held by a full userdata, as a package is; released when asked.
int test_package(lua_State* L)
{
	// Static, because the userdata keeps this address after the call has returned.
	static int package = 0;
	LuaStack s(L);
	s.push_heavy_object(&package, "TestPackage");
	if (lua_toboolean(L, 1))
		*static_cast<void**>(lua_touserdata(L, -1)) = nullptr;
	return 1;
}

int last_print(lua_State* L)
{
	const std::vector<std::string>& m = test::ConsoleRecorder::messages;
	// Returns what follows the second '|', so "a|b|text" gives "text". With fewer than two bars
	// the search wraps round to position 0 and the whole message is returned.
	std::string text = m.empty() ? "" : m.back().substr(m.back().find('|', m.back().find('|') + 1) + 1);
	lua_pushstring(L, text.c_str());
	return 1;
}

TEST(LuaScriptModule, EdgeCases)
{
	test::ScopedConsole console;
	test::LuaModuleTest m;
	static test::LuaModuleTest* current = &m;
	// The static above is initialised only once per process, so a repeated run has to point it at
	// the new `m`. It is static so that the lambda needs no capture and still converts to a plain
	// C function.
	current = &m;
	m.t.env->add_module_function("TestPackage", "noop", [](lua_State*) { return 0; });
	m.t.env->add_global_function("gc_settings", &gc_settings);
	m.t.env->add_global_function("test_package", &test_package);
	m.t.env->add_global_function("last_print", &last_print);
	m.t.env->add_global_function("errors_seen", [](lua_State* L) {
		lua_pushnumber(L, static_cast<double>(current->t.errors.size()));
		return 1;
	});
	m.t.store.add("scripts/good", "ran_good = true return 40 + 2");
	m.t.store.add("scripts/broken", "return +");
	// Stored under a name that leaves the data: never handed out.
	m.t.store.add("../scripts/outside", "return 1");
	std::string ffi = test::compile_to_bytecode("return 1", "@scripts/ffi.lua");
	// Changes a single bit of an otherwise valid chunk.
	ffi[4] = static_cast<char>(ffi[4] | 0x04);
	m.t.store.add("scripts/ffi", ffi, lua_resource::LUAJIT2_FORMAT);
	m.t.store.add("scripts/bytecode", test::compile_to_bytecode("return 7", "@scripts/bytecode.lua"),
	              lua_resource::LUAJIT2_FORMAT);
	EXPECT_EQ("", m.run("script_test.lua"));
}

TEST(LuaScriptModuleDeathTest, LoadOfAResourceInAnotherFormatAsserts)
{
	test::LuaModuleTest m;
	m.t.store.add("scripts/generic", "return 1", lua_resource::GENERIC_BYTECODE_FORMAT);
	// The statement runs in a child process, as it ends the program. The bars are escaped because
	// the text is a regular expression.
	EXPECT_EXIT(m.t.run("Script.load('scripts/generic')"), testing::ExitedWithCode(1),
	            "Assertion failed: h.format == lua_resource::LUAJIT2_FORMAT \\|\\| h.format == "
	            "lua_resource::SOURCE_FORMAT\n\nUnsupported compile format 1 of scripts/generic.lua");
}

}  // namespace
}  // namespace kelvaron
