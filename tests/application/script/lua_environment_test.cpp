/*
 * Drives the Lua environment from both sides: native functions are registered through t.env, then
 * script text or raw Lua API calls check what a script sees of them. Each test builds its own
 * LuaTestEnvironment, so registrations don't leak from one test to the next. t.eval gives a result
 * back as text, which is why numbers and booleans are compared with strings, and t.run gives back
 * the error text. Registration asserts that the Lua stack is empty, so tests that push values by
 * hand clear the stack before they register again.
 */
#include "application/script/lua_environment.h"

#include "application/script/interface/if_utility.h"

#include "tests/application/script/lua_test_environment.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

namespace kelvaron {
namespace {

using test::LuaTestEnvironment;

// Ignores its arguments, so it answers 7 both as Widget.seven() and as a_box:seven(), where the
// object arrives as an extra first argument.
int return_seven(lua_State* L)
{
	lua_pushinteger(L, 7);
	return 1;
}

// Hands back the closure's first upvalue, which lets a test see the data pointer that was given at
// registration.
int return_upvalue(lua_State* L)
{
	lua_pushvalue(L, lua_upvalueindex(1));
	return 1;
}

// lua_tonumber turns a value that is not a number into 0 and arguments past the second are
// ignored; the __call test depends on both.
int add_two(lua_State* L)
{
	lua_pushnumber(L, lua_tonumber(L, 1) + lua_tonumber(L, 2));
	return 1;
}

TEST(LuaEnvironment, StateIsReadyAfterConstruction)
{
	LuaTestEnvironment t;
	EXPECT_EQ(t.env, LuaEnvironment::get(t.L));
	EXPECT_EQ(t.L, t.env->main_state());
	// Setting up the environment must leave nothing on the stack, because the first registration
	// would assert otherwise.
	EXPECT_EQ(0, lua_gettop(t.L));
	EXPECT_EQ("table", t.eval("type(bit)"));
	EXPECT_EQ("table", t.eval("type(jit)"));
	EXPECT_EQ("3", t.eval("bit.bor(1, 2)"));
	EXPECT_EQ("function", t.eval("type(require)"));
	EXPECT_EQ("function", t.eval("type(print_colored_category)"));
	// The jit table is there for scripts to query, but compilation is off.
	EXPECT_EQ("false", t.eval("jit.status()"));
	EXPECT_TRUE(t.env->has_global("print"));
	EXPECT_FALSE(t.env->has_global("no_such_global"));
}

// What scripts may reach: the globals, the fields of every table among them
// and the names package.loaded knows. Anything else (the FFI, string.buffer's
// pointers, jit.util's addresses, files, processes, loaders) is a failure.
const char* const reachable[] = {
    "_G", "_VERSION", "assert", "collectgarbage", "dofile", "error", "gcinfo", "getfenv", "getmetatable", "ipairs",
    "newproxy", "next", "pairs", "pcall", "print", "print_category", "print_category_logfile",
    "print_colored_category", "print_command", "print_error", "print_error_category", "print_warning",
    "print_warning_category", "rawequal", "rawget", "rawset", "require", "select", "setfenv", "setmetatable",
    "tonumber", "tostring", "type", "unpack", "xpcall",
    "bit", "bit.arshift", "bit.band", "bit.bnot", "bit.bor", "bit.bswap", "bit.bxor", "bit.lshift", "bit.rol",
    "bit.ror", "bit.rshift", "bit.tobit", "bit.tohex",
    "coroutine", "coroutine.create", "coroutine.isyieldable", "coroutine.resume", "coroutine.running",
    "coroutine.status", "coroutine.wrap", "coroutine.yield",
    "jit", "jit.arch", "jit.flush", "jit.off", "jit.on", "jit.os", "jit.status", "jit.version", "jit.version_num",
    "math", "math.abs", "math.acos", "math.asin", "math.atan", "math.atan2", "math.ceil", "math.cos", "math.cosh",
    "math.deg", "math.exp", "math.floor", "math.fmod", "math.frexp", "math.huge", "math.ldexp", "math.log",
    "math.log10", "math.max", "math.min", "math.modf", "math.pi", "math.pow", "math.rad", "math.random",
    "math.randomseed", "math.sin", "math.sinh", "math.sqrt", "math.tan", "math.tanh",
    "os", "os.clock", "os.date", "os.difftime", "os.time",
    "package", "package.loaded", "package.loaded._G", "package.loaded.bit", "package.loaded.coroutine",
    "package.loaded.jit", "package.loaded.math", "package.loaded.os", "package.loaded.package",
    "package.loaded.string", "package.loaded.table",
    "string", "string.byte", "string.char", "string.find", "string.format", "string.gmatch", "string.gsub",
    "string.len", "string.lower", "string.match", "string.rep", "string.reverse", "string.sub", "string.upper",
    "table", "table.concat", "table.foreach", "table.foreachi", "table.getn", "table.insert", "table.maxn",
    "table.move", "table.remove", "table.sort",
};

// Walks the globals one table deep, package.preload and package.loaded; every
// name found, one per line. A loaded entry that is not the global of its name
// shows as "<name> (other)".
const char* const WALK = R"lua(
local names = {}
local function add(name) names[#names + 1] = name end
for k, v in pairs(_G) do
	add(tostring(k))
	if type(v) == "table" and v ~= _G then
		for k2 in pairs(v) do add(tostring(k) .. "." .. tostring(k2)) end
	end
end
for k in pairs(rawget(package, "preload") or {}) do add("package.preload." .. tostring(k)) end
for k, v in pairs(package.loaded) do
	add("package.loaded." .. tostring(k))
	if v ~= _G[k] and not (k == "_G" and v == _G) then add("package.loaded." .. tostring(k) .. " (other)") end
end
table.sort(names)
return table.concat(names, "\n")
)lua";

// Runs WALK and splits its newline-separated answer into a set. If the script yields no string,
// the set holds the one name "<walk failed>", which is not on the allow list, so the caller's
// comparison fails visibly instead of passing on an empty set.
std::set<std::string> walk(LuaTestEnvironment& t)
{
	LuaStack r = t.env->do_string(WALK, IGNORE_ERROR);
	std::set<std::string> found;
	std::string text = r.to_cstring(1) ? r.to_cstring(1) : "<walk failed>";
	// The text was copied into a std::string first: once its value leaves the stack, Lua may free
	// the characters behind to_cstring.
	lua_settop(t.L, 0);
	// The last name has no newline after it. For "a\nb", size 3, the rounds take "a" from 0 and
	// "b" from 2, then at becomes 4 and the loop ends.
	for (size_t at = 0; at <= text.size();) {
		size_t end = text.find('\n', at);
		if (end == std::string::npos)
			end = text.size();
		found.insert(text.substr(at, end - at));
		at = end + 1;
	}
	return found;
}

// Compares the two sets in both directions, so a newly exposed name fails just as a lost one does.
// Adding or removing a script function in the standard tables means updating the reachable list as
// well.
TEST(LuaEnvironment, ScriptsReachOnlyWhatTheAllowListHolds)
{
	LuaTestEnvironment t;
	std::set<std::string> allowed(std::begin(reachable), std::end(reachable));
	std::set<std::string> found = walk(t);
	for (const std::string& name : found)
		EXPECT_TRUE(allowed.count(name)) << "scripts reach " << name;
	for (const std::string& name : allowed)
		EXPECT_TRUE(found.count(name)) << "scripts miss " << name;

	// What is gone stays gone through every other door: require finds only script resources.
	for (const char* library : {"ffi", "string.buffer", "jit.util", "jit.profile", "io", "debug"})
		EXPECT_NE(std::string::npos, t.run((std::string("require '") + library + "'").c_str()).find("Resource not found"))
		    << library;
	// jit.on is reachable by name but raises an error, and the status query after it shows that
	// the attempt changed nothing.
	EXPECT_NE(std::string::npos, t.run("jit.on()").find("The JIT compiler is disabled"));
	EXPECT_EQ("false", t.eval("jit.status()"));
	// The string metatable's __index has to be the same table as the global string, or method
	// calls such as ('ab'):rep(2) would see other functions than string.rep does.
	EXPECT_EQ("true", t.eval("string.rep('ab', 2) == ('ab'):rep(2) and getmetatable('').__index == string"));
	EXPECT_EQ("true", t.eval("type(os.time()) == 'number' and type(os.clock()) == 'number' and "
	                         "os.difftime(5, 3) == 2 and os.date('!%Y', 0) == '1970'"));
	// The debugger keeps the debug library where scripts cannot reach it.
	lua_getfield(t.L, LUA_REGISTRYINDEX, LuaEnvironment::debug_library_field);
	EXPECT_TRUE(lua_istable(t.L, -1));
	lua_pop(t.L, 1);
}

// The three places are the global Widget, the field Kelvaron.Widget and the registry entry
// "Widget". All must hold the same table, not copies, so that a later entry shows up in each of
// them.
TEST(LuaEnvironment, RegisteringAnEntryCreatesTheModuleInThreePlaces)
{
	LuaTestEnvironment t;
	t.env->add_module_function("Widget", "seven", &return_seven);
	EXPECT_EQ(0, lua_gettop(t.L));
	EXPECT_EQ("7", t.eval("Widget.seven()"));
	EXPECT_EQ("Widget", t.eval("Widget._name"));
	EXPECT_EQ("true", t.eval("Widget.__index == Widget"));
	EXPECT_EQ("true", t.eval("Kelvaron.Widget == Widget"));
	lua_getfield(t.L, LUA_REGISTRYINDEX, "Widget");
	lua_getglobal(t.L, "Widget");
	// lua_rawequal compares identity and runs no __eq metamethod, so two equal-looking tables
	// would not pass.
	EXPECT_TRUE(lua_rawequal(t.L, -1, -2));
	lua_settop(t.L, 0);

	int marker = 5;
	t.env->add_module_function("Widget", "data", &return_upvalue, &marker);
	lua_getglobal(t.L, "Widget");
	lua_getfield(t.L, -1, "data");
	lua_call(t.L, 0, 1);
	// The fourth registration argument reaches the function as its first upvalue, with the address
	// unchanged.
	EXPECT_EQ(&marker, lua_touserdata(t.L, -1));
	lua_settop(t.L, 0);

	t.env->set_module_bool("Widget", "flag", true);
	t.env->set_module_number("Widget", "pi", 3.5);
	t.env->set_module_string("Widget", "label", "text");
	// tostring is needed for the flag because Lua's .. operator rejects booleans, while it
	// converts numbers such as 3.5 itself.
	EXPECT_EQ("true 3.5 text", t.eval("tostring(Widget.flag) .. ' ' .. Widget.pi .. ' ' .. Widget.label"));

	// "__index" may replace the self-reference.
	t.env->add_module_function("Widget", "__index", &return_seven);
	EXPECT_EQ("function", t.eval("type(Widget.__index)"));
}

// A module's __index refers to the module itself, so once the registry table is set as a
// userdata's metatable, a_box:seven() finds the module's function without further setup.
TEST(LuaEnvironment, ModuleTablesAreTheMetatablesOfHeavyObjects)
{
	LuaTestEnvironment t;
	t.env->add_module_function("Box", "seven", &return_seven);
	lua_newuserdata(t.L, 8);
	lua_getfield(t.L, LUA_REGISTRYINDEX, "Box");
	lua_setmetatable(t.L, -2);
	lua_setglobal(t.L, "a_box");
	EXPECT_EQ("7", t.eval("a_box:seven()"));
}

// Scripts cannot reach or replace the metatable of the engine's userdata: they
// see the module's name in its place.
TEST(LuaEnvironment, TheMetatablesOfEngineUserdataAreLocked)
{
	LuaTestEnvironment t;
	t.env->add_module_function("Box", "seven", &return_seven);
	lua_newuserdata(t.L, 8);
	lua_getfield(t.L, LUA_REGISTRYINDEX, "Box");
	lua_setmetatable(t.L, -2);
	lua_setglobal(t.L, "a_box");
	t.env->set_light_userdata_metatable("Box");
	lua_pushlightuserdata(t.L, &t);
	lua_setglobal(t.L, "some_pointer");
	EXPECT_EQ("Box", t.eval("getmetatable(a_box)"));
	EXPECT_EQ("Box", t.eval("getmetatable(some_pointer)"));
	// The stock setmetatable refuses a userdata whatever its metatable holds, so this line shows
	// just that an error comes back. The next one tests the lock itself: the inner call puts Box
	// on a plain table, and the outer call must then fail to replace it.
	EXPECT_NE("", t.run("setmetatable(a_box, {})"));
	EXPECT_NE(std::string::npos, t.run("setmetatable(setmetatable({}, Box), {})").find("protected metatable"));
	EXPECT_EQ("7", t.eval("a_box:seven()"));
}

// Native code that calls back into Lua nests on the native stack; nested too
// deeply it raises a Lua error instead of overflowing that stack.
TEST(LuaEnvironment, NativeCallsNestedTooDeeplyRaiseALuaError)
{
	LuaTestEnvironment t;
	script_interface_script::load(*t.env);
	// Each script recurses through a different native function: gsub, coroutine.wrap,
	// coroutine.resume, table.sort, tostring and print. The resume case needs extra steps because
	// resume returns false and a message instead of raising; select(2, ...) passes the message up
	// through the levels and assert(false, ...) finally raises it.
	const char* const scripts[] = {
	    "local function f(s) return (string.gsub(s, '.', f)) end f('x')",
	    "local function f() return coroutine.wrap(f)() end f()",
	    "local function f() return select(2, coroutine.resume(coroutine.create(f))) end assert(false, f())",
	    "local function less(a, b) table.sort({2, 1}, less) return a < b end table.sort({2, 1}, less)",
	    "local mt = {} mt.__tostring = function(s) return tostring(s) end tostring(setmetatable({}, mt))",
	    "local mt = {} mt.__tostring = function(s) print(s) return 'x' end print(setmetatable({}, mt))",
	};
	for (const char* script : scripts) {
		std::string error = t.run(script);
		EXPECT_NE(std::string::npos, error.find("C stack overflow")) << script << ": " << error;
	}
	// The depth is given back: the same calls nested a little run as before.
	EXPECT_EQ("aa", t.eval("(string.gsub('a', '.', function(c) return (string.gsub(c, '.', '%0%0')) end))"));
	EXPECT_EQ("x", t.eval("coroutine.wrap(function() return coroutine.wrap(function() return 'x' end)() end)()"));
}

TEST(LuaEnvironment, MetafunctionsShareOneMetatable)
{
	LuaTestEnvironment t;
	t.env->add_module_metafunction("Meta", "__call", &return_seven);
	lua_getglobal(t.L, "Meta");
	lua_getmetatable(t.L, -1);
	// The address serves as the metatable's identity. Meta keeps that table alive, so the address
	// can't be reused by another one before the second comparison.
	const void* first = lua_topointer(t.L, -1);
	lua_settop(t.L, 0);
	t.env->add_module_metafunction("Meta", "__add", &add_two);
	// Metamethod names are not checked against the metatable: a second one replaces.
	t.env->add_module_metafunction("Meta", "__call", &add_two);
	lua_getglobal(t.L, "Meta");
	lua_getmetatable(t.L, -1);
	EXPECT_EQ(first, lua_topointer(t.L, -1));
	lua_settop(t.L, 0);
	// __call receives the table first, which counts as 0.
	EXPECT_EQ("40", t.eval("Meta(40, 2)"));
	// Replacing __call must leave the __add entry beside it in place.
	EXPECT_EQ("function", t.eval("type(getmetatable(Meta).__add)"));
}

TEST(LuaEnvironment, EngineAndGlobalFunctions)
{
	LuaTestEnvironment t;
	// The engine function is added before the module to show that creating Kelvaron.Later extends
	// the Kelvaron table and does not replace it.
	t.env->add_engine_function("seven", &return_seven);
	EXPECT_EQ("7", t.eval("Kelvaron.seven()"));
	t.env->add_module_function("Later", "f", &return_seven);
	EXPECT_EQ("true", t.eval("Kelvaron.Later == Later and Kelvaron.seven ~= nil"));
	t.env->add_global_function("add_two", &add_two);
	EXPECT_EQ("5", t.eval("add_two(2, 3)"));
}

// The three kinds differ in what a call does: silent just runs the function, warning runs it and
// logs the text, and error takes no function at all and raises the text as a Lua error.
TEST(LuaEnvironment, DeprecatedEntries)
{
	LuaTestEnvironment t;
	test::ScopedConsole console;
	t.env->deprecated_silent("Old", "silent", &add_two);
	t.env->deprecated_warning("Old", "warned", &add_two, "Old.warned is going away");
	t.env->deprecated_error("Old", "gone", "Old.gone was removed");
	EXPECT_EQ("3", t.eval("Old.silent(1, 2)"));
	EXPECT_TRUE(test::ConsoleRecorder::messages.empty());
	EXPECT_EQ("9", t.eval("Old.warned(4, 5)"));
	// ASSERT rather than EXPECT, since the next line indexes messages[0] and must not run on an
	// empty list.
	ASSERT_EQ(1u, test::ConsoleRecorder::messages.size());
	EXPECT_EQ("warning|Lua|Old.warned is going away", test::ConsoleRecorder::messages[0]);
	EXPECT_NE(std::string::npos, t.run("Old.gone()").find("Old.gone was removed"));
}

TEST(LuaEnvironment, ConsoleCommandsCarryTheirHelp)
{
	LuaTestEnvironment t;
	// After the command's own description come pairs of subcommand name and description, closed by
	// nullptr. ConsoleHelp keeps them twice: subindex holds the names in registration order, which
	// a Lua table keyed by name would lose, and sub maps a name to its description.
	t.env->add_console_command("spawn", &return_seven, "Spawns things", "unit", "Spawns a unit", "level",
	                           "Spawns a level", nullptr);
	EXPECT_EQ("7", t.eval("Console.spawn()"));
	EXPECT_EQ("Spawns things", t.eval("ConsoleHelp.spawn.desc"));
	EXPECT_EQ("unit level", t.eval("ConsoleHelp.spawn.subindex[1] .. ' ' .. ConsoleHelp.spawn.subindex[2]"));
	EXPECT_EQ("Spawns a level", t.eval("ConsoleHelp.spawn.sub.level"));

	test::ScopedConsole console;
	LuaStack(t.L).console_command_error("spawn", "x y");
	std::vector<std::string> expected = {"command||Bad arguments to command: spawn x y", "command||",
	                                     "command||unit                 Spawns a unit",
	                                     "command||level                Spawns a level"};
	EXPECT_EQ(expected, test::ConsoleRecorder::messages);
	EXPECT_EQ(0, lua_gettop(t.L));
}

// Lua keeps a single metatable for all light userdata, unlike full userdata, which carry their
// own. Any pointer pushed after the choice therefore gets the module's methods, and even the
// address of t will do.
TEST(LuaEnvironment, LightUserdataShareTheChosenMetatable)
{
	LuaTestEnvironment t;
	t.env->add_module_function("Vec", "seven", &return_seven);
	t.env->set_light_userdata_metatable("Vec");
	lua_pushlightuserdata(t.L, &t);
	lua_setglobal(t.L, "some_pointer");
	EXPECT_EQ("7", t.eval("some_pointer:seven()"));
}

// EXPECT_EXIT runs its statement in a child process, so a failed registration ends the child and
// leaves this environment as it was for the next case.
TEST(LuaEnvironmentDeathTest, RegistrationMistakesAssert)
{
	LuaTestEnvironment t;
	t.env->add_module_function("Widget", "seven", &return_seven);
	EXPECT_EXIT(t.env->add_module_function("Widget", "seven", &return_seven), testing::ExitedWithCode(1),
	            "Assertion failed: lua_isnil\\(L, -1\\)\n\nLua module entry set twice Widget.seven");
	// The value setters share the duplicate check with functions: "seven" is taken, whatever type
	// the new value has.
	EXPECT_EXIT(t.env->set_module_number("Widget", "seven", 1.0), testing::ExitedWithCode(1),
	            "Lua module entry set twice Widget.seven");
	// One leftover value makes lua_gettop 1, enough for both kinds of registration to refuse.
	lua_pushnil(t.L);
	EXPECT_EXIT(t.env->add_module_function("Widget", "other", &return_seven), testing::ExitedWithCode(1),
	            "Assertion failed: lua_gettop\\(L\\) == 0");
	EXPECT_EXIT(t.env->add_engine_function("other", &return_seven), testing::ExitedWithCode(1),
	            "Assertion failed: lua_gettop\\(L\\) == 0");
	// Without this the next case would presumably stop on the leftover nil instead of reaching the
	// check it is about: "sub" is followed by nullptr where its description belongs.
	lua_settop(t.L, 0);
	EXPECT_EXIT(t.env->add_console_command("c", &return_seven, "d", "sub", nullptr, nullptr),
	            testing::ExitedWithCode(1), "Assertion failed: desc");
}

TEST(LuaEnvironment, StatisticsAreRecordedAndCountersRestart)
{
	test::StatisticsScope stats;
	LuaTestEnvironment t;
	test::ScopedConsole console;
	// Restarts the counters, so that allocations made while the environment was built don't count.
	// The script then makes 100 inner tables plus the outer one, which puts the count above 100.
	t.env->submit_statistics();
	t.run("local t = {} for i = 1, 100 do t[i] = {i} end");
	EXPECT_GT(t.env->frame_alloc_count(), 100u);
	// Must be read before submit_statistics, which records the figure and sets the counter back to
	// zero.
	unsigned bytes = t.env->frame_alloc_bytes();
	t.env->submit_statistics();
	EXPECT_EQ(0u, t.env->frame_alloc_count());
	EXPECT_FLOAT_EQ(static_cast<float>(bytes), stats.value(statistics::lua_frame_alloc_bytes));
	EXPECT_TRUE(test::ConsoleRecorder::messages.empty());
}

// Three frames, each ended by submit_statistics: the one in which tracing is armed reports
// nothing, the next is traced and reported, and the one after is silent again, so one trace_allocs
// call yields one report.
TEST(LuaEnvironment, TracingCoversTheFrameAfterItWasArmed)
{
	test::StatisticsScope stats;
	LuaTestEnvironment t;
	// The function comes from a stored script rather than from t.run so that the report has a
	// resource name, scripts/alloc.lua, to show.
	t.store.add("scripts/alloc", "function make() local t = {} for i = 1, 10 do t[i] = {i} end return t end");
	ASSERT_FALSE(t.env->require("scripts/alloc", IGNORE_ERROR).error());
	lua_settop(t.L, 0);
	test::ScopedConsole console;
	t.env->trace_allocs();
	t.env->call_global("make", IGNORE_ERROR);
	lua_settop(t.L, 0);
	t.env->submit_statistics();
	EXPECT_TRUE(test::ConsoleRecorder::messages.empty());
	t.env->call_global("make", IGNORE_ERROR);
	lua_settop(t.L, 0);
	t.env->submit_statistics();
	std::string all;
	for (const std::string& m : test::ConsoleRecorder::messages)
		all += m + "\n";
	EXPECT_NE(std::string::npos, all.find("command||Allocs: ")) << all;
	EXPECT_NE(std::string::npos, all.find("scripts/alloc.lua")) << all;
	test::ConsoleRecorder::messages.clear();
	t.env->call_global("make", IGNORE_ERROR);
	lua_settop(t.L, 0);
	t.env->submit_statistics();
	EXPECT_TRUE(test::ConsoleRecorder::messages.empty());
}

TEST(LuaEnvironment, StateScopeSwapsAndRestores)
{
	LuaTestEnvironment t;
	// The new thread stays on the main stack while it is in use; that reference keeps the
	// collector from freeing it, and the final lua_settop lets it go.
	lua_State* co = lua_newthread(t.L);
	{
		SetLuaEnvironmentStateScope scope(*t.env, co);
		EXPECT_EQ(co, t.env->state());
		// Even from the coroutine, main_state must lead back to the main state, while state()
		// follows the scope.
		EXPECT_EQ(t.L, LuaEnvironment::main_state(co));
	}
	EXPECT_EQ(t.L, t.env->state());
	lua_settop(t.L, 0);
}

}  // namespace
}  // namespace kelvaron
