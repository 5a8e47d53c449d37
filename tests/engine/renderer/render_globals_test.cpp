/*
 * Checks the renderer's process-wide state and the small vocabulary functions around it. A
 * test::RenderGlobals object brings the state up from settings text and takes it down when it goes
 * out of scope, so a test that needs the state holds one for as long as it reads it. The other
 * tests need no such object: they translate renderer, profile and platform names, match settings
 * against conditions and copy configuration trees. The death tests run the failing call in a child
 * process and match its exit code and message.
 */
#include "engine/renderer/render_globals.h"

#include "engine/renderer/render_settings.h"
#include "engine/renderer/shader_pass_flags.h"
#include "tests/engine/renderer/shader_test_support.h"

#include <gtest/gtest.h>

using namespace kelvaron;
using namespace kelvaron::render_globals;

TEST(RenderGlobals, init_makes_the_globals_and_shutdown_takes_them)
{
	// The accessor must be null before anything is set up, so globals left behind by an earlier
	// test would show here.
	EXPECT_EQ(nullptr, render_globals::render_settings());
	{
		// The inner block bounds the lifetime of the globals. They go at its closing brace, which
		// is what lets the null checks below it see the state after shutdown.
		test::RenderGlobals globals("quality = 2", "tessellation = false");
		ASSERT_NE(nullptr, render_globals::render_settings());
		ASSERT_NE(nullptr, render_caps());
		ASSERT_NE(nullptr, shader_pass_flags());
		ASSERT_NE(nullptr, supported_profiles());
		EXPECT_EQ(2.0f, (*render_globals::render_settings())["quality"].to_number());
		EXPECT_FALSE((*render_caps())["tessellation"].to_bool());
		EXPECT_EQ(0u, supported_profiles()->size());
		EXPECT_STREQ("ps4", render_globals::platform());
		EXPECT_FALSE(debug_draw_lights());
		EXPECT_FALSE(debug_draw_occludees());
		set_debug_draw_culling(true);
		EXPECT_TRUE(debug_draw_culling());
		// Missing shaders and materials are errors until the settings say otherwise.
		EXPECT_TRUE(assert_on_missing_shader());
		EXPECT_TRUE(assert_on_missing_material());
	}
	EXPECT_EQ(nullptr, render_globals::render_settings());
	EXPECT_EQ(nullptr, shader_pass_flags());
}

TEST(RenderGlobals, default_shaders_map_names_and_are_overwritten_in_place)
{
	test::RenderGlobals globals;
	// A name with no entry reads as the empty id; asking for it is not an error.
	EXPECT_TRUE(default_shader(IdString32("missing_shader")).empty());
	set_default_shader(IdString32("missing_shader"), IdString32("s1"));
	set_default_shader(IdString32("other"), IdString32("s3"));
	// The third call reuses the first name after another entry was added. "missing_shader" goes
	// from s1 to s2 while "other" keeps s3, so an overwrite must neither add a second entry nor
	// disturb its neighbour.
	set_default_shader(IdString32("missing_shader"), IdString32("s2"));
	EXPECT_EQ(IdString32("s2"), default_shader(IdString32("missing_shader")));
	EXPECT_EQ(IdString32("s3"), default_shader(IdString32("other")));
}

TEST(RenderGlobals, renderer_profile_and_platform_vocabulary)
{
	// Parsing and printing are not inverses for this renderer: "XB1" parses to RENDERER_XB1, which
	// prints as "XONE", and "XONE" does not parse. A printed name therefore can't be stored and
	// parsed back.
	EXPECT_EQ(RENDERER_XB1, parse_renderer("XB1"));
	EXPECT_STREQ("XONE", to_string(RENDERER_XB1));
	EXPECT_EQ(INVALID_RENDERER, parse_renderer("XONE"));
	// Names are matched with their case: "gnm" is unknown while "GNM" parses.
	EXPECT_EQ(INVALID_RENDERER, parse_renderer("gnm"));
	EXPECT_EQ(RENDERER_GNM, parse_renderer("GNM"));
	EXPECT_STREQ("RENDERER_XONE", macro_identifier(RENDERER_XB1));
	EXPECT_EQ(IdString32("GNM"), string_hash(RENDERER_GNM));
	// Unlike renderers, profiles do round trip. The loop runs to NUM_PROFILES, so a new profile is
	// held to the same rule: its printed name must parse back, form its macro and give its hash.
	for (int p = 0; p < NUM_PROFILES; ++p) {
		const Profile profile = static_cast<Profile>(p);
		EXPECT_EQ(profile, parse_profile(to_string(profile)));
		EXPECT_EQ(std::string("PROFILE_") + to_string(profile), macro_identifier(profile));
		EXPECT_EQ(IdString32(to_string(profile)), string_hash(profile));
	}
	EXPECT_EQ(INVALID_PROFILE, parse_profile("gl_4_2"));

	// The default for "xb1" is RENDERER_D3D11, not RENDERER_XB1, and three platforms share
	// RENDERER_GL, so a platform can't be worked out from its renderer.
	const struct {
		const char* platform;
		Renderer renderer;
		const char* macro;
	} platforms[] = {{"win32", RENDERER_D3D11, "PLATFORM_WIN32"}, {"android", RENDERER_GL, "PLATFORM_ANDROID"},
	                 {"ios", RENDERER_GL, "PLATFORM_IOS"},         {"macosx", RENDERER_GL, "PLATFORM_MACOSX"},
	                 {"ps4", RENDERER_GNM, "PLATFORM_PS4"},        {"xb1", RENDERER_D3D11, "PLATFORM_XB1"}};
	for (const auto& p : platforms) {
		EXPECT_EQ(p.renderer, default_renderer(p.platform)) << p.platform;
		EXPECT_STREQ(p.macro, macro_identifier(p.platform));
	}
	EXPECT_EQ(INVALID_RENDERER, default_renderer("dreamcast"));

	const Renderer list[] = {RENDERER_GL, RENDERER_GNM};
	// The count bounds the search, not the array. RENDERER_GNM sits at index 1, so it is found
	// with a count of 2 and missed with 1; a count of 0 finds nothing.
	EXPECT_TRUE(contains_platform(RENDERER_GNM, list, 2));
	EXPECT_FALSE(contains_platform(RENDERER_GNM, list, 1));
	EXPECT_FALSE(contains_platform(RENDERER_GL, list, 0));
}

TEST(RenderGlobals, evaluate_settings_tests_every_item)
{
	test::Config config("s = { on = true, n = 1.0, name = \"high\" }\n"
	                    "empty = {}\n"
	                    "match = { on = true, n = 1, name = \"high\" }\n"
	                    "float_match = { n = 1.0 }\n"
	                    "wrong_bool = { on = false }\n"
	                    "wrong_text = { name = \"High\" }\n"
	                    "absent = { missing = true }\n"
	                    "only_array = { on = [1, 2] }\n"
	                    "first_fails = { missing = 1, on = true }");
	RenderSettings settings(memory_globals::default_allocator());
	render_settings::parse(settings, config["s"]);
	// A condition is met when none of its items fails. No items, or no condition under that name,
	// therefore count as met, and in "first_fails" the matching "on" can't make up for the absent
	// "missing". Integer 1 equals 1.0, text is compared with its case, and an array item does not
	// fail even though the setting is a bool.
	const struct {
		const char* condition;
		bool met;
	} cases[] = {{"nothing", true},      {"empty", true},       {"match", true},  {"float_match", true},
	             {"wrong_bool", false},  {"wrong_text", false}, {"absent", false}, {"only_array", true},
	             {"first_fails", false}};
	for (const auto& c : cases)
		EXPECT_EQ(c.met, evaluate_settings(settings, config[c.condition])) << c.condition;
}

TEST(RenderGlobals, copy_config_reproduces_nesting_and_replaces_what_was_there)
{
	test::Config config("v = { a = [ { b = 1 }, { c = [true, false] } ], d = \"text\", e = 2.5, f = { g = 7 } }");
	Allocator& heap = memory_globals::default_allocator();
	DynamicConfigValue to(heap);
	// The target starts out holding text, so the copy has to drop a value of another type before
	// it becomes an object.
	to = "held before";
	copy_config(to, config["v"]);
	ASSERT_TRUE(to.is_object());
	ASSERT_EQ(2u, to["a"].size());
	EXPECT_EQ(1, to["a"][0u]["b"].to_integer_unsafe());
	EXPECT_TRUE(to["a"][1u]["c"][0u].is_true());
	EXPECT_TRUE(to["a"][1u]["c"][1u].is_false());
	EXPECT_STREQ("text", to["d"].to_string_unsafe());
	EXPECT_EQ(2.5f, to["e"].to_float_unsafe());
	EXPECT_EQ(7, to["f"]["g"].to_integer_unsafe());
}

TEST(RenderGlobalsDeathTest, bad_enumerators_and_types_are_reported)
{
	// The values at both ends, -1 and NUM_RENDERERS, must trip the same upper bound check.
	EXPECT_EXIT(to_string(INVALID_RENDERER), testing::ExitedWithCode(1),
	            "Assertion failed: renderer < NUM_RENDERERS\n\nUnknown renderer -1.");
	EXPECT_EXIT(macro_identifier(NUM_RENDERERS), testing::ExitedWithCode(1),
	            "Assertion failed: renderer < NUM_RENDERERS\n\nUnknown render platform 4.");
	EXPECT_EXIT(string_hash(static_cast<Renderer>(9)), testing::ExitedWithCode(1), "Unknown render platform 9.");
	EXPECT_EXIT(to_string(NUM_PROFILES), testing::ExitedWithCode(1),
	            "Assertion failed: profile < NUM_PROFILES\n\nUnknown render profile 8.");
	// default_renderer answers an unknown platform with INVALID_RENDERER, but asking for its macro
	// ends the process.
	EXPECT_EXIT(macro_identifier("dreamcast"), testing::ExitedWithCode(1), "Unknown platform dreamcast.");
	Allocator& heap = memory_globals::default_allocator();
	DynamicConfigValue to(heap);
	// A default-constructed item has no type that can be copied, so the copy reports it rather
	// than leaving the target half written.
	EXPECT_EXIT(copy_config(to, ConstConfigItem()), testing::ExitedWithCode(1), "Unknown type");
}
