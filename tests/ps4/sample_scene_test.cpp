// The sample scene drawn for real: the data's scene unit (a cube, a camera and
// a light) spawned in a world with the render configuration's default shading
// environment and rendered through the render thread on the Vulkan executor
// (lavapipe) and written as a PNG by video out. The cube's silhouette must
// cover what the unit's camera sees of it, in the surface's tone, and the
// background the render configuration's full-screen pass draws before the
// meshes everything else; the face turned to the light must be clearly
// brighter than the face turned away, which the ambient colour still shows.

#include "platform/gnm/gpu.h"
#include "platform/gnm/vulkan_executor.h"
#include "platform/videoout/frame_sinks.h"
#include "tests/application/rendering/booted_renderer.h"
#include "tests/application/rendering/sample_scene_mask.h"
#include "tests/support/png_reading.h"
#include "tests/ps4/sample_scene_game.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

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
