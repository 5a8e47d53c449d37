/*
 * Converts values between Lua and DynamicConfigValue in both directions and checks the type chosen
 * for each and the errors for tables that cannot be converted. A helper stores a Lua expression in
 * a global, then converts that global inside a protected call, so that a Lua error comes back as
 * text and an empty text means success. The other direction pushes a configuration value, names it
 * as a global and reads it from Lua. Where one value is reused for several conversions, it is set
 * to nil before each.
 */
#include "application/script/utility/lua_config_value.h"

#include "application/script/lua_environment.h"
#include "foundation/config/dynamic_config_value.h"
#include "tests/application/script/lua_test_environment.h"

#include <gtest/gtest.h>

namespace kelvaron {
namespace {

using test::LuaTestEnvironment;

// Converts a Lua expression; the error text or "".
std::string convert(LuaTestEnvironment& t, const char* expression, DynamicConfigValue& out)
{
	// Without this a conversion that fails, or writes nothing, would leave the previous case's
	// result to be checked.
	out.set_nil(memory_globals::default_allocator());
	std::string code = std::string("to_convert = ") + expression;
	// The expression must evaluate without error by itself, so that a returned error can only come
	// from the conversion.
	EXPECT_EQ("", t.run(code.c_str()));
	return t.protected_run([&](lua_State* L) {
		lua_getglobal(L, "to_convert");
		LuaStack s(L);
		config_value_from_stack_entry(s, -1, out);
	});
}

TEST(LuaConfigValue, NumbersStringsAndBooleans)
{
	LuaTestEnvironment t;
	DynamicConfigValue v(memory_globals::default_allocator());
	ASSERT_EQ("", convert(t, "4.0", v));
	// Lua has a single number type, so a whole number that fits becomes an integer even when it is
	// written 4.0.
	EXPECT_TRUE(v.is_integer());
	EXPECT_EQ(4, v.to_integer_unsafe());
	ASSERT_EQ("", convert(t, "4.5", v));
	EXPECT_TRUE(v.is_float());
	// 2^40 is 1099511627776, whole but too large for a 32-bit integer, so it stays a float.
	ASSERT_EQ("", convert(t, "2^40", v));
	EXPECT_TRUE(v.is_float());
	ASSERT_EQ("", convert(t, "0/0", v));
	EXPECT_TRUE(v.is_float());
	ASSERT_EQ("", convert(t, "-2147483648", v));
	// The lowest int, still an integer. It is written as a difference because 2147483648 by itself
	// does not fit an int.
	EXPECT_EQ(-2147483647 - 1, v.to_integer_unsafe());
	ASSERT_EQ("", convert(t, "'text'", v));
	EXPECT_STREQ("text", v.to_string_unsafe());
	ASSERT_EQ("", convert(t, "true", v));
	EXPECT_TRUE(v.is_true());
	ASSERT_EQ("", convert(t, "nil", v));
	EXPECT_TRUE(v.is_nil());
	EXPECT_NE(std::string::npos, convert(t, "print", v).find("Bad script type."));
}

TEST(LuaConfigValue, TablesBecomeArraysOrObjectsByTheirFirstKey)
{
	LuaTestEnvironment t;
	DynamicConfigValue v(memory_globals::default_allocator());
	// An empty table has no first key to go by and counts as an array.
	ASSERT_EQ("", convert(t, "{}", v));
	EXPECT_TRUE(v.is_array());
	EXPECT_EQ(0u, v.size());
	ASSERT_EQ("", convert(t, "{ name = 'a', inner = { 1, 2 } }", v));
	ASSERT_TRUE(v.is_object());
	EXPECT_STREQ("a", v["name"].to_string_unsafe());
	EXPECT_EQ(2u, v["inner"].size());
	// The highest index sets the size, so keys 1 and 3 give three elements. Lua's index i lands at
	// i - 1, and the missing 2 is a nil at position 1.
	ASSERT_EQ("", convert(t, "{ [1] = 'one', [3] = 'three' }", v));
	ASSERT_EQ(3u, v.size());
	EXPECT_TRUE(v[1].is_nil());
	EXPECT_STREQ("three", v[2].to_string_unsafe());

	// An object takes number keys by their text, without breaking the walk.
	t.run("mixed = { a = 1 } mixed[5] = 'five' mixed[6] = 'six'");
	// Number keys need care, because turning one into a string in place on the stack would confuse
	// lua_next at its next step.
	DynamicConfigValue o(memory_globals::default_allocator());
	std::string e = t.protected_run([&](lua_State* L) {
		lua_getglobal(L, "mixed");
		LuaStack s(L);
		config_value_from_table(s, -1, o);
	});
	ASSERT_EQ("", e);
	EXPECT_STREQ("five", o["5"].to_string_unsafe());
	EXPECT_STREQ("six", o["6"].to_string_unsafe());
	EXPECT_EQ(1, o["a"].to_integer_unsafe());
}

TEST(LuaConfigValue, BadTablesAreLuaErrorsNotHugeOrEndlessConversions)
{
	LuaTestEnvironment t;
	DynamicConfigValue v(memory_globals::default_allocator());
	struct Case {
		const char* expression;
		const char* error;
	};
	// A single key of 1e9 must be refused rather than filled up with a billion nils. The table
	// with x starts as an array, so its string key is an error, and the 500 nested tables contain
	// no cycle but go past the depth limit.
	Case cases[] = {
	    {"{ [1e9] = true }", "Sparse array"},
	    {"{ [0] = 'zero' }", "below 1"},
	    {"{ [-3] = 'minus' }", "below 1"},
	    {"{ 1, 2, x = 3 }", "number expected"},
	    {"{ a = print }", "Bad script type."},
	    {"(function() local t = { a = {} } t.a.b = t return t end)()", "Cyclic table converted"},
	    {"(function() local t = {} local d = t for i = 1, 500 do d.n = {} d = d.n end return t end)()",
	     "Table nested too deeply to convert"},
	};
	for (const Case& c : cases)
		EXPECT_NE(std::string::npos, convert(t, c.expression, v).find(c.error)) << c.expression;
}

TEST(LuaConfigValue, ConfigurationValuesReachLua)
{
	LuaTestEnvironment t;
	DynamicConfigValue v(memory_globals::default_allocator());
	v["a"].set_integer(1);
	v["b"].set_string("two");
	v["list"].push().set_float(0.5f);
	v["list"].push().set_bool(false);
	// The zero byte in the middle is part of the data. The length of 3 seen from Lua shows that it
	// was not cut off there.
	v["blob"].set_data("x\0y", 3);
	std::string e = t.protected_run([&](lua_State* L) {
		LuaStack s(L);
		config_value_to_stack_entry(s, v);
		lua_setglobal(L, "converted");
	});
	ASSERT_EQ("", e);
	EXPECT_EQ("1 two 0.5 false 2 3", t.eval("converted.a .. ' ' .. converted.b .. ' ' .. converted.list[1] .. ' ' .."
	                                       " tostring(converted.list[2]) .. ' ' .. #converted.list .. ' ' .. #converted.blob"));

	// A round trip: the table Lua received converts back into a configuration value.
	DynamicConfigValue back(memory_globals::default_allocator());
	ASSERT_EQ("", convert(t, "converted", back));
	EXPECT_STREQ("two", back["b"].to_string_unsafe());
}

}  // namespace
}  // namespace kelvaron
