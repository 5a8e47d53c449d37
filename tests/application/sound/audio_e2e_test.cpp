// A sound world plays into the device, whose output thread renders into a
// stepped capture sink: what the grains hold is what the program would play.

#include "application/sound/sound_world.h"

#include "ps4/application/sound/sound_world_implementation.h"
#include "tests/application/sound/sound_test_support.h"

#include <gtest/gtest.h>

namespace kelvaron {
namespace {

using namespace sound_test;
namespace audio_out = platform::audio_out;


constexpr unsigned FL = 0, FR = 1, FC = 2, SL = 6, SR = 7;

// Lets the grains rendered before the last change through, then records 20
// grains of each port.
void record_20_grains_each(SoundRig& rig)
{
	ASSERT_TRUE(rig.capture.sink.step(4));
	rig.capture.sink.clear();
	ASSERT_TRUE(rig.capture.sink.step(40));
}

TEST(audio_e2eThreaded, AVoiceToTheRightSoundsRightAndAnUnpositionedOneInTheMiddle)
{
	const SoundBlob sine = sine_sound(2.0f);
	SoundRig rig;
	SoundWorld world(rig.device, rig.jobs, rig.drawer, false);
	SoundWorld::VoiceSettings looped;
	looped.loop = SoundWorld::LOOP;

	const unsigned right = world.play(sine.resource(), looped);
	Matrix4x4 tm = matrix4x4_identity();
	translation(tm) = {5, 0, 0};
	world.set_transform(right, tm);
	world.update(DT);
	record_20_grains_each(rig);
	const auto positioned = rig.grains(audio_out::PORT_TYPE_MAIN);
	ASSERT_EQ(20u, positioned.size());
	EXPECT_GT(rms(positioned, FR), rms(positioned, FL) * 1.5f);
	EXPECT_GT(rms(positioned, SR), rms(positioned, SL) * 1.5f);
	EXPECT_GT(rms(positioned, FL), 0.0f) << "panning strength 0.9 leaves some on the far side";
	EXPECT_EQ(0.0f, rms(rig.grains(audio_out::PORT_TYPE_BGM), FR)) << "a sound world's voices play on MAIN";
	const auto all = rig.capture.sink.captured();
	for (size_t i = 0; i < all.size(); ++i)
		ASSERT_EQ(i % 2 ? audio_out::PORT_TYPE_BGM : audio_out::PORT_TYPE_MAIN, all[i].port_type) << i;

	world.stop(right);
	const unsigned middle = world.play(sine.resource(), looped);
	world.update(DT);
	record_20_grains_each(rig);
	const auto unpositioned = rig.grains(audio_out::PORT_TYPE_MAIN);
	EXPECT_GT(rms(unpositioned, FL), 0.1f);
	EXPECT_FLOAT_EQ(rms(unpositioned, FL), rms(unpositioned, FR));
	EXPECT_EQ(0.0f, rms(unpositioned, FC)) << "center_percent 0";
	// A sine of amplitude 0.5 through a unit gain: RMS 0.5 / sqrt(2).
	EXPECT_NEAR(0.5f / std::sqrt(2.0f), rms(unpositioned, FL), 0.01f);

	// After a stop, silence within two grains.
	world.stop(middle);
	rig.capture.sink.clear();
	ASSERT_TRUE(rig.capture.sink.step(6));
	const auto after = rig.grains(audio_out::PORT_TYPE_MAIN);
	ASSERT_EQ(3u, after.size());
	EXPECT_EQ(0.0f, peak(after[1]));
	EXPECT_EQ(0.0f, peak(after[2]));
}

TEST(audio_e2eThreaded, ABgmVoiceSoundsOnlyInBgmGrains)
{
	const SoundBlob sine = sine_sound(2.0f);
	SoundRig rig;
	SoundWorldImplementation world(rig.device);
	SoundVoiceImplementation* v = world.play(sine.resource(), SoundWorldImplementation::LOOP,
	                                         SoundWorldImplementation::NOT_POSITIONED, SoundWorldImplementation::WET,
	                                         true);
	ASSERT_NE(nullptr, v);
	EXPECT_TRUE(v->bgm());
	v->recalculate(DT, Listener());
	v->start();
	record_20_grains_each(rig);
	EXPECT_GT(rms(rig.grains(audio_out::PORT_TYPE_BGM), FL), 0.1f);
	EXPECT_EQ(0.0f, rms(rig.grains(audio_out::PORT_TYPE_MAIN), FL));
	EXPECT_EQ(0.0f, rms(rig.grains(audio_out::PORT_TYPE_MAIN), FR));
	world.stop(v);
}

}  // namespace
}  // namespace kelvaron
