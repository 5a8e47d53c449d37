#pragma once
// The speaker layout a sound world mixes to, and all panning arithmetic: where
// each speaker is as seen from the listener, how a positioned source spreads
// over the speakers, how an unpositioned source's channels map onto them, and
// the channel order of WAV and Vorbis data.

#include "foundation/math/vector3.h"

#include <cstdint>

namespace kelvaron {

class Speakers {
public:
	enum Channels : unsigned {
		FRONT_LEFT = 0,
		FRONT_RIGHT,
		FRONT_CENTER,
		LOW_FREQUENCY,
		BACK_LEFT,
		BACK_RIGHT,
		FRONT_LEFT_OF_CENTER,
		FRONT_RIGHT_OF_CENTER,
		BACK_CENTER,
		SIDE_LEFT,
		SIDE_RIGHT,
		LEFT_HEIGHT,
		RIGHT_HEIGHT,
		NUM_CHANNELS
	};
	using ChannelMask = unsigned;

	enum SpeakerConfigurations : unsigned {
		CONF_1_0_MONO,
		CONF_2_0_STEREO,
		CONF_2_1_STEREO,
		CONF_3_0_STEREO,
		CONF_3_0_SURROUND,
		CONF_3_1_STEREO,
		CONF_3_1_SURROUND,
		CONF_4_0_QUAD,
		CONF_4_0_SURROUND,
		CONF_4_1_SURROUND,
		CONF_4_1,
		CONF_5_0,
		CONF_5_1,
		CONF_5_1_SIDE,
		CONF_6_1,
		CONF_7_1_FRONT,
		CONF_7_1_SURROUND,
		CONF_9_1_SURROUND,
		NUM_SPEAKER_CONFIGURATIONS
	};

	static constexpr unsigned MAX_SPEAKERS = 10;
	static constexpr unsigned NOT_PRESENT = 0xFFFFFFFF;

	// The speaker channel of each source channel of a sound.
	struct ChannelMapping {
		Channels channels[8];
	};

	Speakers();

	// More than MAX_SPEAKERS channels in the mask is fatal.
	void set_channel_mask(ChannelMask mask);
	void set_configuration(SpeakerConfigurations configuration);
	// The layout of WAV data of `count` channels with a WAV channel mask (0: the
	// default layout of the count).
	void set_wav(unsigned count, unsigned mask);

	unsigned count() const { return _count; }
	bool has(Channels ch) const { return _index[ch] != NOT_PRESENT; }
	unsigned index(Channels ch) const { return _index[ch]; }
	Channels channel(unsigned place) const { return Channels(_channel[place]); }
	const Vector3& position(Channels ch) const { return _position[ch]; }

	// Gains per speaker place, power-normalised to master^2 before the channel
	// amplitudes (13 entries, by channel id) are applied.
	void position_mono_sound(float master, const Vector3& pos, float panning_strength, const float* channel_amplitudes,
	                         float* gains) const;
	// Gains speaker-major: entry (place x n + source channel).
	void position_surround_sound(float master, const Vector3& pos, float channel_separation, float panning_strength,
	                             const float* channel_amplitudes, const Channels* input_channels,
	                             unsigned num_input_channels, float* gains) const;
	// The direct mapping of an unpositioned source, speaker-major.
	void surround_mapping(float master, float center_percent, const float* channel_amplitudes,
	                      const Channels* input_channels, unsigned num_input_channels, float* mix) const;

	static ChannelMapping wav_channel_mapping();
	static ChannelMapping vorbis_channel_mapping(unsigned num_channels);

private:
	unsigned _count;
	Vector3 _position[NUM_CHANNELS];
	unsigned _index[NUM_CHANNELS];
	unsigned _channel[MAX_SPEAKERS];
};

}  // namespace kelvaron
