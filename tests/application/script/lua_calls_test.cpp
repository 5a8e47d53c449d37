// Script loading, require, protected calls, errors and the print family.

#include "application/script/lua_environment.h"

#include "tests/application/script/lua_test_environment.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <thread>

namespace kelvaron {
namespace {

using test::LuaTestEnvironment;

// A plain substring test, for messages whose remaining text, such as a traceback, is not fixed.
bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

TEST(LuaCalls, RequireRunsAModuleOnceAndKeepsItsValue)
{
	LuaTestEnvironment t;
	t.store.add("lib/counter", "runs = (runs or 0) + 1 return { value = 42 }");
	t.store.add("lib/nothing", "nothing_runs = (nothing_runs or 0) + 1");
	// Called from C++, require hands its value back on the Lua stack, counted from index 1 of the
	// returned LuaStack.
	LuaStack first = t.env->require("lib/counter", HANDLE_ERROR);
	ASSERT_FALSE(first.error());
	ASSERT_EQ(1, first.size());
	EXPECT_TRUE(first.is_table(1));
	// Results stay on the Lua stack until they are removed, so the tests clear it before going on.
	lua_settop(t.L, 0);
	EXPECT_EQ("42", t.eval("require('lib/counter').value"));
	// Two requires have happened by now, one from C++ and one from Lua, yet the script body ran
	// once; the second was answered from the stored value.
	EXPECT_EQ("1", t.eval("runs"));

	// A module that returns nothing yields nil from the require that runs it and true from later
	// ones. The run count stays at 1, so the true comes from the record of loaded modules.
	EXPECT_EQ("nil", t.eval("require('lib/nothing')"));
	EXPECT_EQ("true", t.eval("require('lib/nothing')"));
	EXPECT_EQ("1", t.eval("nothing_runs"));
	// Names are recorded in the order they were first required, and requiring one again adds no
	// second entry.
	EXPECT_EQ("lib/counter lib/nothing", t.eval("package.load_order[1] .. ' ' .. package.load_order[2]"));
	EXPECT_TRUE(t.errors.empty());
}

TEST(LuaCalls, AModuleThatRequiresItselfGetsTrue)
{
	LuaTestEnvironment t;
	// The inner require comes while the script is still running. It gets true instead of starting
	// the script again, which would recurse without end, and the outer call still returns the
	// script's own value.
	t.store.add("self", "seen = require('self') return 'done'");
	EXPECT_EQ("done", t.eval("require('self')"));
	EXPECT_EQ("true", t.eval("seen"));
}

TEST(LuaCalls, AMissingScriptIsReportedAndMayBeRequiredLater)
{
	LuaTestEnvironment t;
	LuaStack r = t.env->require("later", HANDLE_ERROR);
	ASSERT_TRUE(r.error());
	EXPECT_STREQ("Resource not found: later.lua", r.to_cstring(1));
	// require runs do_file without the callback and reports the failure once itself.
	ASSERT_EQ(1u, t.errors.size());
	EXPECT_EQ("Resource not found: later.lua", t.errors[0]);
	lua_settop(t.L, 0);
	// A failed require must leave no entry, or the one below would be answered from it without
	// looking for the script that has been added since.
	EXPECT_EQ("nil", t.eval("package.loaded['later']"));
	t.store.add("later", "return 5");
	EXPECT_EQ("5", t.eval("require('later')"));
}

TEST(LuaCalls, BytecodeFromThisLuaJitLoadsLikeSource)
{
	LuaTestEnvironment t;
	std::string bytecode = test::compile_to_bytecode("return { answer = 6 * 7 }", "@compiled.lua");
	ASSERT_FALSE(bytecode.empty());
	t.store.add("compiled", bytecode, lua_resource::LUAJIT2_FORMAT);
	EXPECT_EQ("42", t.eval("require('compiled').answer"));
}

TEST(LuaCalls, BytecodeThatNeedsTheFfiIsRefused)
{
	LuaTestEnvironment t;
	std::string bytecode = test::compile_to_bytecode("return 1", "@ffi.lua");
	// The next line changes the fifth byte, so the chunk must have at least that many.
	ASSERT_GE(bytecode.size(), 5u);
	// A LuaJIT dump starts with a three-byte signature and a version, followed by a byte of flags.
	// Setting this flag marks a harmless chunk as needing the FFI, so the refusal has to come from
	// the flag and not from the code.
	bytecode[4] = static_cast<char>(bytecode[4] | 0x04);
	t.store.add("ffi_chunk", bytecode, lua_resource::LUAJIT2_FORMAT);
	LuaStack r = t.env->do_file("ffi_chunk", HANDLE_ERROR);
	ASSERT_TRUE(r.error());
	EXPECT_TRUE(contains(r.to_cstring(1), "Bytecode that needs the FFI is refused")) << r.to_cstring(1);
	lua_settop(t.L, 0);
	// The refusal must come before the FFI library is loaded on the chunk's behalf.
	EXPECT_EQ("nil", t.eval("package.loaded.ffi"));

	// Signature and version only: the chunk ends just where the flags byte would be, so it has to
	// fail without that byte being there to look at.
	std::string truncated = "\x1bLJ\x02";
	t.store.add("truncated", truncated, lua_resource::LUAJIT2_FORMAT);
	EXPECT_TRUE(t.env->do_file("truncated", IGNORE_ERROR).error());
	lua_settop(t.L, 0);
}

// Builds the raw bytes of a resource, the header followed by the code. The size is given
// separately from the code so that a test can make the two disagree.
std::string stored(unsigned size, unsigned format, const std::string& code)
{
	lua_resource::Header h{size, format};
	return std::string(reinterpret_cast<const char*>(&h), sizeof(h)) + code;
}

// The header's size is held against the bytes really stored: the loader never
// reads past them, and what follows the code is not the script's.
TEST(LuaCalls, StoredScriptsAreHeldAgainstTheirSize)
{
	// One stored resource with the text that do_file must leave at index 1, whether that is a
	// result or an error message.
	struct Case {
		const char* name;
		std::string bytes;
		const char* expected;  // the result, or the error
	};
	// The code "return 1" is 8 bytes long, so a claim of 9 is the smallest that is too large and 8
	// fits exactly. In the trailing case the bytes after the first 8 would be a syntax error if
	// they were compiled, so a result of 3 shows that they were left out. An empty script compiles
	// and returns nothing, which reads as nil.
	const Case cases[] = {
	    {"short", std::string("\x08\0\0", 3), "short.lua: the resource holds 3 bytes, too few for its header"},
	    {"claims_more", stored(1u << 20, lua_resource::SOURCE_FORMAT, "return 1"),
	     "claims_more.lua: its header claims 1048576 bytes of code, the resource holds 8"},
	    {"one_past", stored(9, lua_resource::SOURCE_FORMAT, "return 1"),
	     "one_past.lua: its header claims 9 bytes of code, the resource holds 8"},
	    {"exact", stored(8, lua_resource::SOURCE_FORMAT, "return 2"), "2"},
	    {"trailing", stored(8, lua_resource::SOURCE_FORMAT, "return 3)( not code"), "3"},
	    {"no_code", stored(0, lua_resource::SOURCE_FORMAT, ""), "nil"},
	};
	for (const Case& c : cases) {
		// A new environment for each case, so that an error counted in one cannot show up in the
		// next.
		LuaTestEnvironment t;
		t.store.add_stored(c.name, c.bytes);
		LuaStack r = t.env->do_file(c.name, HANDLE_ERROR);
		// Results and errors are read alike, since lua_tostring turns a number into text too. With
		// no value at all the pointer stays null and becomes "nil" below.
		const char* text = r.size() >= 1 ? lua_tostring(t.L, r.index(1)) : nullptr;
		std::string got = text ? text : "nil";
		EXPECT_EQ(c.expected, got) << c.name;
		// A refusal is a load failure: returned, not passed to the callback.
		EXPECT_TRUE(t.errors.empty()) << c.name;
		lua_settop(t.L, 0);
	}
}

// LuaJIT runs bytecode without verifying it; a mod's scripts are source only,
// whatever their header says. The game's own data keeps its bytecode.
TEST(LuaCalls, ModScriptsMustBeSource)
{
	LuaTestEnvironment t;
	std::string bytecode = test::compile_to_bytecode("return 'compiled'", "@mod.lua");
	ASSERT_FALSE(bytecode.empty());
	t.store.add_mod("mod/source", "return 'source'");
	t.store.add_mod("mod/bytecode", bytecode, lua_resource::LUAJIT2_FORMAT);
	// The same bytecode under a header that calls it source: the refusal has to look at the code
	// itself.
	t.store.add_mod("mod/disguised", bytecode, lua_resource::SOURCE_FORMAT);
	// Another format from a mod is refused too, rather than asserting.
	t.store.add_mod("mod/generic", "return 1", lua_resource::GENERIC_BYTECODE_FORMAT);
	// The same bytes, but added as the game's own data, which must still load.
	t.store.add("game/bytecode", bytecode, lua_resource::LUAJIT2_FORMAT);
	EXPECT_EQ("source", t.eval("require('mod/source')"));
	EXPECT_EQ("compiled", t.eval("require('game/bytecode')"));
	for (const char* name : {"mod/bytecode", "mod/disguised", "mod/generic"}) {
		LuaStack r = t.env->require(name, IGNORE_ERROR);
		ASSERT_TRUE(r.error()) << name;
		EXPECT_EQ(std::string(name) + ".lua: Lua bytecode is refused in mod content; mods bring Lua source",
		          r.to_cstring(1));
		lua_settop(t.L, 0);
		// A refused script leaves no entry behind in package.loaded.
		EXPECT_EQ("nil", t.eval((std::string("package.loaded['") + name + "']").c_str()));
	}
}

// Script names are resource names; one that would leave the data's root is
// refused before anything is looked up.
TEST(LuaCalls, ScriptNamesThatLeaveTheDataAreRefused)
{
	LuaTestEnvironment t;
	// Each pair is a name and the reason its refusal must give.
	const char* const names[][2] = {
	    {"../outside", "it has a \"..\" component"},
	    {"lib/../../outside", "it has a \"..\" component"},
	    {"/etc/outside", "it is an absolute path"},
	    {"C:outside", "it names a drive or device"},
	};
	for (const auto& n : names) {
		// The script is put in the store under the very name that is refused, so a failure cannot
		// be a missing resource, and the global ran would betray it if it were run.
		t.store.add(n[0], "ran = true");
		std::string expected = std::string("Refused script name ") + n[0] + ": " + n[1];
		// Long brackets keep Lua from reading escapes in the name.
		EXPECT_TRUE(contains(t.run((std::string("require [[") + n[0] + "]]").c_str()), expected.c_str())) << n[0];
		EXPECT_TRUE(contains(t.run((std::string("dofile [[") + n[0] + "]]").c_str()), expected.c_str())) << n[0];
	}
	EXPECT_EQ("nil", t.eval("ran"));
	LuaStack r = t.env->do_file("../outside", HANDLE_ERROR);
	EXPECT_TRUE(r.error());
	lua_settop(t.L, 0);
	ASSERT_EQ(1u, t.errors.size());
	// A refused name does go to the callback, unlike a bad header or a compile error, which
	// do_file only returns.
	EXPECT_EQ("Refused script name ../outside: it has a \"..\" component", t.errors[0]);
}

TEST(LuaCalls, TextIsNeverTakenAsBytecode)
{
	LuaTestEnvironment t;
	std::string bytecode = test::compile_to_bytecode("return 1", "=x");
	// Bytecode that loads from a resource must fail here, where the caller promises text.
	EXPECT_FALSE(t.env->can_compile_string(bytecode.c_str()));
	EXPECT_TRUE(t.env->can_compile_string("return 1"));
	EXPECT_FALSE(t.env->can_compile_string("return +"));
	// Neither a compiled chunk nor an error message may be left behind by the three checks.
	EXPECT_EQ(0, lua_gettop(t.L));
	LuaStack chunk = t.env->load_string("return 3", IGNORE_ERROR);
	ASSERT_FALSE(chunk.error());
	// load_string compiles without running, so what it leaves is the function and not 3.
	EXPECT_TRUE(chunk.is_function(1));
	lua_settop(t.L, 0);
}

TEST(LuaCalls, CompileErrorsOfScriptsReachOnlyTheCaller)
{
	LuaTestEnvironment t;
	t.store.add("broken", "local x = = 1");
	// The doubled backslash leaves an escape for Lua to read, so the string holds a line break
	// while the script itself has three lines, with the error on the third.
	t.store.add("throws", "local depth = 3\nlocal text = 'line one\\n   line two'\nerror('it broke')");
	LuaStack r = t.env->do_file("broken", HANDLE_ERROR);
	ASSERT_TRUE(r.error());
	EXPECT_TRUE(contains(r.to_cstring(1), "broken.lua:1:")) << r.to_cstring(1);
	EXPECT_TRUE(t.errors.empty());
	lua_settop(t.L, 0);

	r = t.env->do_file("throws", HANDLE_ERROR);
	ASSERT_TRUE(r.error());
	ASSERT_EQ(1u, t.errors.size());
	const std::string& e = t.errors[0];
	// A failure while running does reach the callback, once, with the message, the traceback and
	// the locals of the failing function together in one text.
	EXPECT_TRUE(contains(e.c_str(), "throws.lua:3: it broke\nstack traceback:\n")) << e;
	EXPECT_TRUE(contains(e.c_str(), "throws.lua:3: in main chunk")) << e;
	EXPECT_TRUE(contains(e.c_str(), "\nlocal_variables:\n")) << e;
	// The line break and the three blanks after it in the string are shown as one blank, which
	// keeps the list of locals on one line.
	EXPECT_TRUE(contains(e.c_str(), "depth = 3, text = line one line two\n")) << e;
	lua_settop(t.L, 0);

	t.errors.clear();
	t.env->do_string("error('from text')", HANDLE_ERROR);
	t.env->do_string("syntax error here", HANDLE_ERROR);
	// For code given as text both kinds reach the callback, the syntax error as well as the one
	// raised while running; only script resources keep compile errors to the caller.
	EXPECT_EQ(2u, t.errors.size());
	lua_settop(t.L, 0);
}

TEST(LuaCalls, ErrorInsideRequireResetsTheEntryAndCallsBackOnce)
{
	LuaTestEnvironment t;
	t.store.add("fails", "error('no')");
	LuaStack r = t.env->require("fails", HANDLE_ERROR);
	EXPECT_TRUE(r.error());
	// require runs the script through do_file, and the two together must still report a failure
	// once.
	EXPECT_EQ(1u, t.errors.size());
	lua_settop(t.L, 0);
	EXPECT_EQ("nil", t.eval("package.loaded.fails"));
	// The second attempt runs the script anew and fails with its own error; an entry left over
	// from the first would have hidden it.
	EXPECT_TRUE(contains(t.run("require 'fails'"), "fails.lua:1: no"));
}

TEST(LuaCalls, DofileReturnsEveryResult)
{
	LuaTestEnvironment t;
	t.store.add("many", "count = (count or 0) + 1 return 1, 2, 3");
	// No result is cut off on the way: 1 + 2 + 3 gives 6, and a lost one would make the addition
	// fail on nil.
	EXPECT_EQ("6", t.eval("(function(a, b, c) return a + b + c end)(dofile('many'))"));
	t.run("dofile('many')");
	// dofile keeps no record, so the script runs again on the second call.
	EXPECT_EQ("2", t.eval("count"));
}

TEST(LuaCalls, CallGlobalPassesArgumentsAndReturnsResults)
{
	LuaTestEnvironment t;
	t.run("function add(a, b) return a + b, 'sum' end");
	LuaStack args = t.env->stack();
	args.push_int(2);
	args.push_int(5);
	LuaStack r = t.env->call_global("add", HANDLE_ERROR, args);
	ASSERT_FALSE(r.error());
	// The size counts just the two results, the sum 2 + 5 and the text, without the function or
	// its arguments.
	ASSERT_EQ(2, r.size());
	EXPECT_EQ(7, r.get_int(1));
	EXPECT_STREQ("sum", r.get_cstring(2));
	lua_settop(t.L, 0);

	// A global that does not exist is nil, so the failure comes from calling it. One error value
	// is left and the callback runs once.
	r = t.env->call_global("missing_function", HANDLE_ERROR);
	ASSERT_TRUE(r.error());
	EXPECT_EQ(1, r.size());
	EXPECT_TRUE(contains(r.to_cstring(1), "attempt to call a nil value")) << r.to_cstring(1);
	EXPECT_EQ(1u, t.errors.size());
	lua_settop(t.L, 0);

	LuaStack g = t.env->get_global("add");
	EXPECT_TRUE(g.is_function(1));
	lua_settop(t.L, 0);
}

TEST(LuaCalls, ANonStringErrorValueDefeatsTheTraceback)
{
	LuaTestEnvironment t;
	t.run("function throw_table() error({}) end");
	LuaStack r = t.env->call_global("throw_table", IGNORE_ERROR);
	EXPECT_TRUE(r.error());
	// Still exactly one value comes back, so a caller can clear up after a table error as after a
	// text one.
	EXPECT_EQ(1, r.size());
	lua_settop(t.L, 0);
}

TEST(LuaCalls, ReloadRerunsEveryScriptInLoadOrder)
{
	LuaTestEnvironment t;
	t.store.add("a", "trail = (trail or '') .. 'a'");
	t.store.add("b", "trail = (trail or '') .. 'b'");
	// Required in the reverse of their alphabetical order, so that load order can be told from
	// name order.
	t.run("require 'b' require 'a'");
	EXPECT_EQ("ba", t.eval("trail"));
	t.env->reload();
	EXPECT_EQ(0, lua_gettop(t.L));
	// The reload appends the same two letters in the same order to the "ba" already there.
	EXPECT_EQ("baba", t.eval("trail"));
	// Running the scripts again must not enter them a second time, or every further reload would
	// run more of them.
	EXPECT_EQ("2", t.eval("#package.load_order"));

	// One that no longer compiles, and one that fails as it runs, are named in
	// an error line each; what they defined before stays, and the others run.
	test::ScopedConsole console;
	// A version that compiles, so that a_was exists with its old result before the broken one is
	// tried. The trail is "bababA" after this reload.
	t.store.add("a", "trail = trail .. 'A' function a_was() return 'old' end");
	t.env->reload();
	// The parameter list is never closed, so this does not compile and its definition of a_was
	// never takes effect.
	t.store.add("a", "function a_was( return 'new' end");
	t.store.add("b", "trail = trail .. 'b' error('b broke')");
	// Cleared so that the count below covers only the reload that follows.
	test::ConsoleRecorder::messages.clear();
	t.env->reload();
	EXPECT_EQ(0, lua_gettop(t.L));
	ASSERT_EQ(2u, test::ConsoleRecorder::messages.size());
	// Searching backwards from position 0 can only match at the start, so this tests for a prefix.
	EXPECT_EQ(0u, test::ConsoleRecorder::messages[0].rfind("error|Lua|Cannot run b again: ", 0))
	    << test::ConsoleRecorder::messages[0];
	EXPECT_TRUE(contains(test::ConsoleRecorder::messages[0], "b broke")) << test::ConsoleRecorder::messages[0];
	EXPECT_EQ(0u, test::ConsoleRecorder::messages[1].rfind("error|Lua|Cannot run a again: ", 0))
	    << test::ConsoleRecorder::messages[1];
	EXPECT_EQ("old", t.eval("a_was()"));
	// The last reload added one more b, since b appended its letter before it failed, and nothing
	// from a, which did not compile.
	EXPECT_EQ("bababAb", t.eval("trail"));
}

TEST(LuaCalls, PrintFamily)
{
	LuaTestEnvironment t;
	test::ScopedConsole console;
	EXPECT_EQ("", t.run("print(1, nil, true)"));
	EXPECT_EQ("", t.run("print()"));
	EXPECT_EQ("", t.run("print_warning('w', 2)"));
	EXPECT_EQ("", t.run("print_error('e')"));
	EXPECT_EQ("", t.run("print_command('c')"));
	EXPECT_EQ("", t.run("print_category('Sys', 'm')"));
	EXPECT_EQ("", t.run("print_error_category('Sys', 'bad %s')"));
	EXPECT_EQ("", t.run("print_colored_category('Sys', 'm', 'warning')"));
	// The recorder joins level, category and text with bars. Arguments are separated by tabs, a
	// bare print still gives an empty line, and the %s is passed through as it stands and not
	// taken as a format.
	std::vector<std::string> expected = {"info|Lua|1\tnil\ttrue", "info|Lua|",       "warning|Lua|w\t2",
	                                     "error|Lua|e",           "command||c",      "info|Sys|m",
	                                     "error|Sys|bad %s",      "warning|Sys|m"};
	EXPECT_EQ(expected, test::ConsoleRecorder::messages);
	// At least one console update for each of the eight messages.
	EXPECT_GE(test::ConsoleRecorder::updates, 8u);

	EXPECT_TRUE(contains(t.run("print_category('one')"), "Expected exactly 2 arguments. System and Message. Type: 0"));
	EXPECT_TRUE(contains(t.run("print_colored_category('a', 'b')"),
	                     "Expected exactly 3 arguments. System, Message and Color. Type: 4"));
	// print looks up the global tostring when it is called. This call comes last because it
	// replaces the function for the rest of this environment's life.
	EXPECT_TRUE(contains(t.run("tostring = function() return {} end print(1)"),
	                     "'tostring' must return a string to 'print'"));
}

TEST(LuaCallsDeathTest, UnhandledErrorsEndTheProgram)
{
	LuaTestEnvironment t;
	// Setting a null callback is not the same as never setting one: here the error comes back to
	// the caller, while the environment made below ends the program.
	t.env->set_error_callback(nullptr, nullptr);
	// Without a callback a handled error is simply returned.
	EXPECT_TRUE(t.env->do_string("error('x')", HANDLE_ERROR).error());
	lua_settop(t.L, 0);

	LuaTestEnvironment fresh;
	// Made directly on the other environment's store, and no callback is ever set on it.
	LuaEnvironment* env = memory_globals::default_allocator().make_new<LuaEnvironment>(fresh.store.source());
	// The statement runs in a child process, so neither the exit nor the failed call affects env
	// here.
	EXPECT_EXIT(env->do_string("error('x')", HANDLE_ERROR), testing::ExitedWithCode(1),
	            "A Lua error occurred that should be handled by a callback\nat the Game level");
	// On a thread of its own no handler at all catches the error, so the panic handler runs.
	auto escape = [env] {
		lua_pushstring(env->state(), "escaped every protected call");
		lua_error(env->state());
	};
	EXPECT_EXIT(std::thread(escape).join(), testing::ExitedWithCode(1), "escaped every protected call");
	// Nothing else owns this environment, so it is freed by hand, and while the store it was given
	// still exists.
	memory_globals::default_allocator().make_delete(env);
}

TEST(LuaCallsDeathTest, ResourcesOfAnotherFormatAssert)
{
	LuaTestEnvironment t;
	t.store.add("generic", "return 1", lua_resource::GENERIC_BYTECODE_FORMAT);
	// The expected text is a regular expression, hence the escaped bars. IGNORE_ERROR makes no
	// difference, because this is an assertion and not a Lua error.
	EXPECT_EXIT(t.env->do_file("generic", IGNORE_ERROR), testing::ExitedWithCode(1),
	            "Assertion failed: h.format == lua_resource::LUAJIT2_FORMAT \\|\\| h.format == "
	            "lua_resource::SOURCE_FORMAT");
}

TEST(LuaCalls, RequireFromACoroutineRunsOnTheCoroutine)
{
	LuaTestEnvironment t;
	// coroutine.running gives nil on the main state, so the script itself reports which state it
	// was run on.
	t.store.add("co_module", "return coroutine.running() ~= nil and 'in a coroutine' or 'on the main state'");
	EXPECT_EQ("", t.run("co = coroutine.create(function() return require('co_module') end)"
	                   " ok1, first = coroutine.resume(co)"));
	EXPECT_EQ("true in a coroutine", t.eval("tostring(ok1) .. ' ' .. first"));
	// The environment must be back on its main state once the coroutine has finished.
	EXPECT_EQ(t.L, t.env->state());
}

}  // namespace
}  // namespace kelvaron
