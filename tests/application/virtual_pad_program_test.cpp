// The sample run as a user runs it with a virtual pad script: a user signs in
// in frame 3 and presses cross in frame 5; the sample's Lua sees the press in
// that frame only, reads the stick, and what it sends the pad is read back.

#include "engine/input/input_controller.h"
#include "tests/application/running_program.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/game_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace kelvaron {
namespace {

std::vector<std::smatch> all_matches(const std::string& text, const std::regex& re)
{
	std::vector<std::smatch> out;
	for (std::sregex_iterator i(text.begin(), text.end(), re), end; i != end; ++i)
		out.push_back(*i);
	return out;
}

TEST(VirtualPadProgram, the_sample_sees_a_scripted_press_and_its_rumble_is_read_back)
{
	io_test::TempDirectory dir;
	std::string error;
	ASSERT_TRUE(datagen::build_game_data_from_directory(KV_SAMPLE_SOURCE_DIR, dir / "loose", "", error)) << error;
	const std::string script = std::string(KV_SAMPLE_SOURCE_DIR) + "/../pad_scripts/cross_in_frame_5.txt";
	test::RunningProgram program({"-data-dir", dir / "loose", "-bundle-dir", "", "-port", "0", "-virtual-pad", script},
	                             dir / "run.log");
	ASSERT_TRUE(program.started());
	ASSERT_TRUE(program.exited(120000)) << program.log();
	const std::string log = program.log();
	ASSERT_EQ(0, program.exit_code()) << log;

	EXPECT_NE(std::string::npos, log.find("[virtual_pad] frame 3: 3 login 1\n")) << log;
	EXPECT_NE(std::string::npos, log.find("[Lua] boot: Pad1 bound to user 1 in frame 3\n")) << log;
	// The press is seen in frame 5 only, though the sample runs on while the pad rumbles.
	// Each Lua line is logged twice: plain, and with the time in front.
	std::vector<std::smatch> presses = all_matches(log, std::regex("\n\\[Lua\\] boot: Pad1 cross pressed in frame "
	                                                               "([0-9]+), left stick x (\\S+)\n"));
	ASSERT_EQ(1u, presses.size()) << log;
	EXPECT_EQ("5", presses[0][1].str());
	EXPECT_EQ("-0.9921875", presses[0][2].str());
	EXPECT_NE(std::string::npos, log.find("boot: update frame 7\n")) << log;
	EXPECT_NE(std::string::npos, log.find("[virtual_pad] frame 5 user 1 light_bar 0x336699\n")) << log;

	// The time steps the sample was given, frame by frame.
	std::map<int, float> dt;
	for (const std::smatch& m : all_matches(log, std::regex("boot: Pad1 envelope playing in frame ([0-9]+), dt (\\S+)\n")))
		dt[std::stoi(m[1].str())] = strtof(m[2].str().c_str(), nullptr);
	ASSERT_FALSE(dt.empty()) << log;

	// The small motor follows the envelope started in frame 5 (attack 0.1,
	// sustain 0.2, release 0.2), aged by each later frame's step before it is
	// sent; the large one holds half strength, byte 128.
	InputController::RumbleMotorEffect envelope;
	envelope.attack = 0.1f;
	envelope.sustain = 0.2f;
	envelope.release = 0.2f;
	std::vector<std::smatch> sent =
	    all_matches(log, std::regex("\\[virtual_pad\\] frame ([0-9]+) user 1 vibration large ([0-9]+) small ([0-9]+)\n"));
	ASSERT_GE(sent.size(), 3u) << log;
	int checked = 0;
	for (const std::smatch& m : sent) {
		int frame = std::stoi(m[1].str());
		EXPECT_EQ("128", m[2].str()) << "frame " << frame;
		envelope.t = 0.0f;
		bool known = frame > 5;
		for (int f = 6; f <= frame && known; ++f) {
			known = dt.count(f) > 0;
			envelope.t += known ? dt[f] : 0.0f;
		}
		if (!known) {
			// The frame in which the envelope ended: nothing is left of it.
			EXPECT_EQ("0", m[3].str()) << "frame " << frame;
			continue;
		}
		float level = envelope.done() ? 0.0f : envelope.value();
		level = level > 0.0f ? (level < 1.0f ? level : 1.0f) : 0.0f;
		EXPECT_EQ(std::to_string(static_cast<int>(level * 255.0f + 0.5f)), m[3].str()) << "frame " << frame;
		++checked;
	}
	EXPECT_GE(checked, 2);
	EXPECT_EQ("0", sent.back()[3].str()) << "the envelope did not end";
}

// A script that does not parse is said, and the sample runs without it.
TEST(VirtualPadProgram, a_broken_script_is_refused_with_its_line)
{
	io_test::TempDirectory dir;
	std::string error;
	ASSERT_TRUE(datagen::build_game_data_from_directory(KV_SAMPLE_SOURCE_DIR, dir / "loose", "", error)) << error;
	{
		std::ofstream(dir / "broken.pad") << "3 login 1\n5 press 1 crosss\n";
	}
	test::RunningProgram program(
	    {"-data-dir", dir / "loose", "-bundle-dir", "", "-port", "0", "-virtual-pad", dir / "broken.pad"},
	    dir / "run.log");
	ASSERT_TRUE(program.exited(120000)) << program.log();
	const std::string log = program.log();
	EXPECT_EQ(0, program.exit_code()) << log;
	EXPECT_NE(std::string::npos, log.find("[Input] -virtual-pad: " + dir / "broken.pad" +
	                                      ":2: 'crosss' is no button"))
	    << log;
	EXPECT_EQ(std::string::npos, log.find("[virtual_pad]")) << log;
	EXPECT_NE(std::string::npos, log.find("boot: shutdown after 60 frames")) << log;
}

}  // namespace
}  // namespace kelvaron
