/*
 * Checks sound calculations that need no device or thread: placing a source relative to the
 * listener, fading between sounds, blending reverb environments and refusing bad sound blobs. The
 * tests share no state. A crossfade moves only through update(), so the number and size of the
 * time steps decide the expected values. The environment and blob tests begin with zeroed memory
 * and then set the fields they need.
 */
#include "application/sound/listener.h"
#include "application/sound/sound_platform_interface.h"
#include "application/sound/sound_resource.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

namespace kelvaron {
namespace {

Matrix4x4 at(float x, float y, float z)
{
	Matrix4x4 m = matrix4x4_identity();
	translation(m) = {x, y, z};
	return m;
}

TEST(Listener, ThreeDimensionalResultsAreTheSourceInListenerSpace)
{
	Listener l;
	Listener::Result r;
	const Matrix4x4 ahead = at(0, 3, 0);
	l.compute(1, &ahead, &r);
	EXPECT_EQ((Vector3{0, 3, 0}), r.direction);
	EXPECT_FLOAT_EQ(3.0f, r.distance);

	// A listener at (10, 0, 0) turned to face +x: its right is -y.
	Matrix4x4 pose = matrix4x4_identity();
	x_axis(pose) = {0, -1, 0};
	y_axis(pose) = {1, 0, 0};
	translation(pose) = {10, 0, 0};
	l.set_pose(pose);
	// Seen from the listener the source is at (0, -5, 0). Its dot product with the right axis (0,
	// -1, 0) is 5 and with the forward axis (1, 0, 0) is 0. The direction keeps this length and is
	// not normalised.
	const Matrix4x4 source = at(10, -5, 0);
	l.compute(1, &source, &r);
	EXPECT_NEAR(5.0f, r.direction.x, 1e-5f) << "to the right";
	EXPECT_NEAR(0.0f, r.direction.y, 1e-5f);
	EXPECT_FLOAT_EQ(5.0f, r.distance);
}

TEST(Listener, TwoDimensionalResultsPanAcrossTheAreaAndMeasureOnlyTheOvershoot)
{
	Listener l;
	l.set_mode(Listener::LISTENER_2D);
	l.set_size({2, 0, 0});
	// The direction's x is p.x over the width, clamped to [-1, 1], and y is sqrt(1 - x * x). For
	// (1, 5, 0) and width 2, x is 0.5 and the distance is the 5 outside the area along y. For (-4,
	// 0, 0), -2 clamps to -1 and the distance is 4 - 2 = 2.
	struct Case {
		Vector3 p;
		Vector3 direction;
		float distance;
	} cases[] = {{{1, 5, 0}, {0.5f, 0.8660254f, 0}, 5.0f}, {{-4, 0, 0}, {-1, 0, 0}, 2.0f}, {{0, 0, 0}, {0, 1, 0}, 0}};
	for (const Case& c : cases) {
		const Matrix4x4 m = at(c.p.x, c.p.y, c.p.z);
		Listener::Result r;
		l.compute(1, &m, &r);
		EXPECT_NEAR(c.direction.x, r.direction.x, 1e-5f);
		EXPECT_NEAR(c.direction.y, r.direction.y, 1e-5f);
		EXPECT_EQ(0.0f, r.direction.z);
		EXPECT_NEAR(c.distance, r.distance, 1e-5f);
	}
	l.set_size({0, 0, 0});
	const Matrix4x4 m = at(0.25f, 0, 0);
	Listener::Result r;
	l.compute(1, &m, &r);
	EXPECT_FLOAT_EQ(0.25f, r.direction.x) << "a width of 0 pans by p.x";
}

TEST(SoundCrossfade, FadeInStepsAndFadeOutAfterItsDelay)
{
	// Steps of 0.5 s over 2 s add 0.25 each. The blend rises faster than the progress: at 0.25 it
	// is already sqrt(0.4375), about 0.66.
	SoundCrossfade in(2.0f);
	const float progress[] = {0.25f, 0.5f, 0.75f, 1.0f};
	for (float p : progress) {
		in.update(0.5f);
		EXPECT_NEAR(p, in.fade_in_progress(), 1e-6f);
		EXPECT_NEAR(std::sqrt(2 * p - p * p), in.blend(), 1e-6f);
	}
	SoundCrossfade at_once(0.0f);
	at_once.update(0.016f);
	EXPECT_EQ(1.0f, at_once.blend());

	SoundCrossfade out;
	// The delay comes first, then the duration. Two 0.5 s steps use up the delay of 1 s, and 0.25
	// s of the 0.5 s fade then leaves 0.5, on a straight line.
	out.fade_out(1.0f, 0.5f);
	out.update(0.5f);
	out.update(0.5f);
	EXPECT_EQ(1.0f, out.blend()) << "the delay";
	out.update(0.25f);
	EXPECT_NEAR(0.5f, out.blend(), 1e-6f);
	EXPECT_FALSE(out.is_done());
	out.update(0.25f);
	EXPECT_TRUE(out.is_done());
	EXPECT_EQ(0.0f, out.blend());

	SoundCrossfade never;
	never.fade_out(FLT_MAX, 1.0f);
	for (int i = 0; i < 10; ++i)
		never.update(1.0f);
	EXPECT_EQ(1.0f, never.blend());
}

TEST(SoundEnvironment, LerpBlendsFieldsAndTakesThePatternOfTheNearerEnd)
{
	SoundEnvironmentResource a, b;
	memset(&a, 0, sizeof(a));
	memset(&b, 0, sizeof(b));
	a.parameters.room = -10000;
	b.parameters.room = -2000;
	a.parameters.decayTime = 1.0f;
	b.parameters.decayTime = 2.0f;
	a.parameters.reflectionPattern = 3;
	b.parameters.reflectionPattern = 7;
	a.parameters.reverb = -1;
	b.parameters.reserve[2] = 99;
	const SoundEnvironmentResource half = sound_environment_resource::lerp(a, b, 0.5f);
	EXPECT_EQ(-6000, half.parameters.room);
	EXPECT_FLOAT_EQ(1.5f, half.parameters.decayTime);
	// A pattern is taken whole, never averaged to 5, and the tie at 0.5 goes to the first
	// argument.
	EXPECT_EQ(3u, half.parameters.reflectionPattern);
	EXPECT_EQ(0, half.parameters.reverb) << "truncated toward zero";
	EXPECT_EQ(0u, half.parameters.reserve[2]);
	EXPECT_EQ(7u, sound_environment_resource::lerp(a, b, 1.0f).parameters.reflectionPattern);
	EXPECT_EQ(-10000, sound_environment_resource::lerp(a, b, 0.0f).parameters.room);
	EXPECT_DEATH(sound_environment_resource::lerp(a, b, 1.5f), "Assertion failed: t>=0\\.0f && t<=1\\.0f");
}

TEST(SoundResource, ValidationRefusesWhatTheVoicesCannotPlay)
{
	struct Blob {
		SoundResource r;
		int16_t data[8];
	};
	const auto good = [] {
		Blob b;
		memset(&b, 0, sizeof(b));
		b.r.header.offset = 68;
		b.r.header.size = 16;
		b.r.header.num_samples = 8;
		b.r.format = {WAVE_FORMAT_PCM, 1, 48000, 96000, 2, 16, 0};
		return b;
	};
	char error[256];
	Blob b = good();
	EXPECT_TRUE(sound_resource::validate(&b, 68 + 16, error, sizeof(error))) << error;
	// The good blob holds 8 mono frames of 2 bytes, 16 bytes from offset 68. Offset 0xFFFFFFF0
	// plus 16 wraps to 0 in 32 bits, so a plain sum would seem to fit. Nine frames need 18 bytes.
	// Size 1 with 0 samples fits, but is less than one frame.
	struct Case {
		void (*spoil)(Blob&);
		size_t size;
		const char* message;
	} cases[] = {
	    {[](Blob&) {}, 40, "shorter than its 68-byte header"},
	    {[](Blob& x) { x.r.header.size = 17; }, 68 + 16, "lies outside the blob"},
	    {[](Blob& x) { x.r.header.offset = 0xFFFFFFF0; }, 68 + 16, "lies outside the blob"},
	    {[](Blob& x) { x.r.format.bits_per_sample = 12; }, 68 + 16, "Bad format"},
	    {[](Blob& x) { x.r.format.format_tag = 3; }, 68 + 16, "Bad format"},
	    {[](Blob& x) { x.r.format.num_channels = 9; }, 68 + 16, "9 channels"},
	    {[](Blob& x) { x.r.header.num_samples = 9; }, 68 + 16, "do not fit"},
	    {[](Blob& x) { x.r.header.size = 1, x.r.header.num_samples = 0; }, 68 + 16, "no whole sample frame"},
	};
	for (const Case& c : cases) {
		Blob x = good();
		c.spoil(x);
		EXPECT_FALSE(sound_resource::validate(&x, c.size, error, sizeof(error))) << c.message;
		EXPECT_NE(nullptr, strstr(error, c.message)) << error;
	}
}

}  // namespace
}  // namespace kelvaron
