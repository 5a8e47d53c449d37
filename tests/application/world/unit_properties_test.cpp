/*
 * Spawns one unit whose lights and cameras share names and drives their float properties through
 * word paths, checking both the accessors' results and the scene objects behind them. A path is a
 * run of hashed words closed by a zero. Writes go to every object with the name, reads come from
 * the first, and a path that selects nothing reads as FLT_MAX.
 */
#include "application/world/unit_properties.h"

#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "tests/application/world/unit_test_support.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

namespace kelvaron {

namespace unit_properties_test_file {

// The accessors get a bare pointer and no length, so the closing zero marks where the path stops;
// {"lights", "lamp", "intensity"} becomes four entries. Calling data() on the returned temporary
// works because it lives until the full call expression ends.
std::vector<unsigned> key(std::initializer_list<const char*> words)
{
	std::vector<unsigned> k;
	for (const char* w : words)
		k.push_back(IdString32(w).id());
	k.push_back(0);
	return k;
}

// Two lights named "lamp" (the second brighter), one "spot", two cameras.
datagen::UnitResourceDesc lit_unit()
{
	datagen::UnitResourceDesc d = test::three_node_unit();
	datagen::LightRecord lamp;
	lamp.name = datagen::id32("lamp");
	datagen::LightRecord bright = lamp;
	bright.intensity = 9.0f;
	datagen::LightRecord spot;
	spot.name = datagen::id32("spot");
	d.lights = {lamp, bright, spot};
	datagen::CameraRecord eye;
	eye.name = datagen::id32("eye");
	d.cameras = {eye, eye};
	return d;
}

}  // namespace unit_properties_test_file

using namespace unit_properties_test_file;
using unit_properties::get_property;
using unit_properties::set_property;

TEST(UnitProperties, keys_reach_every_named_light_and_camera_and_read_the_first)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	test::LoadedUnit ur(lit_unit());
	Unit* u = test::spawn(*w, *ur);
	ASSERT_EQ(3u, u->num_lights());

	// Light 1 starts at 9, so reading 1 shows that the first match answers; the write then
	// replaces both 1 and 9 with 4.
	EXPECT_EQ(1.0f, get_property(*u, key({"lights", "lamp", "intensity"}).data()));
	set_property(*u, key({"lights", "lamp", "intensity"}).data(), 4.0f);
	EXPECT_EQ(4.0f, u->light(0)->intensity());
	EXPECT_EQ(4.0f, u->light(1)->intensity());
	EXPECT_EQ(1.0f, u->light(2)->intensity());

	for (const char* word : {"falloff_start", "falloff_end", "falloff_exponent", "spot_angle_start", "spot_angle_end"}) {
		set_property(*u, key({"lights", "spot", word}).data(), 0.25f);
		EXPECT_EQ(0.25f, get_property(*u, key({"lights", "spot", word}).data())) << word;
	}

	set_property(*u, key({"lights", "spot", "color", "y"}).data(), 0.5f);
	EXPECT_EQ(0.5f, u->light(2)->color().y);
	EXPECT_EQ(1.0f, u->light(2)->color().x);
	EXPECT_EQ(0.5f, get_property(*u, key({"lights", "spot", "color", "y"}).data()));
	set_property(*u, key({"lights", "spot", "color", "w"}).data(), 0.0f);
	EXPECT_EQ(0.5f, u->light(2)->color().y);
	EXPECT_EQ(FLT_MAX, get_property(*u, key({"lights", "spot", "color", "w"}).data()));

	// The switch point lies strictly above 0.5, and reads give back 1 or 0 instead of the number
	// written. Rows alternate off and on, so each row after the first has to flip the light.
	const struct {
		float value;
		bool enabled;
	} switches[] = {{0.5f, false}, {0.51f, true}, {-1.0f, false}, {2.0f, true}};
	for (const auto& c : switches) {
		set_property(*u, key({"lights", "spot", "enabled"}).data(), c.value);
		EXPECT_EQ(c.enabled, u->light(2)->enabled()) << c.value;
		EXPECT_EQ(c.enabled ? 1.0f : 0.0f, get_property(*u, key({"lights", "spot", "enabled"}).data()));
	}

	// Zero is raised to the smallest near range, 0.000001, on both cameras named "eye".
	set_property(*u, key({"cameras", "eye", "near_range"}).data(), 0.0f);
	EXPECT_EQ(0.000001f, u->camera(0)->near_range());
	EXPECT_EQ(0.000001f, u->camera(1)->near_range());
	set_property(*u, key({"cameras", "eye", "vertical_fov"}).data(), 1.5f);
	set_property(*u, key({"cameras", "eye", "far_range"}).data(), 300.0f);
	EXPECT_EQ(1.5f, get_property(*u, key({"cameras", "eye", "vertical_fov"}).data()));
	EXPECT_EQ(300.0f, get_property(*u, key({"cameras", "eye", "far_range"}).data()));

	// Words and names that select nothing: writes dropped, reads the largest float.
	const std::vector<unsigned> nothing[] = {
	    key({"lights", "nobody", "intensity"}), key({"lights", "lamp", "brightness"}),
	    key({"cameras", "eye", "zoom"}),        key({"meshes", "body", "materials", "skin", "tint"}),
	    key({"doors", "lamp", "intensity"}),    key({"lights"}),
	};
	for (const auto& k : nothing) {
		set_property(*u, k.data(), 123.0f);
		EXPECT_EQ(FLT_MAX, get_property(*u, k.data()));
	}
	// Still 4, so none of the dropped writes of 123 landed on the first lamp.
	EXPECT_EQ(4.0f, u->light(0)->intensity());
	w->destroy_unit(*u);
}

}  // namespace kelvaron
