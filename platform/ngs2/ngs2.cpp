#include "platform/ngs2/ngs2.h"

#include "platform/kernel/system_allocator.h"

#include <cmath>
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
	std::unordered_map<Handle, Entry, std::hash<Handle>, std::equal_to<Handle>,
	                   SystemAllocator<std::pair<const Handle, Entry>>>
	    objects;
};

Library& library()
{
	static Library* l = new (malloc(sizeof(Library))) Library();
	return *l;
}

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

float read_sample(uint32_t waveform_type, const uint8_t* p)
{
	switch (waveform_type) {
	case WAVEFORM_PCM_U8: return (float(p[0]) - 128.0f) * (1.0f / 128.0f);
	case WAVEFORM_PCM_I16: {
		int16_t v;
		memcpy(&v, p, 2);
		return float(v) * (1.0f / 32768.0f);
	}
	case WAVEFORM_PCM_I24: {
		int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
		return float(v) * (1.0f / 8388608.0f);
	}
	default: {
		float v;
		memcpy(&v, p, 4);
		return std::isfinite(v) ? v : 0.0f;
	}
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

// The frame after (block b, frame f): the same block again while it repeats,
// else the next block's first frame; null past the last block.
const uint8_t* next_frame(const Voice& v, uint32_t b, uint32_t f)
{
	const Block& block = v.blocks[b];
	if (f + 1 < block.num_frames)
		return block.data + size_t(f + 1) * v.frame_bytes;
	if (block.repeats_left > 0)
		return block.data;
	if (b + 1 < v.num_blocks)
		return v.blocks[b + 1].data;
	return nullptr;
}

void advance(Voice& v)
{
	v.decoded_bytes += v.frame_bytes;
	v.decoded_samples += 1;
	if (++v.frame < v.blocks[0].num_frames)
		return;
	v.frame = 0;
	Block& block = v.blocks[0];
	if (block.repeats_left == REPEAT_ENDLESS)
		return;
	if (block.repeats_left > 0) {
		--block.repeats_left;
		return;
	}
	memmove(&v.blocks[0], &v.blocks[1], sizeof(Block) * (v.num_blocks - 1));
	--v.num_blocks;
}

// Reads the voice's next grain into src (GRAIN_SAMPLES x channels), silence
// after its last block.
void decode_grain(Voice& v, float* src)
{
	const uint32_t n = v.format.num_channels;
	const double step = double(v.pitch) * double(v.format.sample_rate) / double(SYSTEM_SAMPLE_RATE);
	memset(src, 0, sizeof(float) * GRAIN_SAMPLES * n);
	for (uint32_t k = 0; k < GRAIN_SAMPLES && v.num_blocks > 0; ++k) {
		const uint8_t* cur = v.blocks[0].data + size_t(v.frame) * v.frame_bytes;
		const uint8_t* nxt = next_frame(v, 0, v.frame);
		const float t = float(v.fraction);
		for (uint32_t c = 0; c < n; ++c) {
			const float a = read_sample(v.format.waveform_type, cur + c * (v.frame_bytes / n));
			const float b = nxt ? read_sample(v.format.waveform_type, nxt + c * (v.frame_bytes / n)) : 0.0f;
			src[k * n + c] = a + (b - a) * t;
		}
		v.fraction += step;
		while (v.fraction >= 1.0 && v.num_blocks > 0) {
			v.fraction -= 1.0;
			advance(v);
		}
	}
}

// Adds the source's channels to each patched destination through the port's
// matrix and volume.
void send(const Voice& v, const float* src, uint32_t n)
{
	for (uint32_t p = 0; p < MAX_PORTS; ++p) {
		const Port& port = v.ports[p];
		if (!port.destination || !port.destination->input)
			continue;
		float* in = port.destination->input;
		for (uint32_t out = 0; out < OUTPUT_CHANNELS; ++out) {
			for (uint32_t c = 0; c < n; ++c) {
				float g;
				if (port.matrix < 0) {
					g = out == c ? 1.0f : 0.0f;
				} else {
					const uint32_t i = out * n + c;
					g = i < v.num_levels[port.matrix] ? v.levels[port.matrix][i] : 0.0f;
				}
				g *= port.volume;
				if (g == 0.0f)
					continue;
				for (uint32_t k = 0; k < GRAIN_SAMPLES; ++k)
					in[k * OUTPUT_CHANNELS + out] += g * src[k * n + c];
			}
		}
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
		const uint32_t early_at = (pos + REVERB_DELAY_FRAMES - r.early_delay) % REVERB_DELAY_FRAMES;
		const uint32_t late_at = (pos + REVERB_DELAY_FRAMES - r.late_delay) % REVERB_DELAY_FRAMES;
		float y[2];
		for (int c = 0; c < 2; ++c) {
			r.history[c][pos] = x[c];
			const float early = r.history[c][early_at];
			const float late = r.comb[c][late_at];
			r.comb[c][pos] = x[c] + r.feedback * late;
			y[c] = r.param.wet * (r.early_gain * early + r.late_gain * late) + r.param.dry * x[c];
		}
		r.position = (pos + 1) % REVERB_DELAY_FRAMES;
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
	std::lock_guard<std::mutex> guard(library().lock);
	Voice* v = find<Voice>(h, Kind::VOICE);
	if (!v)
		return ERROR_INVALID_HANDLE;
	return f(*v);
}

}  // namespace ngs2_internal

using namespace ngs2_internal;

int system_create_with_allocator(const void*, const BufferAllocator* allocator, Handle* out_system)
{
	if (!allocator || !out_system)
		return ERROR_INVALID_ARGUMENT;
	std::lock_guard<std::mutex> guard(library().lock);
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
	std::lock_guard<std::mutex> guard(library().lock);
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

	std::lock_guard<std::mutex> guard(library().lock);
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
	std::lock_guard<std::mutex> guard(library().lock);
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
	std::lock_guard<std::mutex> guard(library().lock);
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
	return with_voice(voice, [&](Voice& v) {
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
	});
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
			for (uint32_t i = 0; i < racks[r]->num_voices; ++i)
				if (racks[r]->voices[i].input)
					memset(racks[r]->voices[i].input, 0, sizeof(float) * GRAIN_VALUES);
	}

	// Racks cannot go away while the system renders, so the voices stay.
	float src[GRAIN_SAMPLES * MAX_CHANNELS];
	for (uint32_t r = 0; r < num_racks; ++r) {
		if (racks[r]->rack_id != RACK_SAMPLER)
			continue;
		for (uint32_t i = 0; i < racks[r]->num_voices; ++i) {
			std::lock_guard<std::mutex> guard(l.lock);
			Voice& v = racks[r]->voices[i];
			if (v.clear_decoded) {
				v.decoded_bytes = 0;
				v.decoded_samples = 0;
				v.clear_decoded = false;
			}
			if (!sounding(v))
				continue;
			decode_grain(v, src);
			send(v, src, v.format.num_channels);
		}
	}

	float* out = static_cast<float*>(target.buffer);
	{
		std::lock_guard<std::mutex> guard(l.lock);
		float reverb_out[GRAIN_VALUES];
		for (uint32_t r = 0; r < num_racks; ++r) {
			if (racks[r]->rack_id != RACK_REVERB)
				continue;
			for (uint32_t i = 0; i < racks[r]->num_voices; ++i) {
				Voice& v = racks[r]->voices[i];
				if (!v.set_up || !v.started)
					continue;
				run_reverb(v, reverb_out);
				send(v, reverb_out, OUTPUT_CHANNELS);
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
