/*
 * Checks what lua_debugger prints and records about a running Lua call stack. Scripts call the C
 * function dump_here at the depth of interest; it captures the traceback, the locals and the raw
 * records while those frames are live. The results stay in file-level variables that the tests
 * compare after the script has returned, and each call overwrites them.
 */
#include "application/script/lua_stack_dump.h"

#include "foundation/collection/string_stream.h"
#include "tests/application/script/lua_test_environment.h"

#include <gtest/gtest.h>

namespace kelvaron {
namespace {

using test::LuaTestEnvironment;

std::string dumped;
std::string locals;
unsigned records_filled = 0;

int dump_here(lua_State* L)
{
	StringStream ss(memory_globals::default_allocator());
	// Level 0 is dump_here itself, so the text forms start at its caller. The record form below
	// starts at 0 and therefore counts one level more.
	lua_debugger::stack_dump(L, ss, 1);
	dumped = ss.c_str();
	StringStream ls(memory_globals::default_allocator());
	lua_debugger::local_dump(L, ls, 1);
	locals = ls.c_str();
	lua_Debug records[4];
	records_filled = lua_debugger::stack_dump(L, 0, records, 4);
	return 0;
}

TEST(LuaStackDump, TracebackLinesAndLocals)
{
	LuaTestEnvironment t;
	t.env->add_global_function("dump_here", &dump_here);
	t.store.add("scripts/a", "\n\n\nfunction f(count)\n"
	                         "  local text = '  first\\n\\t second  line'\n"
	                         "  local nothing = nil\n"
	                         "  dump_here()\n"
	                         "end\n"
	                         "f(3)\n");
	ASSERT_FALSE(t.env->do_file("scripts/a", IGNORE_ERROR).error());
	lua_settop(t.L, 0);
	EXPECT_EQ("stack traceback:\n"
	          "  [1] scripts/a.lua:7: in function f\n"
	          "  [2] scripts/a.lua:9: in main chunk \n",
	          dumped);
	// Runs of whitespace in a string value shrink to one space and leading ones vanish, which
	// keeps the locals on one line.
	EXPECT_EQ("\nlocal_variables:\n  [1] count = 3, text = first second line, nothing = nil\n", locals);
	// dump_here itself, f and the main chunk.
	EXPECT_EQ(3u, records_filled);
}

TEST(LuaStackDump, LevelsWithoutCurrentLineShowTheirDefinition)
{
	LuaTestEnvironment t;
	t.env->add_global_function("dump_here", &dump_here);
	// The function running at level 1 is the coroutine body's caller-less frame.
	t.run("local function g()\n"
	      "  dump_here()\n"
	      "end\n"
	      "local co = coroutine.wrap(function() g() end)\n"
	      "co()\n");
	EXPECT_NE(std::string::npos, dumped.find("  [1] [string \"local function g()...\"]:2: in function g\n")) << dumped;
	EXPECT_NE(std::string::npos, dumped.find("in function <[string \"local function g()...\"]:4>\n")) << dumped;
}

TEST(LuaStackDump, RecordFormStopsAtTheLastLevel)
{
	LuaTestEnvironment t;
	lua_Debug records[4];
	// Nothing runs: no level at all.
	EXPECT_EQ(0u, lua_debugger::stack_dump(t.L, 0, records, 4));
	t.env->add_global_function("dump_here", &dump_here);
	t.run("dump_here()");
	// dump_here and the chunk.
	EXPECT_EQ(2u, records_filled);
}

}  // namespace
}  // namespace kelvaron
