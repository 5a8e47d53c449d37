// A video drawn for real: a player of our writer's colour-bar MP4, made in
// the sample scene's world, and a screen GUI video object of its two planes
// through the "video_yuv2" material, drawn by the render thread on the Vulkan
// executor (lavapipe) and written as a PNG by video out. Each bar's middle
// shows its colour within 8 per channel.

#include "application/gui/gui.h"
#include "application/gui/gui_world.h"
#include "application/gui/video_player.h"
#include "engine/material/material_manager.h"
#include "foundation/resource/resource_manager.h"
#include "platform/av_player/av_player.h"
#include "platform/gnm/gpu.h"
#include "platform/gnm/vulkan_executor.h"
#include "platform/videoout/frame_sinks.h"
#include "tests/application/rendering/booted_renderer.h"
#include "tests/ps4/sample_scene_game.h"
#include "tests/support/png_reading.h"
#include "tools/datagen/gui_data.h"
#include "tools/datagen/mp4_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace kelvaron;
namespace gnm = platform::gnm;
using namespace kelvaron::sample_scene;

namespace video_drawing_test {

// The video, drawn a texel a pixel with its lower-left corner here.
constexpr uint32_t VIDEO_W = 128, VIDEO_H = 64;
constexpr float VIDEO_X = 64, VIDEO_Y = 32;

uint64_t video_start() { return 0; }

void add_video(Application& app, World& world)
{
	VideoPlayer* vp = world.gui_world()->create_video_player(IdString64("videos/bars"));
	ASSERT_NE(nullptr, vp);
	Vector<MaterialManager*> managers(memory_globals::default_allocator());
	managers.push_back(
	    &app.resource_manager()->get<MaterialManager>(IdString64("material"), IdString64(datagen::GUI_MATERIALS)));
	Gui::Init screen;
	screen.screen_width = float(SIZE);
	screen.screen_height = float(SIZE);
	Gui& g = *world.gui_world()->create_gui(screen, managers);
	GuiVideo v;
	v.material = IdString32(datagen::GUI_VIDEO_MATERIAL);
	v.x = VIDEO_X;
	v.y = VIDEO_Y;
	v.width = float(VIDEO_W);
	v.height = float(VIDEO_H);
	v.texture_layout = GuiVideo::YUV2;
	v.y_texture = vp->texture_component(0);
	v.uv_texture = vp->texture_component(1);
	g.video(v);
}

std::string bars_mp4()
{
	datagen::Mp4Video v;
	v.width = VIDEO_W;
	v.height = VIDEO_H;
	v.frames = 3;
	const datagen::Bytes b = datagen::mp4_video(v);
	return std::string(b.begin(), b.end());
}

}  // namespace video_drawing_test

using namespace video_drawing_test;

TEST(VideoDrawing, slow_a_gui_video_shows_the_colour_bars_of_its_players_frame)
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
	std::vector<datagen::SourceFile> resources = scene_resources();
	resources.push_back({"videos/bars.mp4", bars_mp4()});
	test::BootedRenderer booted(datagen::scene_render_config(), renderer_settings(test::BootedRenderer::SMALL_HEAPS),
	                            false, resources);
	const std::string png_dir = booted.dir / "frames";
	std::filesystem::create_directories(png_dir);
	platform::videoout::SinkOptions sinks;
	sinks.png_directory = png_dir.c_str();
	platform::videoout::configure_program_sinks(sinks);
	// The first frame stays: the player's clock stands at the start.
	platform::av_player::set_clock(&video_start);
	after_spawn = &add_video;
	{
		Application app(*booted.options, &make_scene_game);
		app.init();
		while (app.update()) {
		}
	}
	after_spawn = nullptr;
	platform::av_player::set_clock(nullptr);
	platform::videoout::close_program_sinks();
	gnm::wait_for_gpu_idle();
	EXPECT_EQ(0u, executor->refused());
	gnm::set_executor(nullptr);
	gnm::VulkanExecutor::destroy(executor);

	std::string png;
	for (const auto& entry : std::filesystem::directory_iterator(png_dir))
		png = entry.path().string();
	ASSERT_FALSE(png.empty()) << "video out wrote no PNG";
	uint32_t w = 0, h = 0;
	const std::vector<uint8_t> pixels = test::read_png(png, w, h);
	ASSERT_EQ(uint32_t(SIZE), w);
	ASSERT_EQ(uint32_t(SIZE), h);
	for (unsigned bar = 0; bar < datagen::COLOUR_BARS; ++bar) {
		const uint32_t rgb = datagen::bar_rgb(bar);
		const int want[3] = {int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF)};
		// A few pixels about the bar's middle, half-way up.
		const unsigned bar_w = VIDEO_W / datagen::COLOUR_BARS;
		for (unsigned dx = bar_w / 2 - 2; dx <= bar_w / 2 + 2; ++dx) {
			const unsigned x = unsigned(VIDEO_X) + bar * bar_w + dx;
			const unsigned y = unsigned(VIDEO_Y) + VIDEO_H / 2;
			const uint8_t* p = &pixels[(size_t(h - 1 - y) * w + x) * 3];
			for (int c = 0; c < 3; ++c)
				EXPECT_NEAR(want[c], int(p[c]), 8) << "bar " << bar << " channel " << c << " at " << x << ", " << png;
		}
	}
}
