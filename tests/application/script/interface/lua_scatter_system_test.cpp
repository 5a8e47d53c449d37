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
	const ScatterSystem::ScatterBrushConfiguration c = script_interface_scatter_system::brush_configuration(stack, 1);
	char text[256];
	snprintf(text, sizeof(text), "%s %g %g fade %u %g %g..%g pool %x%s%s", c.unit == IdString64("units/thing") ? "thing" : "?",
	         c.spawn_distance, c.unspawn_distance, unsigned(c.fade_method), c.fade_range, c.fade_from, c.fade_to,
	         c.pool_size, c.preheat_pool ? " preheat" : "", c.user_setting_density ? " density" : "");
	stack.push_cstring(text);
	return 1;
}

class LuaScatterSystemModule : public test::LuaRenderModules {
protected:
	void SetUp() override
	{
		LuaRenderModules::SetUp();
		lua->env->add_global_function("brush_text", &brush_text);
		ASSERT_EQ("", run("s = World.scatter_system(w) "
		                  "function brush(more) local t = {unit = 'units/thing', spawn_distance = 10, "
		                  "unspawn_distance = 12} for k, v in pairs(more or {}) do t[k] = v end return t end"));
	}
};

TEST_F(LuaScatterSystemModule, the_module_holds_its_functions_and_fade_methods)
{
	EXPECT_EQ((std::set<std::string>{"_name", "__index", "__metatable", "make_brush", "destroy_brush",
	                                 "destroy_all_brushes", "spawn", "unspawn", "make_observer", "destroy_observer",
	                                 "move_observer", "POP", "SCALE", "SLIDE_Z", "respawn"}),
	          test::global_table_keys(lua->L, "ScatterSystem"));
	expect_cases({
	    {"return ScatterSystem.POP, ScatterSystem.SLIDE_Z, ScatterSystem.SCALE", "0, 1, 2"},
	    {"return Script.type_name(s)", "ScatterSystem"},
	    {"return World.scatter_system(w) ~= nil", "true"},
	});
}

TEST_F(LuaScatterSystemModule, brush_defaults_follow_the_fade_method)
{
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
	    {"local r = brush_text(brush({spawn_distance = false}))", "error: bad argument #2 to 'brush_text' (number expected, got boolean)"},
	    {"local r = brush_text(brush({preheat_pool = 1}))", "error: bad argument #2 to 'brush_text' (boolean expected, got number)"},
	});
	EXPECT_NE(std::string::npos, shows("local b = ScatterSystem.make_brush(s, 3)").find("attempt to index"));
}

TEST_F(LuaScatterSystemModule, placements_and_observers_take_their_optional_arguments_by_count)
{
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

TEST_F(LuaScatterSystemModule, the_value_of_a_released_world_is_refused)
{
	ASSERT_EQ("", run("w2 = Application.new_world() s2 = World.scatter_system(w2) Application.release_world(w2)"));
	expect_cases({
	    {"local r = ScatterSystem.make_observer(s2, Vector3(0, 0, 0))", "error: ScatterSystem has been released"},
	    {"local r = ScatterSystem.destroy_all_brushes(s2)", "error: ScatterSystem has been released"},
	});
}

}  // namespace
}  // namespace kelvaron
