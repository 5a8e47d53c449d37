// The Application module's render settings and caps, GPU memory figures and
// mesh builders, the renderer console command's settings and caps, and the
// Viewport module, in a started application.

#include "application/rendering/render_interface.h"
#include "application/world/world.h"
#include "engine/geometry/mesh_builder.h"
#include "engine/renderer/viewport.h"
#include "ps4/gnm_render_device/gnm_memory.h"
#include "tests/application/script/interface/lua_application_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvaron {
namespace {

using test::LuaApplication;

// A render configuration with a variable of every kind in the settings and caps.
class LuaRenderConfig : public LuaApplication {
protected:
	// The tests of this class build their expected texts from these start values: shadow_quality
	// 2, fog true, tone filmic, weights 1 2 3, and the caps compute true and level 3. A change to
	// one of them has to be carried into the tests.
	void start_with_config()
	{
		start(test::lua_game({{"default.render_config",
		                       "render_settings = { shadow_quality = 2 fog = true tone = \"filmic\" "
		                       "weights = [1, 2, 3] }\n"
		                       "ps4_caps = { compute = true level = 3 }\n"}}));
	}
};

// The steps share one application and depend on their order: the start values are read first, then
// changed, and the refusals at the end must leave the array as it was loaded.
TEST_F(LuaRenderConfig, SettingsAndCapsAreReadAndSetByName)
{
	start_with_config();
	EXPECT_EQ("2 true filmic", eval("Application.render_config('settings', 'shadow_quality') .. ' ' .. "
	                                "tostring(Application.render_config('settings', 'fog')) .. ' ' .. "
	                                "Application.render_config('settings', 'tone')"));
	// An array variable comes back as a Lua table, which table.concat joins in order, so a changed
	// order of elements would show too.
	EXPECT_EQ("1 2 3", eval("table.concat(Application.render_config('settings', 'weights'), ' ')"));
	// Every block but "settings" names the caps.
	EXPECT_EQ("true true 3", eval("tostring(Application.render_config('caps', 'compute')) .. ' ' .. "
	                              "tostring(Application.render_config('anything', 'compute')) .. ' ' .. "
	                              "Application.render_config('caps', 'level')"));

	// The new values go in as text for a number, a boolean and a string variable, and run gives
	// back an empty string when the chunk raised no error.
	EXPECT_EQ("", run("Application.set_render_setting('shadow_quality', '4') "
	                  "Application.set_render_setting('fog', 'false') Application.set_render_setting('tone', 'aces')"));
	EXPECT_EQ("4 false aces", eval("Application.render_config('settings', 'shadow_quality') .. ' ' .. "
	                               "tostring(Application.render_config('settings', 'fog')) .. ' ' .. "
	                               "Application.render_config('settings', 'tone')"));

	// Counting with select tells no return value at all from a single nil, which would count as 1.
	EXPECT_EQ("0", eval("select('#', Application.render_caps())"));
	// tostring uses just its first argument, so the table holds the first result alone. The second
	// result is fetched by select, which makes the expected text one word from each.
	EXPECT_EQ("true true", eval("table.concat({tostring(Application.render_caps('compute', 'development'))}, ' ') .. "
	                            "' ' .. tostring(select(2, Application.render_caps('compute', 'development')))"));

	// Each row pairs a Lua call with a piece of its error message. The piece is searched for
	// inside the message, so the text around it may differ.
	struct Bad {
		const char* call;
		const char* error;
	} bad[] = {
	    {"Application.render_config('settings', 'missing')", "Failed looking up render settings variable: missing"},
	    {"Application.render_config('caps', 'missing')", "Failed looking up render caps variable: missing"},
	    {"Application.render_caps('compute', 'nope')", "The render-cap 'nope', does not exist!"},
	    {"Application.render_caps('level')", "is_bool()"},
	    // Text cannot set an array; the render thread would stop on it.
	    {"Application.set_render_setting('weights', '1')", "Bad type for RenderInterface config variable: 2"},
	    {"Application.set_render_setting('fog')", "string expected"},
	};
	// A call that wrongly succeeds returns an empty string, which contains none of the expected
	// pieces, so that fails here as well.
	for (const Bad& b : bad)
		EXPECT_NE(std::string::npos, run(b.call).find(b.error)) << b.call;
	EXPECT_EQ("1 2 3", eval("table.concat(Application.render_config('settings', 'weights'), ' ')"));
	// A name the settings lack is the render thread's to report.
	EXPECT_EQ("", run("Application.set_render_setting('missing', '1')"));
}

// The console command reports through printed output instead of Lua errors. The four calls share
// one chunk, so the empty result also shows that the refusal of weights did not keep the last call
// from running.
TEST_F(LuaRenderConfig, TheRendererCommandSetsSettingsAndCapsAndNeverStops)
{
	start_with_config();
	testing::internal::CaptureStdout();
	EXPECT_EQ("", run("Console.renderer('caps', 'compute', 'false') Console.renderer('settings', 'shadow_quality', "
	                  "'7') Console.renderer('settings', 'weights', '9') Console.renderer('caps', 'missing', '1')"));
	// The values are read while the capture is still on, so lines printed up to the end of this
	// read are part of the text searched below.
	EXPECT_EQ("false 7", eval("tostring(Application.render_caps('compute')) .. ' ' .. "
	                          "Application.render_config('settings', 'shadow_quality')"));
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, out.find("Bad type for RenderInterface config variable: 2"));
	EXPECT_NE(std::string::npos, out.find("Could not find variable: missing in RenderCaps"));
	EXPECT_EQ("1 2 3", eval("table.concat(Application.render_config('settings', 'weights'), ' ')"));
}

// The render thread reads a number variable's text with strtod: text that is
// not a finite number is an error line and changes nothing.
TEST_F(LuaRenderConfig, TheRendererCommandRefusesNumbersThatAreNotFinite)
{
	start_with_config();
	// "nan" and "inf" are texts strtod accepts but are not finite, 1e39 fits a double but passes
	// the largest float (about 3.4e38), "abc" and the empty text hold no number, and "7x" has a
	// rest after the number.
	for (const char* text : {"nan", "inf", "1e39", "abc", "", "7x"}) {
		// A new capture for each text ties the error line to that text. It has to be ended before
		// the next round, because gtest allows one stdout capture at a time.
		testing::internal::CaptureStdout();
		EXPECT_EQ("", run(std::string("Console.renderer('settings', 'shadow_quality', '") + text + "')")) << text;
		const std::string out = testing::internal::GetCapturedStdout();
		EXPECT_NE(std::string::npos,
		          out.find(std::string("Variable shadow_quality in RenderSettings takes a finite number, not \"") + text +
		                   "\""))
		    << text << ": " << out;
		// 2 is the value from the configuration, so one wrongly accepted text would also spoil the
		// rounds after it.
		EXPECT_EQ("2", eval("Application.render_config('settings', 'shadow_quality')")) << text;
	}
	// Spaces around the number are accepted, and so are a sign and a fraction. The second call
	// covers a number among the caps.
	EXPECT_EQ("", run("Console.renderer('settings', 'shadow_quality', ' 3 ') Console.renderer('caps', 'level', '-4.5')"));
	EXPECT_EQ("3 -4.5", eval("Application.render_config('settings', 'shadow_quality') .. ' ' .. "
	                         "Application.render_config('caps', 'level')"));
}

// A script's value for a number setting is checked as any number argument
// is: text or a number that is not a finite float is a Lua error that posts
// nothing.
TEST_F(LuaRenderConfig, ScriptsMaySetNumberSettingsToFiniteNumbersOnly)
{
	start_with_config();
	// These are pieces of Lua source: the quoted ones arrive as strings and the last three as
	// numbers. 0/0 is NaN, 1/0 is infinity, and -1e39 is a finite double below the float range.
	for (const char* value : {"'nan'", "'inf'", "'1e39'", "'abc'", "''", "'7x'", "0/0", "1/0", "-1e39"}) {
		const std::string error = run(std::string("Application.set_render_setting('shadow_quality', ") + value + ")");
		EXPECT_NE(std::string::npos, error.find("bad argument #2 to 'set_render_setting'")) << value << ": " << error;
		EXPECT_NE(std::string::npos, error.find("number expected")) << value << ": " << error;
		// Waiting for the render thread first gives a wrongly posted value time to arrive. Without
		// the wait, the old value 2 could be read before the change was applied.
		app->render_interface()->wait_until_idle();
		EXPECT_EQ("2", eval("Application.render_config('settings', 'shadow_quality')")) << value;
	}
	// The check follows the kind of the variable: 'nan' is refused for the number shadow_quality
	// but is ordinary text for the string tone.
	EXPECT_EQ("", run("Application.set_render_setting('shadow_quality', ' 3.25 ') "
	                  "Application.set_render_setting('tone', 'nan')"));
	app->render_interface()->wait_until_idle();
	EXPECT_EQ("3.25 nan", eval("Application.render_config('settings', 'shadow_quality') .. ' ' .. "
	                           "Application.render_config('settings', 'tone')"));
	EXPECT_EQ("", run("Application.set_render_setting('shadow_quality', 6)"));
	app->render_interface()->wait_until_idle();
	EXPECT_EQ("6", eval("Application.render_config('settings', 'shadow_quality')"));
}

TEST_F(LuaApplication, MemoryUsageGivesTheGpuPoolsInMegabytes)
{
	start(test::lua_game({}));
	// The four figures of one call are kept in Lua globals, so the checks below compare values
	// taken at the same moment.
	ASSERT_EQ("", run("onion_used, onion_held, garlic_used, garlic_held = Application.memory_usage()"));
	app->render_interface()->wait_until_idle();
	// The shift by 20 divides by 1048576 and drops the rest: 5767168 bytes, which is 5.5 MiB,
	// becomes 5. The script's figure has to be rounded down the same way.
	EXPECT_EQ(std::to_string(gnm_memory::onion_allocator()->total_allocated() >> 20), eval("onion_held"));
	EXPECT_EQ(std::to_string(gnm_memory::garlic_allocator()->total_allocated() >> 20), eval("garlic_held"));
	EXPECT_EQ("true true", eval("tostring(onion_used <= onion_held) .. ' ' .. tostring(garlic_used <= garlic_held)"));
	EXPECT_EQ("4", eval("select('#', Application.memory_usage())"));
}

TEST_F(LuaApplication, MeshBuildersAreMadeAndDestroyedOnce)
{
	start(test::lua_game({}));
	ASSERT_EQ("", run("a = Application.create_mesh_builder(5) kept = Application.create_mesh_builder(4)"));
	// The pointer is read from the top of the stack and the value popped at once, which leaves the
	// Lua stack balanced. The builder may be read through this pointer until the script destroys
	// it below.
	lua_getglobal(lua->L, "a");
	auto* builder = test::script_object<geometry::MeshBuilder>(lua->L, -1);
	lua_pop(lua->L, 1);
	ASSERT_NE(nullptr, builder);
	EXPECT_EQ(geometry::MeshBuilder::MESH_BUILDER_MARKER, builder->marker());
	EXPECT_EQ(5u, builder->max_face_size());
	EXPECT_EQ("", run("Application.destroy_mesh_builder(a)"));

	// A light userdata with a null address is still userdata to Lua, so it passes the type test
	// that refuses the number 5 and reaches the separate check for an invalid builder.
	lua_pushlightuserdata(lua->L, nullptr);
	lua_setglobal(lua->L, "null");
	struct Bad {
		const char* call;
		const char* error;
	} bad[] = {
	    // Destroyed once already: refused without reading the freed builder.
	    {"Application.destroy_mesh_builder(a)", "MeshBuilder has been released"},
	    {"Application.destroy_mesh_builder(Vector3(1, 2, 3))", "MeshBuilder expected"},
	    {"Application.destroy_mesh_builder(null)", "Supplied mesh builder is invalid."},
	    {"Application.destroy_mesh_builder(5)", "userdata expected"},
	    {"Application.create_mesh_builder(-1)", "Bad maximum face size -1"},
	    {"Application.create_mesh_builder('many')", "number expected"},
	};
	for (const Bad& b : bad)
		EXPECT_NE(std::string::npos, run(b.call).find(b.error)) << b.call;
	// "kept" is destroyed with the game; the allocator's checks see no leak.
}

class LuaViewport : public LuaApplication {
protected:
	// This destructor runs before that of the base class, so the application is deleted while the
	// base's members still exist. Clearing the pointer leaves the base no deleted application to
	// find.
	~LuaViewport() override
	{
		if (app)
			memory_globals::default_allocator().make_delete(app);
		app = nullptr;
	}
};

TEST_F(LuaViewport, SetRectStoresTheRectangle)
{
	start(test::lua_game({}));
	// Quarters and halves are exact in binary floating point, so the stored floats can be compared
	// without a tolerance.
	ASSERT_EQ("", run("w = Application.new_world() v = Application.create_viewport(w, 'drovik_debug') "
	                  "Viewport.set_rect(v, 0.25, 0.5, 0.5, 0.25)"));
	lua_getglobal(lua->L, "v");
	auto* viewport = test::script_object<Viewport>(lua->L, -1);
	lua_pop(lua->L, 1);
	ASSERT_NE(nullptr, viewport);
	// This is a reference into the viewport, so later calls of set_rect show through it. It must
	// not be read after destroy_viewport at the end of the test.
	const ViewportData& d = viewport->viewport_data();
	EXPECT_EQ(0.25f, d.x);
	EXPECT_EQ(0.5f, d.y);
	EXPECT_EQ(0.5f, d.width);
	EXPECT_EQ(0.25f, d.height);
	app->update();

	// 1e30 is finite and still refused, so the range check is tighter than a test for finite
	// numbers. The last row leaves out the height.
	struct Bad {
		const char* call;
		const char* error;
	} bad[] = {
	    {"Viewport.set_rect(v, 0/0, 0, 1, 1)", "out of range"},
	    {"Viewport.set_rect(v, 0, 0, 1/0, 1)", "out of range"},
	    {"Viewport.set_rect(v, 0, 0, 1, 1e30)", "out of range"},
	    {"Viewport.set_rect(Vector3(0, 0, 0), 0, 0, 1, 1)", "Viewport expected"},
	    {"Viewport.set_rect(v, 0, 0, 1)", "number expected"},
	};
	for (const Bad& b : bad)
		EXPECT_NE(std::string::npos, run(b.call).find(b.error)) << b.call;
	// The refused calls passed 0 for x and, in the first row, 1 for the height, so a partly stored
	// rectangle would show here.
	EXPECT_EQ(0.25f, d.x);
	EXPECT_EQ(0.25f, d.height);
	// Far off the target is allowed: a viewport may slide in from outside.
	EXPECT_EQ("", run("Viewport.set_rect(v, -1, 2, 1, 1)"));
	EXPECT_EQ(-1.0f, d.x);
	// The viewport goes before the world it was created for.
	EXPECT_EQ("", run("Application.destroy_viewport(w, v) Application.release_world(w)"));
}

}  // namespace
}  // namespace kelvaron
