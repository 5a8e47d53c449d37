#pragma once
// The objects of the voice synthesis stand-in, shared by the files that work
// on them: ngs2.cpp (the library, systems and racks), ngs2_voices.cpp (the
// calls on voices) and ngs2_output.cpp (the render). Every call finds its
// object through the library under the library lock, then changes a voice
// only under that voice's own lock, which the render also takes to copy what
// it mixes.

#include "platform/kernel/system_allocator.h"
#include "platform/ngs2/ngs2.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace platform::ngs2::detail {

constexpr uint64_t GRAIN_VALUES = uint64_t(GRAIN_SAMPLES) * OUTPUT_CHANNELS;
constexpr uint32_t MAX_RACKS_PER_SYSTEM = 16;
constexpr uint32_t MAX_LEVELS = MAX_CHANNELS * OUTPUT_CHANNELS;
// Longest reflections delay (0.3 s) plus longest reverb delay (0.1 s).
constexpr uint32_t REVERB_DELAY_FRAMES = 19201;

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

Library& library();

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

inline Handle handle_of(const void* p) { return reinterpret_cast<Handle>(p); }

template <class T>
T* find(Handle h, Kind kind)
{
	auto& objects = library().objects;
	auto it = objects.find(h);
	if (it == objects.end() || it->second.kind != kind)
		return nullptr;
	return static_cast<T*>(it->second.object);
}

inline bool is_sampler(const Voice& v) { return v.rack->rack_id == RACK_SAMPLER; }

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

// The render's working memory (ngs2_output.cpp), part of a system's block: its
// size, and a new one at `at`, which is aligned to 64.
size_t mix_scratch_size();
MixScratch* new_mix_scratch(void* at);

}  // namespace platform::ngs2::detail
