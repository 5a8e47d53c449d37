#pragma once
// The console sound world and its voices: a world hands out the 256 sampler
// voice slots (shared by the MAIN and BGM ports) and sets the reverb; a voice
// binds one sampler voice of the device to a sound, queues its data, starts,
// pauses and resumes it, and takes the gains, pitch and reverb send computed
// each update.

#include "application/sound/sound_platform_interface.h"
#include "application/sound/sound_resource.h"
#include "foundation/memory/trace_allocator.h"

#include <cstdint>

namespace kelvaron {

class LineObject;
class SoundDevice;
class SoundVoiceImplementation;

class SoundWorldImplementation : public SoundWorldPlatformInterface {
public:
	enum Loop : unsigned { DONT_LOOP = 0, LOOP = 1 };
	enum Positioned : unsigned { NOT_POSITIONED = 0, POSITIONED = 1 };
	enum Wet : unsigned { DRY = 0, WET = 1 };
	static constexpr unsigned MAX_VOICES = 256;

	explicit SoundWorldImplementation(SoundDevice& device);
	~SoundWorldImplementation();

	bool init() { return true; }
	// Null when no slot is free.
	SoundVoiceImplementation* play(const SoundResource& resource, Loop loop, Positioned positioned, Wet wet,
	                               bool is_bgm);
	SoundVoiceImplementation* play_stream(const WaveFormat& format, unsigned num_samples, Positioned positioned,
	                                      Wet wet, bool is_bgm);
	void stop(SoundVoiceImplementation* voice);
	void set_environment(const SoundEnvironmentResource& environment);
	SoundDevice& device() { return _device; }

	int allocate_voice();
	void free_voice(int id);
	bool can_use_voice(int voice);

	SoundWorldImplementation(const SoundWorldImplementation&) = delete;
	SoundWorldImplementation& operator=(const SoundWorldImplementation&) = delete;

private:
	TraceAllocator _allocator;
	SoundDevice& _device;
	uint16_t _next_free_voice[MAX_VOICES];
	uint16_t _first_free_voice;
};

class SoundVoiceImplementation : public SoundVoicePlatformInterface {
public:
	static constexpr unsigned MAX_QUEUED_BUFFERS = 8;

	SoundVoiceImplementation(SoundWorldImplementation& world, int stream, const SoundResource& resource,
	                         SoundWorldImplementation::Loop loop, bool is_bgm);
	SoundVoiceImplementation(SoundWorldImplementation& world, int stream, const WaveFormat& format,
	                         unsigned num_samples, bool is_bgm);
	// Releases the sampler voice: it reads none of the queued data afterwards.
	~SoundVoiceImplementation();

	void start();
	void pause();
	void resume();
	bool is_playing();
	float time_left() const;
	unsigned num_queued_buffers();
	void queue_buffer(const SoundResource& resource, bool loop);
	void queue_buffer(const SoundResource& resource) { queue_buffer(resource, false); }
	void end_queue() { _queue_ended = true; }
	bool queue_ended() const { return _queue_ended; }
	int stream() const { return _stream; }
	bool bgm() const { return _bgm; }
	float played_seconds() const { return _played_seconds; }
	void set_voice_data(const VoiceData& vd);
	void debug_draw(LineObject& lines);

private:
	void setup_voice(const WaveFormat& wf);

	int _stream;
	bool _playing = false;
	bool _buffer_set = false;
	float _played_seconds = 0.0f;
	bool _queue_ended = true;
	unsigned _num_queued_buffers = 0;
	uint64_t _queued_size = 0;
	uint64_t _buffer_ends[MAX_QUEUED_BUFFERS] = {};
	uint64_t _voice = 0;
	bool _bgm;
};

// The console's eight output channels, FL FR FC LFE BL BR SL SR, from gains
// laid out speaker-major over the layout's places.
void speaker_gain_to_ps4(const Speakers& speakers, unsigned num_input_channels, const float* gains, float* gains_out);

}  // namespace kelvaron
