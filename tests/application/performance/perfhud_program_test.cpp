// The performance HUD in the built program on the sample's data, drawn with
// Vulkan: a tool on the loopback console shows the fps page, and the last
// frame's PNG shows the page's text at its place under the top left corner.

#include "tests/application/running_program.h"
#include "tests/support/png_reading.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/game_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kelvaron {
namespace {

// Pixels of the fps readout's colour (its red channel is 0xC8 whatever the
// frame rate) in the rows of its text: 14-pixel text on the base line 74
// rows below the top, from 10 pixels off the left edge.
unsigned readout_pixels(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t x0, uint32_t x1)
{
	unsigned n = 0;
	for (uint32_t y = 62; y < 75; ++y)
		for (uint32_t x = x0; x < x1; ++x)
			n += rgb[(size_t(y) * w + x) * 3] == 0xC8 ? 1u : 0u;
	return n;
}

TEST(PerfhudProgram, slow_the_fps_page_asked_for_on_the_console_is_drawn_into_the_frame)
{
	io_test::TempDirectory dir;
	std::string error;
	ASSERT_TRUE(datagen::build_game_data_from_directory(KV_SAMPLE_SOURCE_DIR, dir / "loose", "", error)) << error;
	std::string settings = io_test::read_file(dir / "loose/settings.ini");
	const size_t frames = settings.find("frames = 60");
	ASSERT_NE(std::string::npos, frames) << settings;
	settings.replace(frames, strlen("frames = 60"), "frames = 3");
	io_test::write_file(dir / "loose/hud.ini", settings);

	test::RunningProgram program({"-data-dir", dir / "loose", "-bundle-dir", "", "-ini", "hud", "-port", "0", "-pumped",
	                              "-vulkan", "-png", dir / "frames"},
	                             dir / "program.log");
	ASSERT_TRUE(program.started());
	const int port = program.console_port();
	ASSERT_GT(port, 0) << program.log();
	test::ConsoleTool tool;
	ASSERT_TRUE(tool.connect(port));
	tool.send({{"type", "command"}, {"command", "perfhud"}, {"arg", {"fps"}}});
	// Frames run one a pump until the sample has run its frames and quits.
	for (int i = 0; i < 2000 && !program.exited(0); ++i) {
		tool.send({{"type", "command"}, {"command", "pump"}});
		program.exited(20);
	}
	ASSERT_TRUE(program.exited(60000)) << program.log();
	const std::string log = program.log();
	ASSERT_EQ(0, program.exit_code()) << log;
	EXPECT_EQ(std::string::npos, log.find("Bad arguments to command: perfhud")) << log;
	if (log.find("frames are cleared, not drawn") != std::string::npos) {
		const char* ci = getenv("CI");
		if (ci && strcmp(ci, "true") == 0)
			FAIL() << "No Vulkan on CI: " << log;
		GTEST_SKIP() << "Skipped: this machine cannot draw with Vulkan";
	}
	const std::string marker = "[VideoOut] The last frame is in ";
	const size_t at = log.find(marker);
	ASSERT_NE(std::string::npos, at) << log;
	const std::string png = log.substr(at + marker.size(), log.find('\n', at) - at - marker.size());
	uint32_t w = 0, h = 0;
	const std::vector<uint8_t> rgb = test::read_png(png, w, h);
	ASSERT_FALSE(rgb.empty()) << png;
	ASSERT_GE(w, 400u);
	// "FPS" and its value, and nothing of that colour beside them.
	EXPECT_GT(readout_pixels(rgb, w, 8, 40), 20u) << png;
	EXPECT_GT(readout_pixels(rgb, w, 60, 110), 20u) << png;
	EXPECT_EQ(0u, readout_pixels(rgb, w, 200, 400)) << png;
}

}  // namespace
}  // namespace kelvaron
