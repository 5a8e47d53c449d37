// The sample game as `make run` starts it: its boot script makes a world and a
// viewport through the Application module, hands the world to the renderer
// for the frames its settings name, quits, and the program exits 0.

#include "tests/application/running_program.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/game_data.h"

#include <gtest/gtest.h>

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
}

}  // namespace
}  // namespace kelvaron
