// Headless, as the program runs with -wav: the device's output thread writes
// both ports through the WAV sink, paced in real time, while a sound world
// plays a sine for 60 frames; the files are then read back as a player would.

#include "application/sound/sound_world.h"

#include "tests/application/sound/sound_test_support.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>

namespace kelvaron {
namespace {

namespace audio_out = platform::audio_out;
using namespace sound_test;

struct WavFile {
	uint16_t format = 0, channels = 0, bits = 0;
	uint32_t rate = 0, mask = 0;
	std::vector<float> samples;
};

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
	return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Walks the RIFF chunks as a reader of WAV files does.
bool read_wav(const std::string& path, WavFile& out, std::string& error)
{
	std::ifstream f(path, std::ios::binary);
	const std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
	if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) || memcmp(b.data() + 8, "WAVE", 4))
		return error = "not a RIFF WAVE file", false;
	if (le32(b, 4) != b.size() - 8)
		return error = "the RIFF size is not the file's", false;
	size_t at = 12;
	bool have_format = false;
	while (at + 8 <= b.size()) {
		const uint32_t size = le32(b, at + 4);
		if (at + 8 + size > b.size())
			return error = "a chunk runs past the end", false;
		if (!memcmp(b.data() + at, "fmt ", 4)) {
			out.format = uint16_t(le32(b, at + 8));
			out.channels = uint16_t(le32(b, at + 8) >> 16);
			out.rate = le32(b, at + 12);
			out.bits = uint16_t(le32(b, at + 20) >> 16);
			out.mask = size >= 40 ? le32(b, at + 28) : 0;
			have_format = true;
		} else if (!memcmp(b.data() + at, "data", 4)) {
			out.samples.resize(size / 4);
			memcpy(out.samples.data(), b.data() + at + 8, out.samples.size() * 4);
		}
		at += 8 + size;
	}
	if (!have_format)
		return error = "no format chunk", false;
	return true;
}

float rms_where_sounding(const WavFile& w, unsigned channel, unsigned* grains)
{
	double sum = 0;
	size_t n = 0;
	*grains = 0;
	const size_t grain = 256 * 8;
	for (size_t g = 0; g + grain <= w.samples.size(); g += grain) {
		float peak = 0;
		for (size_t i = g; i < g + grain; ++i)
			peak = std::fmax(peak, std::fabs(w.samples[i]));
		if (peak == 0.0f)
			continue;
		++*grains;
		for (size_t i = g + channel; i < g + grain; i += 8, ++n)
			sum += double(w.samples[i]) * w.samples[i];
	}
	return n ? float(std::sqrt(sum / double(n))) : 0.0f;
}

TEST(SoundWavOutputThreaded, slow_a_sine_played_for_60_frames_is_in_main_wav_at_its_level)
{
	io_test::TempDirectory dir;
	const std::string out = dir / "sound";
	{
		test::ThreadingSetup threading;
		audio_out::configure_program_sinks({out.c_str(), false});
		{
			const SoundBlob sine = sine_sound(2.0f);
			SoundDevice device(*threading.manager);
			Profiler profiler{memory_globals::debug_allocator(), *threading.manager};
			ThreadPool pool{1, *threading.manager, profiler};
			JobManager jobs{pool};
			TraceAllocator lines_allocator{"sound test lines", memory_globals::default_allocator(), true};
			LineObjectDrawer drawer{lines_allocator, false, 0.0f, IdString32()};
			SoundWorld world(device, jobs, drawer, false);
			SoundWorld::VoiceSettings looped;
			looped.loop = SoundWorld::LOOP;
			const unsigned id = world.play(sine.resource(), looped);
			for (int frame = 0; frame < 60; ++frame) {
				world.update(1.0f / 60.0f);
				std::this_thread::sleep_for(std::chrono::microseconds(16667));
			}
			world.stop(id);
		}
		testing::internal::CaptureStderr();
		audio_out::close_program_sinks();
		const std::string log = testing::internal::GetCapturedStderr();
		EXPECT_EQ("[AudioOut] The sound is in " + out + "/main.wav, " + out + "/bgm.wav\n", log);
	}

	WavFile main_file, bgm_file;
	std::string error;
	ASSERT_TRUE(read_wav(out + "/main.wav", main_file, error)) << error;
	ASSERT_TRUE(read_wav(out + "/bgm.wav", bgm_file, error)) << error;
	EXPECT_EQ(0xFFFE, main_file.format);
	EXPECT_EQ(8, main_file.channels);
	EXPECT_EQ(48000u, main_file.rate);
	EXPECT_EQ(32, main_file.bits);
	EXPECT_EQ(0x63Fu, main_file.mask);
	unsigned grains = 0;
	// An unpositioned mono sine of amplitude 0.5 goes to the front pair at unit
	// gain: RMS 0.5 / sqrt(2), or -9.03 dB.
	const float expected_db = 20.0f * std::log10(0.5f / std::sqrt(2.0f));
	for (unsigned channel : {0u, 1u}) {
		const float level = rms_where_sounding(main_file, channel, &grains);
		ASSERT_GT(level, 0.0f);
		EXPECT_NEAR(expected_db, 20.0f * std::log10(level), 1.0f) << "channel " << channel;
	}
	// About a second of sound: 60 frames of 1/60 s, 187 grains.
	EXPECT_GT(grains, 120u);
	EXPECT_LT(grains, 280u);
	EXPECT_EQ(0u, (rms_where_sounding(bgm_file, 0, &grains), grains)) << "BGM stays silent";
	EXPECT_GE(bgm_file.samples.size(), 100u * 256 * 8) << "but is written all along";
}

}  // namespace
}  // namespace kelvaron
