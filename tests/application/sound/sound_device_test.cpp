/*
 * Runs real sound devices and watches their output thread from outside. A capture sink takes the
 * place of the speakers and lets the thread go on a given number of grains at a time, so a test
 * can set up a voice, step and read exact samples. The sink must be set before the device opens
 * its ports and closed before the device is destroyed. The death tests take or close ports to make
 * the device's own checks stop the program.
 */
#include "application/sound/sound_device.h"

#include "tests/foundation/thread/threading_setup.h"
#include "platform/audio_out/audio_out.h"
#include "platform/audio_out/audio_sinks.h"
#include "platform/ngs2/ngs2.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace kelvaron {
namespace {

namespace audio_out = platform::audio_out;
namespace ngs2 = platform::ngs2;

// The audio output holds a pointer to the member sink, so the destructor must unset it before the
// member goes away.
struct CaptureScope {
	audio_out::CaptureSink sink;
	CaptureScope() { audio_out::set_sink(&sink); }
	~CaptureScope()
	{
		sink.close();
		audio_out::set_sink(nullptr);
	}
};

TEST(SoundDeviceThreaded, ADeviceDestroyedRightAfterCreationJoinsWithinOnePassAndLeavesNoMemory)
{
	test::ThreadingSetup threading;
		    ThreadManager& threads = *threading.manager;
	// The repeats also show that the ports are given back: a device that finds its MAIN port
	// already open stops the program, as a death test below shows.
	for (int i = 0; i < 3; ++i) {
		const auto start = std::chrono::steady_clock::now();
		SoundDevice* device = new SoundDevice(threads);
		// Its systems' memory is the device's own; the leak check at the
		// allocator's end would stop the program.
		EXPECT_GT(device->allocator().total_allocated(), 0u);
		delete device;
		const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
		EXPECT_LT(ms, 2000.0);
	}
}

TEST(SoundDeviceThreaded, TheOutputThreadRendersMainThenBgmIntoItsOwnPortsGrainAfterGrain)
{
	CaptureScope capture;
	test::ThreadingSetup threading;
		    ThreadManager& threads = *threading.manager;
	{
		SoundDevice device(threads);
		ASSERT_TRUE(capture.sink.step(8));
		const auto grains = capture.sink.captured();
		ASSERT_EQ(8u, grains.size());
		// Eight grains are four passes: even indices are MAIN, odd ones BGM, and each port counts
		// its own sequence 0 to 3.
		for (size_t i = 0; i < grains.size(); ++i) {
			EXPECT_EQ(i % 2 ? audio_out::PORT_TYPE_BGM : audio_out::PORT_TYPE_MAIN, grains[i].port_type) << i;
			EXPECT_EQ(i / 2, grains[i].sequence) << i;
			EXPECT_EQ(256u * 8, grains[i].samples.size());
		}
		// A voice played straight on the MAIN system's racks sounds in MAIN
		// grains only.
		ngs2::Handle v;
		ASSERT_EQ(ngs2::OK, ngs2::rack_get_voice_handle(device.sampler_rack(NGS2Params::MAIN), 0, &v));
		ngs2::WaveformFormat f = {ngs2::WAVEFORM_FLOAT32, 1, 48000, 0, 0, 0};
		ASSERT_EQ(ngs2::OK, ngs2::sampler_voice_setup(v, &f, 0));
		ASSERT_EQ(ngs2::OK, ngs2::voice_patch(v, 0, device.mastering_voice(NGS2Params::MAIN), 0));
		ASSERT_EQ(ngs2::OK, ngs2::voice_patch(v, 1, device.reverb_voice(NGS2Params::MAIN), 0));
		// The output thread reads this memory while the voice plays, so it must outlive the voice.
		// The 64 equal values repeat endlessly, which makes each sample 0.5 wherever the grain
		// starts.
		static float level[64];
		for (float& x : level)
			x = 0.5f;
		ngs2::WaveformBlock b = {0, sizeof(level), ngs2::REPEAT_ENDLESS, 0, 64, 0};
		ASSERT_EQ(ngs2::OK, ngs2::sampler_voice_add_waveform_blocks(v, level, &b, 1, 1));
		ASSERT_EQ(ngs2::OK, ngs2::voice_kick_event(v, ngs2::EVENT_START));
		capture.sink.clear();
		ASSERT_TRUE(capture.sink.step(8));
		const auto later = capture.sink.captured();
		// The grain rendered before the start may be among them; the last two
		// of each port have it.
		EXPECT_FLOAT_EQ(0.5f, later[6].samples[800]) << "MAIN, FL";
		// Samples are interleaved by 8 channels: 800 is frame 100 on channel 0, and 801 is the
		// same frame on channel 1.
		EXPECT_EQ(0.0f, later[7].samples[800]) << "BGM";
		EXPECT_EQ(0.0f, later[6].samples[801]) << "FR";
		ASSERT_EQ(ngs2::OK, ngs2::voice_kick_event(v, ngs2::EVENT_KILL));
		// Closing here frees the output thread from its wait for a step, so the device's
		// destructor can join it.
		capture.sink.close();
	}
}

TEST(SoundDeviceDeathTest, AnOutputPortThatCannotOpenStopsTheProgramWithItsCondition)
{
	// The statement runs in a child process, so the port taken here is free again for the second
	// check. The sleep gives the output thread time to fail.
	EXPECT_DEATH(
	    {
		    audio_out::init();
		    audio_out::open(audio_out::USER_ID_SYSTEM, audio_out::PORT_TYPE_MAIN, 0, 256, 48000,
		                    audio_out::DATA_FORMAT_FLOAT_8CH);
		    test::ThreadingSetup threading;
		    ThreadManager& threads = *threading.manager;
		    SoundDevice device(threads);
		    std::this_thread::sleep_for(std::chrono::seconds(5));
	    },
	    "Assertion failed: output_port\\[NGS2Params::MAIN\\] >= 0");
	EXPECT_DEATH(
	    {
		    audio_out::init();
		    audio_out::open(audio_out::USER_ID_SYSTEM, audio_out::PORT_TYPE_BGM, 0, 256, 48000,
		                    audio_out::DATA_FORMAT_FLOAT_8CH);
		    test::ThreadingSetup threading;
		    ThreadManager& threads = *threading.manager;
		    SoundDevice device(threads);
		    std::this_thread::sleep_for(std::chrono::seconds(5));
	    },
	    "Assertion failed: output_port\\[NGS2Params::BGM\\] >= 0");
}

// A port that goes away under the output thread (closed here by hand) makes
// the next output fail, which ends the program.
TEST(SoundDeviceDeathTest, AnOutputThatFailsStopsTheProgram)
{
	EXPECT_DEATH(
	    {
		    test::ThreadingSetup threading;
		    SoundDevice device(*threading.manager);
		    int closed = 0;
		    while (closed == 0) {
			    // The ports may not be open yet on the first tries, so the loop polls until at
			    // least one handle accepts both calls.
			    for (int handle = 1; handle <= audio_out::NUM_PORT_TYPES; ++handle)
				    if (audio_out::output(handle, nullptr) == 0 && audio_out::close(handle) == 0)
					    ++closed;
			    std::this_thread::sleep_for(std::chrono::milliseconds(1));
		    }
		    std::this_thread::sleep_for(std::chrono::seconds(5));
	    },
	    "Assertion failed: err >= 0");
}

}  // namespace
}  // namespace kelvaron
