#include "platform/ngs2/ngs2.h"

#include "platform/kernel/system_allocator.h"

#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace platform::ngs2 {

namespace ngs2_internal {

constexpr uint64_t GRAIN_VALUES = uint64_t(GRAIN_SAMPLES) * OUTPUT_CHANNELS;
constexpr uint32_t MAX_RACKS_PER_SYSTEM = 16;
constexpr uint32_t MAX_SAMPLER_VOICES = 1024;
constexpr uint32_t MAX_LEVELS = MAX_CHANNELS * OUTPUT_CHANNELS;
// Longest reflections delay (0.3 s) plus longest reverb delay (0.1 s).
constexpr uint32_t REVERB_DELAY_FRAMES = 19201;
constexpr float FOLD_CENTER = 0.70710678f;

enum class Kind { SYSTEM, RACK, VOICE };

struct System;
struct Rack;
struct Voice;

struct Memory {
	BufferAllocator allocator;
	ContextBufferInfo info;
};

struct Port {
	Voice* destination = nullptr;
	float volume = 1.0f;
	int32_t matrix = -1;
};

struct Block {
	const uint8_t* data;
	uint32_t num_frames;
	uint32_t repeats_left;
};

// What the reverb's sound follows from its parameter block.
struct ReverbSettings {
	float wet, dry;
	float early_gain, late_gain, feedback;
	uint32_t early_delay, late_delay;
};

struct ReverbState {
	ReverbI3DL2Param param;
	ReverbSettings settings;
	// Only the render touches the rest.
	uint32_t position;
	float history[2][REVERB_DELAY_FRAMES];
	float comb[2][REVERB_DELAY_FRAMES];
};

struct alignas(64) Voice {
	Rack* rack;
	uint32_t index;
	Port ports[MAX_PORTS];
	float levels[MAX_MATRICES][MAX_LEVELS];
	uint32_t num_levels[MAX_MATRICES];
	bool set_up = false;
	bool started = false;
	bool paused = false;
	bool clear_decoded = false;
	// Sampler voices.
	WaveformFormat format = {};
	uint32_t frame_bytes = 0;
	Block blocks[MAX_WAVEFORM_BLOCKS];
	uint32_t num_blocks = 0;
	uint32_t frame = 0;
	// Position between `frame` and the next, in units of 2^-32 of a frame.
	uint32_t fraction = 0;
	float pitch = 1.0f;
	uint64_t decoded_bytes = 0;
	uint64_t decoded_samples = 0;
	// Mastering and reverb voices: what reaches the input this grain.
	float* input = nullptr;
	ReverbState* reverb = nullptr;
	// Held while a call or the render reads or changes the fields above
	// (`rack`, `index`, `input` and `reverb` never change).
	std::atomic<bool> busy{false};
};

// A hold on one voice: never long (a call's own work, or the render's copy of
// the voice's grain), so a waiter spins.
class VoiceLock {
public:
	explicit VoiceLock(Voice& v) : _v(v)
	{
		while (_v.busy.exchange(true, std::memory_order_acquire))
			while (_v.busy.load(std::memory_order_relaxed))
				__builtin_ia32_pause();
	}
	~VoiceLock() { _v.busy.store(false, std::memory_order_release); }
	VoiceLock(const VoiceLock&) = delete;
	VoiceLock& operator=(const VoiceLock&) = delete;

private:
	Voice& _v;
};

struct Rack {
	System* system;
	uint32_t rack_id;
	uint32_t num_voices;
	Voice* voices;
	Memory memory;
};

struct MixScratch;

struct System {
	Rack* racks[MAX_RACKS_PER_SYSTEM];
	uint32_t num_racks = 0;
	bool rendering = false;
	Memory memory;
	// The render's working memory (only the rendering thread touches it).
	MixScratch* scratch;
};

struct Entry {
	Kind kind;
	void* object;
};

struct Library {
	std::mutex lock;
	std::unordered_map<Handle, Entry, std::hash<Handle>, std::equal_to<Handle>,
	                   SystemAllocator<std::pair<const Handle, Entry>>>
	    objects;
};

Library& library()
{
	static Library* l = new (malloc(sizeof(Library))) Library();
	return *l;
}

// How long a call spins for the lock before it sleeps on it. Every hold is
// short (copies), so a spinning call nearly always gets the lock within it;
// a call that slept would also wait for the scheduler to wake it, which on a
// loaded machine takes milliseconds.
constexpr auto SPIN_FOR_LOCK = std::chrono::microseconds(200);

// A call's hold on the library lock.
class CallLock {
public:
	CallLock() : _lock(library().lock, std::try_to_lock)
	{
		if (_lock.owns_lock())
			return;
		const auto start = std::chrono::steady_clock::now();
		for (unsigned spins = 1;; ++spins) {
			__builtin_ia32_pause();
			if (_lock.try_lock())
				return;
			if (spins % 64 == 0 && std::chrono::steady_clock::now() - start > SPIN_FOR_LOCK)
				break;
		}
		_lock.lock();
	}

private:
	std::unique_lock<std::mutex> _lock;
};

Handle handle_of(const void* p) { return reinterpret_cast<Handle>(p); }

template <class T>
T* find(Handle h, Kind kind)
{
	auto& objects = library().objects;
	auto it = objects.find(h);
	if (it == objects.end() || it->second.kind != kind)
		return nullptr;
	return static_cast<T*>(it->second.object);
}

// Takes size bytes (aligned to 64 inside the block) from the allocator.
void* take_memory(const BufferAllocator& allocator, size_t size, Memory* memory)
{
	memory->allocator = allocator;
	memory->info = {nullptr, size + 64, allocator.user_data};
	if (!allocator.alloc_handler || allocator.alloc_handler(&memory->info) != 0 || !memory->info.host_buffer)
		return nullptr;
	uintptr_t p = reinterpret_cast<uintptr_t>(memory->info.host_buffer);
	return reinterpret_cast<void*>((p + 63) & ~uintptr_t(63));
}

void give_memory(Memory* memory)
{
	if (memory->allocator.free_handler)
		memory->allocator.free_handler(&memory->info);
}

bool finite(float f) { return std::isfinite(f); }

uint32_t bytes_per_sample(uint32_t waveform_type)
{
	switch (waveform_type) {
	case WAVEFORM_PCM_U8: return 1;
	case WAVEFORM_PCM_I16: return 2;
	case WAVEFORM_PCM_I24: return 3;
	case WAVEFORM_FLOAT32: return 4;
	default: return 0;
	}
}

void reset_playback(Voice& v)
{
	v.num_blocks = 0;
	v.frame = 0;
	v.fraction = 0;
	v.started = false;
	v.paused = false;
}

bool is_sampler(const Voice& v) { return v.rack->rack_id == RACK_SAMPLER; }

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

// The render's working memory, part of the system's block: the batch's jobs
// and the frames they read, one voice's decoded grain, a reverb's output.
struct MixScratch {
	MixJob jobs[MIX_BATCH];
	alignas(16) uint8_t frames[64 * 1024];
	alignas(16) float src[GRAIN_SAMPLES * MAX_CHANNELS];
	alignas(16) float reverb_out[GRAIN_VALUES];
};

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

// -10000 mB, the bottom of the I3DL2 ranges, is silence.
float millibels(int32_t mb) { return mb <= -10000 ? 0.0f : std::pow(10.0f, float(mb) / 2000.0f); }

void apply_reverb_param(ReverbState& state, const ReverbI3DL2Param& p)
{
	state.param = p;
	ReverbSettings& r = state.settings;
	r.wet = p.wet;
	r.dry = p.dry;
	r.early_gain = millibels(p.room + p.reflections);
	r.late_gain = millibels(p.room + p.reverb);
	r.early_delay = uint32_t(p.reflections_delay * float(SYSTEM_SAMPLE_RATE));
	r.late_delay = uint32_t((p.reflections_delay + p.reverb_delay) * float(SYSTEM_SAMPLE_RATE));
	if (r.late_delay < 1)
		r.late_delay = 1;
	if (r.late_delay >= REVERB_DELAY_FRAMES)
		r.late_delay = REVERB_DELAY_FRAMES - 1;
	if (r.early_delay >= REVERB_DELAY_FRAMES)
		r.early_delay = REVERB_DELAY_FRAMES - 1;
	const float delay_seconds = float(r.late_delay) / float(SYSTEM_SAMPLE_RATE);
	r.feedback = std::pow(10.0f, -3.0f * delay_seconds / p.decay_time);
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

int destroy_rack_locked(Rack* rack)
{
	auto& objects = library().objects;
	System* s = rack->system;
	// Voices of other racks that still send here lose their patch.
	const Voice* first = rack->voices;
	const Voice* last = rack->voices + rack->num_voices;
	for (uint32_t r = 0; r < s->num_racks; ++r) {
		Rack* other = s->racks[r];
		for (uint32_t j = 0; j < other->num_voices; ++j)
			for (Port& port : other->voices[j].ports)
				if (port.destination >= first && port.destination < last)
					port.destination = nullptr;
	}
	for (uint32_t i = 0; i < rack->num_voices; ++i) {
		objects.erase(handle_of(&rack->voices[i]));
		rack->voices[i].~Voice();
	}
	for (uint32_t r = 0; r < s->num_racks; ++r) {
		if (s->racks[r] == rack) {
			s->racks[r] = s->racks[s->num_racks - 1];
			--s->num_racks;
			break;
		}
	}
	objects.erase(handle_of(rack));
	Memory memory = rack->memory;
	rack->~Rack();
	give_memory(&memory);
	return OK;
}

template <class F>
int with_voice(Handle h, F&& f)
{
	CallLock guard;
	Voice* v = find<Voice>(h, Kind::VOICE);
	if (!v)
		return ERROR_INVALID_HANDLE;
	VoiceLock hold(*v);
	return f(*v);
}

}  // namespace ngs2_internal

using namespace ngs2_internal;

int system_create_with_allocator(const void*, const BufferAllocator* allocator, Handle* out_system)
{
	if (!allocator || !out_system)
		return ERROR_INVALID_ARGUMENT;
	CallLock guard;
	Memory memory;
	const size_t scratch_at = (sizeof(System) + 63) & ~size_t(63);
	void* p = take_memory(*allocator, scratch_at + sizeof(MixScratch), &memory);
	if (!p)
		return ERROR_ALLOCATION_FAILED;
	System* s = new (p) System();
	s->memory = memory;
	s->scratch = new (static_cast<uint8_t*>(p) + scratch_at) MixScratch;
	library().objects[handle_of(s)] = {Kind::SYSTEM, s};
	*out_system = handle_of(s);
	return OK;
}

int system_destroy(Handle system, const void*)
{
	CallLock guard;
	System* s = find<System>(system, Kind::SYSTEM);
	if (!s)
		return ERROR_INVALID_HANDLE;
	if (s->rendering)
		return ERROR_INVALID_ARGUMENT;
	while (s->num_racks > 0)
		destroy_rack_locked(s->racks[s->num_racks - 1]);
	library().objects.erase(system);
	Memory memory = s->memory;
	s->~System();
	give_memory(&memory);
	return OK;
}

int reverb_rack_reset_option(RackOption* option)
{
	if (!option)
		return ERROR_INVALID_ARGUMENT;
	option->max_voices = 1;
	return OK;
}

int rack_create_with_allocator(Handle system, uint32_t rack_id, const RackOption* option,
                               const BufferAllocator* allocator, Handle* out_rack)
{
	if (!allocator || !out_rack)
		return ERROR_INVALID_ARGUMENT;
	if (rack_id != RACK_SAMPLER && rack_id != RACK_MASTERING && rack_id != RACK_REVERB)
		return ERROR_INVALID_RACK_ID;
	uint32_t num_voices = rack_id == RACK_SAMPLER ? DEFAULT_SAMPLER_VOICES : 1;
	if (option)
		num_voices = option->max_voices;
	if (num_voices == 0 || num_voices > MAX_SAMPLER_VOICES)
		return ERROR_INVALID_ARGUMENT;

	CallLock guard;
	System* s = find<System>(system, Kind::SYSTEM);
	if (!s)
		return ERROR_INVALID_HANDLE;
	if (s->num_racks == MAX_RACKS_PER_SYSTEM || s->rendering)
		return ERROR_INVALID_ARGUMENT;

	const size_t voices_at = (sizeof(Rack) + 63) & ~size_t(63);
	const size_t voice_size = (sizeof(Voice) + 63) & ~size_t(63);
	size_t extra_per_voice = 0;
	if (rack_id == RACK_MASTERING)
		extra_per_voice = sizeof(float) * GRAIN_VALUES;
	else if (rack_id == RACK_REVERB)
		extra_per_voice = sizeof(float) * GRAIN_VALUES + ((sizeof(ReverbState) + 63) & ~size_t(63));
	const size_t size = voices_at + num_voices * (voice_size + extra_per_voice);

	Memory memory;
	void* p = take_memory(*allocator, size, &memory);
	if (!p)
		return ERROR_ALLOCATION_FAILED;
	uint8_t* bytes = static_cast<uint8_t*>(p);
	Rack* rack = new (bytes) Rack();
	rack->system = s;
	rack->rack_id = rack_id;
	rack->num_voices = num_voices;
	rack->voices = reinterpret_cast<Voice*>(bytes + voices_at);
	rack->memory = memory;
	uint8_t* extra = bytes + voices_at + num_voices * voice_size;
	for (uint32_t i = 0; i < num_voices; ++i) {
		Voice* v = new (bytes + voices_at + i * voice_size) Voice();
		v->rack = rack;
		v->index = i;
		memset(v->num_levels, 0, sizeof(v->num_levels));
		if (rack_id != RACK_SAMPLER) {
			v->input = reinterpret_cast<float*>(extra);
			memset(v->input, 0, sizeof(float) * GRAIN_VALUES);
			extra += sizeof(float) * GRAIN_VALUES;
		}
		if (rack_id == RACK_REVERB) {
			v->reverb = new (extra) ReverbState();
			memset(v->reverb, 0, sizeof(ReverbState));
			extra += (sizeof(ReverbState) + 63) & ~size_t(63);
		}
		library().objects[handle_of(v)] = {Kind::VOICE, v};
	}
	s->racks[s->num_racks++] = rack;
	library().objects[handle_of(rack)] = {Kind::RACK, rack};
	*out_rack = handle_of(rack);
	return OK;
}

int rack_destroy(Handle rack, const void*)
{
	CallLock guard;
	Rack* r = find<Rack>(rack, Kind::RACK);
	if (!r)
		return ERROR_INVALID_HANDLE;
	if (r->system->rendering)
		return ERROR_INVALID_ARGUMENT;
	return destroy_rack_locked(r);
}

int rack_get_voice_handle(Handle rack, uint32_t voice_index, Handle* out_voice)
{
	if (!out_voice)
		return ERROR_INVALID_ARGUMENT;
	CallLock guard;
	Rack* r = find<Rack>(rack, Kind::RACK);
	if (!r)
		return ERROR_INVALID_HANDLE;
	if (voice_index >= r->num_voices)
		return ERROR_INVALID_VOICE_INDEX;
	*out_voice = handle_of(&r->voices[voice_index]);
	return OK;
}

int mastering_voice_setup(Handle voice, uint32_t num_input_channels, uint32_t)
{
	return with_voice(voice, [&](Voice& v) {
		if (v.rack->rack_id != RACK_MASTERING)
			return ERROR_INVALID_HANDLE;
		if (num_input_channels != OUTPUT_CHANNELS)
			return ERROR_INVALID_NUM_CHANNELS;
		v.set_up = true;
		return OK;
	});
}

int reverb_voice_setup(Handle voice, uint32_t num_input_channels, uint32_t num_output_channels, uint32_t)
{
	return with_voice(voice, [&](Voice& v) {
		if (v.rack->rack_id != RACK_REVERB)
			return ERROR_INVALID_HANDLE;
		if (num_input_channels != 2 || num_output_channels != OUTPUT_CHANNELS)
			return ERROR_INVALID_NUM_CHANNELS;
		v.set_up = true;
		return OK;
	});
}

int reverb_voice_set_i3dl2(Handle voice, const ReverbI3DL2Param* param)
{
	if (!param)
		return ERROR_INVALID_ARGUMENT;
	const ReverbI3DL2Param& p = *param;
	if (!finite(p.wet) || !finite(p.dry) || !finite(p.decay_time) || !finite(p.decay_hf_ratio) ||
	    !finite(p.reflections_delay) || !finite(p.reverb_delay) || !finite(p.diffusion) || !finite(p.density) ||
	    !finite(p.hf_reference))
		return ERROR_INVALID_PARAMETER;
	if (p.decay_time < 0.1f || p.decay_time > 20.0f || p.reflections_delay < 0.0f || p.reflections_delay > 0.3f ||
	    p.reverb_delay < 0.0f || p.reverb_delay > 0.1f || p.room < -10000 || p.room > 0 || p.reflections < -10000 ||
	    p.reflections > 1000 || p.reverb < -10000 || p.reverb > 2000)
		return ERROR_INVALID_PARAMETER;
	return with_voice(voice, [&](Voice& v) {
		if (!v.reverb)
			return ERROR_INVALID_HANDLE;
		apply_reverb_param(*v.reverb, p);
		return OK;
	});
}

int voice_patch(Handle voice, uint32_t output_port, Handle destination, uint32_t destination_input)
{
	return with_voice(voice, [&](Voice& v) {
		if (output_port >= MAX_PORTS || destination_input != 0)
			return ERROR_INVALID_PORT;
		if (destination == 0) {
			v.ports[output_port].destination = nullptr;
			return OK;
		}
		Voice* d = find<Voice>(destination, Kind::VOICE);
		if (!d)
			return ERROR_INVALID_HANDLE;
		if (!d->input || d->rack->system != v.rack->system || d == &v)
			return ERROR_INVALID_ARGUMENT;
		v.ports[output_port].destination = d;
		return OK;
	});
}

int voice_kick_event(Handle voice, uint32_t event)
{
	auto apply = [&](Voice& v) {
		switch (event) {
		case EVENT_START:
			if (!v.set_up)
				return ERROR_NOT_SET_UP;
			v.started = true;
			v.paused = false;
			return OK;
		case EVENT_RESET:
			reset_playback(v);
			v.decoded_bytes = 0;
			v.decoded_samples = 0;
			v.clear_decoded = false;
			v.pitch = 1.0f;
			return OK;
		case EVENT_KILL:
			reset_playback(v);
			v.clear_decoded = true;
			return OK;
		case EVENT_PAUSE: v.paused = true; return OK;
		case EVENT_RESUME: v.paused = false; return OK;
		default: return ERROR_INVALID_EVENT;
		}
	};
	return with_voice(voice, apply);
}

int voice_set_port_volume(Handle voice, uint32_t port, float level)
{
	return with_voice(voice, [&](Voice& v) {
		if (port >= MAX_PORTS)
			return ERROR_INVALID_PORT;
		if (!finite(level))
			return ERROR_INVALID_LEVEL;
		v.ports[port].volume = level;
		return OK;
	});
}

int voice_set_matrix_levels(Handle voice, uint32_t matrix_id, const float* levels, uint32_t num_levels)
{
	if (matrix_id >= MAX_MATRICES || num_levels > MAX_LEVELS || num_levels % OUTPUT_CHANNELS != 0 ||
	    (num_levels > 0 && !levels))
		return ERROR_INVALID_ARGUMENT;
	for (uint32_t i = 0; i < num_levels; ++i)
		if (!finite(levels[i]))
			return ERROR_INVALID_LEVEL;
	return with_voice(voice, [&](Voice& v) {
		if (num_levels > 0)
			memcpy(v.levels[matrix_id], levels, sizeof(float) * num_levels);
		v.num_levels[matrix_id] = num_levels;
		return OK;
	});
}

int voice_set_port_matrix(Handle voice, uint32_t port, int32_t matrix_id)
{
	return with_voice(voice, [&](Voice& v) {
		if (port >= MAX_PORTS)
			return ERROR_INVALID_PORT;
		if (matrix_id < -1 || matrix_id >= int32_t(MAX_MATRICES))
			return ERROR_INVALID_ARGUMENT;
		v.ports[port].matrix = matrix_id;
		return OK;
	});
}

int voice_get_state(Handle voice, VoiceState* state)
{
	if (!state)
		return ERROR_INVALID_ARGUMENT;
	return with_voice(voice, [&](Voice& v) {
		uint32_t flags = v.set_up ? VOICE_STATE_IN_USE : 0;
		if (is_sampler(v) ? (v.started && v.num_blocks > 0) : (v.set_up && v.started))
			flags |= VOICE_STATE_PLAYING;
		if (v.paused)
			flags |= VOICE_STATE_PAUSED;
		state->state_flags = flags;
		return OK;
	});
}

int sampler_voice_setup(Handle voice, const WaveformFormat* format, uint32_t)
{
	if (!format)
		return ERROR_INVALID_ARGUMENT;
	const uint32_t bytes = bytes_per_sample(format->waveform_type);
	if (bytes == 0)
		return ERROR_INVALID_WAVEFORM_TYPE;
	if (format->num_channels == 0 || format->num_channels > MAX_CHANNELS)
		return ERROR_INVALID_NUM_CHANNELS;
	if (format->sample_rate == 0 || format->sample_rate > 192000)
		return ERROR_INVALID_SAMPLE_RATE;
	return with_voice(voice, [&](Voice& v) {
		if (!is_sampler(v))
			return ERROR_INVALID_HANDLE;
		reset_playback(v);
		v.format = *format;
		v.frame_bytes = bytes * format->num_channels;
		v.decoded_bytes = 0;
		v.decoded_samples = 0;
		v.clear_decoded = false;
		v.set_up = true;
		return OK;
	});
}

int sampler_voice_add_waveform_blocks(Handle voice, const void* data, const WaveformBlock* blocks,
                                      uint32_t num_blocks, uint32_t flags)
{
	if (num_blocks > 0 && !blocks)
		return ERROR_INVALID_ARGUMENT;
	return with_voice(voice, [&](Voice& v) {
		if (!is_sampler(v))
			return ERROR_INVALID_HANDLE;
		if (!v.set_up)
			return ERROR_NOT_SET_UP;
		const uint32_t kept = (flags & WAVEFORM_BLOCK_FLAG_APPEND) ? v.num_blocks : 0;
		if (kept + num_blocks > MAX_WAVEFORM_BLOCKS)
			return ERROR_BLOCK_QUEUE_FULL;
		Block added[MAX_WAVEFORM_BLOCKS];
		for (uint32_t i = 0; i < num_blocks; ++i) {
			const WaveformBlock& b = blocks[i];
			const uint32_t whole = b.data_size / v.frame_bytes;
			const uint32_t frames = b.num_samples ? b.num_samples : whole;
			if (!data || frames == 0 || frames > whole || b.num_skip_samples >= frames)
				return ERROR_INVALID_ARGUMENT;
			const uint8_t* start = static_cast<const uint8_t*>(data) + b.data_offset +
			                       size_t(b.num_skip_samples) * v.frame_bytes;
			added[i] = {start, frames - b.num_skip_samples, b.num_repeats};
		}
		if (!(flags & WAVEFORM_BLOCK_FLAG_APPEND)) {
			v.num_blocks = 0;
			v.frame = 0;
			v.fraction = 0;
		}
		for (uint32_t i = 0; i < num_blocks; ++i)
			v.blocks[v.num_blocks++] = added[i];
		return OK;
	});
}

int sampler_voice_set_pitch(Handle voice, float ratio)
{
	if (!finite(ratio) || ratio < 0.0f || ratio > MAX_PITCH_RATIO)
		return ERROR_INVALID_PITCH;
	return with_voice(voice, [&](Voice& v) {
		if (!is_sampler(v))
			return ERROR_INVALID_HANDLE;
		v.pitch = ratio;
		return OK;
	});
}

int sampler_voice_get_state(Handle voice, SamplerVoiceState* state)
{
	if (!state)
		return ERROR_INVALID_ARGUMENT;
	return with_voice(voice, [&](Voice& v) {
		if (!is_sampler(v))
			return ERROR_INVALID_HANDLE;
		uint32_t flags = v.set_up ? VOICE_STATE_IN_USE : 0;
		if (v.started && v.num_blocks > 0)
			flags |= VOICE_STATE_PLAYING;
		if (v.paused)
			flags |= VOICE_STATE_PAUSED;
		state->voice_state.state_flags = flags;
		state->num_decoded_samples = v.decoded_samples;
		state->decoded_data_size = v.decoded_bytes;
		state->waveform_data = v.num_blocks ? v.blocks[0].data : nullptr;
		return OK;
	});
}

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
