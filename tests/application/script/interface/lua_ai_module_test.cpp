// The Lua "AI" module: pairs of units within a cube of twice the radius of
// one another, as 0-based places in the table given, with the sort axis the
// positions spread most along.

#include "tests/application/script/interface/lua_unit_fixture.h"

#include <gtest/gtest.h>

namespace kelvaron {
namespace lua_ai_module_test {

class LuaAI : public test::LuaUnitFixture {
protected:
	void SetUp() override
	{
		test::LuaUnitFixture::SetUp();
		ASSERT_EQ("", run("function at(x, y, z) return World.spawn_unit(world, 'units/bare', Vector3(x, y, z or 0)) end "
		                  "function pairs_of(units, r) local t = AI.find_intersecting_units(units, r) "
		                  "local s = {} for i = 1, #t do s[i] = tostring(t[i]) end return '{' .. table.concat(s, ' ') .. '}' end "
		                  "a = at(0, 0) b = at(1.5, 0) c = at(1.9, 1.9)"));
	}
};

TEST_F(LuaAI, units_pair_when_closer_than_twice_the_radius_on_every_axis)
{
	expect_cases({
	    {"return pairs_of({}, 1)", "{}"},
	    {"return pairs_of({a}, 1)", "{}"},
	    {"return pairs_of({a, b}, 1)", "{0 1}"},
	    // Strictly closer: 1.5 is not below 2 x 0.75.
	    {"return pairs_of({a, b}, 0.75)", "{}"},
	    // The unit further left comes first in its pair.
	    {"return pairs_of({b, a}, 1)", "{1 0}"},
	    // A cube, not a sphere: 1.9 along x and y is 2.69 away.
	    {"return pairs_of({a, c}, 1)", "{0 1}"},
	    {"return pairs_of({a, at(0.5, 0, 2.5)}, 1)", "{}"},
	    // All three within reach: three pairs in sort order.
	    {"return pairs_of({a, at(0.5, 0), at(1, 0)}, 1)", "{0 1 0 2 1 2}"},
	});
}

TEST_F(LuaAI, the_sort_axis_is_y_only_when_the_units_spread_further_along_it)
{
	// Along x the order would be p, r, q and give {1 2 0 2}; along y it is
	// p, q, r.
	ASSERT_EQ("", run("p = at(0, 0) q = at(0.5, 1.5) r = at(0.2, 3)"));
	EXPECT_EQ("{1 2 2 0}", eval("pairs_of({r, p, q}, 1)"));
	// Spread along x: the same three laid on their side.
	ASSERT_EQ("", run("p = at(0, 0) q = at(1.5, 0.5) r = at(3, 0.2)"));
	EXPECT_EQ("{1 2 2 0}", eval("pairs_of({r, p, q}, 1)"));
}

TEST_F(LuaAI, bad_units_and_radii_are_lua_errors)
{
	expect_cases({
	    {"local t = AI.find_intersecting_units({a, gone}, 1)", "error: Accessing a deleted unit."},
	    {"local t = AI.find_intersecting_units({a, b})",
	     "error: bad argument #2 to 'find_intersecting_units' (number expected, got no value)"},
	    {"local t = AI.find_intersecting_units(a, 1)",
	     "error: bad argument #1 to 'find_intersecting_units' (table expected, got userdata)"},
	});
	EXPECT_NE(std::string::npos, shows("local t = AI.find_intersecting_units({a, 5}, 1)").find("error: "));
	expect_cases({
	    {"local t = AI.find_intersecting_units({a, b}, 0 / 0)",
	     "error: bad argument #2 to 'find_intersecting_units' (non-negative finite number expected, got nan)"},
	    {"local t = AI.find_intersecting_units({a, b}, -1)",
	     "error: bad argument #2 to 'find_intersecting_units' (non-negative finite number expected, got -1)"},
	});
}

}  // namespace lua_ai_module_test
}  // namespace kelvaron
