/*
 * Tests the audio port calls together with the sinks behind them. A port is opened by type,
 * output() passes one grain of interleaved floats to the current sink, and that sink decides when
 * the call returns and what becomes of the samples. The current sink is shared by the whole
 * process, so tests that install their own do it through SinkScope. The last test covers the
 * mixing of eight channels down to fewer device channels.
 */
#include "platform/audio_out/audio_out.h"
#include "platform/audio_out/audio_sinks.h"
#include "platform/audio_out/sdl_audio_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform::audio_out;
namespace ao = platform::audio_out;

namespace {

int open_port(int type, uint32_t grain = 256)
{
	return ao::open(USER_ID_SYSTEM, type, 0, grain, 48000, DATA_FORMAT_FLOAT_8CH);
}

std::vector<float> grain_of(float value, uint32_t frames = 256)
{
	// Samples are interleaved, so a grain holds frames times CHANNELS floats: 256 frames of 8
	// channels make 2048.
	return std::vector<float>(frames * CHANNELS, value);
}

std::string temp_dir(const char* name)
{
	// The process id keeps test runs at the same time out of each other's directory. Only the path
	// is built here; nothing is created.
	std::string d = testing::TempDir() + name + std::to_string(getpid());
	return d;
}

// Reads a little-endian number: the bytes 80 BB 00 00 give 0xBB80, which is 48000. It does not
// check the range, so callers compare the file size first.
uint32_t u32(const std::vector<uint8_t>& b, size_t at)
{
	return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::vector<uint8_t> read_file(const std::string& path)
{
	// A file that cannot be opened gives an empty vector, which then fails the size check of the
	// caller.
	std::ifstream f(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Installs a sink for one block. It has to be declared after the sink, so that it is destroyed
// first and the sink is no longer current when its own lifetime ends.
struct SinkScope {
	explicit SinkScope(Sink* s) { set_sink(s); }
	~SinkScope() { set_sink(nullptr); }
};

}  // namespace

TEST(AudioOutPorts, OpenChecksItsArgumentsAndAllowsOnePortOfEachType)
{
	ASSERT_EQ(0, ao::init());
	// Each of these calls has one bad argument, so the error code names a single cause.
	EXPECT_EQ(ERROR_INVALID_PORT_TYPE, open_port(7));
	EXPECT_EQ(ERROR_INVALID_SIZE, open_port(PORT_TYPE_MAIN, 100));
	EXPECT_EQ(ERROR_INVALID_SAMPLE_FREQ, ao::open(USER_ID_SYSTEM, PORT_TYPE_MAIN, 0, 256, 44100, DATA_FORMAT_FLOAT_8CH));
	EXPECT_EQ(ERROR_INVALID_FORMAT, ao::open(USER_ID_SYSTEM, PORT_TYPE_MAIN, 0, 256, 48000, 1));
	const int main_port = open_port(PORT_TYPE_MAIN);
	const int bgm_port = open_port(PORT_TYPE_BGM);
	ASSERT_GT(main_port, 0);
	ASSERT_GT(bgm_port, 0);
	EXPECT_NE(main_port, bgm_port);
	EXPECT_EQ(ERROR_PORT_FULL, open_port(PORT_TYPE_MAIN));
	// A null buffer is accepted on an open port and gives no error.
	EXPECT_EQ(0, ao::output(main_port, nullptr));
	EXPECT_EQ(0, ao::close(main_port));
	EXPECT_EQ(0, ao::close(bgm_port));
	EXPECT_EQ(ERROR_INVALID_PORT, ao::close(main_port));
	EXPECT_EQ(ERROR_INVALID_PORT, ao::output(main_port, grain_of(0).data()));
}

TEST(AudioOutPorts, TheNullSinkPacesEachPortAtOneGrainPer256Samples)
{
	ASSERT_EQ(0, ao::init());
	const int port = open_port(PORT_TYPE_MAIN);
	ASSERT_GT(port, 0);
	const std::vector<float> g = grain_of(0.0f);
	const auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < 12; ++i)
		ASSERT_EQ(0, ao::output(port, g.data()));
	const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
	// 12 grains of 256 frames at 48 frames per millisecond last 64 ms, and 1 ms is allowed for
	// rounding. There is no upper limit, since a busy machine may take longer.
	EXPECT_GE(ms, 12 * 256 / 48.0 - 1.0);
	EXPECT_EQ(0, ao::close(port));
}

TEST(AudioOutThreaded, TheCaptureSinkHoldsTheOutputUntilSteppedAndReleasesItOnClose)
{
	ASSERT_EQ(0, ao::init());
	CaptureSink capture;
	SinkScope scope(&capture);
	const int main_port = open_port(PORT_TYPE_MAIN);
	const int bgm_port = open_port(PORT_TYPE_BGM);
	std::atomic<int> outputs{0};
	std::thread writer([&] {
		for (int i = 0; i < 100; ++i) {
			const std::vector<float> g = grain_of(float(i));
			// A single thread feeds both ports in turn, main for even numbers and background music
			// for odd ones. The order of arrival is therefore fixed and each grain carries its own
			// number.
			ao::output(i % 2 ? bgm_port : main_port, g.data());
			++outputs;
		}
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_EQ(0, outputs.load()) << "nothing passes before a step";
	// step(3) returns once three grains are through, so the count can be read at once without
	// waiting.
	ASSERT_TRUE(capture.step(3));
	EXPECT_EQ(3u, capture.num_captured());
	ASSERT_TRUE(capture.step(1));
	const auto got = capture.captured();
	ASSERT_EQ(4u, got.size());
	for (int i = 0; i < 4; ++i) {
		EXPECT_EQ(i % 2 ? PORT_TYPE_BGM : PORT_TYPE_MAIN, got[i].port_type);
		// The sequence counts per port: the grain with i = 3 is the second one of the music port
		// and has sequence 1.
		EXPECT_EQ(uint64_t(i / 2), got[i].sequence);
		ASSERT_EQ(256u * CHANNELS, got[i].samples.size());
		EXPECT_EQ(float(i), got[i].samples[100]);
	}
	// The writer is held in output() at this point, so the sink must close before the join or the
	// join would never return. The remaining 96 calls then pass without being recorded.
	capture.close();
	writer.join();
	EXPECT_EQ(100, outputs.load());
	EXPECT_EQ(4u, capture.num_captured()) << "nothing is recorded after close";
	EXPECT_FALSE(capture.step(1));
	ao::close(main_port);
	ao::close(bgm_port);
}

TEST(AudioOutWav, TheWavSinkWritesOneExtensibleFloatFilePerPortWithItsSizesPatched)
{
	ASSERT_EQ(0, ao::init());
	const std::string dir = temp_dir("audio_out_wav_");
	testing::internal::CaptureStderr();
	{
		WavSink wav(dir.c_str());
		SinkScope scope(&wav);
		const int main_port = open_port(PORT_TYPE_MAIN);
		const int bgm_port = open_port(PORT_TYPE_BGM);
		for (int i = 0; i < 3; ++i) {
			std::vector<float> g = grain_of(0.0f);
			for (size_t k = 0; k < g.size(); ++k)
				g[k] = float(k % 8) + float(i) * 0.5f;
			ASSERT_EQ(0, ao::output(main_port, g.data()));
		}
		ASSERT_EQ(0, ao::output(bgm_port, grain_of(-0.25f).data()));
		EXPECT_EQ(0, ao::close(main_port));
		EXPECT_EQ(0, ao::close(bgm_port));
		// Finishes the files and prints their paths, so it comes before the captured text and the
		// files are read.
		wav.close();
	}
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ("[AudioOut] The sound is in " + dir + "/main.wav, " + dir + "/bgm.wav\n", err);

	const std::vector<uint8_t> main_file = read_file(dir + "/main.wav");
	// 3 grains of 256 frames, 8 channels and 4 bytes each: 24576 bytes.
	const uint32_t data_bytes = 3 * 256 * 8 * 4;
	ASSERT_EQ(68u + data_bytes, main_file.size());
	uint8_t expected[68];
	WavSink::header(expected, data_bytes);
	EXPECT_EQ(0, memcmp(expected, main_file.data(), 68));
	EXPECT_EQ(0, memcmp("RIFF", main_file.data(), 4));
	// The RIFF size leaves out the first 8 bytes of the file, so the header adds 60 and not 68.
	EXPECT_EQ(60u + data_bytes, u32(main_file, 4));
	// Two 16-bit fields share this word: the format tag in the low half, 0xFFFE for extensible,
	// and the channel count in the high half.
	EXPECT_EQ(0xFFFEu, u32(main_file, 20) & 0xFFFF);
	EXPECT_EQ(8u, u32(main_file, 20) >> 16);
	EXPECT_EQ(48000u, u32(main_file, 24));
	EXPECT_EQ(32u, u32(main_file, 32) >> 16) << "bits per sample";
	EXPECT_EQ(0x63Fu, u32(main_file, 40));
	EXPECT_EQ(3u, u32(main_file, 44)) << "the float sub-format";
	EXPECT_EQ(data_bytes, u32(main_file, 64));
	float sample;
	// Skips the header, two whole grains and five channels of the first frame.
	memcpy(&sample, main_file.data() + 68 + (2 * 256 * 8 + 5) * 4, 4);
	EXPECT_EQ(6.0f, sample) << "third grain, SL";
	const std::vector<uint8_t> bgm_file = read_file(dir + "/bgm.wav");
	ASSERT_EQ(68u + 256 * 8 * 4, bgm_file.size());
	memcpy(&sample, bgm_file.data() + 68, 4);
	EXPECT_EQ(-0.25f, sample);
	remove((dir + "/main.wav").c_str());
	remove((dir + "/bgm.wav").c_str());
	rmdir(dir.c_str());
}

TEST(AudioOutWav, AnUnwritableDirectoryIsReportedOnceAndTheGrainsGoOn)
{
	ASSERT_EQ(0, ao::init());
	testing::internal::CaptureStderr();
	{
		// Directories cannot be created under /proc, so opening the file fails whatever rights the
		// test has.
		WavSink wav("/proc/no/such/place");
		SinkScope scope(&wav);
		const int port = open_port(PORT_TYPE_MAIN);
		const int bgm = open_port(PORT_TYPE_BGM);
		EXPECT_EQ(0, ao::output(port, grain_of(1.0f).data()));
		ao::close(port);
		ao::close(bgm);
		wav.close();
	}
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(0u, err.find("[AudioOut] Cannot write /proc/no/such/place/main.wav")) << err;
	// The first and the last match are the same one, so there is a single message although two
	// ports were opened.
	EXPECT_EQ(err.find("[AudioOut]"), err.rfind("[AudioOut]")) << err;
}

TEST(AudioOutWav, TheProgramSinkIsTheWavSinkWhenADirectoryIsGiven)
{
	configure_program_sinks({});
	// The cast also gives null for a sink of another kind, so this only says that no WAV sink is
	// in use.
	EXPECT_EQ(nullptr, dynamic_cast<WavSink*>(current_sink()));
	const std::string dir = temp_dir("audio_out_program_");
	configure_program_sinks({dir.c_str(), false});
	EXPECT_NE(nullptr, dynamic_cast<WavSink*>(current_sink()));
	testing::internal::CaptureStderr();
	close_program_sinks();
	EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "no port was opened, no file was written";
	EXPECT_EQ(nullptr, dynamic_cast<WavSink*>(current_sink()));
	rmdir(dir.c_str());
}

TEST(AudioOutSdl, PortChannelsMixDownToTheDeviceLayout)
{
	const float in[8] = {1.0f, 2.0f, 0.5f, 9.0f, 0.25f, 0.125f, 4.0f, 8.0f};  // FL FR FC LFE BL BR SL SR
	float out[8];
	downmix_frame(in, 2, out);
	const float h = 0.70710678f;
	// Centre, side and back are added to the front at h, and the LFE value 9 is left out: 1 + h *
	// 4.75 is about 4.36.
	EXPECT_FLOAT_EQ(1.0f + h * (0.5f + 4.0f + 0.25f), out[0]);
	EXPECT_FLOAT_EQ(2.0f + h * (0.5f + 8.0f + 0.125f), out[1]);
	downmix_frame(in, 6, out);
	EXPECT_FLOAT_EQ(9.0f, out[3]) << "LFE kept in 5.1";
	EXPECT_FLOAT_EQ(4.25f, out[4]) << "side and back left share the back left speaker";
	downmix_frame(in, 8, out);
	for (int c = 0; c < 8; ++c)
		EXPECT_EQ(in[c], out[c]);
	downmix_frame(in, 1, out);
	// Mono is the average of the two stereo results, about 4.36 and 8.10, so about 6.23.
	EXPECT_FLOAT_EQ(0.5f * ((1.0f + h * 4.75f) + (2.0f + h * 8.625f)), out[0]);
}
