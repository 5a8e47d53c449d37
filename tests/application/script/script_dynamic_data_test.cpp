/*
 * Calls script_dynamic_data from Lua: small C functions registered as globals forward a script's
 * arguments to set, get and has on one DynamicData, and the tests check the outcome through the
 * environment's run and eval. The functions reach the fixture's store through a file-wide pointer,
 * set before they are registered and reset when the test ends. Stored tables and functions are
 * held as references in the Lua registry, so one test reads the registry directly to see whether a
 * reference is still held.
 */
#include "application/script/utility/script_dynamic_data.h"

#include "application/script/lua_environment.h"
#include "foundation/collection/dynamic_data.h"
#include "tests/application/script/lua_test_environment.h"

#include <gtest/gtest.h>

namespace kelvaron {
namespace {

using test::LuaTestEnvironment;

// The functions below dereference this unchecked, so scripts may call them only between SetUp and
// TearDown.
DynamicData* g_data = nullptr;

int set_data(lua_State* L)
{
	LuaStack s(L);
	return script_dynamic_data::set(*g_data, s);
}
int get_data(lua_State* L)
{
	LuaStack s(L);
	return script_dynamic_data::get(*g_data, s);
}
int has_data(lua_State* L)
{
	LuaStack s(L);
	return script_dynamic_data::has(*g_data, s);
}
int push_new_vector(lua_State* L)
{
	LuaStack(L).push_vector3(vector3(1, 2, 3));
	return 1;
}

class ScriptDynamicData : public testing::Test {
protected:
	void SetUp() override
	{
		g_data = &data;
		t.env->add_global_function("set_data", &set_data);
		t.env->add_global_function("get_data", &get_data);
		t.env->add_global_function("has_data", &has_data);
		t.env->add_global_function("make_vector", &push_new_vector);
	}
	void TearDown() override
	{
		// The entries may hold references into t's Lua state, which is still open here: members
		// are destroyed only after TearDown.
		script_dynamic_data::clear(data);
		g_data = nullptr;
	}
	LuaTestEnvironment t;
	DynamicData data{memory_globals::default_allocator()};
};

TEST_F(ScriptDynamicData, PathsCreateTables)
{
	EXPECT_EQ("", t.run("set_data('a', 'b', 'x')"));
	EXPECT_EQ("x", t.eval("get_data('a', 'b')"));
	EXPECT_NE(std::string::npos,
	          t.run("get_data('a')").find("Cannot access a whole table with get_data(), access the individual fields instead."));
	EXPECT_EQ("false", t.eval("has_data('a', 'c')"));
	EXPECT_EQ("true", t.eval("has_data('a', 'b')"));
	EXPECT_EQ("nil", t.eval("get_data('z', 'b')"));
	// The last argument of set_data is the value, so true stands where a key belongs; get_data()
	// has no key at all.
	EXPECT_NE(std::string::npos, t.run("set_data(true, 1)").find("Data index not string or int"));
	EXPECT_NE(std::string::npos, t.run("get_data()").find("Data index not string or int"));
}

TEST_F(ScriptDynamicData, EveryKindOfValueComesBack)
{
	EXPECT_EQ("", t.run("set_data(1, true) set_data(2, 2.5) set_data(3, 'text') set_data(4, make_vector())"
	                    " set_data(5, print) set_data('t', { 7 })"));
	// eval gives back one string, so the values are joined; the boolean needs its own tostring
	// because Lua's .. takes only strings and numbers.
	EXPECT_EQ("true 2.5 text", t.eval("tostring(get_data(1)) .. ' ' .. get_data(2) .. ' ' .. get_data(3)"));
	EXPECT_EQ("true 7", t.eval("tostring(get_data(5) == print) .. ' ' .. get_data('t')[1]"));
	t.env->add_global_function("vector_z", [](lua_State* L) {
		LuaStack s(L);
		s.push_float(s.get_vector3(1)->z);
		return 1;
	});
	EXPECT_EQ("3", t.eval("vector_z(get_data(4))"));
	EXPECT_EQ("", t.run("set_data(1, nil)"));
	EXPECT_EQ("false", t.eval("has_data(1)"));
	// A refused value must also leave no entry behind, which the has_data(9) check shows.
	EXPECT_NE(std::string::npos, t.run("set_data(9, coroutine.create(print))").find("Unknown set_data data type"));
	EXPECT_EQ("false", t.eval("has_data(9)"));
}

TEST_F(ScriptDynamicData, StoredReferencesAreReleased)
{
	t.run("set_data('f', {})");
	unsigned table = 0, key = IdString32("f").id();
	DynamicData::Item item = data.get(table, key);
	ASSERT_EQ(static_cast<unsigned>(script_dynamic_data::CUSTOM_TLUAREF), item.type);
	int ref;
	// The stored bytes are a lua_State pointer followed by the int reference, so the copy starts
	// just past the pointer.
	memcpy(&ref, static_cast<const char*>(item.pointer) + sizeof(lua_State*), sizeof(ref));
	lua_rawgeti(t.L, LUA_REGISTRYINDEX, ref);
	EXPECT_TRUE(lua_istable(t.L, -1));
	lua_settop(t.L, 0);
	t.run("set_data('f', nil)");
	lua_rawgeti(t.L, LUA_REGISTRYINDEX, ref);
	EXPECT_FALSE(lua_istable(t.L, -1));
	lua_settop(t.L, 0);

	// clear() releases once; a later store into the same slot does not release again.
	t.run("set_data('g', {}) set_data('n', 'x', {})");
	script_dynamic_data::clear(data);
	EXPECT_EQ("", t.run("set_data('g', 1)"));
	// A slot released twice in a row would link to itself in the registry's free list: with slot
	// 5, the first two luaL_ref calls here would both return 5.
	int refs[3];
	for (int& r : refs) {
		lua_newtable(t.L);
		r = luaL_ref(t.L, LUA_REGISTRYINDEX);
	}
	EXPECT_NE(refs[0], refs[1]);
	EXPECT_NE(refs[1], refs[2]);
	EXPECT_NE(refs[0], refs[2]);
}

TEST_F(ScriptDynamicData, ReferencesBelongToTheMainStateNotToACoroutine)
{
	// The coroutine that stored the function is dropped and collected before the function is read,
	// so an entry tied to the coroutine's own state would point at freed memory.
	EXPECT_EQ("", t.run("local co = coroutine.create(function() set_data('fn', function() return 'kept' end) end)"
	                    " coroutine.resume(co) co = nil collectgarbage()"));
	EXPECT_EQ("kept", t.eval("get_data('fn')()"));
	EXPECT_EQ("", t.run("co2 = coroutine.wrap(function() return get_data('fn')() end)"));
	EXPECT_EQ("kept", t.eval("co2()"));

	// g_data still names the fixture's store, so the entry is found, but its number belongs to the
	// first environment's registry and means nothing in this one.
	LuaTestEnvironment other;
	other.env->add_global_function("get_data", &get_data);
	EXPECT_NE(std::string::npos,
	          other.run("get_data('fn')").find("Attempting get_data with reference from another lua state"));
}

}  // namespace
}  // namespace kelvaron
