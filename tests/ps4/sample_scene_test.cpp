// The sample scene drawn for real: the data's scene unit (a cube, a camera and
// a light) spawned in a world with the render configuration's default shading
// environment and rendered through the render thread on the Vulkan executor
// (lavapipe) and written as a PNG by video out. The cube's silhouette must
// cover what the unit's camera sees of it, in the surface's tone, and the
// background the render configuration's full-screen pass draws before the
// meshes everything else; the face turned to the light must be clearly
// brighter than the face turned away, which the ambient colour still shows.
// And a box on a plane seen from above, lit by a spot light off to its side:
// its shadow on the plane matches a golden mask, whether the light renders a
// shadow map of its own or takes its rectangle of the shadow atlas.

#include "platform/gnm/gpu.h"
#include "platform/gnm/vulkan_executor.h"
#include "platform/videoout/frame_sinks.h"
#include "tests/application/rendering/booted_renderer.h"
#include "tests/application/rendering/sample_scene_mask.h"
#include "tests/support/png_reading.h"
#include "tests/ps4/gnm_render_device/lavapipe_frame.h"
#include "tests/ps4/sample_scene_game.h"
#include "tools/datagen/unit_resource_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace kelvaron;
namespace gnm = platform::gnm;
using namespace kelvaron::sample_scene;

namespace sample_scene_test {

// The mean red of the pixels within 2 of a point (the surface's tone is
// strongest in red).
float mean_red(const std::vector<uint8_t>& pixels, uint32_t w, FramePoint at)
{
	float sum = 0;
	int n = 0;
	for (int y = int(at.y) - 2; y <= int(at.y) + 2; ++y)
		for (int x = int(at.x) - 2; x <= int(at.x) + 2; ++x, ++n)
			sum += pixels[(size_t(y) * w + x) * 3];
	return sum / n;
}

constexpr const char* BOX_ON_PLANE = "box_on_plane";

std::string bytes_text(const datagen::Bytes& b) { return std::string(b.begin(), b.end()); }

// The scene's cube (2 m, a shadow caster) resting on the middle of the floor
// box (8 m square, its top at z = 0), the scene's spot light 4 m above the
// plane and 2.5 m to the box's -x side looking straight down, and the camera
// 10 m above the box looking down, +x to the right of the picture and +y up.
datagen::UnitResourceDesc box_on_plane()
{
	using namespace datagen;
	UnitResourceDesc u;
	u.nodes = {scene_node({0, 0, 0}, {0, 0, 0}, LINK_NONE, 0, id32("root")),
	           child_node({0, 0, 1}, "box"), child_node({0, 0, 10}, "camera", SCENE_LOOK_DOWN),
	           child_node({-2.5f, 0, 4}, "light", SCENE_LOOK_DOWN)};
	const float* f = SCENE_FLOOR_HALF_SIZE;
	u.mesh_geometries = {mesh_geometry_record(cube_geometry(1.0f)),
	                     mesh_geometry_record(box_geometry({f[0], f[1], f[2]}, {0, 0, -f[2]}, SCENE_FLOOR_MATERIAL))};
	u.mesh_objects = {mesh_object_record(id32("box"), 1, 1, 0, 1 | 2), mesh_object_record(id32("plane"), 0, 2, 0, 1)};
	u.default_material = id64(SCENE_MATERIALS);
	u.cameras = {{id32(SCENE_CAMERA), 2, 0.1f, 100.0f, 1.0f, PERSPECTIVE_PROJECTION}};
	LightRecord l;
	l.name = id32(SCENE_LIGHT);
	l.node = 3;
	l.type = LIGHT_SPOT;
	l.flags = LIGHT_CAST_SHADOWS;
	l.intensity = SCENE_LIGHT_INTENSITY;
	l.falloff_end = SCENE_LIGHT_RANGE;
	l.spot_angle_start = SCENE_SPOT_ANGLES[0];
	l.spot_angle_end = SCENE_SPOT_ANGLES[1];
	u.lights = {l};
	return u;
}

// The last frame of the box on the plane drawn with the render configuration
// shadowing as asked; empty where the machine cannot draw with Vulkan.
std::vector<uint8_t> box_on_plane_frame(datagen::SceneShadows shadows, uint32_t& w, uint32_t& h)
{
	char error[512] = "";
	gnm::VulkanExecutor* executor = gnm::VulkanExecutor::create(error, sizeof(error));
	if (!executor)
		return {};
	gnm::set_executor(executor);
	std::vector<datagen::SourceFile> resources = scene_resources();
	resources.push_back({std::string(BOX_ON_PLANE) + ".unit", bytes_text(datagen::unit_resource(box_on_plane()))});
	std::string png;
	{
		test::BootedRenderer booted(datagen::scene_render_config(shadows),
		                            renderer_settings(test::BootedRenderer::SMALL_HEAPS), false, resources);
		const std::string png_dir = booted.dir / "frames";
		std::filesystem::create_directories(png_dir);
		platform::videoout::SinkOptions sinks;
		sinks.png_directory = png_dir.c_str();
		platform::videoout::configure_program_sinks(sinks);
		spawned_unit = BOX_ON_PLANE;
		{
			Application app(*booted.options, &make_scene_game);
			app.init();
			while (app.update()) {
			}
		}
		spawned_unit = datagen::SCENE_UNIT;
		platform::videoout::close_program_sinks();
		gnm::wait_for_gpu_idle();
		for (const auto& entry : std::filesystem::directory_iterator(png_dir))
			png = entry.path().string();
		EXPECT_FALSE(png.empty()) << "video out wrote no PNG";
		std::vector<uint8_t> pixels = png.empty() ? std::vector<uint8_t>() : test::read_png(png, w, h);
		gnm::set_executor(nullptr);
		gnm::VulkanExecutor::destroy(executor);
		return pixels;
	}
}

}  // namespace sample_scene_test

using namespace sample_scene_test;

TEST(SampleScene, slow_the_cube_is_drawn_where_the_camera_sees_it_lit_by_its_light_over_the_background_pass)
{
	char error[512] = "";
	gnm::VulkanExecutor* executor = gnm::VulkanExecutor::create(error, sizeof(error));
	if (!executor) {
		const char* ci = getenv("CI");
		if (ci && strcmp(ci, "true") == 0)
			FAIL() << "No Vulkan executor on CI: " << error;
		GTEST_SKIP() << "Skipped: this machine cannot draw with Vulkan (" << error << ")";
	}
	gnm::set_executor(executor);
	test::BootedRenderer booted(datagen::scene_render_config(), renderer_settings(test::BootedRenderer::SMALL_HEAPS),
	                            false, scene_resources());
	const std::string png_dir = booted.dir / "frames";
	std::filesystem::create_directories(png_dir);
	platform::videoout::SinkOptions sinks;
	sinks.png_directory = png_dir.c_str();
	platform::videoout::configure_program_sinks(sinks);
	{
		Application app(*booted.options, &make_scene_game);
		app.init();
		while (app.update()) {
		}
	}
	platform::videoout::close_program_sinks();
	gnm::wait_for_gpu_idle();
	gnm::set_executor(nullptr);
	gnm::VulkanExecutor::destroy(executor);

	std::string png;
	for (const auto& entry : std::filesystem::directory_iterator(png_dir))
		png = entry.path().string();
	ASSERT_FALSE(png.empty()) << "video out wrote no PNG";
	uint32_t w = 0, h = 0;
	const std::vector<uint8_t> pixels = test::read_png(png, w, h);
	ASSERT_FALSE(pixels.empty()) << png;
	ASSERT_EQ(uint32_t(SIZE), w);
	ASSERT_EQ(uint32_t(SIZE), h);

	// The lit surface keeps its warm tone whatever the light's strength: more
	// red than green, more green than blue.
	const auto warm = [](const uint8_t* p) { return p[0] > p[1] && p[1] > p[2]; };
	const MaskCount n = check_cube_mask(
	    pixels, w, h, warm, [](const uint8_t* p) { return near_colour(p, datagen::SCENE_BACKGROUND_COLOR); });
	EXPECT_GT(n.inside, 1000u);
	EXPECT_EQ(0u, n.wrong_inside) << "of " << n.inside << " pixels the camera sees the cube in, " << png;
	EXPECT_EQ(0u, n.wrong_outside) << "of " << n.outside << " pixels around the cube, " << png;

	// The top face is turned to the light above the cube, the near face away
	// from it: lit by the ambient colour alone, dim but not black.
	const float lit = mean_red(pixels, w, project(on_cube(0, 0, 1), w, h));
	const float away = mean_red(pixels, w, project(on_cube(0, -1, 0), w, h));
	EXPECT_GT(lit, 2.0f * away) << "top face " << lit << ", near face " << away << ", " << png;
	EXPECT_GT(away, 0.5f * datagen::SCENE_AMBIENT_COLOR[0] * datagen::SCENE_MESH_COLOR[0]) << png;
}

TEST(SampleScene, slow_a_spot_lights_shadow_of_a_box_on_a_plane_matches_its_mask_from_its_own_map_and_the_atlas)
{
	// 16 x 16 cells of 16 pixels: '#' where the plane is in shadow (grey, lit
	// by the ambient colour alone), '.' where nothing is, '?' where a cell is
	// partly in it. The box's lit top fills the middle cells; the light stands
	// to its left, so the shadow reaches from the box's right side to the
	// plane's edge, widening away from the light, and past the box's upper and
	// lower sides it begins just right of the box's middle, where the rays
	// over the box's top left corners meet the plane.
	const std::vector<std::string> golden = {
	    "................", "................", "................", "................",
	    "................", ".......??####?..", ".......???###?..", ".........?###?..",
	    ".........?###?..", ".......???###?..", ".......??####?..", "................",
	    "................", "................", "................", "................",
	};
	const auto shadowed = [](const uint8_t* p) {
		return sample_scene::grey(p) && p[0] < 1.25f * datagen::SCENE_AMBIENT_COLOR[0] * datagen::SCENE_FLOOR_COLOR[0];
	};
	for (datagen::SceneShadows shadows : {datagen::SceneShadows::OWN_MAP, datagen::SceneShadows::ATLAS}) {
		SCOPED_TRACE(shadows == datagen::SceneShadows::ATLAS ? "atlas" : "own map");
		uint32_t w = 0, h = 0;
		const std::vector<uint8_t> pixels = box_on_plane_frame(shadows, w, h);
		if (HasFailure())
			return;
		if (pixels.empty()) {
			const char* ci = getenv("CI");
			if (ci && strcmp(ci, "true") == 0)
				FAIL() << "No Vulkan executor on CI";
			GTEST_SKIP() << "Skipped: this machine cannot draw with Vulkan";
		}
		ASSERT_EQ(uint32_t(SIZE), w);
		const std::vector<std::string> cells = test::cells_of(pixels, w, h, 16, shadowed);
		std::string drawn;
		for (const std::string& row : cells)
			drawn += row + "\n";
		for (size_t y = 0; y < golden.size(); ++y)
			for (size_t x = 0; x < golden[y].size(); ++x)
				if (golden[y][x] != '?')
					EXPECT_EQ(golden[y][x], cells[y][x]) << "cell " << x << ", " << y << " of\n" << drawn;
	}
}
