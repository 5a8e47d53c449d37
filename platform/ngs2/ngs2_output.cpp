#include "platform/ngs2/ngs2.h"

#include "platform/ngs2/ngs2_objects.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

namespace platform::ngs2 {

using namespace detail;

namespace ngs2_output_internal {

constexpr float FOLD_CENTER = 0.70710678f;

bool sounding(const Voice& v) { return v.set_up && v.started && !v.paused && v.num_blocks > 0; }

// A walk along a voice's queue that changes nothing: where a frame lies, how
// many frames follow it in its block, and a skip of n frames across block
// ends and repeats.
struct Reader {
	const Block* blocks;
	uint32_t num_blocks;
	uint32_t index = 0;    // the block read
	uint32_t frame = 0;    // in that block
	uint32_t repeats = 0;  // repeats left of that block

	Reader(const Block* b, uint32_t n, uint32_t start_frame) : blocks(b), num_blocks(n), frame(start_frame)
	{
		if (n > 0)
			repeats = b[0].repeats_left;
	}
	bool done() const { return index >= num_blocks; }
	const uint8_t* at(uint32_t frame_bytes) const { return blocks[index].data + size_t(frame) * frame_bytes; }
	uint32_t run() const { return blocks[index].num_frames - frame; }

	// Returns the frames skipped: fewer than n when the queue ends.
	uint64_t skip(uint64_t n)
	{
		uint64_t skipped = 0;
		while (n > 0 && !done()) {
			const uint32_t frames = blocks[index].num_frames;
			const uint32_t left = frames - frame;
			if (n < left) {
				frame += uint32_t(n);
				return skipped + n;
			}
			n -= left;
			skipped += left;
			frame = 0;
			if (repeats == REPEAT_ENDLESS) {
				skipped += n - n % frames;
				n %= frames;
			} else if (repeats > 0) {
				const uint64_t whole = n / frames < repeats ? n / frames : repeats - 1;
				--repeats;
				repeats -= uint32_t(whole);
				n -= whole * frames;
				skipped += whole * frames;
			} else if (++index < num_blocks) {
				repeats = blocks[index].repeats_left;
			}
		}
		return skipped;
	}

	// Copies `count` frames from here on without moving; past the queue's end,
	// frames of the byte `silence`.
	void copy(uint8_t* out, uint64_t count, uint32_t frame_bytes, uint8_t silence) const
	{
		Reader r = *this;
		while (count > 0) {
			if (r.done()) {
				memset(out, silence, size_t(count) * frame_bytes);
				return;
			}
			const uint64_t n = r.run() < count ? r.run() : count;
			memcpy(out, r.at(frame_bytes), size_t(n) * frame_bytes);
			out += size_t(n) * frame_bytes;
			count -= n;
			r.skip(n);
		}
	}
};

// Four output channels at once; a frame of the 8 outputs is two of them.
typedef float Vec4 __attribute__((vector_size(16)));

// One port of a voice for this grain: where it sends and the gain of each
// source channel on each output (matrix level x port volume).
struct PortGains {
	float* input;
	Vec4 gains[MAX_CHANNELS][2];
};

// One voice's grain as the render mixes it outside the lock: the source
// frames it reads, copied out of the voice's queue, and its gains.
struct MixJob {
	uint32_t waveform_type;
	uint32_t num_channels;
	uint32_t frame_bytes;
	uint64_t step;      // source frames per output frame, 32.32 fixed point
	uint32_t fraction;  // of the first frame, 2^-32 units
	// The frames as they follow in the source (from the voice's position on),
	// or, for a step so large that most frames are passed over, the two
	// frames each output frame reads.
	bool pairs;
	const uint8_t* frames;
	PortGains ports[MAX_PORTS];
	uint32_t num_ports;
};

// Voices the render takes out of the lock at once, at most.
constexpr uint32_t MIX_BATCH = 64;

}  // namespace ngs2_output_internal

namespace detail {

// The render's working memory, part of the system's block: the batch's jobs
// and the frames they read, one voice's decoded grain, a reverb's output.
struct MixScratch {
	ngs2_output_internal::MixJob jobs[ngs2_output_internal::MIX_BATCH];
	alignas(16) uint8_t frames[64 * 1024];
	alignas(16) float src[GRAIN_SAMPLES * MAX_CHANNELS];
	alignas(16) float reverb_out[GRAIN_VALUES];
};

size_t mix_scratch_size() { return sizeof(MixScratch); }

MixScratch* new_mix_scratch(void* at) { return new (at) MixScratch; }

}  // namespace detail

namespace ngs2_output_internal {

// The ports of the voice that send something, with their gains for n source
// channels; returns how many.
uint32_t port_gains(const Voice& v, uint32_t n, PortGains* out)
{
	uint32_t count = 0;
	for (const Port& port : v.ports) {
		if (!port.destination || !port.destination->input)
			continue;
		PortGains& g = out[count];
		bool any = false;
		for (uint32_t c = 0; c < n; ++c) {
			float column[OUTPUT_CHANNELS];
			for (uint32_t o = 0; o < OUTPUT_CHANNELS; ++o) {
				float level;
				if (port.matrix < 0) {
					level = o == c ? 1.0f : 0.0f;
				} else {
					const uint32_t i = o * n + c;
					level = i < v.num_levels[port.matrix] ? v.levels[port.matrix][i] : 0.0f;
				}
				column[o] = level * port.volume;
				any = any || column[o] != 0.0f;
			}
			memcpy(&g.gains[c][0], column, sizeof(Vec4));
			memcpy(&g.gains[c][1], column + 4, sizeof(Vec4));
		}
		if (!any)
			continue;
		g.input = port.destination->input;
		++count;
	}
	return count;
}

struct ReadU8 {
	static constexpr uint32_t BYTES = 1;
	static float at(const uint8_t* p) { return (float(p[0]) - 128.0f) * (1.0f / 128.0f); }
};
struct ReadI16 {
	static constexpr uint32_t BYTES = 2;
	static float at(const uint8_t* p)
	{
		int16_t v;
		memcpy(&v, p, 2);
		return float(v) * (1.0f / 32768.0f);
	}
};
struct ReadI24 {
	static constexpr uint32_t BYTES = 3;
	static float at(const uint8_t* p)
	{
		const int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
		return float(v) * (1.0f / 8388608.0f);
	}
};
struct ReadFloat {
	static constexpr uint32_t BYTES = 4;
	static float at(const uint8_t* p)
	{
		float v;
		memcpy(&v, p, 4);
		return std::isfinite(v) ? v : 0.0f;
	}
};

// Reads the grain from the copied frames, reading between two frames linearly.
template <class Read, uint32_t N>
void decode(const MixJob& job, float* src)
{
	const uint32_t n = N ? N : job.num_channels;
	const uint32_t frame_bytes = N ? N * Read::BYTES : job.frame_bytes;
	for (uint32_t k = 0; k < GRAIN_SAMPLES; ++k) {
		const uint64_t position = job.fraction + job.step * k;
		const float t = float(uint32_t(position)) * (1.0f / 4294967296.0f);
		const uint8_t* cur = job.frames + size_t(job.pairs ? 2 * k : uint32_t(position >> 32)) * frame_bytes;
		for (uint32_t c = 0; c < n; ++c) {
			const float a = Read::at(cur + c * Read::BYTES);
			const float b = Read::at(cur + frame_bytes + c * Read::BYTES);
			src[k * n + c] = a + (b - a) * t;
		}
	}
}

// Adds n source channels to the port's destination through its gains.
template <uint32_t N>
void mix_into(const float* src, uint32_t num_channels, const PortGains& g)
{
	const uint32_t n = N ? N : num_channels;
	float* dst = g.input;
	for (uint32_t k = 0; k < GRAIN_SAMPLES; ++k) {
		Vec4 lo, hi;
		memcpy(&lo, dst + k * OUTPUT_CHANNELS, sizeof(Vec4));
		memcpy(&hi, dst + k * OUTPUT_CHANNELS + 4, sizeof(Vec4));
		for (uint32_t c = 0; c < n; ++c) {
			const float s = src[k * n + c];
			lo += s * g.gains[c][0];
			hi += s * g.gains[c][1];
		}
		memcpy(dst + k * OUTPUT_CHANNELS, &lo, sizeof(Vec4));
		memcpy(dst + k * OUTPUT_CHANNELS + 4, &hi, sizeof(Vec4));
	}
}

template <class Read, uint32_t N>
void mix_voice_as(const MixJob& job, float* src)
{
	decode<Read, N>(job, src);
	for (uint32_t p = 0; p < job.num_ports; ++p)
		mix_into<N>(src, job.num_channels, job.ports[p]);
}

template <class Read>
void mix_voice_read(const MixJob& job, float* src)
{
	switch (job.num_channels) {
	case 1: mix_voice_as<Read, 1>(job, src); break;
	case 2: mix_voice_as<Read, 2>(job, src); break;
	default: mix_voice_as<Read, 0>(job, src); break;
	}
}

// Decodes the voice's grain and adds it to its destinations; src is scratch
// of GRAIN_SAMPLES x MAX_CHANNELS.
void mix_voice(const MixJob& job, float* src)
{
	switch (job.waveform_type) {
	case WAVEFORM_PCM_U8: mix_voice_read<ReadU8>(job, src); break;
	case WAVEFORM_PCM_I16: mix_voice_read<ReadI16>(job, src); break;
	case WAVEFORM_PCM_I24: mix_voice_read<ReadI24>(job, src); break;
	default: mix_voice_read<ReadFloat>(job, src); break;
	}
}

// Frames of a voice's grain: the last output frame reads frame
// floor(fraction + 255 step) and the one after it, at most floor(fraction +
// 256 step) + 1; one more for rounding. Past MAX_JOB_FRAMES, the two frames of
// each output frame instead.
constexpr uint32_t MAX_JOB_FRAMES = 2 * GRAIN_SAMPLES + 8;

uint64_t fixed_step(const Voice& v)
{
	return uint64_t(double(v.pitch) * double(v.format.sample_rate) / double(SYSTEM_SAMPLE_RATE) * 4294967296.0);
}

uint64_t job_frames(const Voice& v)
{
	const uint64_t frames = ((v.fraction + fixed_step(v) * GRAIN_SAMPLES) >> 32) + 3;
	return frames > MAX_JOB_FRAMES ? 2 * GRAIN_SAMPLES : frames;
}

// Under the voice's lock: the voice's frames for this grain go into `out`
// (job_frames of them), its position moves on past what the grain reads, and
// its gains are taken.
void take_voice(Voice& v, MixJob& job, uint8_t* out)
{
	job.waveform_type = v.format.waveform_type;
	job.num_channels = v.format.num_channels;
	job.frame_bytes = v.frame_bytes;
	job.step = fixed_step(v);
	job.fraction = v.fraction;
	job.frames = out;
	job.num_ports = port_gains(v, job.num_channels, job.ports);

	const uint64_t end = v.fraction + job.step * GRAIN_SAMPLES;
	const uint64_t used = end >> 32;
	const Reader start(v.blocks, v.num_blocks, v.frame);
	// Unsigned 8-bit samples are silent at 128.
	const uint8_t silence = job.waveform_type == WAVEFORM_PCM_U8 ? 0x80 : 0;
	job.pairs = used + 3 > MAX_JOB_FRAMES;
	if (!job.pairs) {
		start.copy(out, used + 3, v.frame_bytes, silence);
	} else {
		Reader r = start;
		uint64_t at = 0;
		for (uint32_t k = 0; k < GRAIN_SAMPLES; ++k) {
			const uint64_t i = (job.fraction + job.step * k) >> 32;
			r.skip(i - at);
			at = i;
			r.copy(out + size_t(2 * k) * v.frame_bytes, 2, v.frame_bytes, silence);
		}
	}

	Reader r = start;
	const uint64_t consumed = r.skip(used);
	v.decoded_bytes += consumed * v.frame_bytes;
	v.decoded_samples += consumed;
	const uint32_t gone = r.index < v.num_blocks ? r.index : v.num_blocks;
	memmove(v.blocks, v.blocks + gone, sizeof(Block) * (v.num_blocks - gone));
	v.num_blocks -= gone;
	if (v.num_blocks > 0) {
		v.blocks[0].repeats_left = r.repeats;
		v.frame = r.frame;
		v.fraction = uint32_t(end);
	} else {
		v.frame = 0;
		v.fraction = 0;
	}
}

// Takes the next sounding voices of the rack from `next` on, as many as the
// system's scratch holds, and copies what their mixing reads, each under its
// own lock. Returns how many.
uint32_t take_batch(Rack& rack, uint32_t& next, MixScratch& scratch)
{
	uint32_t count = 0;
	size_t used = 0;
	for (; next < rack.num_voices && count < MIX_BATCH; ++next) {
		Voice& v = rack.voices[next];
		VoiceLock hold(v);
		if (v.clear_decoded) {
			v.decoded_bytes = 0;
			v.decoded_samples = 0;
			v.clear_decoded = false;
		}
		if (!sounding(v))
			continue;
		// Keeps every job's frames 16-aligned.
		const size_t bytes = (size_t(job_frames(v)) * v.frame_bytes + 15) & ~size_t(15);
		if (used + bytes > sizeof(scratch.frames))
			break;
		take_voice(v, scratch.jobs[count++], scratch.frames + used);
		used += bytes;
	}
	return count;
}

// Folds the reverb's 8-channel input to 2, reverberates with the settings
// taken for this grain, and writes the result as 8 channels.
void run_reverb(ReverbState& state, const ReverbSettings& r, const float* in, float* out)
{
	for (uint32_t k = 0; k < GRAIN_SAMPLES; ++k) {
		const float* f = in + k * OUTPUT_CHANNELS;
		const float x[2] = {f[0] + f[6] + f[4] + FOLD_CENTER * (f[2] + f[3]),
		                    f[1] + f[7] + f[5] + FOLD_CENTER * (f[2] + f[3])};
		const uint32_t pos = state.position;
		const uint32_t early_at = pos >= r.early_delay ? pos - r.early_delay : pos + REVERB_DELAY_FRAMES - r.early_delay;
		const uint32_t late_at = pos >= r.late_delay ? pos - r.late_delay : pos + REVERB_DELAY_FRAMES - r.late_delay;
		float y[2];
		for (int c = 0; c < 2; ++c) {
			state.history[c][pos] = x[c];
			const float early = state.history[c][early_at];
			const float late = state.comb[c][late_at];
			state.comb[c][pos] = x[c] + r.feedback * late;
			y[c] = r.wet * (r.early_gain * early + r.late_gain * late) + r.dry * x[c];
		}
		state.position = pos + 1 == REVERB_DELAY_FRAMES ? 0 : pos + 1;
		float* o = out + k * OUTPUT_CHANNELS;
		memset(o, 0, sizeof(float) * OUTPUT_CHANNELS);
		o[0] = o[4] = o[6] = y[0];
		o[1] = o[5] = o[7] = y[1];
	}
}

}  // namespace ngs2_output_internal

using namespace ngs2_output_internal;

int system_render(Handle system, const RenderBufferInfo* buffers, uint32_t count)
{
	if (!buffers || count != 1)
		return ERROR_INVALID_ARGUMENT;
	const RenderBufferInfo& target = buffers[0];
	if (!target.buffer || target.waveform_type != WAVEFORM_FLOAT32 || target.num_channels != OUTPUT_CHANNELS ||
	    target.buffer_size < sizeof(float) * GRAIN_VALUES)
		return ERROR_INVALID_BUFFER;

	Library& l = library();
	System* s;
	Rack* racks[MAX_RACKS_PER_SYSTEM];
	uint32_t num_racks;
	{
		std::lock_guard<std::mutex> guard(l.lock);
		s = find<System>(system, Kind::SYSTEM);
		if (!s)
			return ERROR_INVALID_HANDLE;
		if (s->rendering)
			return ERROR_INVALID_ARGUMENT;
		s->rendering = true;
		num_racks = s->num_racks;
		memcpy(racks, s->racks, sizeof(Rack*) * num_racks);
	}

	// Racks cannot go away while the system renders, so the voices stay; the
	// inputs of mastering and reverb voices, the reverbs' delay lines and the
	// scratch are the render's alone. What the callers may change is copied
	// under each voice's own lock, without the library's.
	MixScratch& scratch = *s->scratch;
	for (uint32_t r = 0; r < num_racks; ++r)
		if (racks[r]->rack_id != RACK_SAMPLER)
			for (uint32_t i = 0; i < racks[r]->num_voices; ++i)
				memset(racks[r]->voices[i].input, 0, sizeof(float) * GRAIN_VALUES);

	for (uint32_t r = 0; r < num_racks; ++r) {
		if (racks[r]->rack_id != RACK_SAMPLER)
			continue;
		for (uint32_t next = 0;;) {
			const uint32_t taken = take_batch(*racks[r], next, scratch);
			if (taken == 0)
				break;
			for (uint32_t j = 0; j < taken; ++j)
				mix_voice(scratch.jobs[j], scratch.src);
		}
	}

	for (uint32_t r = 0; r < num_racks; ++r) {
		if (racks[r]->rack_id != RACK_REVERB)
			continue;
		for (uint32_t i = 0; i < racks[r]->num_voices; ++i) {
			Voice& v = racks[r]->voices[i];
			ReverbSettings settings;
			PortGains sends[MAX_PORTS];
			uint32_t num_sends;
			{
				VoiceLock hold(v);
				if (!v.set_up || !v.started)
					continue;
				settings = v.reverb->settings;
				num_sends = port_gains(v, OUTPUT_CHANNELS, sends);
			}
			run_reverb(*v.reverb, settings, v.input, scratch.reverb_out);
			for (uint32_t p = 0; p < num_sends; ++p)
				mix_into<OUTPUT_CHANNELS>(scratch.reverb_out, OUTPUT_CHANNELS, sends[p]);
		}
	}

	float* out = static_cast<float*>(target.buffer);
	memset(out, 0, sizeof(float) * GRAIN_VALUES);
	for (uint32_t r = 0; r < num_racks; ++r) {
		if (racks[r]->rack_id != RACK_MASTERING)
			continue;
		for (uint32_t i = 0; i < racks[r]->num_voices; ++i) {
			Voice& v = racks[r]->voices[i];
			bool running;
			{
				VoiceLock hold(v);
				running = v.set_up && v.started;
			}
			if (running)
				for (uint64_t k = 0; k < GRAIN_VALUES; ++k)
					out[k] += v.input[k];
		}
	}

	std::lock_guard<std::mutex> guard(l.lock);
	s->rendering = false;
	return OK;
}

}  // namespace platform::ngs2
