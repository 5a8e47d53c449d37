// The Lua "Broadphase" and "BroadphaseAux" modules over units of a started
// application: queries nearest first into the caller's table, the counting
// and excluding forms, several broadphases at once, units destroyed while
// still in a broadphase, and the refusal of bad arguments.

#include "tests/application/script/interface/lua_unit_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvaron {
namespace lua_broadphase_module_test {

// `unit` stands at (10, 0, 0); `other` and `bare` at the origin. Items are
// placed where the test puts them, whatever their unit's own position.
class LuaBroadphase : public test::LuaUnitFixture {
protected:
	void SetUp() override
	{
		test::LuaUnitFixture::SetUp();
		ASSERT_EQ("", run("bp = Broadphase(1, 100) "
		                  "function v(x, y, z) return Vector3(x, y, z or 0) end "
		                  "function names(t, n) local s = {} for i = 1, n do "
		                  "s[#s + 1] = t[i] == unit and 'unit' or t[i] == other and 'other' or t[i] == bare and 'bare' or tostring(t[i]) "
		                  "end return table.concat(s, ' ') end"));
	}
};

TEST_F(LuaBroadphase, queries_write_the_nearest_first_and_leave_later_keys)
{
	ASSERT_EQ("", run("a = Broadphase.add(bp, unit, v(0.75, 0), 0.5) "
	                  "b = Broadphase.add(bp, other, v(0.3, 0), 0.5) "
	                  "c = bp:add(bare, v(0, 0.6), 0.5) "
	                  "far = bp:add(bare, v(3, 0), 0.5) "
	                  "t = {} for i = 1, 10 do t[i] = 'old' .. i end"));
	EXPECT_EQ("3", eval("Broadphase.query(bp, v(0, 0), 1, t)"));
	EXPECT_EQ("other bare unit old4 old10", eval("names(t, 3) .. ' ' .. t[4] .. ' ' .. t[10]"));
	// Touching exactly (0.25 + 0.5 from the centre) is not overlapping.
	EXPECT_EQ("2 other bare", eval("(function() local r = {} local n = bp:query(v(0, 0), 0.25, r) "
	                               "return n .. ' ' .. names(r, n) end)()"));
	// Distances count height too.
	EXPECT_EQ("1", eval("bp:query(v(0.75, 0, 1.45), 1, {})"));
	// Moved and removed items.
	ASSERT_EQ("", run("Broadphase.move(bp, far, v(0, -0.2)) Broadphase.remove(bp, a)"));
	EXPECT_EQ("3 bare other bare", eval("(function() local r = {} local n = bp:query(v(0, 0), 1, r) "
	                                    "return n .. ' ' .. names(r, n) end)()"));
	// The removed slot comes back first.
	EXPECT_EQ("true", eval("Broadphase.add(bp, unit, v(5, 5), 0.1) == a"));
	EXPECT_EQ("4 0.1 unit", eval("(function() local all = Broadphase.all(bp) local e = all[1] "
	                             "return #all .. ' ' .. string.format('%g', e[2]) .. ' ' .. names({e[3]}, 1) end)()"));
	// Few and many expected objects: one cell a side and 34; answers are the same.
	for (const char* expected : {"5", "1000"}) {
		ASSERT_EQ("", run(std::string("g = Broadphase(1, ") + expected + ") g:add(unit, v(-20.5, 7), 1) g:add(other, v(40, 7), 1)"));
		EXPECT_EQ("1 unit", eval("(function() local r = {} local n = g:query(v(-20, 7.5), 1, r) return n .. ' ' .. names(r, n) end)()"))
		    << expected;
	}
}

TEST_F(LuaBroadphase, excluding_queries_count_or_write_all_but_one_unit)
{
	ASSERT_EQ("", run("bp:add(unit, v(10, 0), 0.5) bp:add(other, v(10.5, 0), 0.5) bp:add(bare, v(9.3, 0), 0.5) "
	                  "bp:add(other, v(30, 0), 0.5)"));
	// Counting: the plain count less one when the excluded unit is there.
	EXPECT_EQ("2", eval("Broadphase.query_exclude_unit(bp, v(10, 0), 1, unit)"));
	EXPECT_EQ("1", eval("Broadphase.query_exclude_unit(bp, v(30, 0), 1, unit)"));
	EXPECT_EQ("0", eval("Broadphase.query_exclude_unit(bp, v(30, 0), 1, other)"));
	// Writing, nearest first, at most max.
	EXPECT_EQ("2 other bare", eval("(function() local r = {} local n = bp:query_exclude_unit(v(10, 0), 1, unit, r) "
	                               "return n .. ' ' .. names(r, n) end)()"));
	EXPECT_EQ("1 other", eval("(function() local r = {} local n = bp:query_exclude_unit(v(10, 0), 1, unit, r, 1) "
	                          "return n .. ' ' .. names(r, n) end)()"));
	EXPECT_EQ("0 nil", eval("(function() local r = {} local n = bp:query_exclude_unit(v(10, 0), 1, unit, r, 0) "
	                        "return n .. ' ' .. tostring(r[1]) end)()"));
	// Around the unit's own root, without the unit.
	EXPECT_EQ("2 other bare", eval("(function() local r = {} local n = Broadphase.query_by_unit(bp, unit, 1, r) "
	                               "return n .. ' ' .. names(r, n) end)()"));
	EXPECT_EQ("2", eval("bp:query_by_unit(unit, 1)"));
}

TEST_F(LuaBroadphase, several_broadphases_are_queried_at_once)
{
	ASSERT_EQ("", run("bp2 = Broadphase(1, 10) bp:add(other, v(0.2, 0), 0.5) bp2:add(other, v(0.2, 0), 0.5) "
	                  "bp2:add(bare, v(-0.1, 0), 0.5) bp2:add(unit, v(10.2, 0), 0.5)"));
	// A unit in both is written once for each.
	EXPECT_EQ("3 bare other other", eval("(function() local r = {} local n = BroadphaseAux.query_broadphases(v(0, 0), 1, bp, bp2, r) "
	                                     "return n .. ' ' .. names(r, n) end)()"));
	EXPECT_EQ("3", eval("BroadphaseAux.query_broadphases(v(0, 0), 1, bp, bp2)"));
	// Around a unit, without it.
	EXPECT_EQ("0", eval("BroadphaseAux.query_broadphases(unit, 1, bp, bp2)"));
	EXPECT_EQ("2", eval("BroadphaseAux.query_broadphases(other, 1, bp, bp2)"));
	// Nothing found: the table after the broadphases is not touched.
	EXPECT_EQ("0 kept", eval("(function() local r = {'kept'} local n = BroadphaseAux.query_broadphases(v(50, 50), 1, bp, r) "
	                         "return n .. ' ' .. r[1] end)()"));
}

TEST_F(LuaBroadphase, units_destroyed_while_kept_are_left_out)
{
	ASSERT_EQ("", run("doomed = World.spawn_unit(world, 'units/bare') bp:add(doomed, v(0, 0), 0.5) "
	                  "bp:add(other, v(0.5, 0), 0.5) World.destroy_unit(world, doomed)"));
	EXPECT_EQ("1 other", eval("(function() local r = {} local n = bp:query(v(0, 0), 1, r) return n .. ' ' .. names(r, n) end)()"));
	EXPECT_EQ("1", eval("#Broadphase.all(bp)"));
	EXPECT_EQ("1", eval("bp:query_exclude_unit(v(0, 0), 1, bare)"));
	EXPECT_EQ("1", eval("BroadphaseAux.query_broadphases(v(0, 0), 1, bp)"));
}

TEST_F(LuaBroadphase, bad_arguments_raise_errors_before_anything_changes)
{
	const struct {
		const char* lua;
		const char* message;
	} cases[] = {
	    {"bp:add(unit, v(0, 0), 1.5)", "Item radius 1.5 must lie between 0 and the broadphase's cell radius 1."},
	    {"bp:query(v(0, 0), 2, {})", "Query radius 2 must lie between"},
	    {"bp:query(v(0, 0), 1, 7)", "table expected"},
	    {"bp:query(v(0, 0), 1)", "table expected"},
	    {"Broadphase(1, -5)", "Broadphase expected object count -5 must not be negative."},
	    {"Broadphase(0, 5)", "Broadphase cell radius 0 must be above 0."},
	    {"bp:add(gone, v(0, 0), 0.5)", "Accessing a deleted unit."},
	    {"bp:add(unit, v(0/0, 0), 0.5)", "finite Vector3 expected, got (nan, 0, 0)"},
	    {"Broadphase.query(unit, v(0, 0), 1, {})", "Broadphase expected"},
	    {"BroadphaseAux.query_broadphases(v(0, 0), 3, bp, {})", "Query radius 3 must lie between"},
	};
	for (const auto& c : cases)
		EXPECT_NE(std::string::npos, run(c.lua).find(c.message)) << c.lua << ": " << run(c.lua);
	EXPECT_EQ("0", eval("#Broadphase.all(bp)"));
	// Collected broadphases free what they hold.
	EXPECT_EQ("", run("for i = 1, 20 do local g = Broadphase(1, 100) g:add(unit, v(i, 0), 0.5) end collectgarbage()"));
}

}  // namespace lua_broadphase_module_test
}  // namespace kelvaron
