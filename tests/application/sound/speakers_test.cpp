/*
 * Checks a speaker layout from three sides: which channel sits at which index, the gains computed
 * for positioned and directly mapped sources, and the channel order of WAV and Vorbis data. A test
 * sets a configuration first, since that fixes the number and order of the speakers, and the gain
 * arrays filled afterwards follow that order. Requests with no possible layout or mapping end the
 * process, so they run as death tests matched by message.
 */
#include "application/sound/speakers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvaron {
namespace {

using S = Speakers;

// Amplitude 1 for each channel, so that a gain shows the mapping alone. The list is written out
// because entries left off an initializer would be 0.
const float UNIT[S::NUM_CHANNELS] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// Gains lie in one row per speaker with n source channels to a row: in stereo with n = 2, front
// right and column 1 read gains[1 * 2 + 1]. The channel must be in the current layout, as
// NOT_PRESENT would be used as an offset.
float gain_of(const Speakers& s, const float* gains, S::Channels ch, unsigned n = 1, unsigned column = 0)
{
	return gains[s.index(ch) * n + column];
}

TEST(Speakers, LayoutsPlaceTheirChannelsInOrderAndMoveTheFrontPairOutWithoutRearSpeakers)
{
	Speakers s;
	s.set_configuration(S::CONF_2_0_STEREO);
	EXPECT_EQ(2u, s.count());
	EXPECT_EQ(S::FRONT_LEFT, s.channel(0));
	EXPECT_EQ(S::FRONT_RIGHT, s.channel(1));
	EXPECT_EQ(S::NOT_PRESENT, s.index(S::FRONT_CENTER));
	EXPECT_FALSE(s.has(S::FRONT_CENTER));
	EXPECT_EQ((Vector3{-1, 0, 0}), s.position(S::FRONT_LEFT));
	s.set_configuration(S::CONF_5_1);
	// With x to the right and y ahead, the front left speaker now stands 45 degrees off straight
	// ahead instead of directly to the left.
	EXPECT_NEAR(-0.7071f, s.position(S::FRONT_LEFT).x, 1e-4f);
	EXPECT_NEAR(0.7071f, s.position(S::FRONT_LEFT).y, 1e-4f);

	s.set_configuration(S::CONF_7_1_SURROUND);
	const S::Channels order[] = {S::FRONT_LEFT, S::FRONT_RIGHT, S::FRONT_CENTER, S::LOW_FREQUENCY,
	                             S::BACK_LEFT,  S::BACK_RIGHT,  S::SIDE_LEFT,    S::SIDE_RIGHT};
	for (unsigned i = 0; i < 8; ++i)
		EXPECT_EQ(i, s.index(order[i]));

	// WAV masks: bit 9 is SL, bit 12 a second FC, bit 16 BR.
	s.set_wav(3, (1u << 0) | (1u << 9) | (1u << 16));
	EXPECT_EQ(3u, s.count());
	EXPECT_TRUE(s.has(S::SIDE_LEFT));
	EXPECT_TRUE(s.has(S::BACK_RIGHT));
	// A mask of 0 names no speakers, so the layout follows from the count alone.
	s.set_wav(6, 0);
	EXPECT_EQ(6u, s.count()) << "5.1 by count";
	EXPECT_TRUE(s.has(S::LOW_FREQUENCY));
}

TEST(Speakers, AMonoSourceAheadWeighsEachSpeakerOfSevenOneByItsAngleAtPowerMasterSquared)
{
	Speakers s;
	s.set_configuration(S::CONF_7_1_SURROUND);
	// The weights' power is 3.25: with master sqrt(3.25) the gains are the
	// weights themselves.
	float g[8];
	s.position_mono_sound(std::sqrt(3.25f), Vector3{0, 10, 0}, 1.0f, UNIT, g);
	// The expected weights are (1 + cosine of the angle to the source) / 2: 1 straight ahead,
	// 0.8536 at 45 degrees, 0.5 at 90 and 0.1464 at 135.
	EXPECT_NEAR(1.0f, gain_of(s, g, S::FRONT_CENTER), 1e-4f);
	EXPECT_NEAR(0.8536f, gain_of(s, g, S::FRONT_LEFT), 1e-4f);
	EXPECT_NEAR(0.8536f, gain_of(s, g, S::FRONT_RIGHT), 1e-4f);
	EXPECT_NEAR(0.5f, gain_of(s, g, S::SIDE_LEFT), 1e-4f);
	EXPECT_NEAR(0.5f, gain_of(s, g, S::SIDE_RIGHT), 1e-4f);
	EXPECT_NEAR(0.1464f, gain_of(s, g, S::BACK_LEFT), 1e-4f);
	EXPECT_NEAR(0.1464f, gain_of(s, g, S::BACK_RIGHT), 1e-4f);
	EXPECT_NEAR(0.5f, gain_of(s, g, S::LOW_FREQUENCY), 1e-4f);

	// Power master^2 whatever the direction; a source to the right favours the
	// right side.
	s.position_mono_sound(0.7f, Vector3{5, 0, 0}, 0.9f, UNIT, g);
	float power = 0;
	for (float x : g)
		power += x * x;
	EXPECT_NEAR(0.49f, power, 1e-4f);
	EXPECT_GT(gain_of(s, g, S::SIDE_RIGHT), gain_of(s, g, S::SIDE_LEFT));
	EXPECT_GT(gain_of(s, g, S::FRONT_RIGHT), gain_of(s, g, S::FRONT_LEFT));

	// At the listener every speaker alike, whatever the channel amplitudes.
	float half[S::NUM_CHANNELS];
	for (float& a : half)
		a = 0.5f;
	// Eight equal gains whose squares add up to 1 are 1 / sqrt(8) each, about 0.354; the halved
	// amplitudes drop out.
	s.position_mono_sound(1.0f, Vector3{0, 0, 0.00001f}, 1.0f, half, g);
	for (float x : g)
		EXPECT_NEAR(1.0f / std::sqrt(8.0f), x, 1e-6f);
	// Close by, each cosine is taken part of the way towards 1.
	float near_gains[8], far_gains[8];
	s.position_mono_sound(1.0f, Vector3{0.25f, 0, 0}, 1.0f, UNIT, near_gains);
	s.position_mono_sound(1.0f, Vector3{10, 0, 0}, 1.0f, UNIT, far_gains);
	// The far source leaves the opposite speaker a weight of about (1 - 1) / 2 = 0, so the small
	// addend keeps the division finite. Close by, that speaker is lifted and the ratio falls.
	EXPECT_LT(near_gains[s.index(S::SIDE_RIGHT)] / near_gains[s.index(S::SIDE_LEFT)],
	          far_gains[s.index(S::SIDE_RIGHT)] / (far_gains[s.index(S::SIDE_LEFT)] + 1e-9f));
}

TEST(Speakers, DirectMappingsOfStereoMonoAndSixChannelSources)
{
	Speakers s;
	s.set_configuration(S::CONF_7_1_SURROUND);
	const S::Channels stereo[2] = {S::FRONT_LEFT, S::FRONT_RIGHT};
	// Eight speakers by two source channels, the largest mix here, fill 16 entries.
	float mix[64];
	s.surround_mapping(1.0f, 0.0f, UNIT, stereo, 2, mix);
	EXPECT_EQ(1.0f, gain_of(s, mix, S::FRONT_LEFT, 2, 0));
	EXPECT_EQ(1.0f, gain_of(s, mix, S::FRONT_RIGHT, 2, 1));
	EXPECT_EQ(0.0f, gain_of(s, mix, S::FRONT_LEFT, 2, 1));
	// Back and side speakers repeat the source channel of their own side at 0.8.
	for (S::Channels ch : {S::BACK_LEFT, S::SIDE_LEFT})
		EXPECT_FLOAT_EQ(0.8f, gain_of(s, mix, ch, 2, 0));
	for (S::Channels ch : {S::BACK_RIGHT, S::SIDE_RIGHT})
		EXPECT_FLOAT_EQ(0.8f, gain_of(s, mix, ch, 2, 1));
	for (unsigned c = 0; c < 2; ++c) {
		EXPECT_EQ(0.0f, gain_of(s, mix, S::FRONT_CENTER, 2, c));
		EXPECT_EQ(0.0f, gain_of(s, mix, S::LOW_FREQUENCY, 2, c));
	}

	// Mono: the centre takes center_percent, every other speaker the rest.
	const S::Channels mono[1] = {S::FRONT_CENTER};
	s.surround_mapping(0.5f, 0.25f, UNIT, mono, 1, mix);
	// 0.5 * 0.25 = 0.125 for the centre and 0.5 * (1 - 0.25) = 0.375 for the others, low frequency
	// included.
	EXPECT_FLOAT_EQ(0.125f, gain_of(s, mix, S::FRONT_CENTER));
	EXPECT_FLOAT_EQ(0.375f, gain_of(s, mix, S::FRONT_LEFT));
	EXPECT_FLOAT_EQ(0.375f, gain_of(s, mix, S::LOW_FREQUENCY));

	// Six channels into stereo: centre and LFE fold into both fronts at half,
	// the rears into their side's front.
	s.set_configuration(S::CONF_2_0_STEREO);
	const S::ChannelMapping wav = Speakers::wav_channel_mapping();
	s.surround_mapping(1.0f, 0.0f, UNIT, wav.channels, 6, mix);
	// Rows are speakers and columns are source channels in WAV order, so back right, column 5,
	// reaches the right front at mix[1 * 6 + 5].
	const float expected[2][6] = {{1, 0, 0.5f, 0.5f, 1, 0}, {0, 1, 0.5f, 0.5f, 0, 1}};
	for (unsigned speaker = 0; speaker < 2; ++speaker)
		for (unsigned c = 0; c < 6; ++c)
			EXPECT_FLOAT_EQ(expected[speaker][c], mix[speaker * 6 + c]) << speaker << " " << c;
}

TEST(Speakers, ChannelMappingsOfWavAndVorbisData)
{
	const S::ChannelMapping wav = Speakers::wav_channel_mapping();
	const S::Channels wav_order[8] = {S::FRONT_LEFT, S::FRONT_RIGHT, S::FRONT_CENTER, S::LOW_FREQUENCY,
	                                  S::BACK_LEFT,  S::BACK_RIGHT,  S::SIDE_LEFT,    S::SIDE_RIGHT};
	for (int i = 0; i < 8; ++i)
		EXPECT_EQ(wav_order[i], wav.channels[i]);
	// Vorbis puts the centre between left and right, so reading three channels in WAV order would
	// swap centre and right.
	const S::ChannelMapping v3 = Speakers::vorbis_channel_mapping(3);
	EXPECT_EQ(S::FRONT_LEFT, v3.channels[0]);
	EXPECT_EQ(S::FRONT_CENTER, v3.channels[1]);
	EXPECT_EQ(S::FRONT_RIGHT, v3.channels[2]);
	const S::ChannelMapping v8 = Speakers::vorbis_channel_mapping(8);
	EXPECT_EQ(S::LOW_FREQUENCY, v8.channels[7]);
	EXPECT_EQ(S::SIDE_LEFT, v8.channels[3]);
}

TEST(SpeakersDeathTest, AWavLayoutOfNoOrMoreThanEightChannelsWithoutAMaskStopsTheProgram)
{
	Speakers s;
	EXPECT_DEATH(s.set_wav(9, 0), "Default channel mapping not supported for count > 8\\.");
}

TEST(SpeakersDeathTest, AVorbisMappingOfNineChannelsStopsTheProgram)
{
	EXPECT_DEATH(Speakers::vorbis_channel_mapping(9), "Unhandled vorbis channel mapping: 9");
}

// A WAV mask can name 13 channels; a layout holds 10.
TEST(SpeakersDeathTest, MoreThanTenSpeakersStopTheProgram)
{
	Speakers s;
	// The mask has 17 bits set for 13 channels, as some bits name a speaker again.
	EXPECT_DEATH(s.set_wav(13, 0x1FFFF), "holds at most 10 speakers");
}

TEST(SpeakersDeathTest, AChannelMaskOfElevenSpeakersStopsTheProgram)
{
	Speakers s;
	// 0x7FF sets eleven bits, one more than fits.
	EXPECT_DEATH(s.set_channel_mask(0x7FF), "holds at most 10 speakers");
}

TEST(SpeakersDeathTest, AWavLayoutOfNoChannelsStopsTheProgram)
{
	Speakers s;
	// Zero channels have no default layout either and end with the same message as nine.
	EXPECT_DEATH(s.set_wav(0, 0), "Default channel mapping not supported for count > 8\\.");
}

}  // namespace
}  // namespace kelvaron
