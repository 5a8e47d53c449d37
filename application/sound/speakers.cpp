/*
 * Turns a speaker layout and a source into gains for each speaker. Setting a layout, by mask,
 * configuration or WAV format, gives each present channel a place, and the gain methods write
 * their results by place. Positioned sources are panned by the angle between source and speaker
 * and normalised to constant power; unpositioned ones are routed channel to channel, with absent
 * speakers folded into present ones. A layout has to be set before gains are asked for. The
 * caller's arrays need room for places times source channels.
 */
#include "application/sound/speakers.h"

#include "foundation/error/error.h"

#include <cmath>

namespace kelvaron {

namespace speakers_internal {

// Lengths below this count as zero, both when normalising a direction and for a source at the
// listener.
constexpr float EPS = 0.0001f;
// Inside this distance panning fades out towards equal gains.
constexpr float CLOSE_RANGE = 0.5f;
// Share each of two speakers gets when one absent channel is split between them.
constexpr float FOLD = 0.5f;
// Level of the back and side copies of a stereo source, relative to the front.
constexpr float REAR = 0.8f;

// Indexed by channel id, with x to the right, y to the front and z up. The low frequency channel
// has no direction, so beyond the close range its cosine is 0 wherever the source is.
constexpr float DIRECTIONS[Speakers::NUM_CHANNELS][3] = {
    {-1, 1, 0}, {1, 1, 0},  {0, 1, 0},    {0, 0, 0}, {-1, -1, 0}, {1, -1, 0}, {-0.5f, 1, 0},
    {0.5f, 1, 0}, {0, -1, 0}, {-1, 0, 0}, {1, 0, 0}, {-1, 1, 1},  {1, 1, 1}};

// Bit c stands for channel id c, and the rows follow the order of SpeakerConfigurations. Quad is
// 0x33: bits 0, 1, 4 and 5, the front and back pairs. The largest, 0x1E3F, has 10 bits, just what
// MAX_SPEAKERS allows.
constexpr Speakers::ChannelMask MASKS[Speakers::NUM_SPEAKER_CONFIGURATIONS] = {
    0x4, 0x3, 0xB, 0x7, 0x103, 0xF, 0x10B, 0x33, 0x107, 0x10F, 0x3B, 0x37, 0x3F, 0x60F, 0x13F, 0xFF, 0x63F, 0x1E3F};

using C = Speakers::Channels;
constexpr C WAV_BITS[17] = {C::FRONT_LEFT,  C::FRONT_RIGHT,  C::FRONT_CENTER,          C::LOW_FREQUENCY,
                            C::BACK_LEFT,   C::BACK_RIGHT,   C::FRONT_LEFT_OF_CENTER,  C::FRONT_RIGHT_OF_CENTER,
                            C::BACK_CENTER, C::SIDE_LEFT,    C::SIDE_RIGHT,            C::LEFT_HEIGHT,
                            C::FRONT_CENTER, C::RIGHT_HEIGHT, C::BACK_LEFT,            C::BACK_CENTER,
                            C::BACK_RIGHT};

Vector3 normalised(float x, float y, float z)
{
	const Vector3 v = {x, y, z};
	const float l = length(v);
	return l < EPS ? Vector3{0, 0, 0} : v / l;
}

}  // namespace speakers_internal

using namespace speakers_internal;

Speakers::Speakers() : _count(0)
{
	for (unsigned c = 0; c < NUM_CHANNELS; ++c) {
		_position[c] = normalised(DIRECTIONS[c][0], DIRECTIONS[c][1], DIRECTIONS[c][2]);
		_index[c] = 0;
	}
	for (unsigned& c : _channel)
		c = 0;
}

// Places are given in ascending channel id, and _channel and _index are kept as inverses of each
// other. Mask 0x33 gives places 0 to 3 to channels 0, 1, 4 and 5, so _index[BACK_LEFT] is 2 and
// the front centre is NOT_PRESENT.
void Speakers::set_channel_mask(ChannelMask mask)
{
	unsigned bits = 0;
	for (unsigned c = 0; c < NUM_CHANNELS; ++c)
		bits += (mask >> c) & 1;
	KV_ASSERT(bits <= MAX_SPEAKERS, "A speaker layout holds at most %u speakers, the mask 0x%x names %u.",
	          MAX_SPEAKERS, mask, bits);
	// Leaves before anything is written, so the earlier layout stays whole and _channel is not
	// overrun.
	if (bits > MAX_SPEAKERS)
		return;
	_count = 0;
	for (unsigned c = 0; c < NUM_CHANNELS; ++c) {
		if (mask & (1u << c)) {
			_channel[_count] = c;
			_index[c] = _count;
			++_count;
		} else {
			_index[c] = NOT_PRESENT;
		}
	}
	// With neither back nor side speakers the front pair moves to straight left and right, so a
	// source at one side reaches full separation. The other branch restores the diagonals, since
	// an object can be given a new layout.
	if (!has(BACK_LEFT) && !has(SIDE_LEFT)) {
		_position[FRONT_LEFT] = {-1, 0, 0};
		_position[FRONT_RIGHT] = {1, 0, 0};
	} else {
		_position[FRONT_LEFT] = normalised(-1, 1, 0);
		_position[FRONT_RIGHT] = normalised(1, 1, 0);
	}
}

void Speakers::set_configuration(SpeakerConfigurations configuration)
{
	KV_ASSERT(configuration < NUM_SPEAKER_CONFIGURATIONS, "Unknown speaker configuration %u", configuration);
	if (configuration < NUM_SPEAKER_CONFIGURATIONS)
		set_channel_mask(MASKS[configuration]);
}

void Speakers::set_wav(unsigned count, unsigned mask)
{
	// A mask that is not 0 decides the layout alone; count is then not looked at.
	if (mask != 0) {
		ChannelMask channels = 0;
		for (unsigned bit = 0; bit < 17; ++bit)
			if (mask & (1u << bit))
				channels |= 1u << WAV_BITS[bit];
		set_channel_mask(channels);
		return;
	}
	static const SpeakerConfigurations by_count[9] = {NUM_SPEAKER_CONFIGURATIONS, CONF_1_0_MONO, CONF_2_0_STEREO,
	                                                  CONF_2_1_STEREO,          CONF_4_0_QUAD, CONF_5_0,
	                                                  CONF_5_1,                 CONF_6_1,      CONF_7_1_SURROUND};
	// An unsupported count leaves the layout as it was.
	if (count == 0 || count > 8) {
		KV_ERROR("Default channel mapping not supported for count > 8.");
		return;
	}
	set_configuration(by_count[count]);
}

// Each speaker's weight is (1 + cosine * strength) / 2, and the weights are then scaled so their
// squares add up to master squared. In stereo with strength 1 and master 1, a source straight
// ahead has cosine 0 for both: weights 0.5, sum 0.5, scale 1.414, gains 0.707 each before channel
// amplitudes.
void Speakers::position_mono_sound(float master, const Vector3& pos, float panning_strength,
                                   const float* channel_amplitudes, float* gains) const
{
	const float d = length(pos);
	float sum = 0.0f;
	for (unsigned i = 0; i < _count; ++i) {
		const unsigned ch = _channel[i];
		if (d < EPS) {
			gains[i] = 1.0f;
			sum += 1.0f;
			continue;
		}
		float cosine = dot(pos, _position[ch]) / d;
		// Draws the cosine towards 1 as the source nears the listener, so it does not jump from
		// one side to the other when passing through. A speaker directly opposite at distance 0.25
		// goes from -1 to 0.
		if (d < CLOSE_RANGE)
			cosine = 1.0f + (d / CLOSE_RANGE) * (cosine - 1.0f);
		float g = (1.0f + cosine * panning_strength) * 0.5f;
		// A strength above 1 can make the weight negative, which would play the sound inverted:
		// cosine -1 with 1.5 gives -0.25.
		if (g < 0.0f)
			g = 0.0f;
		gains[i] = g * channel_amplitudes[ch];
		// Sums the weight without the channel amplitude, so turning one speaker down does not make
		// the others louder.
		sum += g * g;
	}
	if (sum > 0.0f) {
		const float scale = master / std::sqrt(sum);
		for (unsigned i = 0; i < _count; ++i)
			gains[i] *= scale;
	}
}

// Pans each source channel as a mono sound of its own, shifted from pos towards its speaker's
// direction by channel_separation. Each channel is normalised to master separately.
void Speakers::position_surround_sound(float master, const Vector3& pos, float channel_separation,
                                       float panning_strength, const float* channel_amplitudes,
                                       const Channels* input_channels, unsigned n, float* gains) const
{
	// A single channel stays exactly at pos, whatever channel it is labelled as.
	if (n <= 1)
		channel_separation = 0.0f;
	float local[MAX_SPEAKERS];
	for (unsigned i = 0; i < n; ++i) {
		const unsigned ch = input_channels[i] < NUM_CHANNELS ? input_channels[i] : FRONT_LEFT;
		const Vector3 p = pos + _position[ch] * channel_separation;
		position_mono_sound(master, p, panning_strength, channel_amplitudes, local);
		for (unsigned j = 0; j < _count; ++j)
			gains[j * n + i] = local[j];
	}
}

void Speakers::surround_mapping(float master, float center_percent, const float* amp, const Channels* input_channels,
                                unsigned n, float* mix) const
{
	// Cleared first because put adds: several source channels can fold into the same speaker.
	for (unsigned i = 0; i < n * _count; ++i)
		mix[i] = 0.0f;
	const auto put = [&](Channels speaker, unsigned column, float level) {
		if (has(speaker))
			mix[_index[speaker] * n + column] += level * amp[speaker];
	};
	// The centre gets center_percent and each other speaker the rest, so 0.75 gives 0.75 and 0.25
	// times master. Without a centre the others get all of master.
	if (n == 1) {
		const float c = has(FRONT_CENTER) ? center_percent : 0.0f;
		for (unsigned i = 0; i < _count; ++i) {
			const unsigned ch = _channel[i];
			mix[i] = master * (ch == FRONT_CENTER ? c : 1.0f - c) * amp[ch];
		}
		return;
	}
	if (n == 2) {
		put(FRONT_LEFT, 0, master);
		put(FRONT_RIGHT, 1, master);
		if (has(BACK_LEFT)) {
			put(BACK_LEFT, 0, master * REAR);
			put(BACK_RIGHT, 1, master * REAR);
		}
		if (has(SIDE_LEFT)) {
			put(SIDE_LEFT, 0, master * REAR);
			put(SIDE_RIGHT, 1, master * REAR);
		}
		return;
	}
	for (unsigned i = 0; i < n; ++i) {
		const Channels ch = input_channels[i];
		if (ch >= NUM_CHANNELS)
			continue;
		if (has(ch) || ch == FRONT_LEFT || ch == FRONT_RIGHT) {
			put(ch, i, master);
			continue;
		}
		// Reached only for channels the layout lacks. For 5.1 into stereo, the front left speaker
		// gets its own channel and the back left at full level, plus half of the centre and half
		// of the low frequency channel.
		switch (ch) {
		case FRONT_CENTER:
		case LOW_FREQUENCY:
			put(FRONT_LEFT, i, master * FOLD);
			put(FRONT_RIGHT, i, master * FOLD);
			break;
		case BACK_LEFT:
		case FRONT_LEFT_OF_CENTER:
		case SIDE_LEFT:
		case LEFT_HEIGHT: put(FRONT_LEFT, i, master); break;
		case BACK_RIGHT:
		case FRONT_RIGHT_OF_CENTER:
		case SIDE_RIGHT:
		case RIGHT_HEIGHT: put(FRONT_RIGHT, i, master); break;
		// Split over the back pair when there is one, otherwise over the front pair.
		case BACK_CENTER:
			if (has(BACK_LEFT)) {
				put(BACK_LEFT, i, master * FOLD);
				put(BACK_RIGHT, i, master * FOLD);
			} else {
				put(FRONT_LEFT, i, master * FOLD);
				put(FRONT_RIGHT, i, master * FOLD);
			}
			break;
		default: break;
		}
	}
}

// One fixed order for every channel count, unlike the Vorbis mapping.
Speakers::ChannelMapping Speakers::wav_channel_mapping()
{
	return {{FRONT_LEFT, FRONT_RIGHT, FRONT_CENTER, LOW_FREQUENCY, BACK_LEFT, BACK_RIGHT, SIDE_LEFT, SIDE_RIGHT}};
}

Speakers::ChannelMapping Speakers::vorbis_channel_mapping(unsigned num_channels)
{
	ChannelMapping m = {};
	const Channels FL = FRONT_LEFT, FR = FRONT_RIGHT, FC = FRONT_CENTER, LFE = LOW_FREQUENCY, BL = BACK_LEFT,
	               BR = BACK_RIGHT, SL = SIDE_LEFT, SR = SIDE_RIGHT, BC = BACK_CENTER;
	// The row is the channel count, because Vorbis orders channels differently for each count: the
	// centre comes second from three channels on where there is one, and the low frequency channel
	// last.
	static const Channels orders[9][8] = {{},
	                                      {FC},
	                                      {FL, FR},
	                                      {FL, FC, FR},
	                                      {FL, FR, BL, BR},
	                                      {FL, FC, FR, BL, BR},
	                                      {FL, FC, FR, BL, BR, LFE},
	                                      {FL, FC, FR, SL, SR, BC, LFE},
	                                      {FL, FC, FR, SL, SR, BL, BR, LFE}};
	if (num_channels == 0 || num_channels > 8) {
		KV_ERROR("Unhandled vorbis channel mapping: %u", num_channels);
		return m;
	}
	// Entries past num_channels keep their zero value, which is FRONT_LEFT; so do all eight after
	// a refused count.
	for (unsigned i = 0; i < num_channels; ++i)
		m.channels[i] = orders[num_channels][i];
	return m;
}

}  // namespace kelvaron
