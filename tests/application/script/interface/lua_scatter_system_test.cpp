// The Lua module "ScatterSystem" over the world's scatter system: brush
// tables with their defaults, placements, observers, and a value whose world
// is gone.

#include "application/level/scatter_system.h"
#include "application/script/interface/if_scatter_system.h"
#include "tests/application/script/interface/lua_render_modules_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kelvaron {
namespace {

// The configuration make_brush would make of the table at 1, as text.
int brush_text(lua_State* L)
{
	LuaStack stack(L);
	// The table is argument 1, yet some checks on its fields report argument #2 of brush_text. The
	// expected texts below depend on that numbering and on the name this function is registered
	// under.
	const ScatterSystem::ScatterBrushConfiguration c = script_interface_scatter_system::brush_configuration(stack, 1);
	char text[256];
	// The unit prints as "thing" only when its id is the hash of units/thing, so a misread name
	// shows up as a question mark. The pool size goes through %x, which turns -1 into ffffffff and
	// leaves 8 as 8. The two flags add a word only when set, so a word absent from an expected
	// text means false.
	snprintf(text, sizeof(text), "%s %g %g fade %u %g %g..%g pool %x%s%s", c.unit == IdString64("units/thing") ? "thing" : "?",
	         c.spawn_distance, c.unspawn_distance, unsigned(c.fade_method), c.fade_range, c.fade_from, c.fade_to,
	         c.pool_size, c.preheat_pool ? " preheat" : "", c.user_setting_density ? " density" : "");
	stack.push_cstring(text);
	return 1;
}

// Gives each test a scatter system in the global s and a Lua function brush that builds a valid
// brush table, so a case spells out just the fields it is about.
class LuaScatterSystemModule : public test::LuaRenderModules {
protected:
	void SetUp() override
	{
		// The base class has to run first: it provides the Lua state used on the next lines and
		// the world w that the script refers to.
		LuaRenderModules::SetUp();
		lua->env->add_global_function("brush_text", &brush_text);
		// brush copies the fields of its argument over three preset ones. pairs never yields a nil
		// field, so brush({unit = nil}) would still carry a unit; a case that needs a required
		// field missing must write out its own table.
		ASSERT_EQ("", run("s = World.scatter_system(w) "
		                  "function brush(more) local t = {unit = 'units/thing', spawn_distance = 10, "
		                  "unspawn_distance = 12} for k, v in pairs(more or {}) do t[k] = v end return t end"));
	}
};

TEST_F(LuaScatterSystemModule, the_module_holds_its_functions_and_fade_methods)
{
	// The sets are compared whole, so a function added to the module fails here just as a removed
	// one does, until this list is changed with it.
	EXPECT_EQ((std::set<std::string>{"_name", "__index", "__metatable", "make_brush", "destroy_brush",
	                                 "destroy_all_brushes", "spawn", "unspawn", "make_observer", "destroy_observer",
	                                 "move_observer", "POP", "SCALE", "SLIDE_Z", "respawn"}),
	          test::global_table_keys(lua->L, "ScatterSystem"));
	// The constants are returned in the order of their values, not in the order of the list above:
	// SLIDE_Z is 1 and SCALE is 2. Several results are compared as one text, joined by a comma and
	// a space.
	expect_cases({
	    {"return ScatterSystem.POP, ScatterSystem.SLIDE_Z, ScatterSystem.SCALE", "0, 1, 2"},
	    {"return Script.type_name(s)", "ScatterSystem"},
	    {"return World.scatter_system(w) ~= nil", "true"},
	});
}

TEST_F(LuaScatterSystemModule, brush_defaults_follow_the_fade_method)
{
	// The fade range defaults to 5 for all three methods, while the default ends differ: 0..0 for
	// POP, 0..1 for SCALE, -2..0 for SLIDE_Z. Each end is defaulted by itself, so SLIDE_Z with
	// fade_from = -5 gives -5..0 and SCALE with fade_to = 3 gives 0..3.
	expect_cases({
	    {"return brush_text(brush())", "thing 10 12 fade 0 5 0..0 pool ffffffff density"},
	    {"return brush_text(brush({fade_method = ScatterSystem.SCALE}))", "thing 10 12 fade 2 5 0..1 pool ffffffff density"},
	    {"return brush_text(brush({fade_method = ScatterSystem.SLIDE_Z}))",
	     "thing 10 12 fade 1 5 -2..0 pool ffffffff density"},
	    {"return brush_text(brush({fade_method = ScatterSystem.SLIDE_Z, fade_from = -5}))",
	     "thing 10 12 fade 1 5 -5..0 pool ffffffff density"},
	    {"return brush_text(brush({fade_method = ScatterSystem.SCALE, fade_to = 3, fade_range = 2}))",
	     "thing 10 12 fade 2 2 0..3 pool ffffffff density"},
	    {"return brush_text(brush({pool_size = 8, preheat_pool = true, user_setting_density = false}))",
	     "thing 10 12 fade 0 5 0..0 pool 8 preheat"},
	    // Required fields and kinds.
	    {"local r = brush_text({spawn_distance = 1, unspawn_distance = 2})", "error: bad argument #2 to 'brush_text' (string expected, got nil)"},
	    {"local r = brush_text(brush({spawn_distance = false}))", "error: Field 'spawn_distance': number expected, got boolean"},
	    {"local r = brush_text(brush({preheat_pool = 1}))", "error: bad argument #2 to 'brush_text' (boolean expected, got number)"},
	});
	// A Vector3 is userdata to Lua, so it must fail the table check just as a plain number does.
	expect_cases({
	    {"local b = ScatterSystem.make_brush(s, 3)", "error: bad argument #2 to 'make_brush' (table expected, got number)"},
	    {"local b = ScatterSystem.make_brush(s, Vector3(0, 0, 0))",
	     "error: bad argument #2 to 'make_brush' (table expected, got userdata)"},
	});
}

TEST_F(LuaScatterSystemModule, placements_and_observers_take_their_optional_arguments_by_count)
{
	// The cases share the globals b, u, v and o and must run in this order. An optional argument
	// may be left out, but an explicit nil counts as given: spawn(s, b) works and spawn(s, b, nil)
	// is refused. respawn takes back u straight after unspawn freed it. The last case passes a
	// world, which is userdata too, so the check has to tell kinds of object apart and not just
	// Lua types.
	expect_cases({
	    {"b = ScatterSystem.make_brush(s, brush()) return b >= 0", "true"},
	    {"u = ScatterSystem.spawn(s, b) return u >= 0", "true"},
	    {"v = ScatterSystem.spawn(s, b, Vector3(1, 2, 3), Quaternion.identity()) return v ~= u", "true"},
	    {"ScatterSystem.unspawn(s, u) ScatterSystem.respawn(s, b, Vector3(0, 0, 0), Quaternion.identity(), u)", ""},
	    {"o = ScatterSystem.make_observer(s, Vector3(0, 0, 0)) return o >= 0", "true"},
	    {"ScatterSystem.move_observer(s, o, Vector3(1, 0, 0)) ScatterSystem.move_observer(s, o, Vector3(2, 0, 0), "
	     "Quaternion.identity()) step = World.update(w, 1 / 30)",
	     ""},
	    {"local r = ScatterSystem.respawn(s, b, Vector3(0, 0, 0), Quaternion.identity())",
	     "error: bad argument #5 to 'respawn' (number expected, got no value)"},
	    {"local r = ScatterSystem.spawn(s, b, nil)", "error: bad argument #3 to 'spawn' (userdata expected, got nil)"},
	    {"ScatterSystem.destroy_observer(s, o) ScatterSystem.destroy_brush(s, b) ScatterSystem.destroy_all_brushes(s)", ""},
	    {"local r = ScatterSystem.spawn(w, 0)", "error: bad argument #1 to 'spawn' (ScatterSystem expected, got userdata)"},
	});
}

// The scatter system takes an id that names nothing as its caller's fault: a
// script's is checked first, and a refused call changes nothing.
TEST_F(LuaScatterSystemModule, ids_that_name_no_live_entry_are_refused)
{
	// Ids count from 0 for each kind: b is brush 0 and gone is brush 1, u is unit 0 and v is unit
	// 1, o is observer 0. The error texts below quote these numbers, so the order of the calls
	// matters. v is unspawned last, which makes it the one id that respawn accepts.
	ASSERT_EQ("", run("b = ScatterSystem.make_brush(s, brush()) gone = ScatterSystem.make_brush(s, brush()) "
	                  "ScatterSystem.destroy_brush(s, gone) u = ScatterSystem.spawn(s, b) "
	                  "o = ScatterSystem.make_observer(s, Vector3(100, 0, 0)) "
	                  "v = ScatterSystem.spawn(s, b, Vector3(5, 0, 0)) ScatterSystem.unspawn(s, v)"));
	// The ids cover one destroyed, one never made and one negative. NaN is stopped earlier, by the
	// integer check, before any lookup. Respawning v on the destroyed brush must fail without
	// using v up, because the step after this list still needs it.
	expect_cases({
	    {"ScatterSystem.destroy_brush(s, gone)", "error: ScatterSystem has no brush 1"},
	    {"ScatterSystem.destroy_brush(s, 77)", "error: ScatterSystem has no brush 77"},
	    {"ScatterSystem.destroy_brush(s, -1)", "error: ScatterSystem has no brush -1"},
	    {"local r = ScatterSystem.spawn(s, gone)", "error: ScatterSystem has no brush 1"},
	    {"ScatterSystem.unspawn(s, v)", "error: ScatterSystem has no scatter unit 1"},
	    {"local r = ScatterSystem.unspawn(s, 0 / 0)",
	     "error: bad argument #2 to 'unspawn' (integer from -1 to 2147483647 expected, got nan)"},
	    // Only the id unspawn freed last comes back, and on a live brush.
	    {"ScatterSystem.respawn(s, b, Vector3(0, 0, 0), Quaternion.identity(), u)",
	     "error: Scatter unit 0 cannot be respawned: only the one unspawned last can"},
	    {"ScatterSystem.respawn(s, gone, Vector3(0, 0, 0), Quaternion.identity(), v)", "error: ScatterSystem has no brush 1"},
	    {"ScatterSystem.destroy_observer(s, 5)", "error: ScatterSystem has no observer 5"},
	    {"ScatterSystem.move_observer(s, 5, Vector3(0, 0, 0))", "error: ScatterSystem has no observer 5"},
	    {"ScatterSystem.destroy_observer(s, o) ScatterSystem.destroy_observer(s, o)", "error: ScatterSystem has no observer 0"},
	});
	// This succeeds only if the refusals left everything in place: v is still the last freed id,
	// and u and b are still live.
	ASSERT_EQ("", run("World.update(w, 1 / 30) ScatterSystem.respawn(s, b, Vector3(1, 0, 0), Quaternion.identity(), v) "
	                  "ScatterSystem.unspawn(s, u) ScatterSystem.destroy_brush(s, b)"));
}

// Values the grids, pools and fades cannot take are refused before the brush
// or the placement is made: distances that are zero, negative or endless, a
// fade method outside the three, a unit the world cannot spawn, a preheat of
// more units than the engine can hold, a position that is not finite.
TEST_F(LuaScatterSystemModule, values_no_brush_can_take_are_refused)
{
	// The global nan saves repeating 0 / 0, and b is a good brush for the spawn cases and for the
	// id comparison near the end.
	ASSERT_EQ("", run("nan = 0 / 0 b = ScatterSystem.make_brush(s, brush())"));
	// brush_text shows that fields are refused while the table is read, with no brush being made.
	// The spawn distance must be above zero, whereas the unspawn distance may be zero. A pool size
	// of -1 is accepted and equals the default. The missing unit is found by make_brush, and its
	// text is built from the hash instead of being typed in.
	expect_cases({
	    {"local r = brush_text(brush({spawn_distance = 0}))", "error: Field 'spawn_distance': positive finite number expected, got 0"},
	    {"local r = brush_text(brush({spawn_distance = -4}))",
	     "error: Field 'spawn_distance': positive finite number expected, got -4"},
	    {"local r = brush_text(brush({spawn_distance = nan}))",
	     "error: Field 'spawn_distance': positive finite number expected, got nan"},
	    {"local r = brush_text(brush({unspawn_distance = -1}))",
	     "error: Field 'unspawn_distance': non-negative finite number expected, got -1"},
	    {"local r = brush_text(brush({fade_method = 9}))",
	     "error: bad argument #2 to 'brush_text' (integer from 0 to 2 expected, got 9)"},
	    {"local r = brush_text(brush({fade_range = 0}))", "error: Field 'fade_range': positive finite number expected, got 0"},
	    {"local r = brush_text(brush({fade_method = ScatterSystem.SCALE, fade_to = 1 / 0}))",
	     "error: Field 'fade_to': finite number expected, got inf"},
	    {"local r = brush_text(brush({pool_size = 1.5}))",
	     "error: bad argument #2 to 'brush_text' (integer from -1 to 2147483647 expected, got 1.5)"},
	    {"return brush_text(brush({pool_size = -1}))", "thing 10 12 fade 0 5 0..0 pool ffffffff density"},
	    {"local r = ScatterSystem.make_brush(s, brush({unit = 'units/none'}))",
	     std::string("error: Unit not found ") + IdString64("units/none").to_id_hex()},
	    {"local r = ScatterSystem.spawn(s, b, Vector3(nan, 0, 0))",
	     "error: bad argument #3 to 'spawn' (finite Vector3 expected, got (nan, 0, 0))"},
	    {"local r = ScatterSystem.spawn(s, b, Vector3(0, 0, 0), Quaternion.from_elements(0, 0, 0, nan))",
	     "error: bad argument #4 to 'spawn' (finite Quaternion expected, got (0, 0, 0, nan))"},
	    {"local r = ScatterSystem.make_observer(s, Vector3(0, 1 / 0, 0))",
	     "error: bad argument #2 to 'make_observer' (finite Vector3 expected, got (0, inf, 0))"},
	});
	const std::string preheat = shows("local r = ScatterSystem.make_brush(s, brush({pool_size = 1e8, preheat_pool = true}))");
	// Position 0 means the text starts with this sentence. The amount of room that follows is left
	// out of the comparison, as it is not fixed by this test.
	EXPECT_EQ(0u, preheat.find("error: A pool of 100000000 units cannot be preheated: the engine has room for ")) << preheat;
	// A pool as large as a script likes is no error while nothing preheats it.
	expect_cases({{"return ScatterSystem.make_brush(s, brush({pool_size = 1e8})) > b", "true"}});
	// A count of 1 shows that neither the refused preheat nor the accepted pool of 1e8 filled the
	// world with units.
	EXPECT_EQ(1u, world->num_units());
}

TEST_F(LuaScatterSystemModule, the_value_of_a_released_world_is_refused)
{
	// The Lua value s2 outlives its world on purpose. Using it has to end in a Lua error and must
	// not reach the scatter system that went with the world.
	ASSERT_EQ("", run("w2 = Application.new_world() s2 = World.scatter_system(w2) Application.release_world(w2)"));
	expect_cases({
	    {"local r = ScatterSystem.make_observer(s2, Vector3(0, 0, 0))", "error: ScatterSystem has been released"},
	    {"local r = ScatterSystem.destroy_all_brushes(s2)", "error: ScatterSystem has been released"},
	});
}

}  // namespace
}  // namespace kelvaron
