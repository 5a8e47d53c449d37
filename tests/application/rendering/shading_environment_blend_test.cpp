// Blending the settings of a shading environment, and writing single
// variables into a block of its data.

#include "application/rendering/shading_environment_variables.h"
#include "tests/application/rendering/shading_environment_support.h"

#include <gtest/gtest.h>

using namespace kelvaron;
using shading_environment::SettingWeight;

namespace shading_environment_blend_test {

// "default": exposure 1, fog (0, 0, 0), sky "textures/day"; "dusk": exposure
// 3, fog (2, 4, 6), sky "textures/dusk", weighted 1 except "last" (0);
// "night": exposure 5, sky "textures/night", weighted 1.
datagen::ShadingEnvironmentRecord three_settings()
{
	using namespace datagen;
	// The base record lays out seven variables: scalar exposure at byte 0, fog at 4, a vector4 at
	// 16, sky at 32, bands at 48, a sixteen-float variable at 72 and scalar last at 136, 140 bytes
	// in all. The indices and offsets used below depend on that order.
	ShadingEnvironmentRecord r = test::every_kind_environment();
	// The base record brings its own "default", which has to go before another one is added.
	r.settings.clear();
	ShadingSettingRecord def = shading_setting(r, id32("default"));
	put_shading_floats(r, def, 0, {1});
	put_shading_floats(r, def, 6, {10});
	put_shading_texture(r, def, 3, id64("textures/day"));
	ShadingSettingRecord dusk = shading_setting(r, id32("dusk"));
	put_shading_floats(r, dusk, 0, {3});
	put_shading_floats(r, dusk, 1, {2, 4, 6});
	put_shading_floats(r, dusk, 6, {20});
	put_shading_texture(r, dusk, 3, id64("textures/dusk"));
	// With this weight at 0, dusk's 20 must not show up in any blend, whatever weight dusk itself
	// is given.
	dusk.weights[6] = 0;
	// Night sets no fog but still weights it 1, so blending night fully pulls fog back to 0
	// instead of leaving the earlier value.
	ShadingSettingRecord night = shading_setting(r, id32("night"));
	put_shading_floats(r, night, 0, {5});
	put_shading_floats(r, night, 6, {30});
	put_shading_texture(r, night, 3, id64("textures/night"));
	r.settings = {def, dusk, night};
	return r;
}

// Samples of one blended block: a scalar, the middle component of a vector, a texture, which can
// only switch and not mix, and the variable that dusk weights 0.
struct Blended {
	float exposure;
	float fog_y;
	const char* sky;
	float last;
};

// Runs one blend into a fresh array and picks the samples out by byte offset, so nothing carries
// over from one call to the next.
Blended blended(const ShadingEnvironmentData& d, std::vector<SettingWeight> weights)
{
	Array<char> out(memory_globals::default_allocator());
	shading_environment::blend(out, d, weights.data(), static_cast<unsigned>(weights.size()));
	shading_environment::TextureResource t;
	// Sky starts at 4 + 12 + 16 = 32. It is copied out because a char array promises no alignment
	// for the struct.
	memcpy(&t, out.begin() + 4 + 12 + 16, sizeof(t));
	// An id that is none of the three gives "?", which matches no expectation, so a damaged
	// texture id fails the comparison.
	const char* sky = t.resource == IdString64("textures/day")    ? "day"
	                  : t.resource == IdString64("textures/dusk") ? "dusk"
	                  : t.resource == IdString64("textures/night") ? "night"
	                                                               : "?";
	// Byte 8 is fog's y, since fog starts at 4; last is the final float of the block.
	return {test::floats_of(out, 0, 1)[0], test::floats_of(out, 8, 1)[0], sky,
	        test::floats_of(out, out.size() - 4, 1)[0]};
}

}  // namespace shading_environment_blend_test

using namespace shading_environment_blend_test;

TEST(ShadingEnvironmentBlend, settings_blend_over_default_in_order)
{
	test::LoadedShadingData d = test::load_shading_environment(datagen::shading_environment_file(three_settings()));
	const IdString32 dusk("dusk"), night("night"), none("missing");
	// Each setting is mixed over the result so far as old * (1 - w) + new * w. Dusk at 0.5 gives
	// exposure 1 * 0.5 + 3 * 0.5 = 2, and at 2 it gives 1 * -1 + 3 * 2 = 5. A texture switches
	// only above one half: 0.5 keeps day, 0.51 takes dusk. Night followed by dusk ends with last
	// at 30, because dusk leaves that variable alone.
	struct Case {
		const char* what;
		std::vector<SettingWeight> weights;
		Blended want;
	} cases[] = {
	    {"no weights: default", {}, {1, 0, "day", 10}},
	    {"weight 0 changes nothing", {{dusk, 0}}, {1, 0, "day", 10}},
	    {"weight 1 copies", {{dusk, 1}}, {3, 4, "dusk", 10}},
	    {"a variable weighted 0 stays", {{dusk, 1}}, {3, 4, "dusk", 10}},
	    {"half mixes; a texture keeps", {{dusk, 0.5f}}, {2, 2, "day", 10}},
	    {"0.51 switches the texture", {{dusk, 0.51f}}, {1 * 0.49f + 3 * 0.51f, 4 * 0.51f, "dusk", 10}},
	    {"the later setting wins", {{dusk, 1}, {night, 1}}, {5, 0, "night", 30}},
	    {"and the other way round", {{night, 1}, {dusk, 1}}, {3, 4, "dusk", 30}},
	    {"no clamping: 2 extrapolates", {{dusk, 2}}, {5, 8, "dusk", 10}},
	    {"a missing setting is skipped", {{none, 1}, {dusk, 1}}, {3, 4, "dusk", 10}},
	};
	for (const Case& c : cases) {
		Blended b = blended(*d, c.weights);
		EXPECT_FLOAT_EQ(c.want.exposure, b.exposure) << c.what;
		EXPECT_FLOAT_EQ(c.want.fog_y, b.fog_y) << c.what;
		EXPECT_STREQ(c.want.sky, b.sky) << c.what;
		EXPECT_FLOAT_EQ(c.want.last, b.last) << c.what;
	}
}

// The editor setting is not in the weights passed in; blend takes it from the data itself. Dusk
// alone would give exposure 3, so the 5 shows that night came after it.
TEST(ShadingEnvironmentBlend, the_editor_setting_is_blended_last_at_full_weight)
{
	test::LoadedShadingData d = test::load_shading_environment(datagen::shading_environment_file(three_settings()));
	d->editor_setting = IdString32("night");
	Blended b = blended(*d, {{IdString32("dusk"), 1}});
	EXPECT_FLOAT_EQ(5, b.exposure);
	EXPECT_FLOAT_EQ(0, b.fog_y);
	EXPECT_STREQ("night", b.sky);
	// A name without a setting behind it must be skipped like a missing entry in the weights,
	// leaving default's exposure of 1.
	d->editor_setting = IdString32("removed");
	EXPECT_FLOAT_EQ(1, blended(*d, {}).exposure);
	d->editor_setting = IdString32("");
	EXPECT_FLOAT_EQ(1, blended(*d, {}).exposure);
}

TEST(ShadingEnvironmentBlend, every_class_blends_all_of_its_elements)
{
	using namespace datagen;
	ShadingEnvironmentRecord r = test::every_kind_environment();
	ShadingSettingRecord to = shading_setting(r, id32("to"));
	// These three variables hold 4, 6 and 16 floats. Blending just the first component or array
	// element would leave zeros in the rest.
	std::vector<float> bands = {2, 4, 6, 8, 10, 12}, grade(16, 8.0f);
	put_shading_floats(r, to, 2, {2, 4, 6, 8});
	put_shading_floats(r, to, 4, bands);
	put_shading_floats(r, to, 5, grade);
	// The record takes a copy of the setting, so its values have to be put in before this.
	r.settings.push_back(to);
	test::LoadedShadingData d = test::load_shading_environment(shading_environment_file(r));
	Array<char> out(memory_globals::default_allocator());
	// Default holds zeros here, so a weight of 0.5 halves every value. The halves are exact in
	// binary, which lets the vectors be compared with plain equality.
	SettingWeight w{IdString32("to"), 0.5f};
	shading_environment::blend(out, *d, &w, 1);
	EXPECT_EQ((std::vector<float>{1, 2, 3, 4}), test::floats_of(out, 16, 4));
	EXPECT_EQ((std::vector<float>{1, 2, 3, 4, 5, 6}), test::floats_of(out, 48, 6));
	EXPECT_EQ(std::vector<float>(16, 4.0f), test::floats_of(out, 72, 16));
}

TEST(ShadingEnvironmentBlend, writes_never_pass_the_variable)
{
	test::LoadedShadingData d = test::load_shading_environment(
	    datagen::shading_environment_file(test::every_kind_environment()));
	const auto& reflection = d->variable_reflection;
	Array<char> data = d->settings[IdString32("default")].variable_data;
	const unsigned size = data.size();
	// Sixteen marked bytes follow the block. That is enough for the widest overrun tried here: a
	// vector4 written to the last scalar would spill 12 bytes.
	data.resize(size + 16);
	for (unsigned i = size; i < size + 16; ++i)
		data[i] = 0x5A;
	data.resize(size);  // the bytes past the data are still there to be caught

	// A vector written to the last variable, a scalar, keeps only its x.
	shading_environment::set_shading_environment_vector4(reflection, data, "last", Vector4{7, 8, 9, 10});
	shading_environment::set_shading_environment_vector3(reflection, data, "exposure", Vector3{1, 2, 3});
	// Two components go into a three-component variable: x and y change and z keeps its 0.
	shading_environment::set_shading_environment_vector2(reflection, data, "fog", Vector2{4, 5});
	shading_environment::set_shading_environment_scalar(reflection, data, "unknown", 99);
	// Bands has room for 3 * 2 = 6 floats. The 7 and 8 would land at byte 72, in the variable
	// after it.
	const float many[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	shading_environment::set_shading_environment_floats(reflection, data, "bands", many, 8);
	// Growing again brings the marked bytes back into range; this relies on resize neither
	// clearing them nor moving to new storage.
	data.resize(size + 16);
	for (unsigned i = size; i < size + 16; ++i)
		EXPECT_EQ(0x5A, data[i]) << i;
	EXPECT_EQ(7.0f, test::floats_of(data, size - 4, 1)[0]);
	EXPECT_EQ((std::vector<float>{1, 4, 5, 0}), test::floats_of(data, 0, 4));
	// Seven floats are read on purpose: the seventh belongs to the next variable and must still be
	// 0.
	EXPECT_EQ((std::vector<float>{1, 2, 3, 4, 5, 6, 0}), test::floats_of(data, 48, 7));
	EXPECT_EQ(data.begin() + 48, shading_environment::lookup_shading_environment_variable_data(reflection, data, "bands"));
	EXPECT_EQ(nullptr, shading_environment::lookup_shading_environment_variable_data(reflection, data, "unknown"));
}
