#pragma once
// The application's audio back end: two voice systems, one for each audio
// output port (MAIN and BGM), each with a sampler rack, a mastering voice and a
// reverb voice, and the thread "output_audio_thread" that renders both grain by
// grain and hands the grains to their ports. At most one device exists at a
// time: the voice systems' memory comes from the live device's allocator.

#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/thread_manager.h"

#include <atomic>
#include <cstdint>

namespace kelvaron {

// The platform handles of one output port's voice system.
struct NGS2Params {
	enum Type { MAIN = 0, BGM = 1, NUM_NGS_PARAMS = 2 };
	uint64_t _system = 0;
	uint64_t _sampler_rack = 0;
	uint64_t _mastering_rack = 0;
	uint64_t _mastering_voice = 0;
	uint64_t _reverb_rack = 0;
	uint64_t _reverb_voice = 0;
};

void InitNGS2(NGS2Params& param);
void DestroyNGS2(NGS2Params& param);

class SoundDevice {
public:
	explicit SoundDevice(ThreadManager& thread_manager);
	// Stops the output thread (it finishes its pass), then tears the systems
	// down. The sound worlds on this device must be gone before.
	~SoundDevice();

	uint64_t sampler_rack(NGS2Params::Type t) const { return _params[t]._sampler_rack; }
	uint64_t mastering_voice(NGS2Params::Type t) const { return _params[t]._mastering_voice; }
	uint64_t reverb_voice(NGS2Params::Type t) const { return _params[t]._reverb_voice; }
	Allocator& allocator() { return _allocator; }

	static void output_audio_thread(void* user_data);

	SoundDevice(const SoundDevice&) = delete;
	SoundDevice& operator=(const SoundDevice&) = delete;

private:
	void output_audio_thread();

	ThreadManager& _thread_manager;
	std::atomic<bool> _abort_output_audio_thread;
	ThreadID _thread;
	TraceAllocator _allocator;
	NGS2Params _params[NGS2Params::NUM_NGS_PARAMS];
};

}  // namespace kelvaron
