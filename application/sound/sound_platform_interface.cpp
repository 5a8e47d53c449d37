/*
 * Combines a voice's settings with its fades, its place relative to the listener and its speaker
 * layout into one mix matrix, pitch and reverb send per update. Setters leave the mix alone until
 * recalculate runs: it advances the crossfade, multiplies the stored factors, chooses surround or
 * positional panning and passes the result down to the console voice. configure_format has to come
 * first, since the channel count starts at zero and the mix would otherwise have no entries.
 */
#include "application/sound/sound_platform_interface.h"

#include "application/sound/sound_resource.h"
#include "foundation/error/error.h"
#include "ps4/application/sound/sound_world_implementation.h"

#include <cmath>
#include <cstring>

namespace kelvaron {

namespace sound_platform_interface_internal {

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// What reaches the mixer is finite: a non-finite gain would poison the port.
float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// The mixer's pitch range.
constexpr float MAX_FREQUENCY_MULTIPLIER = 64.0f;

}  // namespace sound_platform_interface_internal

using namespace sound_platform_interface_internal;

// --- SoundCrossfade ----------------------------------------------------------

SoundCrossfade::SoundCrossfade()
    : _fade_in(1.0f), _fade_in_t(FLT_MAX), _fade_out(0.0f), _fade_out_t(FLT_MAX), _fade_out_delay_t(FLT_MAX)
{
}

SoundCrossfade::SoundCrossfade(float fade_in_time)
    : _fade_in(0.0f), _fade_in_t(fade_in_time), _fade_out(0.0f), _fade_out_t(FLT_MAX), _fade_out_delay_t(FLT_MAX)
{
}

void SoundCrossfade::update(float dt)
{
	if (_fade_in_t < FLT_MAX) {
		// The remaining gap over the remaining time gives a straight ramp: with 1 s left and dt
		// 0.25 the level goes 0, 0.25, 0.5. Testing the time first avoids a division by zero.
		if (_fade_in_t > 0.0f)
			_fade_in += (1.0f - _fade_in) * dt / _fade_in_t;
		_fade_in_t -= dt;
		if (_fade_in_t <= 0.0f) {
			_fade_in = 1.0f;
			_fade_in_t = FLT_MAX;
		}
	}
	if (_fade_out_t < FLT_MAX) {
		if (_fade_out_delay_t > 0.0f) {
			// The update that uses up the delay still returns here, so the fade starts with the
			// next one and the excess dt is dropped.
			_fade_out_delay_t -= dt;
			return;
		}
		if (_fade_out_t > 0.0f)
			_fade_out += (1.0f - _fade_out) * dt / _fade_out_t;
		_fade_out_t -= dt;
		if (_fade_out_t <= 0.0f) {
			_fade_out = 1.0f;
			_fade_out_t = FLT_MAX;
		}
	}
}

float SoundCrossfade::blend() const
{
	const float fi = _fade_in;
	// The fade-in follows a quarter circle, sqrt(1 - (1 - fi)^2), so a half-done fade already
	// gives 0.87; the fade-out is subtracted linearly.
	return clamp01(std::sqrt(std::fmax(2.0f * fi - fi * fi, 0.0f)) - _fade_out);
}

void SoundCrossfade::fade_out(float delay, float fade_out_time)
{
	// FLT_MAX means unscheduled, so fmin takes the first call's values as they are. A running
	// fade-in is capped at the total length of delay and fade-out.
	_fade_out_delay_t = std::fmin(_fade_out_delay_t, delay);
	_fade_out_t = std::fmin(_fade_out_t, fade_out_time);
	if (_fade_in_t != FLT_MAX)
		_fade_in_t = std::fmin(_fade_in_t, delay + fade_out_time);
}

// --- SoundVoicePlatformInterface -----------------------------------------------

SoundVoicePlatformInterface::SoundVoicePlatformInterface(SoundWorldImplementation& world, unsigned num_samples)
    : _world(world), _num_samples(num_samples), _tm(matrix4x4_identity())
{
	for (float& a : _mixer_channel_amplitudes)
		a = 1.0f;
}

void SoundVoicePlatformInterface::set_mixer_channel_amplitudes(const float* amplitudes)
{
	memcpy(_mixer_channel_amplitudes, amplitudes, sizeof(_mixer_channel_amplitudes));
}

float SoundVoicePlatformInterface::total_amplitude() const
{
	return _amplitude * _mixer_amplitude * _parameter_amplitude * _crossfade.blend() * _pause_amplitude *
	       (_external_crossfade ? _external_crossfade->blend() : 1.0f);
}

float SoundVoicePlatformInterface::total_frequency_multiplier() const
{
	return _frequency_multiplier * _mixer_frequency_multiplier * _parameter_frequency_multiplier;
}

float SoundVoicePlatformInterface::total_reverb_amplitude() const { return _reverb_amplitude * _mixer_reverb_amplitude; }

void SoundVoicePlatformInterface::configure_format(const WaveFormat& format, ChannelMappings mapping)
{
	_samples_per_second = format.samples_per_second;
	_num_channels = format.num_channels;
	if (mapping == WAV_CHANNEL_MAPPING)
		_channel_mapping = Speakers::wav_channel_mapping();
	else if (mapping == VORBIS_CHANNEL_MAPPING)
		_channel_mapping = Speakers::vorbis_channel_mapping(_num_channels);
	else
		KV_ERROR("Bad channel_mapping.");
}

void SoundVoicePlatformInterface::recalculate(float dt, const Listener& listener)
{
	const Speakers& speakers = _world.speakers();
	// Runs before the gains are read so that this update's fade is part of them; the external
	// crossfade is only read here, not advanced.
	_crossfade.update(dt);
	const unsigned num_dests = speakers.count();
	// 8 sources by 8 destinations fill the 64-entry arrays exactly; the return keeps larger counts
	// from writing past them if execution goes on after the assertions.
	KV_ASSERT(_num_channels <= MAX_SOURCES, "");
	KV_ASSERT(num_dests <= MAX_DESTS, "");
	if (_num_channels > MAX_SOURCES || num_dests > MAX_DESTS)
		return;

	float mix[64];
	float pos_mix[64];
	for (unsigned i = 0; i < _num_channels * 8; ++i)
		mix[i] = 0.0f;
	VoiceData vd;
	vd.dt = dt;
	vd.mix = mix;
	vd.frequency_multiplier = total_frequency_multiplier();
	vd.amplitude = total_amplitude();
	vd.attenuated_amplitude = vd.amplitude;
	const Speakers::Channels* channels = _channel_mapping.channels;

	if (!_positioned) {
		speakers.surround_mapping(vd.amplitude, _center_percent, _mixer_channel_amplitudes, channels, _num_channels,
		                          mix);
	} else {
		listener.compute(1, &_tm, &vd.position);
		const float distance = vd.position.distance;
		float attenuation;
		if (_attenuation_callback.exists())
			attenuation = _attenuation_callback.function<AttenuationCallback>()(_attenuation_callback.data(), distance,
			                                                                    _range);
		else
			attenuation = _range > 0.0f ? 1.0f - distance / _range : 0.0f;
		// With range 50, a distance of 20 gives 0.6, and anything past 50 falls below zero and is
		// cut to silence. A NaN or infinity from a callback becomes silence too.
		attenuation = finite_or(attenuation, 0.0f);
		vd.distance_attenuation = attenuation < 0.0f ? 0.0f : attenuation;
		vd.attenuated_amplitude = vd.amplitude * vd.distance_attenuation;
		const float t = _panning_strength;
		const float a = vd.attenuated_amplitude;
		const Vector3& direction = vd.position.direction;
		// A multichannel voice mixes two full layouts: at strength 0.9, a tenth surround and nine
		// tenths positional. A mono voice, or a strength of 1, hands t to the positional routine
		// instead.
		if (t > 0.0f && t < 1.0f && _num_channels > 1) {
			speakers.surround_mapping(a, _center_percent, _mixer_channel_amplitudes, channels, _num_channels, mix);
			speakers.position_surround_sound(a, direction, _channel_separation, 1.0f, _mixer_channel_amplitudes,
			                                 channels, _num_channels, pos_mix);
			for (unsigned i = 0; i < _num_channels * num_dests; ++i)
				mix[i] = (1.0f - t) * mix[i] + t * pos_mix[i];
		} else if (t == 0.0f) {
			speakers.surround_mapping(a, _center_percent, _mixer_channel_amplitudes, channels, _num_channels, mix);
		} else {
			speakers.position_surround_sound(a, direction, _channel_separation, t, _mixer_channel_amplitudes, channels,
			                                 _num_channels, mix);
		}
	}
	vd.reverb_amplitude = total_reverb_amplitude();
	vd.attenuated_reverb_amplitude = vd.attenuated_amplitude * vd.reverb_amplitude;

	for (unsigned i = 0; i < _num_channels * num_dests; ++i)
		mix[i] = finite_or(mix[i], 0.0f);
	vd.reverb_amplitude = finite_or(vd.reverb_amplitude, 0.0f);
	const float f = finite_or(vd.frequency_multiplier, 1.0f);
	vd.frequency_multiplier = f < 0.0f ? 0.0f : (f > MAX_FREQUENCY_MULTIPLIER ? MAX_FREQUENCY_MULTIPLIER : f);
	// vd.mix points to an array on this stack frame, so the pointer is dead once this function
	// returns. The cast needs this object to be the base of a SoundVoiceImplementation.
	static_cast<SoundVoiceImplementation*>(this)->set_voice_data(vd);
}

}  // namespace kelvaron
