// The voice mixer against OpenAL Soft: 64 and 256 looping stereo voices of
// 16-bit PCM at 48000 Hz whose gains and pitches change every frame (every
// third grain of 256 samples), rendered to 8 channels of float (OpenAL's 7.1
// float loopback output). Reported per grain; "worst_grain_us" is the slowest
// grain seen. A second benchmark renders on a thread of its own, as the sound
// device does, while the main thread makes the voice calls of a frame, and
// reports how long the calls took (see there).

#include "benchmarks/benchmark_support.h"
#include "platform/ngs2/ngs2.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

namespace ngs2 = platform::ngs2;
using Clock = std::chrono::steady_clock;

constexpr uint32_t GRAIN = 256;
constexpr uint32_t FRAMES = 48000;  // a second of each voice's loop

std::vector<int16_t> stereo_tone(int voice)
{
	std::vector<int16_t> pcm(FRAMES * 2);
	const double f = 220.0 + 7.0 * voice;
	for (uint32_t i = 0; i < FRAMES; ++i) {
		pcm[i * 2] = int16_t(8000 * std::sin(2 * M_PI * f * i / 48000.0));
		pcm[i * 2 + 1] = int16_t(8000 * std::cos(2 * M_PI * f * i / 48000.0));
	}
	return pcm;
}

float gain_at(int voice, int frame) { return 0.2f + 0.1f * float((voice + frame) % 7); }
float pitch_at(int voice, int frame) { return 0.8f + 0.05f * float((voice * 3 + frame) % 9); }

int alloc(ngs2::ContextBufferInfo* info)
{
	info->host_buffer = malloc(info->host_buffer_size);
	return 0;
}
int release(ngs2::ContextBufferInfo* info)
{
	free(info->host_buffer);
	return 0;
}

struct OurMixer {
	ngs2::BufferAllocator allocator = {alloc, release, nullptr};
	ngs2::Handle system = 0, samplers = 0, mastering_rack = 0, reverb_rack = 0, mastering = 0, reverb = 0;
	std::vector<ngs2::Handle> voices;
	std::vector<std::vector<int16_t>> data;

	explicit OurMixer(int n)
	{
		ngs2::system_create_with_allocator(nullptr, &allocator, &system);
		ngs2::rack_create_with_allocator(system, ngs2::RACK_SAMPLER, nullptr, &allocator, &samplers);
		ngs2::rack_create_with_allocator(system, ngs2::RACK_MASTERING, nullptr, &allocator, &mastering_rack);
		ngs2::RackOption one;
		ngs2::reverb_rack_reset_option(&one);
		ngs2::rack_create_with_allocator(system, ngs2::RACK_REVERB, &one, &allocator, &reverb_rack);
		ngs2::rack_get_voice_handle(mastering_rack, 0, &mastering);
		ngs2::mastering_voice_setup(mastering, 8, 0);
		ngs2::voice_kick_event(mastering, ngs2::EVENT_START);
		ngs2::rack_get_voice_handle(reverb_rack, 0, &reverb);
		ngs2::reverb_voice_setup(reverb, 2, 8, 0);
		ngs2::voice_patch(reverb, 0, mastering, 0);
		ngs2::voice_kick_event(reverb, ngs2::EVENT_START);
		for (int i = 0; i < n; ++i) {
			data.push_back(stereo_tone(i));
			ngs2::Handle v;
			ngs2::rack_get_voice_handle(samplers, uint32_t(i), &v);
			ngs2::WaveformFormat f = {ngs2::WAVEFORM_PCM_I16, 2, 48000, 0, 0, 0};
			ngs2::sampler_voice_setup(v, &f, 0);
			ngs2::voice_patch(v, 0, mastering, 0);
			ngs2::voice_patch(v, 1, reverb, 0);
			ngs2::WaveformBlock b = {0, FRAMES * 4, ngs2::REPEAT_ENDLESS, 0, FRAMES, 0};
			ngs2::sampler_voice_add_waveform_blocks(v, data.back().data(), &b, 1, 1);
			ngs2::voice_set_port_matrix(v, 0, 0);
			ngs2::voice_set_port_matrix(v, 1, 0);
			ngs2::voice_kick_event(v, ngs2::EVENT_START);
			voices.push_back(v);
		}
		set_frame(0);
	}
	~OurMixer() { ngs2::system_destroy(system, nullptr); }

	// What a sound world's update hands each voice: a stereo matrix (left to
	// FL, right to FR, both to the rears at 0.8 of the gain), a pitch and a send.
	void set_frame(int frame)
	{
		for (size_t i = 0; i < voices.size(); ++i) {
			const float g = gain_at(int(i), frame);
			float levels[16] = {};
			levels[0 * 2 + 0] = g;
			levels[1 * 2 + 1] = g;
			levels[4 * 2 + 0] = levels[6 * 2 + 0] = 0.8f * g;
			levels[5 * 2 + 1] = levels[7 * 2 + 1] = 0.8f * g;
			ngs2::voice_set_matrix_levels(voices[i], 0, levels, 16);
			ngs2::sampler_voice_set_pitch(voices[i], pitch_at(int(i), frame));
			ngs2::voice_set_port_volume(voices[i], 1, 0.3f);
		}
	}
	void render(float* out)
	{
		ngs2::RenderBufferInfo info = {out, GRAIN * 8 * sizeof(float), ngs2::WAVEFORM_FLOAT32, 8};
		ngs2::system_render(system, &info, 1);
	}
};

void BM_OurMixer(benchmark::State& state)
{
	const int n = int(state.range(0));
	OurMixer m(n);
	std::vector<float> out(GRAIN * 8);
	int grain = 0;
	double worst = 0;
	for (auto _ : state) {
		const auto start = Clock::now();
		if (grain % 3 == 0)
			m.set_frame(grain / 3);
		m.render(out.data());
		benchmark::DoNotOptimize(out.data());
		worst = std::max(worst, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
		++grain;
	}
	state.counters["grains_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
	state.counters["worst_grain_us"] = worst;
}

void BM_OpenALSoft(benchmark::State& state)
{
	const int n = int(state.range(0));
	auto open_loopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
	auto render_samples = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
	if (!open_loopback || !render_samples) {
		state.SkipWithError("no loopback device in this OpenAL");
		return;
	}
	ALCdevice* device = open_loopback(nullptr);
	const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_7POINT1_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
	                             ALC_FREQUENCY,            48000,            ALC_MONO_SOURCES,     0,
	                             ALC_STEREO_SOURCES,       256,              0};
	ALCcontext* context = device ? alcCreateContext(device, attributes) : nullptr;
	if (!context) {
		state.SkipWithError("no OpenAL loopback context");
		if (device)
			alcCloseDevice(device);
		return;
	}
	alcMakeContextCurrent(context);
	std::vector<ALuint> buffers(n), sources(n);
	alGenBuffers(n, buffers.data());
	alGenSources(n, sources.data());
	for (int i = 0; i < n; ++i) {
		const std::vector<int16_t> pcm = stereo_tone(i);
		alBufferData(buffers[i], AL_FORMAT_STEREO16, pcm.data(), ALsizei(pcm.size() * 2), 48000);
		alSourcei(sources[i], AL_BUFFER, ALint(buffers[i]));
		alSourcei(sources[i], AL_LOOPING, AL_TRUE);
		alSourcePlay(sources[i]);
	}
	std::vector<float> out(GRAIN * 8);
	int grain = 0;
	double worst = 0;
	for (auto _ : state) {
		const auto start = Clock::now();
		if (grain % 3 == 0) {
			const int frame = grain / 3;
			for (int i = 0; i < n; ++i) {
				alSourcef(sources[i], AL_GAIN, gain_at(i, frame));
				alSourcef(sources[i], AL_PITCH, pitch_at(i, frame));
			}
		}
		render_samples(device, out.data(), GRAIN);
		benchmark::DoNotOptimize(out.data());
		worst = std::max(worst, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
		++grain;
	}
	state.counters["grains_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
	state.counters["worst_grain_us"] = worst;
	alDeleteSources(n, sources.data());
	alDeleteBuffers(n, buffers.data());
	alcMakeContextCurrent(nullptr);
	alcDestroyContext(context);
	alcCloseDevice(device);
}

// The render runs on its own thread without pause (range 1), paced as the
// sound device paces it (range 2: a grain every 2.67 ms, for its two systems)
// or not at all (range 0: what the machine's own scheduling costs a call);
// each iteration is
// one frame of the calls a sound world makes for every voice (levels, pitch,
// port matrices and send, state), and for one voice in eight a stop and a new
// start (kill, reset, set-up, blocks, kick: the calls that change what the
// render reads). Counters: the longest call of each kind, the 99.9th
// percentile of all calls, and how many took longer than a grain (5333 us).
void BM_VoiceCallsBesideTheRender(benchmark::State& state)
{
	const int n = int(state.range(0));
	const bool render = state.range(1) != 0;
	const bool paced = state.range(1) == 2;
	OurMixer m(n);
	std::atomic<bool> done{false};
	std::thread renderer;
	if (render) {
		renderer = std::thread([&] {
			std::vector<float> out(GRAIN * 8);
			auto next = Clock::now();
			while (!done.load(std::memory_order_relaxed)) {
				m.render(out.data());
				if (paced) {
					next += std::chrono::microseconds(GRAIN * 1000000 / 48000 / 2);
					std::this_thread::sleep_until(next);
				}
			}
		});
	}
	std::vector<double> calls;
	calls.reserve(1 << 20);
	double worst = 0, worst_settled = 0;
	int frame = 0;
	auto timed = [&](double& worst_of_kind, auto&& call) {
		const auto start = Clock::now();
		call();
		const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
		worst_of_kind = std::max(worst_of_kind, us);
		if (calls.size() < calls.capacity())
			calls.push_back(us);
	};
	for (auto _ : state) {
		for (size_t i = 0; i < m.voices.size(); ++i) {
			const ngs2::Handle v = m.voices[i];
			const float g = gain_at(int(i), frame);
			float levels[16] = {};
			levels[0] = levels[3] = g;
			timed(worst, [&] { ngs2::voice_set_matrix_levels(v, 0, levels, 16); });
			timed(worst, [&] { ngs2::sampler_voice_set_pitch(v, pitch_at(int(i), frame)); });
			timed(worst, [&] { ngs2::voice_set_port_matrix(v, 0, 0); });
			timed(worst, [&] { ngs2::voice_set_port_matrix(v, 1, 0); });
			timed(worst, [&] { ngs2::voice_set_port_volume(v, 1, 0.3f); });
			ngs2::SamplerVoiceState s;
			timed(worst, [&] { ngs2::sampler_voice_get_state(v, &s); });
			if ((i + size_t(frame)) % 8 == 0) {
				ngs2::WaveformFormat f = {ngs2::WAVEFORM_PCM_I16, 2, 48000, 0, 0, 0};
				ngs2::WaveformBlock b = {0, FRAMES * 4, ngs2::REPEAT_ENDLESS, 0, FRAMES, 0};
				timed(worst_settled, [&] { ngs2::voice_kick_event(v, ngs2::EVENT_KILL); });
				timed(worst_settled, [&] { ngs2::voice_kick_event(v, ngs2::EVENT_RESET); });
				timed(worst_settled, [&] { ngs2::sampler_voice_setup(v, &f, 0); });
				timed(worst_settled, [&] { ngs2::sampler_voice_add_waveform_blocks(v, m.data[i].data(), &b, 1, 1); });
				timed(worst, [&] { ngs2::voice_kick_event(v, ngs2::EVENT_START); });
			}
		}
		++frame;
	}
	done = true;
	if (renderer.joinable())
		renderer.join();
	std::sort(calls.begin(), calls.end());
	state.counters["worst_call_us"] = worst;
	state.counters["worst_stop_or_start_us"] = worst_settled;
	state.counters["p999_call_us"] = calls.empty() ? 0.0 : calls[calls.size() * 999 / 1000];
	state.counters["calls_over_a_grain"] =
	    double(calls.end() - std::upper_bound(calls.begin(), calls.end(), 1e6 * GRAIN / 48000.0));
	state.counters["calls"] = double(calls.size());
}

BENCHMARK(BM_OurMixer)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenALSoft)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VoiceCallsBesideTheRender)->Args({256, 1})->Args({256, 2})->Args({256, 0})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
