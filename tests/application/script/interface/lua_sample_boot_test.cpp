// The sample game as `make run` starts it: its boot script makes a world, a
// viewport and a shading environment, spawns the scene unit and draws it
// through the unit's camera for the frames its settings name, quits, and the
// program exits 0; drawn with Vulkan, its last frame shows the scene's cube.

#include "tests/application/rendering/sample_scene_mask.h"
#include "tests/application/running_program.h"
#include "tests/support/png_reading.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/game_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace kelvaron {
namespace {

TEST(LuaSampleBoot, the_boot_script_runs_its_frames_through_the_application_and_quits)
{
	io_test::TempDirectory dir;
	std::string error;
	ASSERT_TRUE(datagen::build_game_data_from_directory(KV_SAMPLE_SOURCE_DIR, dir / "loose", "", error)) << error;
	test::RunningProgram program({"-data-dir", dir / "loose", "-bundle-dir", "", "-port", "0"}, dir / "run.log");
	ASSERT_TRUE(program.started());
	ASSERT_TRUE(program.exited(120000)) << program.log();
	const std::string log = program.log();
	ASSERT_EQ(0, program.exit_code()) << log;
	// In order: the world and viewport, five frames handed to the renderer, the
	// quit, and the release at shutdown.
	size_t at = 0;
	for (const char* line : {"[Lua] boot: running 5 frames in 1 world\n", "[Lua] boot: render frame 1\n",
	                         "[Lua] boot: render frame 4\n", "[Lua] boot: update frame 5\n",
	                         "[Application] Lua signals application exit.\n", "[Lua] boot: shutdown after 5 frames\n"}) {
		size_t found = log.find(line, at);
		ASSERT_NE(std::string::npos, found) << line << log;
		at = found + 1;
	}
	EXPECT_EQ(std::string::npos, log.find("boot: update frame 6")) << log;
	// Every shader the world asks for is in the data, the debug lines' too.
	EXPECT_EQ(std::string::npos, log.find("Can't find shader")) << log;
}

TEST(LuaSampleBoot, slow_drawn_with_vulkan_the_last_frame_shows_the_checkered_cube_over_the_background)
{
	io_test::TempDirectory dir;
	std::string error;
	ASSERT_TRUE(datagen::build_game_data_from_directory(KV_SAMPLE_SOURCE_DIR, dir / "loose", "", error)) << error;
	test::RunningProgram program(
	    {"-data-dir", dir / "loose", "-bundle-dir", "", "-port", "0", "-vulkan", "-png", dir / "frames"},
	    dir / "run.log");
	ASSERT_TRUE(program.started());
	ASSERT_TRUE(program.exited(120000)) << program.log();
	const std::string log = program.log();
	ASSERT_EQ(0, program.exit_code()) << log;
	if (log.find("frames are cleared, not drawn") != std::string::npos) {
		const char* ci = getenv("CI");
		if (ci && strcmp(ci, "true") == 0)
			FAIL() << "No Vulkan on CI: " << log;
		GTEST_SKIP() << "Skipped: this machine cannot draw with Vulkan";
	}
	// The log says where the frame went: the fifth frame's file.
	const std::string png = dir / "frames/frame_000004.png";
	ASSERT_NE(std::string::npos, log.find("[VideoOut] The last frame is in " + png + "\n")) << log;
	uint32_t w = 0, h = 0;
	const std::vector<uint8_t> pixels = test::read_png(png, w, h);
	ASSERT_FALSE(pixels.empty()) << png;

	// However the cube is lit, none of it is the background.
	const auto background = [](const uint8_t* p) {
		return sample_scene::near_colour(p, datagen::SCENE_BACKGROUND_COLOR);
	};
	const sample_scene::MaskCount n =
	    sample_scene::check_cube_mask(pixels, w, h, [&](const uint8_t* p) { return !background(p); }, background);
	EXPECT_GT(n.inside, 1000u);
	EXPECT_EQ(0u, n.wrong_inside) << "of " << n.inside << " pixels the camera sees the cube in, " << png;
	EXPECT_EQ(0u, n.wrong_outside) << "of " << n.outside << " pixels around the cube, " << png;
	// The faces wear the checker: across the top face, four squares of its
	// two colours in turn.
	float spread = 0.0f;
	EXPECT_EQ(3u, sample_scene::checker_changes_across_top(pixels, w, h, &spread)) << png;
	EXPECT_GT(spread, 0.2f) << "the checker's colours stand apart, " << png;
	EXPECT_EQ(std::string::npos, log.find("[Vulkan] Refused")) << log;
}

}  // namespace
}  // namespace kelvaron
