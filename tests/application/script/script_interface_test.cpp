/*
 * Checks the bridge between C variables and Lua: values pushed and copied back by type code,
 * tables of named values, calls of global functions and of callbacks on a referenced object, and
 * the loading of the script modules. Where a push or copy may raise a Lua error, it runs inside
 * protected_run, which turns the error into text to compare. The loading tests share a fixture
 * holding an environment and an application that is never started; it unloads the modules before
 * either is destroyed.
 */
#include "application/script/script_interface.h"

#include "application/application.h"
#include "application/application_globals.h"
#include "application/application_options.h"
#include "application/script/lua_environment.h"
#include "foundation/collection/dynamic_data.h"
#include "tests/application/script/lua_test_environment.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kelvaron {
namespace {

using test::LuaTestEnvironment;
using namespace script_interface;

// The void pointer means different things by code: for STRING_TYPE and RAW_POINTER_TYPE it is the
// value itself, for the other codes used here it is the address of a variable holding the value.
TEST(ScriptInterface, ValuesArePushedByTypeCode)
{
	LuaTestEnvironment t;
	std::string error = t.protected_run([&](lua_State* L) {
		LuaStack s(L);
		void* null_actor = nullptr;
		push_c_variable_to_lua(s, ACTOR_TYPE, &null_actor);
		EXPECT_TRUE(s.is_nil(-1));
		IdString64 id("units/box");
		unsigned long long raw = id.id();
		push_c_variable_to_lua(s, ID_TYPE, &raw);
		EXPECT_EQ(std::string("#ID[") + std::string(id.to_id_hex() + 4), s.get_cstring(-1));
		// The 4 characters of "#ID[" leave 17 for the rest of the text.
		EXPECT_EQ(21u, strlen(s.get_cstring(-1)));
		// A BOOL_TYPE variable is a whole unsigned, and a value other than 1 must count as true as
		// well.
		unsigned yes = 7;
		push_c_variable_to_lua(s, BOOL_TYPE, &yes);
		EXPECT_TRUE(s.get_bool(-1));
		Vector3 v = vector3(1, 2, 3);
		push_c_variable_to_lua(s, VECTOR3_TYPE, &v);
		EXPECT_EQ(2.0f, s.get_vector3(-1)->y);
		UnitReference r = unit_reference::make(3, 4);
		push_c_variable_to_lua(s, UNIT_TYPE, &r);
		EXPECT_EQ(r, s.get_unit_reference(-1));
		char text[] = "hello";
		push_c_variable_to_lua(s, STRING_TYPE, text);
		EXPECT_STREQ("hello", s.get_cstring(-1));
		push_c_variable_to_lua(s, RAW_POINTER_TYPE, text);
		EXPECT_EQ(static_cast<void*>(text), s.get_pointer(-1));
	});
	EXPECT_EQ("", error);
}

TEST(ScriptInterface, ValuesAreCopiedBackByTypeCode)
{
	LuaTestEnvironment t;
	std::string error = t.protected_run([&](lua_State* L) {
		LuaStack s(L);
		// The values pushed stay on the stack, so the number is at 1, the string at 2 and the
		// boolean at 3 for the rest of the call.
		s.push_double(3.7);
		unsigned u = 0;
		// The fraction is cut off, not rounded: 3.7 gives 3.
		copy_lua_variable_to_c(s, 1, UNSIGNED_TYPE, &u, 0);
		EXPECT_EQ(3u, u);
		float f = 0;
		copy_lua_variable_to_c(s, 1, FLOAT_TYPE, &f, 0);
		EXPECT_FLOAT_EQ(3.7f, f);
		s.push_cstring("name");
		// Just large enough: 4 characters and the terminator.
		char buffer[5];
		copy_lua_variable_to_c(s, 2, STRING_TYPE, buffer, sizeof(buffer));
		EXPECT_STREQ("name", buffer);
		unsigned long long id = 0;
		copy_lua_variable_to_c(s, 2, ID_TYPE, &id, 0);
		EXPECT_EQ(IdString64("name").id(), id);
		s.push_bool(true);
		// Starts at 9 so that the 1 read afterwards can only have been written by the copy.
		unsigned b = 9;
		copy_lua_variable_to_c(s, 3, BOOL_TYPE, &b, 0);
		EXPECT_EQ(1u, b);
		// The number at 1 is no boolean, so this raises and leaves the lambda; it has to stay the
		// last statement, and its text is checked below.
		copy_lua_variable_to_c(s, 1, BOOL_TYPE, &b, 0);
	});
	EXPECT_NE(std::string::npos, error.find("boolean expected")) << error;

	// A string that does not fit is the script's error, and nothing is written.
	char small[4] = {'a', 'b', 'c', 0};
	error = t.protected_run([&](lua_State* L) {
		LuaStack s(L);
		// The 4 characters need 5 bytes with the terminator, while the message counts the
		// characters alone.
		s.push_cstring("four");
		copy_lua_variable_to_c(s, 1, STRING_TYPE, small, sizeof(small));
	});
	EXPECT_NE(std::string::npos, error.find("String of 4 bytes does not fit in 4 bytes")) << error;
	EXPECT_STREQ("abc", small);
}

TEST(ScriptInterface, TablesOfNamedValues)
{
	LuaTestEnvironment t;
	std::string error = t.protected_run([&](lua_State* L) {
		LuaStack s(L);
		float speed = 2.5f;
		unsigned count = 3;
		unsigned types[] = {FLOAT_TYPE, UNSIGNED_TYPE};
		void* values[] = {&speed, &count};
		char speed_name[] = "speed";
		char count_name[] = "count";
		char* names[] = {speed_name, count_name};
		push_c_variables_as_table(s, 2, types, values, names);
		EXPECT_EQ(1, s.size());
		// Changes the table before it is read back: a field that no id asks for must be passed
		// over, and count goes from 3 to 9, so the 9 below can only come from the table.
		// lua_setfield pops the value, which leaves the table on top again.
		lua_pushstring(L, "ignored");
		lua_setfield(L, -2, "extra");
		lua_pushnumber(L, 9);
		lua_setfield(L, -2, "count");

		float speed_back = 0;
		unsigned count_back = 0;
		void* back[] = {&speed_back, &count_back};
		// Fields are found by the hash of their name; ids, types and back must run in the same
		// order.
		IdString32 ids[] = {IdString32("speed"), IdString32("count")};
		copy_lua_table_to_c(s, 1, 2, types, back, ids, 0);
		EXPECT_EQ(2.5f, speed_back);
		EXPECT_EQ(9u, count_back);

		// A non-table on top copies nothing.
		s.push_int(1);
		// Cleared so that a write would show: the old 9 would hide a repeated copy.
		count_back = 0;
		copy_lua_table_to_c(s, 2, 2, types, back, ids, 0);
		EXPECT_EQ(0u, count_back);
	});
	EXPECT_EQ("", error);
}

TEST(ScriptInterface, GlobalsAndCallbacks)
{
	LuaTestEnvironment t;
	// The failures of script_call_global and script_callback are looked for among the console's
	// messages, not in the environment's error callback: t.errors is still empty at the end.
	test::ScopedConsole console;
	t.run("Game = { hit = function(a, b) last_hit = a + b end }"
	      " world_object = { spawn_unit = function(self, unit) spawned = (self == world_object) and unit end }");
	float a = 1.5f, b = 2.0f;
	unsigned types[] = {FLOAT_TYPE, FLOAT_TYPE};
	void* values[] = {&a, &b};
	script_call_global(*t.env, "Game", "hit", 2, types, values);
	EXPECT_EQ("3.5", t.eval("last_hit"));
	script_call_global(*t.env, "Nope", "hit", 0, nullptr, nullptr);
	script_call_global(*t.env, "Game", "miss", 0, nullptr, nullptr);
	// Without a table name the function is looked up among the globals, and the message names it
	// alone.
	script_call_global(*t.env, nullptr, "absent", 0, nullptr, nullptr);
	std::vector<std::string> expected = {"error|Lua|Global table not found: Nope",
	                                     "error|Lua|Function not found: Game.miss",
	                                     "error|Lua|Function not found: absent"};
	EXPECT_EQ(expected, test::ConsoleRecorder::messages);
	EXPECT_EQ(0, lua_gettop(t.L));

	int storage = 0;
	// No Unit is constructed: the address of an int is enough to make a reference that the
	// callback can pass on.
	Unit* unit = reinterpret_cast<Unit*>(&storage);
	UnitReference r = unit_reference::new_reference(unit);
	lua_getglobal(t.L, "world_object");
	// Pops the table and keeps it in the registry; the callback finds its object by this number.
	int ref = luaL_ref(t.L, LUA_REGISTRYINDEX);
	UnitData data(unit);
	script_callback(*t.env, ref, "spawn_unit", &data);
	lua_settop(t.L, 0);
	t.env->add_global_function("is_unit", [](lua_State* L) {
		LuaStack s(L);
		s.push_bool(s.is_unit_reference(1));
		return 1;
	});
	// spawned is false if self was not the referenced table, so this one check covers both
	// arguments of the callback.
	EXPECT_EQ("true", t.eval("is_unit(spawned)"));
	test::ConsoleRecorder::messages.clear();
	script_callback(*t.env, ref, "unspawn_unit", &data);
	EXPECT_EQ(std::vector<std::string>{"error|Lua|Callback function not found: unspawn_unit"},
	          test::ConsoleRecorder::messages);
	// With LUA_NOREF there is no object to call, and the stack must be left as it was.
	script_callback(*t.env, LUA_NOREF, "spawn_unit", &data);
	EXPECT_EQ(0, lua_gettop(t.L));
	// The reference must not outlive storage, whose address it was made from.
	unit_reference::remove_reference(r);
	EXPECT_TRUE(t.errors.empty());
}

// The modules loaded for an application that is not started: the modules
// that need its services find none.
class ScriptInterfaceLoadAll : public testing::Test {
protected:
	// The body runs before the members are destroyed, so unload_all still has a live environment
	// and application. The flag covers a test that ends at an ASSERT before it reaches load().
	~ScriptInterfaceLoadAll() override
	{
		if (loaded)
			unload_all(*t.env, app, memory_globals::default_allocator());
		// load_all stored the address of app, which would dangle once the fixture is gone.
		application_globals::set_application(nullptr);
	}
	void load()
	{
		load_all(*t.env, app, memory_globals::default_allocator());
		loaded = true;
	}
	static Vector<DynamicString>& program_alone(Vector<DynamicString>& v)
	{
		v.push_back("program");
		return v;
	}

	LuaTestEnvironment t;
	// The order of declaration matters: options is built from argv, and app from options.
	// program_alone fills the vector and hands it back so that this fits in an initializer.
	Vector<DynamicString> argv{memory_globals::default_allocator()};
	ApplicationOptions options{program_alone(argv)};
	Application app{options, nullptr};
	bool loaded = false;
};

TEST_F(ScriptInterfaceLoadAll, StoresTheApplication)
{
	load();
	EXPECT_EQ(&app, application_globals::application());
	EXPECT_EQ(0, lua_gettop(t.L));
}

// The modules come into being in the order of the load functions; each is
// seen here by a module that only its own load function makes.
TEST_F(ScriptInterfaceLoadAll, LoadsTheModulesInItsOrder)
{
	// __newindex runs only for keys _G does not have yet, so each name is noted when it is first
	// assigned. made is created before the metatable is set and so does not note itself.
	ASSERT_EQ("", t.run("made = {} setmetatable(_G, {__newindex = function(g, k, v) rawset(g, k, v) "
	                    "made[#made + 1] = k end})"));
	lua_settop(t.L, 0);
	load();
	ASSERT_EQ("", t.run("setmetatable(_G, nil)"));

	const std::vector<std::string> firsts = {
	    "Vector3",      "Application",    "Replay",       "LevelResource", "Level",         "Unit",
	    "EntityManager", "ScatterSystem", "Camera",       "Light",         "LineObject",    "Viewport",
	    "ShadingEnvironment", "Material", "Mesh",         "LODObject",     "Swarm",         "ResourcePackage",
	    "Actor",        "Broadphase",     "Gui",          "Network",       "LanClient",     "Terrain",
	    "DLC",          "Zozazed",        "AnimationCurves", "CommandWindow", "BakedLighting", "Storyteller",
	    "MeshBuilder",  "FrameCapture",   "Shader",       "ErrorDialog",   "MessageDialog", "SaveSystem",
	    "PS4",          "PlayGoSystem"};
	// Keeps the noted names that appear in firsts, in the order they were made; a module that is
	// missing or out of turn makes the two lists differ.
	std::vector<std::string> seen;
	lua_getglobal(t.L, "made");
	for (int i = 1;; ++i) {
		lua_rawgeti(t.L, -1, i);
		if (lua_isnil(t.L, -1))
			break;
		// Copied before the pop, since Lua guarantees the text only while its value is on the
		// stack.
		std::string name = lua_tostring(t.L, -1);
		if (std::find(firsts.begin(), firsts.end(), name) != firsts.end())
			seen.push_back(name);
		lua_pop(t.L, 1);
	}
	lua_settop(t.L, 0);
	EXPECT_EQ(firsts, seen);
}

// EXPECT_EXIT runs each statement in a child process, so the exit does not end the test and t
// stays usable for the second check.
TEST(ScriptInterfaceDeathTest, UnknownTypeCodesAssert)
{
	LuaTestEnvironment t;
	LuaStack s(t.L);
	int value = 0;
	EXPECT_EXIT(push_c_variable_to_lua(s, 13, &value), testing::ExitedWithCode(1), "Unknown script type 13 passed.");
	// RAW_POINTER_TYPE works in one direction only: it can be pushed to Lua, but copying it back
	// is refused like an unknown code.
	EXPECT_EXIT(copy_lua_variable_to_c(s, 1, RAW_POINTER_TYPE, &value, 0), testing::ExitedWithCode(1),
	            "Unknown script type passed.");
}

}  // namespace
}  // namespace kelvaron
