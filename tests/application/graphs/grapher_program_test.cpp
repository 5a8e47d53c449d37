// The statistics graphs in the built program on the sample's data, drawn with
// Vulkan: a tool on the loopback console shows the fps graph, and the last
// frame's PNG shows the graph's white frame where the layout puts it, which
// the same run without graphs does not.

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

struct Frame {
	std::vector<uint8_t> rgb;
	uint32_t w = 0, h = 0;
	bool skipped = false;

	bool white(uint32_t x, uint32_t y_from_top) const
	{
		const uint8_t* p = &rgb[(size_t(y_from_top) * w + x) * 3];
		return p[0] > 0xF0 && p[1] > 0xF0 && p[2] > 0xF0;
	}
	// Places from `from` to `to` along a column (x = at) or a row (y = at,
	// from the top) with a white pixel within two pixels of it: a line on a
	// pixel edge may fall on either side.
	unsigned white_along(bool column, uint32_t at, uint32_t from, uint32_t to) const
	{
		unsigned n = 0;
		for (uint32_t t = from; t < to; ++t) {
			bool any = false;
			for (uint32_t d = at - 2; d <= at + 2; ++d)
				any = any || (column ? white(d, t) : white(t, d));
			n += any ? 1u : 0u;
		}
		return n;
	}
};

// Runs the sample for a few frames, sending each console command first, and
// reads the last frame.
Frame run_sample(const io_test::TempDirectory& dir, const std::vector<std::vector<std::string>>& commands)
{
	Frame f;
	std::string error;
	EXPECT_TRUE(datagen::build_game_data_from_directory(KV_SAMPLE_SOURCE_DIR, dir / "loose", "", error)) << error;
	std::string settings = io_test::read_file(dir / "loose/settings.ini");
	const size_t frames = settings.find("frames = 60");
	EXPECT_NE(std::string::npos, frames) << settings;
	if (frames == std::string::npos)
		return f;
	settings.replace(frames, strlen("frames = 60"), "frames = 3");
	io_test::write_file(dir / "loose/graphs.ini", settings);

	test::RunningProgram program({"-data-dir", dir / "loose", "-bundle-dir", "", "-ini", "graphs", "-port", "0",
	                              "-pumped", "-vulkan", "-png", dir / "frames"},
	                             dir / "program.log");
	EXPECT_TRUE(program.started());
	const int port = program.console_port();
	EXPECT_GT(port, 0) << program.log();
	test::ConsoleTool tool;
	if (port <= 0 || !tool.connect(port))
		return f;
	for (const std::vector<std::string>& c : commands) {
		test::Json args = test::Json::array();
		for (size_t i = 1; i < c.size(); ++i)
			args.push_back(c[i]);
		tool.send({{"type", "command"}, {"command", c[0]}, {"arg", args}});
	}
	for (int i = 0; i < 2000 && !program.exited(0); ++i) {
		tool.send({{"type", "command"}, {"command", "pump"}});
		program.exited(20);
	}
	EXPECT_TRUE(program.exited(60000)) << program.log();
	const std::string log = program.log();
	EXPECT_EQ(0, program.exit_code()) << log;
	EXPECT_EQ(std::string::npos, log.find("Bad arguments to command")) << log;
	if (log.find("frames are cleared, not drawn") != std::string::npos) {
		f.skipped = true;
		return f;
	}
	const std::string marker = "[VideoOut] The last frame is in ";
	const size_t at = log.find(marker);
	EXPECT_NE(std::string::npos, at) << log;
	if (at == std::string::npos)
		return f;
	const std::string png = log.substr(at + marker.size(), log.find('\n', at) - at - marker.size());
	f.rgb = test::read_png(png, f.w, f.h);
	EXPECT_FALSE(f.rgb.empty()) << png;
	return f;
}

TEST(GrapherProgram, slow_the_fps_graph_shown_on_the_console_is_drawn_into_the_frame)
{
	io_test::TempDirectory with_dir, without_dir;
	const Frame with = run_sample(with_dir, {{"graph", "show", "fps"}});
	const Frame without = run_sample(without_dir, {});
	if (with.skipped || without.skipped) {
		const char* ci = getenv("CI");
		if (ci && strcmp(ci, "true") == 0)
			FAIL() << "No Vulkan on CI";
		GTEST_SKIP() << "Skipped: this machine cannot draw with Vulkan";
	}
	ASSERT_FALSE(with.rgb.empty());
	ASSERT_FALSE(without.rgb.empty());
	ASSERT_EQ(with.w, without.w);
	ASSERT_EQ(with.h, without.h);
	ASSERT_GT(with.w, with.h);
	// One graph on a wide screen is a square as high as the screen less a
	// 50-pixel border on each side, at the left: its white frame runs along
	// its edges.
	const uint32_t side = with.h - 100;
	const uint32_t left = 50, right = 50 + side, top = 50, bottom = 50 + side;
	for (bool column : {true, false}) {
		for (uint32_t at : {column ? left : top, column ? right : bottom}) {
			const uint32_t from = (column ? top : left) + 20, to = (column ? bottom : right) - 20;
			EXPECT_GT(with.white_along(column, at, from, to), side * 3 / 4) << "the frame's edge at " << at;
			EXPECT_LT(without.white_along(column, at, from, to), side / 10) << "nothing there without graphs";
		}
	}
	// Away from the graph the two frames agree.
	unsigned differing = 0;
	for (uint32_t y = 0; y < with.h; ++y)
		for (uint32_t x = right + 20; x < with.w; ++x)
			differing += with.white(x, y) != without.white(x, y) ? 1u : 0u;
	EXPECT_LT(differing, 200u);
}

}  // namespace
}  // namespace kelvaron
