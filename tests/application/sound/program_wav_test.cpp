// The program as `make run` starts it, with -wav: when it ends, the log's last
// "[AudioOut]" line names the files of both output ports, which hold the
// program's sound as 8-channel float WAV; the sound the boot script plays, mono
// and without a position, is heard on every channel of the main port but the
// front centre.

#include "tests/application/running_program.h"
#include "tests/application/sound/wav_file_reader.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/game_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kelvaron {
namespace {

uint32_t word_at(const std::vector<uint8_t>& b, size_t at)
{
	return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(ProgramWav, slow_the_sample_run_with_wav_names_its_sound_files_in_the_log)
{
	io_test::TempDirectory dir;
	std::string error;
	ASSERT_TRUE(datagen::build_game_data_from_directory(KV_SAMPLE_SOURCE_DIR, dir / "loose", "", error)) << error;
	const std::string sound = dir / "sound";
	test::RunningProgram program({"-data-dir", dir / "loose", "-bundle-dir", "", "-port", "0", "-wav", sound},
	                             dir / "run.log");
	ASSERT_TRUE(program.started());
	ASSERT_TRUE(program.exited(120000)) << program.log();
	const std::string log = program.log();
	ASSERT_EQ(0, program.exit_code()) << log;
	const size_t last = log.rfind("[AudioOut]");
	ASSERT_NE(std::string::npos, last) << log;
	EXPECT_EQ("[AudioOut] The sound is in " + sound + "/main.wav, " + sound + "/bgm.wav",
	          log.substr(last, log.find('\n', last) - last));
	for (const char* name : {"/main.wav", "/bgm.wav"}) {
		std::ifstream f(sound + name, std::ios::binary);
		const std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
		ASSERT_GE(b.size(), 68u) << name;
		EXPECT_EQ(0, memcmp(b.data(), "RIFF", 4));
		EXPECT_EQ(b.size() - 8, word_at(b, 4)) << "the sizes were patched at the end";
		EXPECT_EQ(b.size() - 68, word_at(b, 64));
		EXPECT_EQ(8u, word_at(b, 20) >> 16) << "channels";
		EXPECT_EQ(0x63Fu, word_at(b, 40));
		EXPECT_GT(b.size(), 68u) << "the run lasted some grains";
	}
	sound_test::WavFile main_file;
	ASSERT_TRUE(sound_test::read_wav(sound + "/main.wav", main_file, error)) << error;
	// FL FR FC LFE BL BR SL SR
	constexpr unsigned FRONT_CENTER = 2;
	for (unsigned channel = 0; channel < 8; ++channel) {
		unsigned grains = 0;
		const float level = sound_test::rms_where_sounding(main_file, channel, &grains);
		EXPECT_GT(grains, 0u) << "channel " << channel;
		const float db = 20.0f * std::log10(std::fmax(level, 1e-9f));
		if (channel == FRONT_CENTER)
			EXPECT_LT(db, -80.0f) << "the centre stays silent";
		else
			EXPECT_GT(db, -40.0f) << "channel " << channel << ", " << grains << " grains sounding";
	}
}

}  // namespace
}  // namespace kelvaron
