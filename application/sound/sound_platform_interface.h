#pragma once
// The platform-neutral halves of a sound world and of a voice: everything the
// sound world and zozazed set on a voice, and the per-update computation of its
// gains (`recalculate`). The console classes derive from these; there are no
// virtual operations, the console class is the only implementation.

#include "application/sound/listener.h"
#include "application/sound/speakers.h"
#include "foundation/collection/callback.h"
#include "foundation/collection/id_string.h"
#include "foundation/math/matrix4x4.h"

#include <cfloat>

namespace kelvaron {

class SoundWorldImplementation;
struct WaveFormat;

// A fade-in / fade-out envelope.
class SoundCrossfade {
public:
	SoundCrossfade();
	explicit SoundCrossfade(float fade_in_time);

	void update(float dt);
	float blend() const;
	// Keeps the earlier delay and the shorter fade when scheduled twice.
	void fade_out(float delay, float fade_out_time);
	bool is_done() const { return _fade_out == 1.0f; }

	float fade_in_progress() const { return _fade_in; }

private:
	float _fade_in;
	float _fade_in_t;
	float _fade_out;
	float _fade_out_t;
	float _fade_out_delay_t;
};

class SoundWorldPlatformInterface {
public:
	SoundWorldPlatformInterface() {}
	Speakers& speakers() { return _speakers; }
	const Speakers& speakers() const { return _speakers; }
	// Nothing to do on this platform; owners call it last in their update.
	void update(float dt) {}

protected:
	Speakers _speakers;
};

// (user data, distance, range) -> attenuation.
using AttenuationCallback = float (*)(const void* data, float distance, float range);
using Callback32 = SizedCallback<24>;

class SoundVoicePlatformInterface {
public:
	enum ChannelMappings : unsigned { WAV_CHANNEL_MAPPING = 0, VORBIS_CHANNEL_MAPPING = 1 };

	struct VoiceData {
		float dt = 0.0f;
		float amplitude = 1.0f;
		float distance_attenuation = 1.0f;
		float attenuated_amplitude = 1.0f;
		float reverb_amplitude = 1.0f;
		float attenuated_reverb_amplitude = 1.0f;
		float frequency_multiplier = 1.0f;
		const float* mix = nullptr;
		Listener::Result position;
	};

	static constexpr unsigned MAX_SOURCES = 8;
	static constexpr unsigned MAX_DESTS = 8;

	SoundVoicePlatformInterface(SoundWorldImplementation& world, unsigned num_samples);

	void set_range(float v) { _range = v; }
	void set_amplitude(float v) { _amplitude = v; }
	void set_mixer_amplitude(float v) { _mixer_amplitude = v; }
	void set_parameter_amplitude(float v) { _parameter_amplitude = v; }
	void set_frequency_multiplier(float v) { _frequency_multiplier = v; }
	void set_mixer_frequency_multiplier(float v) { _mixer_frequency_multiplier = v; }
	void set_parameter_frequency_multiplier(float v) { _parameter_frequency_multiplier = v; }
	void set_reverb_amplitude(float v) { _reverb_amplitude = v; }
	void set_mixer_reverb_amplitude(float v) { _mixer_reverb_amplitude = v; }
	void set_pause_amplitude(float v) { _pause_amplitude = v; }
	void set_channel_separation(float v) { _channel_separation = v; }
	void set_panning_strength(float v) { _panning_strength = v; }
	void set_center_percent(float v) { _center_percent = v; }
	void set_category(IdString32 c) { _category = c; }
	void set_external_crossfade(SoundCrossfade* c) { _external_crossfade = c; }
	SoundCrossfade* external_crossfade() const { return _external_crossfade; }
	void set_attenuation_callback(const Callback32& cb) { _attenuation_callback = cb; }
	void set_transform(const Matrix4x4& tm)
	{
		_tm = tm;
		_positioned = true;
	}
	void clear_transform() { _positioned = false; }
	void set_mixer_channel_amplitudes(const float* amplitudes);
	void crossfade_in(float fade_in_time) { _crossfade = SoundCrossfade(fade_in_time); }
	void crossfade_out(float delay, float fade_out_time) { _crossfade.fade_out(delay, fade_out_time); }

	unsigned& id() { return _id; }
	IdString32 category() const { return _category; }
	unsigned get_num_channels() const { return _num_channels; }
	float range() const { return _range; }
	bool positioned() const { return _positioned; }
	const Matrix4x4& tm() const { return _tm; }
	const Speakers::ChannelMapping& channel_mapping() const { return _channel_mapping; }
	const SoundCrossfade& crossfade() const { return _crossfade; }

	float total_amplitude() const;
	float total_frequency_multiplier() const;
	float total_reverb_amplitude() const;

	// The rate, channel count and channel mapping of the voice's data; another
	// mapping value is an assertion and keeps the old mapping.
	void configure_format(const WaveFormat& format, ChannelMappings mapping);

	// Computes the voice's gains, pitch and reverb send for this update and
	// hands them to the console voice.
	void recalculate(float dt, const Listener& listener);

protected:
	SoundWorldImplementation& _world;
	unsigned _num_samples;
	unsigned _num_channels = 0;
	unsigned _samples_per_second = 0;
	Speakers::ChannelMapping _channel_mapping = {};
	unsigned _id = 0xFFFFFFFF;
	bool _positioned = false;
	Matrix4x4 _tm;
	IdString32 _category;
	float _range = 50.0f;
	float _amplitude = 1.0f;
	float _mixer_amplitude = 1.0f;
	float _parameter_amplitude = 1.0f;
	float _frequency_multiplier = 1.0f;
	float _mixer_frequency_multiplier = 1.0f;
	float _parameter_frequency_multiplier = 1.0f;
	float _reverb_amplitude = 1.0f;
	float _mixer_reverb_amplitude = 1.0f;
	float _pause_amplitude = 1.0f;
	float _mixer_channel_amplitudes[Speakers::NUM_CHANNELS];
	SoundCrossfade _crossfade;
	SoundCrossfade* _external_crossfade = nullptr;
	Callback32 _attenuation_callback;
	float _channel_separation = 1.0f;
	float _panning_strength = 0.9f;
	float _center_percent = 0.0f;
};

}  // namespace kelvaron
