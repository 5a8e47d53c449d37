// The Lua module "BakedLighting": the units of a world that take part, the
// resource mapped onto them, and whether a resource is loaded.

#include "application/rendering/baked_light_world.h"
#include "tests/application/script/interface/lua_render_modules_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvaron {
namespace {

// Units take part only with an id: `unit` has one, and so has every unit
// `spawn(name)` makes.
class LuaBakedLightingModule : public test::LuaRenderModules {
protected:
	// The base fixture has to run first, as the script below uses its world w and its unit. A
	// failed ASSERT here keeps the test body from running.
	void SetUp() override
	{
		LuaRenderModules::SetUp();
		ASSERT_EQ("", run("Unit.set_id(unit, 'first') function spawn(id) local u = World.spawn_unit(w, 'units/thing') "
		                  "Unit.set_id(u, id) return u end"));
	}
	BakedLightWorld& blw() { return *world->baked_light_world(); }
	void load_lighting()
	{
		// The flush finishes the load before the call returns, so tests can rely on the resources
		// right after it.
		ASSERT_EQ("", run("lighting = Application.resource_package('lighting') ResourcePackage.load(lighting) "
		                  "ResourcePackage.flush(lighting)"));
	}
};

TEST_F(LuaBakedLightingModule, the_module_holds_exactly_its_functions)
{
	// Compares the whole set of keys, so a function added to the module fails this test just as a
	// missing one does.
	EXPECT_EQ((std::set<std::string>{"_name", "__index", "__metatable", "add_unit", "remove_unit", "reset_units", "map",
	                                 "unmap", "is_loaded"}),
	          test::global_table_keys(lua->L, "BakedLighting"));
}

TEST_F(LuaBakedLightingModule, a_resource_is_loaded_once_its_package_is)
{
	EXPECT_EQ("false", shows("return BakedLighting.is_loaded('lighting/one')"));
	// The unit with an id is already in the world at this point, so the count of 0 further down
	// shows that the resource is checked before any unit is added.
	EXPECT_NE(std::string::npos, shows("BakedLighting.map(w, 'lighting/one')").find("error: Resource not loaded"));
	EXPECT_TRUE(blw().loaded_resource().empty());
	EXPECT_EQ(0u, blw().num_units()) << "a refused map adds no unit";
	load_lighting();
	expect_cases({
	    {"return BakedLighting.is_loaded('lighting/one'), BakedLighting.is_loaded('lighting/two')", "true, true"},
	    {"return BakedLighting.is_loaded('lighting/three')", "false"},
	    {"local r = BakedLighting.is_loaded(w)", "error: bad argument #1 to 'is_loaded' (string expected, got userdata)"},
	});
}

TEST_F(LuaBakedLightingModule, map_adds_every_current_unit_and_keeps_one_resource)
{
	load_lighting();
	// The unit without an id takes no part.
	ASSERT_EQ("", run("second = spawn('second') World.spawn_unit(w, 'units/thing') BakedLighting.map(w, 'lighting/one')"));
	// The two are unit and second. Mapping gathered them itself, without any call to add_unit.
	EXPECT_EQ(2u, blw().num_units());
	EXPECT_EQ(IdString64("lighting/one"), blw().loaded_resource());
	ASSERT_EQ("", run("third = spawn('third') BakedLighting.map(w, 'lighting/two')"));
	// The second map adds third and does not list the other two again, 2 + 1 = 3. It also replaces
	// the first resource without an unmap in between.
	EXPECT_EQ(3u, blw().num_units());
	EXPECT_EQ(IdString64("lighting/two"), blw().loaded_resource());
	ASSERT_EQ("", run("BakedLighting.unmap(w)"));
	EXPECT_TRUE(blw().loaded_resource().empty());
	EXPECT_EQ(3u, blw().num_units()) << "unmapping keeps the units";
	ASSERT_EQ("", run("BakedLighting.unmap(w)"));
	EXPECT_TRUE(blw().loaded_resource().empty());
}

TEST_F(LuaBakedLightingModule, units_are_added_once_removed_and_reset)
{
	ASSERT_EQ("", run("BakedLighting.add_unit(w, unit) BakedLighting.add_unit(w, unit) "
	                  "BakedLighting.add_unit(w, World.spawn_unit(w, 'units/thing'))"));
	// Three calls leave one entry: the repeated unit and the one without an id are both passed
	// over without an error.
	EXPECT_EQ(1u, blw().num_units()) << "once, and a unit without an id not at all";
	ASSERT_EQ("", run("BakedLighting.remove_unit(w, unit)"));
	EXPECT_EQ(0u, blw().num_units());
	ASSERT_EQ("", run("second = spawn('second') BakedLighting.add_unit(w, unit) "
	                  "BakedLighting.add_unit(w, second) BakedLighting.reset_units(w)"));
	EXPECT_EQ(0u, blw().num_units());
	// Destroyed only after the reset, so the list is already empty and the stale handle is tested
	// by itself in the first case below.
	ASSERT_EQ("", run("World.destroy_unit(w, second)"));
	expect_cases({
	    {"local r = BakedLighting.add_unit(w, second)", "error: Accessing a deleted unit."},
	    {"local r = BakedLighting.add_unit(unit, unit)", "error: bad argument #1 to 'add_unit' (World expected, got userdata)"},
	    {"local r = BakedLighting.reset_units(nil)", "error: bad argument #1 to 'reset_units' (World expected, got nil)"},
	});
	EXPECT_EQ(0u, blw().num_units());
}

// A world forgets the units it destroys itself; a unit of another world would
// stay listed here, dangling, once its own world destroyed it.
TEST_F(LuaBakedLightingModule, units_of_another_world_are_refused)
{
	// The foreign unit has no id, and add_unit ignores such units in their own world. The error
	// expected here therefore means that the world is checked first.
	ASSERT_EQ("", run("w2 = Application.new_world() theirs = World.spawn_unit(w2, 'units/thing')"));
	expect_cases({
	    {"local r = BakedLighting.add_unit(w, theirs)", "error: The unit belongs to another world"},
	    {"local r = BakedLighting.remove_unit(w, theirs)", "error: The unit belongs to another world"},
	});
	EXPECT_EQ(0u, blw().num_units());
}

}  // namespace
}  // namespace kelvaron
