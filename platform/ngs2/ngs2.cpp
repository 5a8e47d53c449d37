#include "platform/ngs2/ngs2.h"

#include "platform/kernel/system_allocator.h"

#include <cmath>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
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

struct ReverbState {
	ReverbI3DL2Param param;
	float early_gain, late_gain, feedback;
	uint32_t early_delay, late_delay;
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
	double fraction = 0.0;
	float pitch = 1.0f;
	uint64_t decoded_bytes = 0;
	uint64_t decoded_samples = 0;
	// Mastering and reverb voices: what reaches the input this grain.
	float* input = nullptr;
	ReverbState* reverb = nullptr;
	// The render is mixing the voice outside the lock (sampler voices).
	bool in_flight = false;
};

struct Rack {
	System* system;
	uint32_t rack_id;
	uint32_t num_voices;
	Voice* voices;
	Memory memory;
};

struct System {
	Rack* racks[MAX_RACKS_PER_SYSTEM];
	uint32_t num_racks = 0;
	int rendering = 0;
	Memory memory;
};

struct Entry {
	Kind kind;
	void* object;
};

struct Library {
	std::mutex lock;
	// Signalled when the render gives voices back; `waiting` counts the calls
	// that wait for one.
	std::condition_variable mixed;
	std::atomic<int> waiting{0};
	// Calls blocked on the lock (and waiters woken to take it): the render
	// lets them go first.
	std::atomic<int> callers{0};
	std::unordered_map<Handle, Entry, std::hash<Handle>, std::equal_to<Handle>,
	                   SystemAllocator<std::pair<const Handle, Entry>>>
	    objects;
};

Library& library()
{
	static Library* l = new (malloc(sizeof(Library))) Library();
	return *l;
}

// A call's hold on the library lock, counted while it waits for it.
class CallLock {
public:
	CallLock() : _lock(library().lock, std::defer_lock)
	{
		std::atomic<int>& callers = library().callers;
		callers.fetch_add(1, std::memory_order_relaxed);
		_lock.lock();
		callers.fetch_sub(1, std::memory_order_relaxed);
	}
	std::unique_lock<std::mutex>& lock() { return _lock; }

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
	v.fraction = 0.0;
	v.started = false;
	v.paused = false;
}

bool is_sampler(const Voice& v) { return v.rack->rack_id == RACK_SAMPLER; }

bool sounding(const Voice& v) { return v.set_up && v.started && !v.paused && v.num_blocks > 0; }

// A voice's queue and position as the render takes them out of the lock. No
// call changes them while the voice is being mixed (the calls that would wait
// for the mix to end), so the render writes them back as they are.
struct Playback {
	Block blocks[MAX_WAVEFORM_BLOCKS];
	uint32_t num_blocks;
	uint32_t frame;
	double fraction;
	uint64_t frames_used;  // this grain
};

// Four output channels at once; a frame of the 8 outputs is two of them.
typedef float Vec4 __attribute__((vector_size(16)));

// One port of a voice for this grain: where it sends and the gain of each
// source channel on each output (matrix level x port volume).
struct PortGains {
	float* input;
	Vec4 gains[MAX_CHANNELS][2];
};

struct MixJob {
	Voice* voice;
	uint32_t waveform_type;
	uint32_t num_channels;
	uint32_t frame_bytes;
	double step;
	Playback playback;
	PortGains ports[MAX_PORTS];
	uint32_t num_ports;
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

// The frame after the current one: the same block again while it repeats,
// else the next block's first frame; null past the last block.
const uint8_t* next_frame(const Playback& pb, uint32_t frame_bytes)
{
	const Block& block = pb.blocks[0];
	if (pb.frame + 1 < block.num_frames)
		return block.data + size_t(pb.frame + 1) * frame_bytes;
	if (block.repeats_left > 0)
		return block.data;
	if (pb.num_blocks > 1)
		return pb.blocks[1].data;
	return nullptr;
}

void advance(Playback& pb)
{
	++pb.frames_used;
	if (++pb.frame < pb.blocks[0].num_frames)
		return;
	pb.frame = 0;
	Block& block = pb.blocks[0];
	if (block.repeats_left == REPEAT_ENDLESS)
		return;
	if (block.repeats_left > 0) {
		--block.repeats_left;
		return;
	}
	memmove(&pb.blocks[0], &pb.blocks[1], sizeof(Block) * (pb.num_blocks - 1));
	--pb.num_blocks;
}

// Reads the grain frame by frame, across block ends and repeats, with silence
// after the last block.
template <class Read, uint32_t N>
void decode_across_blocks(MixJob& job, float* src)
{
	const uint32_t n = N ? N : job.num_channels;
	Playback& pb = job.playback;
	memset(src, 0, sizeof(float) * GRAIN_SAMPLES * n);
	for (uint32_t k = 0; k < GRAIN_SAMPLES && pb.num_blocks > 0; ++k) {
		const uint8_t* cur = pb.blocks[0].data + size_t(pb.frame) * job.frame_bytes;
		const uint8_t* nxt = next_frame(pb, job.frame_bytes);
		const float t = float(pb.fraction);
		for (uint32_t c = 0; c < n; ++c) {
			const float a = Read::at(cur + c * Read::BYTES);
			const float b = nxt ? Read::at(nxt + c * Read::BYTES) : 0.0f;
			src[k * n + c] = a + (b - a) * t;
		}
		pb.fraction += job.step;
		while (pb.fraction >= 1.0 && pb.num_blocks > 0) {
			pb.fraction -= 1.0;
			advance(pb);
		}
	}
}

// The common case: the whole grain, and the frame after it, lie inside the
// current block, so no frame needs the block walk. Returns false otherwise.
template <class Read, uint32_t N>
bool decode_within_block(MixJob& job, float* src)
{
	const uint32_t n = N ? N : job.num_channels;
	const uint32_t frame_bytes = N ? N * Read::BYTES : job.frame_bytes;
	Playback& pb = job.playback;
	const double end = pb.fraction + job.step * double(GRAIN_SAMPLES);
	const uint64_t used = uint64_t(end);
	// One frame of margin beyond the last one read, for rounding.
	if (uint64_t(pb.frame) + used + 2 >= pb.blocks[0].num_frames)
		return false;
	const uint8_t* data = pb.blocks[0].data + size_t(pb.frame) * frame_bytes;
	double position = pb.fraction;
	for (uint32_t k = 0; k < GRAIN_SAMPLES; ++k) {
		const uint32_t i = uint32_t(position);
		const float t = float(position - double(i));
		const uint8_t* cur = data + size_t(i) * frame_bytes;
		for (uint32_t c = 0; c < n; ++c) {
			const float a = Read::at(cur + c * Read::BYTES);
			const float b = Read::at(cur + frame_bytes + c * Read::BYTES);
			src[k * n + c] = a + (b - a) * t;
		}
		position += job.step;
	}
	pb.frame += uint32_t(used);
	pb.fraction = end - double(used);
	pb.frames_used += used;
	return true;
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
void mix_voice_as(MixJob& job, float* src)
{
	if (!decode_within_block<Read, N>(job, src))
		decode_across_blocks<Read, N>(job, src);
	for (uint32_t p = 0; p < job.num_ports; ++p)
		mix_into<N>(src, job.num_channels, job.ports[p]);
}

template <class Read>
void mix_voice_read(MixJob& job, float* src)
{
	switch (job.num_channels) {
	case 1: mix_voice_as<Read, 1>(job, src); break;
	case 2: mix_voice_as<Read, 2>(job, src); break;
	default: mix_voice_as<Read, 0>(job, src); break;
	}
}

// Decodes the voice's next grain and adds it to its destinations; src is
// scratch of GRAIN_SAMPLES x MAX_CHANNELS.
void mix_voice(MixJob& job, float* src)
{
	switch (job.waveform_type) {
	case WAVEFORM_PCM_U8: mix_voice_read<ReadU8>(job, src); break;
	case WAVEFORM_PCM_I16: mix_voice_read<ReadI16>(job, src); break;
	case WAVEFORM_PCM_I24: mix_voice_read<ReadI24>(job, src); break;
	default: mix_voice_read<ReadFloat>(job, src); break;
	}
}

// Voices the render takes out of the lock at once: few enough that a call
// waiting for one of them waits only for a handful of voices' mixing.
constexpr uint32_t MIX_BATCH = 16;

// Under the lock: takes the next sounding voices of the rack from `next` on
// (at most MIX_BATCH), copies what their mixing reads and marks them as being
// mixed. Returns how many.
uint32_t take_batch(Rack& rack, uint32_t& next, MixJob* jobs)
{
	uint32_t count = 0;
	for (; next < rack.num_voices && count < MIX_BATCH; ++next) {
		Voice& v = rack.voices[next];
		if (v.clear_decoded) {
			v.decoded_bytes = 0;
			v.decoded_samples = 0;
			v.clear_decoded = false;
		}
		if (!sounding(v))
			continue;
		MixJob& job = jobs[count++];
		job.voice = &v;
		job.waveform_type = v.format.waveform_type;
		job.num_channels = v.format.num_channels;
		job.frame_bytes = v.frame_bytes;
		job.step = double(v.pitch) * double(v.format.sample_rate) / double(SYSTEM_SAMPLE_RATE);
		Playback& pb = job.playback;
		memcpy(pb.blocks, v.blocks, sizeof(Block) * v.num_blocks);
		pb.num_blocks = v.num_blocks;
		pb.frame = v.frame;
		pb.fraction = v.fraction;
		pb.frames_used = 0;
		job.num_ports = port_gains(v, job.num_channels, job.ports);
		v.in_flight = true;
	}
	return count;
}

// How long a grain's render may hold back for calls that want the lock.
constexpr int64_t MAX_COURTESY_NS = 200000;

// Before the render takes the lock: calls waiting for it, and calls just
// woken to take it, go first, so that a call does not queue behind many of
// the render's short holds. Bounded by what is left of the grain's courtesy.
void make_way(Library& l, bool woke_waiters, int64_t& courtesy_ns)
{
	auto wanted = [&] {
		return l.callers.load(std::memory_order_relaxed) > 0 ||
		       (woke_waiters && l.waiting.load(std::memory_order_relaxed) > 0);
	};
	if (courtesy_ns <= 0 || !wanted())
		return;
	const auto start = std::chrono::steady_clock::now();
	int64_t spent = 0;
	do {
		std::this_thread::yield();
		spent = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
	} while (spent < courtesy_ns && wanted());
	courtesy_ns -= spent;
}

// Under the lock: the batch's new positions go back to their voices, which
// the calls waiting for them may now change.
void give_back(const MixJob* jobs, uint32_t count)
{
	for (uint32_t j = 0; j < count; ++j) {
		const MixJob& job = jobs[j];
		Voice& v = *job.voice;
		const Playback& pb = job.playback;
		memcpy(v.blocks, pb.blocks, sizeof(Block) * pb.num_blocks);
		v.num_blocks = pb.num_blocks;
		v.frame = pb.frame;
		v.fraction = pb.fraction;
		v.decoded_bytes += pb.frames_used * v.frame_bytes;
		v.decoded_samples += pb.frames_used;
		v.in_flight = false;
	}
}

// -10000 mB, the bottom of the I3DL2 ranges, is silence.
float millibels(int32_t mb) { return mb <= -10000 ? 0.0f : std::pow(10.0f, float(mb) / 2000.0f); }

void apply_reverb_param(ReverbState& r, const ReverbI3DL2Param& p)
{
	r.param = p;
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

// Folds the reverb's 8-channel input to 2, reverberates, and sends the result
// (as 8 channels) to its port 0 destination.
void run_reverb(Voice& v, float* out)
{
	ReverbState& r = *v.reverb;
	const float* in = v.input;
	for (uint32_t k = 0; k < GRAIN_SAMPLES; ++k) {
		const float* f = in + k * OUTPUT_CHANNELS;
		const float x[2] = {f[0] + f[6] + f[4] + FOLD_CENTER * (f[2] + f[3]),
		                    f[1] + f[7] + f[5] + FOLD_CENTER * (f[2] + f[3])};
		const uint32_t pos = r.position;
		const uint32_t early_at = pos >= r.early_delay ? pos - r.early_delay : pos + REVERB_DELAY_FRAMES - r.early_delay;
		const uint32_t late_at = pos >= r.late_delay ? pos - r.late_delay : pos + REVERB_DELAY_FRAMES - r.late_delay;
		float y[2];
		for (int c = 0; c < 2; ++c) {
			r.history[c][pos] = x[c];
			const float early = r.history[c][early_at];
			const float late = r.comb[c][late_at];
			r.comb[c][pos] = x[c] + r.feedback * late;
			y[c] = r.param.wet * (r.early_gain * early + r.late_gain * late) + r.param.dry * x[c];
		}
		r.position = pos + 1 == REVERB_DELAY_FRAMES ? 0 : pos + 1;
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
	return f(*v);
}

// For the calls that change a sampler voice's queue or format: waits while
// the render is mixing the voice, so that the render never reads blocks that
// the call drops (their owner may free them once it returns).
template <class F>
int with_settled_voice(Handle h, F&& f)
{
	Library& l = library();
	CallLock guard;
	for (;;) {
		Voice* v = find<Voice>(h, Kind::VOICE);
		if (!v)
			return ERROR_INVALID_HANDLE;
		if (!v->in_flight)
			return f(*v);
		++l.waiting;
		l.mixed.wait(guard.lock());
		--l.waiting;
	}
}

}  // namespace ngs2_internal

using namespace ngs2_internal;

int system_create_with_allocator(const void*, const BufferAllocator* allocator, Handle* out_system)
{
	if (!allocator || !out_system)
		return ERROR_INVALID_ARGUMENT;
	CallLock guard;
	Memory memory;
	void* p = take_memory(*allocator, sizeof(System), &memory);
	if (!p)
		return ERROR_ALLOCATION_FAILED;
	System* s = new (p) System();
	s->memory = memory;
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
	// Reset and kill drop the blocks: the render must be done with them.
	if (event == EVENT_RESET || event == EVENT_KILL)
		return with_settled_voice(voice, apply);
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
	return with_settled_voice(voice, [&](Voice& v) {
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
	return with_settled_voice(voice, [&](Voice& v) {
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
			v.fraction = 0.0;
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
		++s->rendering;
		num_racks = s->num_racks;
		memcpy(racks, s->racks, sizeof(Rack*) * num_racks);
		for (uint32_t r = 0; r < num_racks; ++r)
			if (racks[r]->rack_id != RACK_SAMPLER)
				for (uint32_t i = 0; i < racks[r]->num_voices; ++i)
					memset(racks[r]->voices[i].input, 0, sizeof(float) * GRAIN_VALUES);
	}

	// Racks cannot go away while the system renders, so the voices stay; the
	// destinations' inputs are written by this render alone. Sampler voices
	// are mixed outside the lock, a batch at a time.
	MixJob jobs[MIX_BATCH];
	alignas(16) float src[GRAIN_SAMPLES * MAX_CHANNELS];
	int64_t courtesy_ns = MAX_COURTESY_NS;
	for (uint32_t r = 0; r < num_racks; ++r) {
		if (racks[r]->rack_id != RACK_SAMPLER)
			continue;
		uint32_t next = 0, taken = 0;
		bool woke = false;
		for (;;) {
			make_way(l, woke, courtesy_ns);
			{
				std::lock_guard<std::mutex> guard(l.lock);
				woke = false;
				if (taken > 0) {
					give_back(jobs, taken);
					if (l.waiting.load(std::memory_order_relaxed) > 0) {
						l.mixed.notify_all();
						woke = true;
					}
				}
				taken = take_batch(*racks[r], next, jobs);
			}
			if (taken == 0)
				break;
			for (uint32_t j = 0; j < taken; ++j)
				mix_voice(jobs[j], src);
		}
	}

	float* out = static_cast<float*>(target.buffer);
	{
		make_way(l, false, courtesy_ns);
		std::lock_guard<std::mutex> guard(l.lock);
		alignas(16) float reverb_out[GRAIN_VALUES];
		PortGains reverb_ports[MAX_PORTS];
		for (uint32_t r = 0; r < num_racks; ++r) {
			if (racks[r]->rack_id != RACK_REVERB)
				continue;
			for (uint32_t i = 0; i < racks[r]->num_voices; ++i) {
				Voice& v = racks[r]->voices[i];
				if (!v.set_up || !v.started)
					continue;
				run_reverb(v, reverb_out);
				const uint32_t sends = port_gains(v, OUTPUT_CHANNELS, reverb_ports);
				for (uint32_t p = 0; p < sends; ++p)
					mix_into<OUTPUT_CHANNELS>(reverb_out, OUTPUT_CHANNELS, reverb_ports[p]);
			}
		}
		memset(out, 0, sizeof(float) * GRAIN_VALUES);
		for (uint32_t r = 0; r < num_racks; ++r) {
			if (racks[r]->rack_id != RACK_MASTERING)
				continue;
			for (uint32_t i = 0; i < racks[r]->num_voices; ++i) {
				const Voice& v = racks[r]->voices[i];
				if (!v.set_up || !v.started)
					continue;
				for (uint64_t k = 0; k < GRAIN_VALUES; ++k)
					out[k] += v.input[k];
			}
		}
		--s->rendering;
	}
	return OK;
}

}  // namespace platform::ngs2
