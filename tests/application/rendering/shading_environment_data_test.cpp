// "shading_environment" resources: reading, the refusal of data the rest of
// the system could not use safely, and the golden bytes of the writer.

#include "application/rendering/shading_environment_variables.h"
#include "foundation/error/error.h"
#include "tests/application/rendering/shading_environment_support.h"
#include "tests/engine/renderer/shader_test_support.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <unistd.h>

using namespace kelvaron;
using shading_environment::Variable;

namespace shading_environment_data_test {

using Edit = std::function<void(datagen::ShadingEnvironmentRecord&)>;

// A valid environment with one material writer, fed by variable 1, and three exposures given as
// source, destination, class and name. Destinations are numbered separately for constants and
// textures: g_exposure and g_tint are constants 0 and 1, while g_sky is texture 0.
datagen::ShadingEnvironmentRecord with_rules()
{
	using namespace datagen;
	ShadingEnvironmentRecord r = test::every_kind_environment();
	r.writers = {{id32("sky_dome"), id32("sun_color"), 1}};
	r.exposures = {{0, 0, SE_SCALAR, id32("g_exposure")}, {3, 0, SE_TEXTURE, id32("g_sky")},
	               {2, 1, SE_VECTOR4, id32("g_tint")}};
	return r;
}

// Under reports that return, each broken resource is refused: it is left with
// an empty "default" setting and nothing else.
void load_refused_resources()
{
	// Without this the first broken resource would end the process, and the remaining cases would
	// not run.
	test::ScopedReturningReports reports;
	error_internal::set_console_wait_time(0.0f);
	using namespace datagen;
	// Each edit breaks one rule of a valid record. The huge values aim at 32-bit wrap-around:
	// 0x40000000 elements of 8 bytes come to 0 when truncated, and offset 0xFFFFFFFC plus 4 bytes
	// is 0 as well. Seven variables make 7 the first bad source index and call for exactly seven
	// weights. Two constants and one texture make 2 and 1 the first bad destinations.
	const std::pair<const char*, Edit> cases[] = {
	    {"variable past the data", [](auto& r) { r.variables[6].offset = shading_data_size(r) - 2; }},
	    {"huge element count", [](auto& r) { r.variables[4].elements = 0x40000000u; }},
	    {"huge offset", [](auto& r) { r.variables[0].offset = 0xFFFFFFFCu; }},
	    {"unknown class", [](auto& r) { r.variables[0].klass = 12; }},
	    {"short setting", [](auto& r) { r.settings.push_back(shading_setting(r, id32("dusk"))); r.settings[1].data.resize(8); }},
	    {"weight missing", [](auto& r) { r.settings[0].weights.pop_back(); }},
	    {"weight too many", [](auto& r) { r.settings[0].weights.push_back(1); }},
	    {"no default", [](auto& r) { r.settings[0].name = id32("noon"); }},
	    {"writer source", [](auto& r) { r.writers[0].src_variable = 7; }},
	    {"exposure source", [](auto& r) { r.exposures[0].src_variable = 7; }},
	    {"constant destination", [](auto& r) { r.exposures[2].dst_variable = 2; }},
	    {"texture destination", [](auto& r) { r.exposures[1].dst_variable = 1; }},
	};
	unsigned refused = 0;
	for (const auto& [what, edit] : cases) {
		// Every case starts from a fresh valid record, so a refusal can come only from its own
		// edit.
		ShadingEnvironmentRecord r = with_rules();
		edit(r);
		test::LoadedShadingData d = test::load_shading_environment(shading_environment_file(r));
		// The presence of "default" is tested before it is indexed, so a resource lacking it is
		// counted as kept and named in the output.
		if (d->variable_reflection.empty() && d->settings.size() == 1 && d->material_writers.empty() &&
		    d->global_variable_exposures.empty() && d->settings.has(IdString32("default")) &&
		    d->settings[IdString32("default")].variable_data.empty())
			++refused;
		else
			fprintf(stderr, "kept: %s\n", what);
	}
	// Cut short anywhere: refused too.
	const Bytes whole = shading_environment_file(with_rules());
	unsigned cut = 0;
	// A step of 7 shares no factor with 4 or 8, so the cuts fall at every position within a word,
	// not just between fields.
	for (size_t size = 4; size < whole.size(); size += 7) {
		test::LoadedShadingData d = test::load_shading_environment(Bytes(whole.begin(), whole.begin() + size));
		cut += d->variable_reflection.empty() && d->settings.size() == 1 ? 1 : 0;
	}
	// The loop runs once for each started step of 7, hence the rounding up: a file of 20 bytes is
	// cut at 4, 11 and 18, and (20 - 4 + 6) / 7 = 3.
	fprintf(stderr, "refused=%u of %zu, cut=%s\n", refused, std::size(cases),
	        cut == (whole.size() - 4 + 6) / 7 ? "all" : "not all");
	// _exit skips the flushing of stdio buffers, and the parent test matches this text.
	fflush(stderr);
	_exit(0);
}

}  // namespace shading_environment_data_test

using namespace shading_environment_data_test;

TEST(ShadingEnvironmentData, reads_every_part_of_the_resource)
{
	using namespace datagen;
	ShadingEnvironmentRecord r = with_rules();
	// The third argument becomes the weight of all seven variables, which is checked after
	// loading.
	ShadingSettingRecord dusk = shading_setting(r, id32("dusk"), 0.5f);
	put_shading_floats(r, dusk, 1, {1, 2, 3});
	r.settings.push_back(dusk);
	test::LoadedShadingData d = test::load_shading_environment(shading_environment_file(r));

	EXPECT_EQ(IdString64("materials/environment"), d->material);
	ASSERT_EQ(7u, d->variable_reflection.size());
	const Variable& bands = d->variable_reflection[4];
	EXPECT_EQ(Variable::VECTOR2_ARRAY, bands.klass);
	EXPECT_EQ(3u, bands.elements);
	EXPECT_EQ(IdString32("bands"), bands.name);
	// The variables before bands take 4, 12, 16 and 16 bytes, so it starts at byte 48.
	EXPECT_EQ(4u + 12 + 16 + 16, bands.offset);
	ASSERT_EQ(2u, d->settings.size());
	const ShadingEnvironmentData::Setting& s = d->settings[IdString32("dusk")];
	// A setting carries the whole block of variables, even though only fog was given values here.
	EXPECT_EQ(shading_data_size(r), s.variable_data.size());
	EXPECT_EQ((std::vector<float>{1, 2, 3}), test::floats_of(s.variable_data, 4, 3));
	EXPECT_EQ(std::vector<float>(7, 0.5f), std::vector<float>(s.variable_weights.begin(), s.variable_weights.end()));
	ASSERT_EQ(1u, d->material_writers.size());
	EXPECT_EQ(IdString32("sky_dome"), d->material_writers[0].material);
	EXPECT_EQ(IdString32("sun_color"), d->material_writers[0].dest_variable);
	EXPECT_EQ(1u, d->material_writers[0].src_variable);
	ASSERT_EQ(3u, d->global_variable_exposures.size());
	EXPECT_EQ(Variable::TEXTURE, d->global_variable_exposures[1].klass);
	EXPECT_EQ(IdString32("g_tint"), d->global_variable_exposures[2].name);
	EXPECT_EQ(1u, d->global_variable_exposures[2].dst_variable);
	// The resource file does not supply this; it starts empty, so a freshly loaded environment
	// blends no extra setting.
	EXPECT_TRUE(d->editor_setting.empty());
}

TEST(ShadingEnvironmentData, an_environment_without_variables_knows_none)
{
	datagen::ShadingEnvironmentRecord r;
	// Even with no variables a "default" setting is required, or the resource would be refused.
	r.settings.push_back(datagen::shading_setting(r, datagen::id32("default")));
	test::LoadedShadingData d = test::load_shading_environment(datagen::shading_environment_file(r));
	EXPECT_EQ(1u, d->settings.size());
	EXPECT_EQ(0u, d->settings[IdString32("default")].variable_data.size());
	// Offset 0 belongs to the first variable in other environments, so an unknown name needs a
	// value of its own.
	EXPECT_EQ(shading_environment::NO_OFFSET, shading_environment::lookup_offset(d->variable_reflection, "exposure"));
	EXPECT_EQ(nullptr, shading_environment::lookup_variable(d->variable_reflection, "exposure"));
}

TEST(ShadingEnvironmentData, settings_written_out_of_order_are_still_found)
{
	using namespace datagen;
	ShadingEnvironmentRecord r = test::every_kind_environment();
	for (const char* name : {"noon", "dusk", "dawn"}) {
		ShadingSettingRecord s = shading_setting(r, id32(name));
		// The values tell the settings apart: noon gives 4 + 111 = 115, dusk 4 + 117 = 121 and
		// dawn 4 + 97 = 101. A setting found under the wrong name would show.
		put_shading_floats(r, s, 0, {static_cast<float>(strlen(name) + name[1])});
		r.settings.push_back(s);
	}
	// Reversing also moves "default" from first to last, so the loader cannot count on its
	// position.
	std::reverse(r.settings.begin(), r.settings.end());
	test::LoadedShadingData d = test::load_shading_environment(shading_environment_file(r, 8, true));
	for (const char* name : {"noon", "dusk", "dawn"})
		EXPECT_EQ(static_cast<float>(strlen(name) + name[1]),
		          test::floats_of(d->settings[IdString32(name)].variable_data, 0, 1)[0])
		    << name;
}

TEST(ShadingEnvironmentData, broken_resources_are_reported_and_refused)
{
	using namespace datagen;
	ShadingEnvironmentRecord past = with_rules();
	// The last scalar moves from byte 136 to 137 and ends one byte past the 140 bytes of a
	// setting, the smallest possible overrun.
	past.variables[6].offset += 1;
	EXPECT_EXIT(test::load_shading_environment(shading_environment_file(past)), testing::ExitedWithCode(1),
	            test::literal("Assertion failed: problem == nullptr\n\nBroken shading environment: a variable lies "
	                          "outside a setting's data"));
	// The record itself is valid here, so the version number 7 is the only thing to object to.
	EXPECT_EXIT(test::load_shading_environment(shading_environment_file(with_rules(), 7)),
	            testing::ExitedWithCode(1),
	            test::literal("Assertion failed: _wanted_version == _actual_version\n\nThis resource was compiled "
	                          "with an older/newer version of the data compiler:  expected resource version 8, but "
	                          "found 7."));
	// Exit code 0 shows that the child got through every case instead of stopping at a report.
	// Both twelves have to change when a case is added.
	EXPECT_EXIT(load_refused_resources(), testing::ExitedWithCode(0), "refused=12 of 12, cut=all\n");
}
