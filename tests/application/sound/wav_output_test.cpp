// Headless, as the program runs with -wav: the device's output thread writes
// both ports through the WAV sink, paced in real time, while a sound world
// plays a sine for 60 frames; the files are then read back as a player would.

#include "application/sound/sound_world.h"

#include "tests/application/sound/sound_test_support.h"
#include "tests/application/sound/wav_file_reader.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace kelvaron {
namespace {

namespace audio_out = platform::audio_out;
using namespace sound_test;

TEST(SoundWavOutputThreaded, slow_a_sine_played_for_60_frames_is_in_main_wav_at_its_level)
{
	io_test::TempDirectory dir;
	const std::string out = dir / "sound";
	double played_seconds = 0;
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
			const auto start = std::chrono::steady_clock::now();
			for (int frame = 0; frame < 60; ++frame) {
				world.update(1.0f / 60.0f);
				std::this_thread::sleep_for(std::chrono::microseconds(16667));
			}
			world.stop(id);
			played_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
	// About a second of sound: 60 frames of 1/60 s, 187 grains of 256 frames.
	// The output thread keeps real time only while it gets a core: on a loaded
	// machine (under the sanitizer above all) it writes fewer grains, and slower
	// frames play the sine for longer, so the bounds follow the time it played.
	EXPECT_GT(grains, 30u);
	EXPECT_LT(grains, unsigned(played_seconds * 48000.0 / 256.0) + 60u);
	const unsigned sounding = grains;
	EXPECT_EQ(0u, (rms_where_sounding(bgm_file, 0, &grains), grains)) << "BGM stays silent";
	// Both ports are written grain by grain by the one output thread.
	EXPECT_GE(bgm_file.samples.size(), size_t(sounding) * 256 * 8) << "but is written all along";
}

}  // namespace
}  // namespace kelvaron
