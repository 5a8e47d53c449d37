/*
 * Boots a renderer over short configuration and settings texts and checks what reaches the caps,
 * the settings, the viewport templates and the shader libraries. Values come in layers: the
 * configuration defines the names, and the settings file and then the user's settings may change
 * their values but add no new ones. `config_variable` reads the tables back, `command` plays the
 * console, and `apply_user_settings` refreshes a running renderer. Part of the work happens on the
 * render thread, so captured output is taken after `wait_until_idle`. Configurations that break a
 * rule end the process and are therefore tried in death tests.
 */
#include "application/rendering/render_interface.h"

#include "application/rendering/shader_library.h"
#include "engine/renderer/resources/shader_manager.h"
#include "tools/datagen/shader_library_samples.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "foundation/config/dynamic_config_value.h"
#include "tests/application/rendering/booted_renderer.h"
#include "tests/application/script/interface/lua_application_fixture.h"

#include <gtest/gtest.h>

using namespace kelvaron;

namespace render_configuration_test_internal {

// Gives -1 both for a name that is missing and for a variable that is no number, so a test should
// not use -1 as a real value.
float setting(RenderInterface& ri, RenderInterface::ConfigBlock block, const char* name)
{
	render_settings::Variable* v = ri.config_variable(block, name);
	return v && v->is_number() ? v->to_number() : -1.0f;
}

}  // namespace render_configuration_test_internal

using namespace render_configuration_test_internal;

TEST(RenderConfiguration, settings_take_the_configuration_then_the_settings_file_then_the_user)
{
	// `a` stands in the configuration alone, `b` also in the settings file, and `c` will be set by
	// the user as well, so the three end as 1, 2 and 3 and show which layer won.
	test::BootedRenderer booted("ps4_caps = {}\nrender_settings = { a = 1 b = 1 c = 1 }\n",
	                            "render_settings = { b = 2 c = 2 unknown = 2 }\n");
	RenderInterface& ri = *booted.ri;
	EXPECT_EQ(1.0f, setting(ri, RenderInterface::SETTINGS, "a"));
	EXPECT_EQ(2.0f, setting(ri, RenderInterface::SETTINGS, "b"));
	EXPECT_EQ(2.0f, setting(ri, RenderInterface::SETTINGS, "c"));
	EXPECT_EQ(nullptr, ri.config_variable(RenderInterface::SETTINGS, "unknown"));

	// A reference into the application's own settings: the writes below land in the same tree that
	// is passed to `apply_user_settings`.
	DynamicConfigValue& user = (*booted.app->user_settings())["render_settings"];
	user["c"] = 3.0f;
	user["unknown"] = 3.0f;
	// Taken before the refresh, as the check is only that the number differs afterwards, not by
	// how much.
	const uint64_t version = render_globals::render_settings()->version();
	ri.apply_user_settings(0, *booted.app->user_settings());
	EXPECT_EQ(1.0f, setting(ri, RenderInterface::SETTINGS, "a"));
	EXPECT_NE(version, render_globals::render_settings()->version()) << "the user's values move the version";
	EXPECT_EQ(2.0f, setting(ri, RenderInterface::SETTINGS, "b"));
	EXPECT_EQ(3.0f, setting(ri, RenderInterface::SETTINGS, "c"));
	EXPECT_EQ(nullptr, ri.config_variable(RenderInterface::SETTINGS, "unknown"))
	    << "a user setting that is no render setting is ignored";
}

TEST(RenderConfiguration, the_renderer_command_sets_debug_switches_settings_and_caps)
{
	test::BootedRenderer booted("ps4_caps = { wide = 1 fast = false }\nrender_settings = { fxaa_enabled = true }\n");
	RenderInterface& ri = *booted.ri;
	struct Row {
		const char* value;
		bool on;
	};
	// Only the exact lower-case "true" switches a flag on. The first row turns it on, so the "on"
	// row right after it also shows that any other text clears a flag instead of leaving it as it
	// was.
	for (Row r : {Row{"true", true}, Row{"on", false}, Row{"1", false}, Row{"", false}, Row{"TRUE", false}}) {
		EXPECT_TRUE(ri.command("set", "debug_draw_lights", r.value));
		EXPECT_EQ(r.on, ri.debug_draw().lights) << r.value;
		EXPECT_EQ(r.on, render_globals::debug_draw_lights()) << r.value;
	}
	// A flag name that does not exist still counts as a handled command.
	EXPECT_TRUE(ri.command("set", "no_such_flag", "true"));

	const uint64_t caps_version = render_globals::render_caps()->version();
	// The text is read by the variable's own kind: `wide` was defined as a number and takes 2.5,
	// while `fast` was defined as a bool and takes "true".
	EXPECT_TRUE(ri.command("caps", "wide", "2.5"));
	EXPECT_EQ(2.5f, setting(ri, RenderInterface::CAPS, "wide"));
	EXPECT_NE(caps_version, render_globals::render_caps()->version()) << "a cap set by command moves the version";
	EXPECT_TRUE(ri.command("caps", "fast", "true"));
	EXPECT_TRUE(ri.config_variable(RenderInterface::CAPS, "fast")->to_bool());
	const uint64_t settings_version = render_globals::render_settings()->version();
	// "yes" is not "true", so the setting, which starts out true, must end up false.
	EXPECT_TRUE(ri.command("settings", "fxaa_enabled", "yes"));
	EXPECT_FALSE(ri.config_variable(RenderInterface::SETTINGS, "fxaa_enabled")->to_bool());
	EXPECT_NE(settings_version, render_globals::render_settings()->version())
	    << "a setting set by command moves the version";
	EXPECT_TRUE(ri.config_variable(RenderInterface::CAPS, "development")->to_bool())
	    << "the set-up adds the development cap";

	// Capturing has to begin before the commands, and the render thread has to be idle before the
	// text is collected; otherwise the reports could be missed.
	testing::internal::CaptureStdout();
	ri.command("caps", "nope", "1");
	ri.command("settings", "nope", "1");
	ri.wait_until_idle();
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, out.find("[RenderInterface] Could not find variable: nope in RenderCaps")) << out;
	EXPECT_NE(std::string::npos, out.find("[RenderInterface] Could not find variable: nope in RenderSettings")) << out;
	// An unknown first word is refused with false, unlike the unknown flag name above.
	EXPECT_FALSE(ri.command("unknown", "", ""));
}

// Runs one booted renderer against three starting states of the user's settings: nothing set,
// values already chosen, and values of the wrong kind.
TEST(RenderConfiguration, missing_user_settings_are_filled_and_present_ones_kept)
{
	test::BootedRenderer booted("ps4_caps = {}\nrender_settings = { gamma = 2.2 }\n",
	                            std::string("ps4 = { renderer = { vsync = true aspect_ratio = 1.5 ") +
	                                test::BootedRenderer::SMALL_HEAPS + " } }\n");
	RenderInterface& ri = *booted.ri;
	// `prepare` shapes the user's settings before the fill and `check` judges them after it. Both
	// are plain function pointers, so the lambdas below cannot capture anything.
	struct Row {
		const char* what;
		void (*prepare)(DynamicConfigValue&);
		void (*check)(const DynamicConfigValue&);
	};
	const Row rows[] = {
	    {"empty",
	     [](DynamicConfigValue&) {},
	     [](const DynamicConfigValue& u) {
		     EXPECT_TRUE(u["vsync"].is_true()) << "from the renderer section";
		     EXPECT_EQ(1.5f, u["aspect_ratio"] || 0.0f);
		     EXPECT_EQ(0, u["adapter_index"].to_integer_unsafe());
		     EXPECT_TRUE(u["fullscreen"].is_false());
		     EXPECT_EQ(1280, u["screen_resolution"][0].to_integer_unsafe());
		     EXPECT_EQ(720, u["screen_resolution"][1].to_integer_unsafe());
		     // This one comes from the configuration's `render_settings`. Floats near 2.2 lie
		     // about 2.4e-7 apart, so the tolerance forgives a few steps of rounding.
		     EXPECT_NEAR(2.2f, u["render_settings"]["gamma"] || 0.0f, 1e-6f);
	     }},
	    {"kept",
	     [](DynamicConfigValue& u) {
		     // Each value differs from what the fill would put there (true, 1280 by 720, 2.2), so
		     // an overwrite would show.
		     u["vsync"] = false;
		     u["screen_resolution"][0] = 1920;
		     u["screen_resolution"][1] = 1080;
		     u["render_settings"]["gamma"] = 1.0f;
	     },
	     [](const DynamicConfigValue& u) {
		     EXPECT_TRUE(u["vsync"].is_false());
		     EXPECT_EQ(1920, u["screen_resolution"][0].to_integer_unsafe());
		     EXPECT_EQ(1.0f, u["render_settings"]["gamma"] || 0.0f);
	     }},
	    {"rebuilt",
	     [](DynamicConfigValue& u) {
		     // A number sits where an array and an object belong; the fill must replace both, not
		     // index into them or keep them as present values.
		     u["screen_resolution"] = 7;
		     u["render_settings"] = 7;
	     },
	     [](const DynamicConfigValue& u) {
		     EXPECT_EQ(2u, u["screen_resolution"].size());
		     EXPECT_TRUE(u["render_settings"].is_object());
	     }},
	};
	for (const Row& r : rows) {
		SCOPED_TRACE(r.what);
		// A new value for each row, so nothing filled in for one row counts as present in the
		// next. It is made an object first because `prepare` and the fill set members by name.
		DynamicConfigValue user(memory_globals::default_allocator());
		user.set_empty_object();
		r.prepare(user);
		ri.initialize_default_user_settings(user);
		r.check(user);
	}
}

TEST(RenderConfiguration, viewport_templates_come_from_the_configuration_and_survive_a_refresh)
{
	test::BootedRenderer booted("ps4_caps = {}\nviewports = { main = { resources = [ ] layer_config = \"drovik_debug\" "
	                            "output_rt = \"back_buffer\" output_dst = \"back_buffer\" } }\n");
	RenderInterface& ri = *booted.ri;
	ASSERT_TRUE(ri.has_viewport_template(IdString32("main")));
	// The configuration's `viewports` lists just `main` and mentions this name merely as its
	// `layer_config`, yet a template by the name has to exist too.
	ASSERT_TRUE(ri.has_viewport_template(IdString32("drovik_debug")));
	// The address is kept, not a copy: the refresh below must leave the very same object in place,
	// so a reference taken earlier still holds.
	const ViewportTemplate* before = &ri.viewport_template(IdString32("main"));
	EXPECT_EQ(IdString32("back_buffer"), before->viewport_data().output_rt);
	ri.apply_user_settings(0, *booted.app->user_settings());
	EXPECT_EQ(before, &ri.viewport_template(IdString32("main")));
}

TEST(RenderConfiguration, shader_library_groups_go_online_at_set_up_come_back_on_reload_and_go_at_shutdown)
{
	// Shaders go online through the templates that name them.
	datagen::ShaderLibraryRecord record = datagen::placed_color_library();
	record.templates.push_back({datagen::id32("placed"), {{datagen::id32("default"), {{datagen::id32("placed"), ""}}}}});
	// Written out after the template was added to the record; a template pushed later would not be
	// in these bytes.
	const datagen::Bytes library = datagen::shader_library(record);
	// The group refers to the library by the id of its name, which must match the "placed" file
	// handed to the renderer below.
	const datagen::Bytes group = datagen::shader_library_group({datagen::id64("placed")});
	test::BootedRenderer booted("ps4_caps = {}\nshader_libraries = [\"sample\"]\n", "", true,
	                            {{"placed.shader_library", std::string(library.begin(), library.end())},
	                             {"sample.shader_library_group", std::string(group.begin(), group.end())}});
	RenderInterface& ri = *booted.ri;
	const IdString64 sample("sample");
	EXPECT_TRUE(ri.shader_library_loader().is_online(sample));
	// One reference from the set-up alone; the later counts build on this.
	EXPECT_EQ(1u, ri.shader_manager().shader_ref_count(IdString32("placed")));

	// Settings refreshed: the group's shaders are added again, once.
	ri.apply_user_settings(0, *booted.app->user_settings());
	// The refresh counts up without first counting down, so 1 becomes 2. A value of 3 would mean
	// that the group was taken online twice.
	EXPECT_EQ(2u, ri.shader_manager().shader_ref_count(IdString32("placed")));
	// The console's reloads: a group, every group, the configuration itself.
	EXPECT_TRUE(ri.command("reload_shader_lib", "sample", ""));
	// An empty name stands for all groups.
	EXPECT_TRUE(ri.command("reload_shader_lib", "", ""));
	EXPECT_TRUE(ri.command("reload_config", "default", ""));
	EXPECT_TRUE(ri.shader_library_loader().is_online(sample));
	// Names that no package holds are reported, not followed.
	EXPECT_TRUE(ri.command("reload_config", "no_such_config", ""));
	EXPECT_TRUE(ri.command("reload_shader_lib", "no_such_group", ""));
	// The failed reload must leave the running configuration's name untouched.
	EXPECT_EQ(IdString64("default"), ri.render_config());

	// Every take online counts the shaders up; shutting down takes the group
	// offline once.
	const unsigned before = ri.shader_manager().shader_ref_count(IdString32("placed"));
	// The count is read just before this call and compared relatively, so the check does not
	// depend on how many references the reloads above have added.
	ri.shutdown();
	EXPECT_FALSE(ri.shader_library_loader().is_online(sample));
	EXPECT_EQ(before - 1, ri.shader_manager().shader_ref_count(IdString32("placed")));
	// Sets the renderer up again, so that `booted` ends with one that is running, as in the tests
	// that never shut it down.
	ri.setup(IdString64("default"), RenderInterface::SETUP_LOAD_SHADERS);
}

TEST(RenderConfigurationDeathTest, slow_a_configuration_without_caps_stops_the_program_with_its_name)
{
	// Text that does not parse or freeze is refused when the data is built; a
	// stored blob that does not hold loads as an empty configuration.
	for (const char* config : {"viewports = {}\n"}) {
		SCOPED_TRACE(config);
		// The statement runs in a child process. Should the boot succeed, `exit(0)` ends the child
		// with code 0 and the test fails, as code 1 is required along with the message on stderr.
		EXPECT_EXIT(
		    {
			    test::BootedRenderer booted(config);
			    exit(0);
		    },
		    testing::ExitedWithCode(1), "Render configuration does not contain the required section 'ps4_caps'\\.");
	}
}

// The set-up adds the "development" cap itself; a configuration may not.
TEST(RenderConfigurationDeathTest, slow_caps_that_define_the_development_cap_stop_the_program)
{
	// The set-up puts its own `development` cap into the table and trips over the one already
	// there. The parentheses are escaped because the expected text is a regular expression.
	EXPECT_EXIT(
	    {
		    test::BootedRenderer booted("ps4_caps = { development = false }\n");
		    exit(0);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: !has\\(key\\)");
}

// The caps that the settings file overrides are applied on the render thread
// while the main thread goes on setting up; none of it may touch the table the
// render thread is writing.
TEST(RenderConfigurationThreaded, caps_overrides_of_the_settings_file_reach_the_render_thread)
{
	// Two numbers, a bool and a string, each with a different value in the settings file, so every
	// kind of override has to make the crossing.
	test::BootedRenderer booted("ps4_caps = { a = 1 b = 1 c = false d = \"x\" }\n",
	                            "ps4_caps = { a = 2 b = 3 c = true d = \"y\" }\n");
	RenderInterface& ri = *booted.ri;
	// Repeats the set-up to give the two threads more chances to overlap; the values must come out
	// the same after the last round.
	for (int i = 0; i < 3; ++i)
		booted.ri->setup(IdString64("default"), RenderInterface::SETUP_DO_NOTHING);
	EXPECT_EQ(2.0f, setting(ri, RenderInterface::CAPS, "a"));
	EXPECT_EQ(3.0f, setting(ri, RenderInterface::CAPS, "b"));
	EXPECT_TRUE(ri.config_variable(RenderInterface::CAPS, "c")->to_bool());
	EXPECT_STREQ("y", ri.config_variable(RenderInterface::CAPS, "d")->to_string());
	// Adding a cap that is already there fails an assertion, as the death test above shows, so the
	// repeated set-ups must not add this one on top of itself.
	EXPECT_TRUE(ri.config_variable(RenderInterface::CAPS, "development")->to_bool());
}

// The set-up adds the "development" cap after the settings file's caps have
// reached the table: the file cannot name it, and its override is reported.
TEST(RenderConfiguration, the_development_cap_is_added_after_the_settings_files_caps)
{
	// Starts before the boot, since the override is reported while the renderer is being set up.
	testing::internal::CaptureStdout();
	std::string out;
	{
		test::BootedRenderer booted("ps4_caps = { a = 1 }\n", "ps4_caps = { development = false a = 2 }\n");
		RenderInterface& ri = *booted.ri;
		ri.wait_until_idle();
		// Collecting the text also ends the capture. Done before the checks, it lets their failure
		// messages reach the real output instead of vanishing into `out`.
		out = testing::internal::GetCapturedStdout();
		EXPECT_TRUE(ri.config_variable(RenderInterface::CAPS, "development")->to_bool());
		EXPECT_EQ(2.0f, setting(ri, RenderInterface::CAPS, "a"));
	}
	EXPECT_NE(std::string::npos, out.find("[RenderInterface] Could not find variable: development in RenderCaps"))
	    << out;
}

namespace render_configuration_test_internal {
// Adds nothing to the fixture; it gives the test below a suite name of its own, as TEST_F names
// the suite after the class.
class RenderConfigurationOfThePlatform : public test::LuaApplication {};
}  // namespace render_configuration_test_internal

// The settings may name the configuration in the platform's section, over the
// root's: applying the user settings sets up the one the application runs with.
TEST_F(RenderConfigurationOfThePlatform, applying_user_settings_sets_up_the_configuration_the_application_runs_with)
{
	// Packs a second configuration in a package of its own and names it in the platform's section
	// of the settings.
	start(test::lua_game({{"other.package", "render_config other\n"}, {"other.render_config", "ps4_caps = {}\n"}},
	                     test::lua_settings("ps4 = { render_config = \"other\" }\n")));
	RenderInterface& ri = *app->render_interface();
	// An ASSERT, as the comparison after the refresh proves nothing unless the application started
	// with `other`.
	ASSERT_EQ(IdString64("other"), ri.render_config());
	ri.apply_user_settings(0, *app->user_settings());
	EXPECT_EQ(IdString64("other"), ri.render_config());
}
