// The sample scene drawn for real: the data's scene unit (a cube, a camera and
// a light) spawned in a world and rendered through the render thread on the
// Vulkan executor (lavapipe) and written as a PNG by video out; the cube's
// silhouette must cover what the unit's camera sees of it, and the background
// the render configuration's full-screen pass draws before the meshes
// everything else.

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

TEST(SampleScene, slow_the_cube_is_drawn_where_the_camera_sees_it_over_the_background_pass)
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

	const MaskCount n = check_cube_mask(
	    pixels, w, h, [](const uint8_t* p) { return near_colour(p, datagen::SCENE_MESH_COLOR); },
	    [](const uint8_t* p) { return near_colour(p, datagen::SCENE_BACKGROUND_COLOR); });
	EXPECT_GT(n.inside, 1000u);
	EXPECT_EQ(0u, n.wrong_inside) << "of " << n.inside << " pixels the camera sees the cube in, " << png;
	EXPECT_EQ(0u, n.wrong_outside) << "of " << n.outside << " pixels around the cube, " << png;
}
