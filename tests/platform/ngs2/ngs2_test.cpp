/*
 * Drives a software audio mixer through its public calls and checks the samples, voice states and
 * status codes that come back. Most tests build a Mixer, take a sampler voice from it, queue
 * waveform blocks, kick the voice and render one grain at a time into a shared interleaved buffer
 * that is then read by frame and channel. Voice state carries over from grain to grain, so the
 * order of kicks and renders is part of what is tested. The last test renders on a second thread
 * while voices are set up, killed and reused.
 */
#include "platform/ngs2/ngs2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace platform::ngs2;

namespace {

// Tracks outstanding buffers and bytes. The callbacks are static and find their object through
// user_data, so the object must stay at one address for as long as a system uses it.
struct CountingAllocator {
	static int alloc(ContextBufferInfo* info)
	{
		auto* self = static_cast<CountingAllocator*>(info->user_data);
		info->host_buffer = malloc(info->host_buffer_size);
		++self->live;
		self->bytes += info->host_buffer_size;
		return 0;
	}
	static int release(ContextBufferInfo* info)
	{
		auto* self = static_cast<CountingAllocator*>(info->user_data);
		free(info->host_buffer);
		--self->live;
		// The byte count returns to zero only if the size handed back equals the size that was
		// allocated.
		self->bytes -= info->host_buffer_size;
		return 0;
	}
	int live = 0;
	size_t bytes = 0;
	BufferAllocator record() { return {alloc, release, this}; }
};

// One system wired as the sound device wires it: samplers into a mastering
// voice, port 1 into a reverb whose output goes to the mastering voice.
struct Mixer {
	// Must stay declared before allocator, whose initializer calls memory.record(); members are
	// initialized in declaration order.
	CountingAllocator memory;
	BufferAllocator allocator = memory.record();
	Handle system = 0, sampler_rack = 0, mastering_rack = 0, reverb_rack = 0;
	Handle mastering = 0, reverb = 0;
	std::vector<float> grain = std::vector<float>(GRAIN_SAMPLES * OUTPUT_CHANNELS);

	// Uses EXPECT rather than ASSERT because gtest's fatal assertions return from the enclosing
	// function in a way a constructor does not allow. With kick false, the mastering and reverb
	// voices are wired but not started.
	explicit Mixer(bool kick = true)
	{
		EXPECT_EQ(OK, system_create_with_allocator(nullptr, &allocator, &system));
		EXPECT_EQ(OK, rack_create_with_allocator(system, RACK_SAMPLER, nullptr, &allocator, &sampler_rack));
		EXPECT_EQ(OK, rack_create_with_allocator(system, RACK_MASTERING, nullptr, &allocator, &mastering_rack));
		RackOption option;
		EXPECT_EQ(OK, reverb_rack_reset_option(&option));
		EXPECT_EQ(OK, rack_create_with_allocator(system, RACK_REVERB, &option, &allocator, &reverb_rack));
		EXPECT_EQ(OK, rack_get_voice_handle(mastering_rack, 0, &mastering));
		EXPECT_EQ(OK, mastering_voice_setup(mastering, 8, 0));
		EXPECT_EQ(OK, rack_get_voice_handle(reverb_rack, 0, &reverb));
		EXPECT_EQ(OK, reverb_voice_setup(reverb, 2, 8, 0));
		EXPECT_EQ(OK, voice_patch(reverb, 0, mastering, 0));
		if (kick) {
			EXPECT_EQ(OK, voice_kick_event(mastering, EVENT_START));
			EXPECT_EQ(OK, voice_kick_event(reverb, EVENT_START));
		}
	}
	// A test that destroys the system itself sets the handle to 0 so that it is not destroyed a
	// second time here. The counters in memory are still alive while this body runs.
	~Mixer()
	{
		if (system) {
			EXPECT_EQ(OK, system_destroy(system, nullptr));
		}
	}

	// Returns a voice that is set up and patched but neither started nor given data. The reset
	// comes first so that an index used before can be taken again. channels must not exceed 8, or
	// the level loop would write past the matrix.
	Handle sampler(uint32_t index, uint32_t type, uint32_t channels, uint32_t rate = 48000)
	{
		Handle v;
		EXPECT_EQ(OK, rack_get_voice_handle(sampler_rack, index, &v));
		EXPECT_EQ(OK, voice_kick_event(v, EVENT_RESET));
		WaveformFormat f = {type, channels, rate, 0, 0, 0};
		EXPECT_EQ(OK, sampler_voice_setup(v, &f, 0));
		EXPECT_EQ(OK, voice_patch(v, 0, mastering, 0));
		EXPECT_EQ(OK, voice_patch(v, 1, reverb, 0));
		// One row per output with one column per source channel. For stereo that is 16 levels,
		// with entries 0 and 3 set to 1 and the rest silent.
		std::vector<float> levels(channels * 8, 0.0f);
		for (uint32_t c = 0; c < channels; ++c)
			levels[c * channels + c] = 1.0f;  // source channel c to output c
		EXPECT_EQ(OK, voice_set_matrix_levels(v, 0, levels.data(), channels * 8));
		// Both ports use matrix 0, so a later change to that matrix alters the direct path and the
		// reverb send together; the port volumes separate them.
		EXPECT_EQ(OK, voice_set_port_matrix(v, 0, 0));
		EXPECT_EQ(OK, voice_set_port_matrix(v, 1, 0));
		return v;
	}

	// Each call renders the next grain over the previous one, so samples must be read before the
	// next call. A failed ASSERT leaves only this function, and the test goes on.
	void render()
	{
		RenderBufferInfo info = {grain.data(), grain.size() * sizeof(float), WAVEFORM_FLOAT32, 8};
		ASSERT_EQ(OK, system_render(system, &info, 1));
	}
	float at(uint32_t frame, uint32_t channel) const { return grain[frame * 8 + channel]; }
};

// repeats counts the extra plays: 0 plays the block once, 1 plays it twice. bytes and frames must
// agree with the voice's format, since the mixer checks one against the other.
WaveformBlock block(uint32_t bytes, uint32_t frames, uint32_t repeats = 0)
{
	return {0, bytes, repeats, 0, frames, 0};
}

// Returns a snapshot, which has to be taken again after each render or kick.
SamplerVoiceState state_of(Handle v)
{
	SamplerVoiceState s;
	EXPECT_EQ(OK, sampler_voice_get_state(v, &s));
	return s;
}

bool playing(Handle v) { return state_of(v).voice_state.state_flags & VOICE_STATE_PLAYING; }

}  // namespace

TEST(Ngs2Mixer, EachSampleWidthPlaysTheSameRampAtItsLevel)
{
	// Values that every width holds exactly: k / 16 for k in -8..7.
	struct Case {
		uint32_t type;
		uint32_t bytes;
	} cases[] = {{WAVEFORM_PCM_U8, 1}, {WAVEFORM_PCM_I16, 2}, {WAVEFORM_PCM_I24, 3}, {WAVEFORM_FLOAT32, 4}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.type);
		std::vector<uint8_t> data(16 * c.bytes);
		for (int k = 0; k < 16; ++k) {
			const float value = float(k - 8) / 16.0f;
			uint8_t* p = data.data() + k * c.bytes;
			if (c.type == WAVEFORM_PCM_U8) {
				// Unsigned 8-bit samples are centred on 128: -0.5 becomes 64 and 7/16 becomes 184.
				p[0] = uint8_t(int(value * 128) + 128);
			} else if (c.type == WAVEFORM_PCM_I16) {
				int16_t v = int16_t(value * 32768);
				memcpy(p, &v, 2);
			} else if (c.type == WAVEFORM_PCM_I24) {
				// Only the low three bytes are stored, lowest first, so the reader has to extend
				// the sign. -0.5 gives -4194304, stored as 00 00 C0.
				int32_t v = int32_t(value * 8388608);
				p[0] = uint8_t(v);
				p[1] = uint8_t(v >> 8);
				p[2] = uint8_t(v >> 16);
			} else {
				memcpy(p, &value, 4);
			}
		}
		Mixer m;
		Handle v = m.sampler(0, c.type, 1);
		WaveformBlock b = block(uint32_t(data.size()), 16);
		ASSERT_EQ(OK, sampler_voice_add_waveform_blocks(v, data.data(), &b, 1, WAVEFORM_BLOCK_FLAG_APPEND));
		ASSERT_EQ(OK, voice_kick_event(v, EVENT_START));
		m.render();
		for (int k = 0; k < 16; ++k)
			EXPECT_FLOAT_EQ(float(k - 8) / 16.0f, m.at(k, 0)) << k;
		// ASSERT stops at the first frame that is not silent instead of reporting up to 240 of
		// them.
		for (uint32_t k = 16; k < GRAIN_SAMPLES; ++k)
			ASSERT_EQ(0.0f, m.at(k, 0)) << "silence after the last block, frame " << k;
		// Frame 3 holds -5/16 on channel 0, so a leak into another channel would show here.
		for (int ch = 1; ch < 8; ++ch)
			EXPECT_EQ(0.0f, m.at(3, ch));
	}
}

// The source is constant over time, so any frame of the grain would do. Each checked output gets
// one nonzero level, which ties its value to one matrix index: 7 * 2 + 1 = 15 is the last of the
// 16 entries.
TEST(Ngs2Mixer, MatrixLevelIndexIsOutputTimesInputsPlusInput)
{
	Mixer m;
	Handle v = m.sampler(3, WAVEFORM_FLOAT32, 2);
	std::vector<float> data(2 * 512);
	for (size_t i = 0; i < 512; ++i) {
		data[i * 2] = 1.0f;    // left
		data[i * 2 + 1] = 0.5f;  // right
	}
	float levels[16] = {};
	levels[2 * 2 + 0] = 0.25f;  // left into FC
	levels[7 * 2 + 1] = 2.0f;   // right into SR
	levels[0 * 2 + 1] = 1.0f;   // right into FL
	// Replaces the one-to-one matrix that sampler() set, so left no longer reaches output 0.
	ASSERT_EQ(OK, voice_set_matrix_levels(v, 0, levels, 16));
	ASSERT_EQ(OK, voice_set_port_volume(v, 0, 0.5f));
	// Silences the reverb send, which shares this matrix, so that the sums below come from port 0
	// alone.
	ASSERT_EQ(OK, voice_set_port_volume(v, 1, 0.0f));
	WaveformBlock b = block(uint32_t(data.size() * 4), 512);
	ASSERT_EQ(OK, sampler_voice_add_waveform_blocks(v, data.data(), &b, 1, WAVEFORM_BLOCK_FLAG_APPEND));
	ASSERT_EQ(OK, voice_kick_event(v, EVENT_START));
	m.render();
	EXPECT_FLOAT_EQ(0.25f, m.at(10, 0));   // 0.5 x 1.0 x 0.5
	EXPECT_FLOAT_EQ(0.125f, m.at(10, 2));  // 1.0 x 0.25 x 0.5
	EXPECT_FLOAT_EQ(0.5f, m.at(10, 7));    // 0.5 x 2.0 x 0.5
	for (int ch : {1, 3, 4, 5, 6})
		EXPECT_EQ(0.0f, m.at(10, ch)) << ch;
}

// The step is ratio x rate / 48000, so 96000 Hz at 0.75 gives 1.5. On a ramp, a linear read at any
// fractional position gives position / 4096, which makes the expected value simple. The largest
// step uses 6 x 256 = 1536 of the 4096 frames, so the end is not reached.
TEST(Ngs2Mixer, PitchStepsThroughTheSourceAtRatioTimesRateOver48000WithLinearReads)
{
	struct Case {
		uint32_t rate;
		float ratio;
		float step;
	} cases[] = {{24000, 1.0f, 0.5f}, {48000, 0.25f, 0.25f}, {48000, 2.0f, 2.0f}, {96000, 0.75f, 1.5f},
	             // A step past 2 passes over most frames: the render copies only the two each reads.
	             {96000, 3.0f, 6.0f}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.step);
		Mixer m;
		Handle v = m.sampler(0, WAVEFORM_FLOAT32, 1, c.rate);
		std::vector<float> ramp(4096);
		for (size_t i = 0; i < ramp.size(); ++i)
			ramp[i] = float(i) / 4096.0f;
		WaveformBlock b = block(uint32_t(ramp.size() * 4), uint32_t(ramp.size()));
		ASSERT_EQ(OK, sampler_voice_add_waveform_blocks(v, ramp.data(), &b, 1, WAVEFORM_BLOCK_FLAG_APPEND));
		ASSERT_EQ(OK, sampler_voice_set_pitch(v, c.ratio));
		ASSERT_EQ(OK, voice_kick_event(v, EVENT_START));
		m.render();
		// Seventeen is odd, so the frames checked fall on different fractions of a source frame;
		// the last one is 255.
		for (uint32_t k = 0; k < GRAIN_SAMPLES; k += 17)
			EXPECT_NEAR(float(k) * c.step / 4096.0f, m.at(k, 0), 1e-6f) << k;
		// The count is of source bytes passed, not of output: step 0.5 passes 128 frames, or 512
		// bytes, in a grain, and step 6 passes 1536 frames, or 6144 bytes.
		EXPECT_EQ(uint64_t(GRAIN_SAMPLES * c.step) * 4, state_of(v).decoded_data_size);
	}
}

// Grains that stay inside a block and grains that cross the loop's end read
// the same line through the source: over several grains of a looping block,
// every output frame is the linear read at frame k x step (wrapping).
TEST(Ngs2Mixer, ALoopReadsTheSameLineInsideTheBlockAndAcrossItsEnd)
{
	struct Case {
		uint32_t type;
		uint32_t channels;
		float ratio;
	} cases[] = {{WAVEFORM_FLOAT32, 1, 1.0f}, {WAVEFORM_FLOAT32, 2, 0.7f}, {WAVEFORM_PCM_I16, 2, 1.9f},
	             {WAVEFORM_PCM_I16, 3, 3.3f},  {WAVEFORM_PCM_U8, 1, 0.35f}, {WAVEFORM_PCM_I24, 5, 1.25f}};
	// Longer than one grain of 256 frames: at ratio 1 the first grain stays inside the block and
	// the second crosses the end at its frame 45. At 3.3 a single grain wraps more than once.
	constexpr uint32_t LOOP = 301;
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.type << " x" << c.channels << " at " << c.ratio);
		// Values every width holds exactly: multiples of 1/128 in [-0.5, 0.5).
		auto value = [](uint32_t frame, uint32_t channel) {
			// Neighbouring channels differ by 29 steps (mod 128), so swapped channels would show.
			// The last loop frame, 300, gives -12/128 on channel 0 and frame 0 gives -64/128, so a
			// wrong read across the seam would show too.
			return float(int((frame * 7 + channel * 29) % 128) - 64) / 128.0f;
		};
		const uint32_t bytes = c.type == WAVEFORM_PCM_U8 ? 1 : c.type == WAVEFORM_PCM_I16 ? 2 : c.type == WAVEFORM_PCM_I24 ? 3 : 4;
		std::vector<uint8_t> data(LOOP * c.channels * bytes);
		for (uint32_t f = 0; f < LOOP; ++f) {
			for (uint32_t ch = 0; ch < c.channels; ++ch) {
				uint8_t* p = data.data() + (f * c.channels + ch) * bytes;
				const float x = value(f, ch);
				if (c.type == WAVEFORM_PCM_U8) {
					p[0] = uint8_t(int(x * 128) + 128);
				} else if (c.type == WAVEFORM_PCM_I16) {
					const int16_t v = int16_t(x * 32768);
					memcpy(p, &v, 2);
				} else if (c.type == WAVEFORM_PCM_I24) {
					const int32_t v = int32_t(x * 8388608);
					p[0] = uint8_t(v);
					p[1] = uint8_t(v >> 8);
					p[2] = uint8_t(v >> 16);
				} else {
					memcpy(p, &x, 4);
				}
			}
		}
		Mixer m;
		Handle v = m.sampler(0, c.type, c.channels);
		WaveformBlock b = block(uint32_t(data.size()), LOOP, REPEAT_ENDLESS);
		ASSERT_EQ(OK, sampler_voice_add_waveform_blocks(v, data.data(), &b, 1, WAVEFORM_BLOCK_FLAG_APPEND));
		ASSERT_EQ(OK, sampler_voice_set_pitch(v, c.ratio));
		ASSERT_EQ(OK, voice_kick_event(v, EVENT_START));
		// Widening the float keeps its rounding, so the expected positions use the very ratio that
		// was given to the mixer.
		const double step = double(c.ratio);
		for (uint32_t g = 0; g < 6; ++g) {
			m.render();
			for (uint32_t k = 0; k < GRAIN_SAMPLES; ++k) {
				// Counted from the start of the voice and computed afresh for each frame, so no
				// error builds up here. It is wrapped only when a frame is read: at ratio 1, grain
				// 1 frame 45 is position 301, which reads frame 0.
				const double position = double(g * GRAIN_SAMPLES + k) * step;
				const uint32_t i = uint32_t(position);
				const float t = float(position - double(i));
				for (uint32_t ch = 0; ch < c.channels; ++ch) {
					// The neighbour of the last frame is the first one: 301 % 301 = 0.
					const float a = value(i % LOOP, ch), z = value((i + 1) % LOOP, ch);
					ASSERT_NEAR(a + (z - a) * t, m.at(k, ch), 1e-5f) << "grain " << g << " frame " << k << " channel " << ch;
				}
			}
		}
		const uint64_t frames = uint64_t(6.0 * GRAIN_SAMPLES * step);
		// One source frame of tolerance covers a position that rounds to the other side of a whole
		// frame. For two float channels at 0.7, 1075 frames of 8 bytes make 8600, give or take 8.
		EXPECT_NEAR(double(frames * c.channels * bytes), double(state_of(v).decoded_data_size), double(c.channels * bytes));
	}
}

// The first block plays 2 x 128 = 256 frames and so fills exactly one grain; the second covers the
// first 64 frames of the next. The playing bit must survive the moment when the first block is
// used up and the second has not begun.
TEST(Ngs2Mixer, BlocksPlayInOrderWithTheirRepeatsAndThePlayingBitHoldsUntilTheLastIsUsedUp)
{
	Mixer m;
	Handle v = m.sampler(5, WAVEFORM_FLOAT32, 1);
	std::vector<float> a(128, 0.25f), b(64, -0.5f);
	WaveformBlock first = block(128 * 4, 128, 1);  // plays twice
	WaveformBlock second = block(64 * 4, 64);
	ASSERT_EQ(OK, sampler_voice_add_waveform_blocks(v, a.data(), &first, 1, WAVEFORM_BLOCK_FLAG_APPEND));
	ASSERT_EQ(OK, sampler_voice_add_waveform_blocks(v, b.data(), &second, 1, WAVEFORM_BLOCK_FLAG_APPEND));
	EXPECT_FALSE(playing(v)) << "not before the start";
	ASSERT_EQ(OK, voice_kick_event(v, EVENT_START));
	EXPECT_TRUE(playing(v));
	ASSERT_EQ(OK, voice_kick_event(v, EVENT_PAUSE));
	m.render();
	EXPECT_TRUE(playing(v)) << "a paused voice still plays";
	EXPECT_EQ(0.0f, m.at(0, 0));
	// A paused grain is silent and uses up no source, so the next grain starts at the first frame.
	EXPECT_EQ(0u, state_of(v).decoded_data_size);
	ASSERT_EQ(OK, voice_kick_event(v, EVENT_RESUME));
	m.render();
	EXPECT_FLOAT_EQ(0.25f, m.at(0, 0));
	EXPECT_FLOAT_EQ(0.25f, m.at(255, 0)) << "the repeat";
	EXPECT_TRUE(playing(v));
	EXPECT_EQ(256u * 4, state_of(v).decoded_data_size);
	m.render();
	EXPECT_FLOAT_EQ(-0.5f, m.at(0, 0));
	EXPECT_FLOAT_EQ(-0.5f, m.at(62, 0));
	EXPECT_EQ(0.0f, m.at(64, 0));
	EXPECT_FALSE(playing(v)) << "used up";
	EXPECT_EQ(320u * 4, state_of(v).decoded_data_size);
	// Reset clears the decoded size at once, without a render in between.
	EXPECT_EQ(OK, voice_kick_event(v, EVENT_RESET));
	EXPECT_EQ(0u, state_of(v).decoded_data_size);
}

// Running dry clears the playing bit but not the start: the block added later plays without
// another start event.
TEST(Ngs2Mixer, AnEndlessBlockLoopsAndAStartedVoicePlaysBlocksAddedAfterItRanDry)
{
	Mixer m;
	Handle v = m.sampler(0, WAVEFORM_FLOAT32, 1);
	ASSERT_EQ(OK, voice_kick_event(v, EVENT_START));
	m.render();
	EXPECT_FALSE(playing(v));
	std::vector<float> loop(100, 0.75f);
	WaveformBlock b = block(400, 100, REPEAT_ENDLESS);
	ASSERT_EQ(OK, sampler_voice_add_waveform_blocks(v, loop.data(), &b, 1, WAVEFORM_BLOCK_FLAG_APPEND));
	for (int i = 0; i < 10; ++i)
		m.render();
	EXPECT_TRUE(playing(v));
	EXPECT_FLOAT_EQ(0.75f, m.at(255, 0));
	// Ten grains are 2560 frames, 25 passes and 60 frames of the 100-frame loop; the size goes on
	// counting across passes.
	EXPECT_EQ(10u * 256 * 4, state_of(v).decoded_data_size);
}

TEST(Ngs2Mixer, KillDropsTheBlocksAtOnceAndTheDecodedSizeReturnsToZeroAfterTheNextGrain)
{
	Mixer m;
	Handle v = m.sampler(9, WAVEFORM_PCM_I16, 1);
	// Held by malloc so that the test can free it between the kill and the next render. The sample
	// 8192 is 0.25, so leftover sound would not pass as silence.
	auto* data = static_cast<int16_t*>(malloc(4096 * 2));
	for (int i = 0; i < 4096; ++i)
		data[i] = 8192;
	WaveformBlock b = block(4096 * 2, 4096);
	ASSERT_EQ(OK, sampler_voice_add_waveform_blocks(v, data, &b, 1, WAVEFORM_BLOCK_FLAG_APPEND));
	ASSERT_EQ(OK, voice_kick_event(v, EVENT_START));
	m.render();
	// One grain of 256 frames at two bytes each.
	EXPECT_EQ(512u, state_of(v).decoded_data_size);
	ASSERT_EQ(OK, voice_kick_event(v, EVENT_KILL));
	free(data);  // the owner may free at once: the mixer no longer holds the data
	EXPECT_FALSE(playing(v));
	EXPECT_EQ(nullptr, state_of(v).waveform_data);
	EXPECT_EQ(512u, state_of(v).decoded_data_size) << "until the mixer has passed the voice";
	m.render();
	EXPECT_EQ(0.0f, m.at(0, 0));
	EXPECT_EQ(0u, state_of(v).decoded_data_size);
}

TEST(Ngs2Mixer, MasteringAndReverbVoicesPassSoundOnlyOnceKicked)
{
	Mixer m(false);
	Handle v = m.sampler(0, WAVEFORM_FLOAT32, 1);
	std::vector<float> data(1024, 0.5f);
	WaveformBlock b = block(4096, 1024);
	ASSERT_EQ(OK, sampler_voice_add_waveform_blocks(v, data.data(), &b, 1, WAVEFORM_BLOCK_FLAG_APPEND));
	ASSERT_EQ(OK, voice_kick_event(v, EVENT_START));
	m.render();
	EXPECT_EQ(0.0f, m.at(5, 0));
	ASSERT_EQ(OK, voice_kick_event(m.mastering, EVENT_START));
	m.render();
	EXPECT_FLOAT_EQ(0.5f, m.at(5, 0)) << "the default reverb adds nothing audible";
	VoiceState s;
	ASSERT_EQ(OK, voice_get_state(m.mastering, &s));
	EXPECT_TRUE(s.state_flags & VOICE_STATE_PLAYING);
}

TEST(Ngs2Mixer, TheReverbFoldsItsInputToTwoChannelsAndDelaysItByTheBlocksTimes)
{
	Mixer m;
	// A reverb that passes only its early reflection: room and reflections at
	// 0 mB, the late part at -100 dB.
	ReverbI3DL2Param p = {};
	p.wet = 1.0f;
	// Without dry sound, the impulse itself must not appear at frame 0.
	p.dry = 0.0f;
	p.room = 0;
	p.reflections = 0;
	p.reverb = -10000;
	p.decay_time = 1.0f;
	// 100 frames at 48 kHz, so an impulse at frame 0 comes out at frame 100, within the first
	// grain.
	p.reflections_delay = 100.0f / 48000.0f;
	// 0.04 s is 1920 frames, far past the one grain rendered here.
	p.reverb_delay = 0.04f;
	p.diffusion = p.density = 100.0f;
	p.hf_reference = 5000.0f;
	ASSERT_EQ(OK, reverb_voice_set_i3dl2(m.reverb, &p));
	Handle v = m.sampler(0, WAVEFORM_FLOAT32, 1);
	ASSERT_EQ(OK, voice_set_port_volume(v, 0, 0.0f));  // only the send
	float impulse[8] = {1.0f, 0, 0, 0, 0, 0, 0, 0};
	WaveformBlock b = block(32, 8);
	ASSERT_EQ(OK, sampler_voice_add_waveform_blocks(v, impulse, &b, 1, WAVEFORM_BLOCK_FLAG_APPEND));
	ASSERT_EQ(OK, voice_kick_event(v, EVENT_START));
	m.render();
	EXPECT_EQ(0.0f, m.at(0, 0));
	EXPECT_NEAR(1.0f, m.at(100, 0), 1e-6f) << "FL";
	EXPECT_NEAR(1.0f, m.at(100, 4), 1e-6f) << "BL";
	EXPECT_NEAR(1.0f, m.at(100, 6), 1e-6f) << "SL";
	EXPECT_EQ(0.0f, m.at(100, 1)) << "a left source stays left";
	EXPECT_EQ(0.0f, m.at(100, 2));

	p.decay_time = std::nanf("");
	EXPECT_EQ(ERROR_INVALID_PARAMETER, reverb_voice_set_i3dl2(m.reverb, &p));
	// Restored so that the next refusal can come only from the delay of half a second.
	p.decay_time = 1.0f;
	p.reflections_delay = 0.5f;
	EXPECT_EQ(ERROR_INVALID_PARAMETER, reverb_voice_set_i3dl2(m.reverb, &p));
}

// Where it can, each call has one thing wrong, so that the status names that fault. Calls that
// succeed in between set up the voice state that later lines rely on.
TEST(Ngs2Mixer, BadCallsAreRefusedWithTheirStatus)
{
	Mixer m;
	Handle v;
	ASSERT_EQ(OK, rack_get_voice_handle(m.sampler_rack, 255, &v));
	// A rack made with default options has voices 0 to 255.
	EXPECT_EQ(ERROR_INVALID_VOICE_INDEX, rack_get_voice_handle(m.sampler_rack, 256, &v));
	EXPECT_EQ(ERROR_NOT_SET_UP, voice_kick_event(v, EVENT_START));
	float one = 1.0f;
	WaveformBlock b = block(4, 1);
	EXPECT_EQ(ERROR_NOT_SET_UP, sampler_voice_add_waveform_blocks(v, &one, &b, 1, 1));

	v = m.sampler(0, WAVEFORM_FLOAT32, 2);
	const float inf = INFINITY, nan = std::nanf("");
	float levels[16] = {};
	levels[3] = nan;
	EXPECT_EQ(ERROR_INVALID_LEVEL, voice_set_matrix_levels(v, 0, levels, 16));
	levels[3] = inf;
	EXPECT_EQ(ERROR_INVALID_LEVEL, voice_set_matrix_levels(v, 0, levels, 16));
	EXPECT_EQ(ERROR_INVALID_LEVEL, voice_set_port_volume(v, 1, nan));
	// The bad level is still in the array, so this status shows that the count is checked before
	// the levels. The count must be refused before reading, as the array holds only 16.
	EXPECT_EQ(ERROR_INVALID_ARGUMENT, voice_set_matrix_levels(v, 0, levels, 65));
	EXPECT_EQ(ERROR_INVALID_PITCH, sampler_voice_set_pitch(v, nan));
	EXPECT_EQ(ERROR_INVALID_PITCH, sampler_voice_set_pitch(v, -1.0f));
	EXPECT_EQ(ERROR_INVALID_PITCH, sampler_voice_set_pitch(v, 1000.0f));
	EXPECT_EQ(ERROR_INVALID_EVENT, voice_kick_event(v, 9));
	EXPECT_EQ(ERROR_INVALID_PORT, voice_set_port_volume(v, 2, 1.0f));

	WaveformFormat f = {0x13, 1, 48000, 0, 0, 0};
	EXPECT_EQ(ERROR_INVALID_WAVEFORM_TYPE, sampler_voice_setup(v, &f, 0));
	f = {WAVEFORM_PCM_I16, 9, 48000, 0, 0, 0};
	EXPECT_EQ(ERROR_INVALID_NUM_CHANNELS, sampler_voice_setup(v, &f, 0));
	f = {WAVEFORM_PCM_I16, 1, 0, 0, 0, 0};
	EXPECT_EQ(ERROR_INVALID_SAMPLE_RATE, sampler_voice_setup(v, &f, 0));

	// A block must lie within its data; the queue holds 16.
	std::vector<float> data(64);
	// The voice is still stereo float, since the refused setups above leave its format alone. A
	// frame takes 8 bytes, so 32 bytes hold 4 frames, not 9.
	WaveformBlock too_long = block(8 * 4, 9);
	EXPECT_EQ(ERROR_INVALID_ARGUMENT, sampler_voice_add_waveform_blocks(v, data.data(), &too_long, 1, 1));
	WaveformBlock small = block(8, 1);
	// Nothing is rendered here, so no block leaves the queue and the seventeenth add is refused.
	for (int i = 0; i < 16; ++i)
		ASSERT_EQ(OK, sampler_voice_add_waveform_blocks(v, data.data(), &small, 1, 1));
	EXPECT_EQ(ERROR_BLOCK_QUEUE_FULL, sampler_voice_add_waveform_blocks(v, data.data(), &small, 1, 1));

	EXPECT_EQ(ERROR_INVALID_HANDLE, voice_kick_event(12345, EVENT_START));
	// A live handle of another kind is refused just like a number that was never handed out.
	EXPECT_EQ(ERROR_INVALID_HANDLE, voice_kick_event(m.sampler_rack, EVENT_START));
	// The next check still uses v as a sampler voice, so a refused create must not overwrite it.
	EXPECT_EQ(ERROR_INVALID_RACK_ID, rack_create_with_allocator(m.system, 0x1234, nullptr, &m.allocator, &v));
	EXPECT_EQ(ERROR_INVALID_ARGUMENT, voice_patch(v, 0, v, 0)) << "a sampler takes no input";
	// Eight floats are one frame of eight channels, far less than a grain.
	std::vector<float> tiny(8);
	RenderBufferInfo info = {tiny.data(), tiny.size() * 4, WAVEFORM_FLOAT32, 8};
	EXPECT_EQ(ERROR_INVALID_BUFFER, system_render(m.system, &info, 1));
}

TEST(Ngs2Mixer, SystemsTakeAllTheirMemoryThroughTheirAllocatorAndGiveItBack)
{
	CountingAllocator counter;
	{
		Mixer m;
		EXPECT_EQ(4, m.memory.live) << "the system and its three racks";
		EXPECT_EQ(OK, rack_destroy(m.mastering_rack, nullptr));
		EXPECT_EQ(3, m.memory.live);
		// Destroying a rack also ends the handles of its voices.
		EXPECT_EQ(ERROR_INVALID_HANDLE, voice_kick_event(m.mastering, EVENT_START));
		// Also releases the two racks that are left: three live buffers go to zero in one call.
		EXPECT_EQ(OK, system_destroy(m.system, nullptr));
		EXPECT_EQ(0, m.memory.live);
		EXPECT_EQ(0u, m.memory.bytes);
		EXPECT_EQ(ERROR_INVALID_HANDLE, system_destroy(m.system, nullptr));
		// Keeps the destructor from destroying the system again, which would fail its check.
		m.system = 0;
	}
	BufferAllocator failing = {[](ContextBufferInfo*) { return -1; }, [](ContextBufferInfo*) { return 0; }, nullptr};
	Handle s;
	EXPECT_EQ(ERROR_ALLOCATION_FAILED, system_create_with_allocator(nullptr, &failing, &s));
}

// The owner's calls run while another thread renders; after a kill the owner
// frees the block's data at once (AddressSanitizer sees any late read).
TEST(Ngs2MixerThreaded, VoiceCallsRunBesideTheRenderAndKilledDataIsNeverReadAgain)
{
	Mixer m;
	std::atomic<bool> done{false};
	std::thread renderer([&] {
		// The thread renders into a buffer of its own and leaves the Mixer's grain alone.
		std::vector<float> out(GRAIN_SAMPLES * 8);
		RenderBufferInfo info = {out.data(), out.size() * 4, WAVEFORM_FLOAT32, 8};
		while (!done.load())
			ASSERT_EQ(OK, system_render(m.system, &info, 1));
	});
	for (int round = 0; round < 200; ++round) {
		// Eight voices are taken in turn, so round 8 resets and sets up the voice that round 0
		// killed, while rendering goes on.
		const uint32_t index = uint32_t(round % 8);
		Handle v = m.sampler(index, WAVEFORM_PCM_I16, 2);
		auto* data = static_cast<int16_t*>(malloc(2048 * 4));
		for (int i = 0; i < 4096; ++i)
			data[i] = int16_t(i);
		// 2048 stereo frames of 4 bytes, the 4096 samples filled above. The block never ends by
		// itself, so only the kill stops the mixer from reading it.
		WaveformBlock b = block(2048 * 4, 2048, REPEAT_ENDLESS);
		ASSERT_EQ(OK, sampler_voice_add_waveform_blocks(v, data, &b, 1, WAVEFORM_BLOCK_FLAG_APPEND));
		ASSERT_EQ(OK, voice_kick_event(v, EVENT_START));
		float levels[16];
		for (float& l : levels)
			l = float(round % 5) * 0.1f;
		ASSERT_EQ(OK, voice_set_matrix_levels(v, 0, levels, 16));
		ASSERT_EQ(OK, sampler_voice_set_pitch(v, 0.5f + float(round % 3)));
		// Gives the renderer a chance to be reading the block when the kill arrives.
		std::this_thread::sleep_for(std::chrono::microseconds(50));
		// The kill may return only once the render no longer reads the data, because it is freed
		// on the next line.
		ASSERT_EQ(OK, voice_kick_event(v, EVENT_KILL));
		free(data);
	}
	// Must be set before the join, since the render loop has no other regular way out.
	done = true;
	renderer.join();
}
