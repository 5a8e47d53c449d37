// Scalar helpers and the crossfade state.

#include "foundation/math/color_bytes.h"
#include "foundation/math/crossfade.h"
#include "foundation/math/math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvaron {
namespace {

// Checks the scalar helpers against exact values, then follows a crossfade through its fields as
// time passes. A Crossfade keeps a progress and a remaining time for fading in and for fading out;
// update advances them and blend combines the two progress values into a weight.
TEST(ScalarMath, GoldenHelpers)
{
	EXPECT_EQ(math::min(3, -2), -2);
	EXPECT_EQ(math::max(3u, 7u), 7u);
	EXPECT_EQ(math::max3(1.0f, 9.0f, 4.0f), 9.0f);
	EXPECT_EQ(math::abs(-2.5f), 2.5f);
	EXPECT_EQ(math::clamp(5, 0, 3), 3);
	EXPECT_EQ(math::clamp(-5, 0, 3), 0);
	EXPECT_EQ(math::clamp(2, 0, 3), 2);
	EXPECT_EQ(math::lerp(2.0f, 6.0f, 0.25f), 3.0f);
	EXPECT_EQ(math::lerp(2.0f, 6.0f, 1.0f), 6.0f);
	EXPECT_EQ(math::square_root(16.0f), 4.0f);
	EXPECT_FLOAT_EQ(math::degrees_to_radians(180.0f), 3.14159265f);
	EXPECT_EQ(math::div_ceil(10, 3), 4u);
	EXPECT_EQ(math::div_ceil(9, 3), 3u);
	EXPECT_EQ(math::round_down_to_align(13, 4), 12u);
	EXPECT_EQ(math::round_up_to_align(13, 4), 16u);
	EXPECT_EQ(math::round_up_to_align(16, 4), 16u);
}

TEST(ScalarMath, floats_pack_into_bytes_as_the_truncating_conversion_leaves_them)
{
	struct Case {
		float value;
		uint8_t byte;
	};
	// The fraction is dropped towards zero and the low eight bits are kept: 300 gives 300 - 256 =
	// 44, and -1 gives 255. Values beyond the signed 32-bit range, infinities and NaN give 0.
	const Case cases[] = {
	    {0.0f, 0},          {255.0f, 255},   {255.9f, 255},     {256.0f, 0},         {300.0f, 44},
	    {-0.9f, 0},         {-1.0f, 255},    {-256.5f, 0},      {128.5f, 128},       {2147483520.0f, 128},
	    {2147483648.0f, 0}, {1e10f, 0},      {-1e10f, 0},       {INFINITY, 0},       {-INFINITY, 0},
	    {NAN, 0},
	};
	for (const Case& c : cases)
		EXPECT_EQ(c.byte, math::truncated_byte(c.value)) << c.value;
	// The first argument lands in the highest byte and the last in the lowest: 255, 255, 128, 0
	// become FF, FF, 80, 00.
	EXPECT_EQ(0xFFFF8000u, math::pack_argb(255.0f, 255.0f, 128.0f, 0.0f));
	EXPECT_EQ(0x00FF0001u, math::pack_argb(NAN, -1.0f, 256.0f, 1.5f));
}

TEST(Crossfade, FadeInReachesOneExactlyWhenTheTimeRunsOut)
{
	Crossfade idle;
	EXPECT_EQ(idle.blend(), 1.0f);
	EXPECT_FALSE(idle.is_done());

	Crossfade c(0.5f);
	EXPECT_EQ(c.blend(), 0.0f);
	c.update(0.25f);
	EXPECT_EQ(c._fade_in, 0.5f);
	EXPECT_EQ(c._fade_in_t, 0.25f);
	c.update(0.25f);
	EXPECT_EQ(c._fade_in, 1.0f);
	// FLT_MAX as the remaining time means that no fade is running.
	EXPECT_EQ(c._fade_in_t, FLT_MAX);
	EXPECT_EQ(c.blend(), 1.0f);

	// Uneven steps still land on 1.
	Crossfade d(1.0f);
	for (float dt : {0.1f, 0.37f, 0.05f, 0.3f})
		d.update(dt);
	EXPECT_LT(d._fade_in, 1.0f);
	// The earlier steps add up to 0.82, so this one overshoots the 0.18 left and must stop at 1.
	d.update(0.5f);
	EXPECT_EQ(d._fade_in, 1.0f);
}

TEST(Crossfade, FadeOutShortensARunningFadeIn)
{
	Crossfade c(1.0f);
	c.fade_out(0.2f);
	// The fade-in had 1.0 left and is cut to 0.2, so that both fades finish together.
	EXPECT_EQ(c._fade_in_t, 0.2f);
	EXPECT_EQ(c._fade_out_t, 0.2f);
	c.update(0.2f);
	EXPECT_EQ(c._fade_in, 1.0f);
	EXPECT_EQ(c._fade_out, 1.0f);
	EXPECT_TRUE(c.is_done());
	EXPECT_EQ(c.blend(), 0.0f);

	// Without a running fade-in only the fade-out time is set.
	Crossfade idle;
	idle.fade_out(0.3f);
	EXPECT_EQ(idle._fade_in_t, FLT_MAX);
	idle.fade_out(0.6f);
	// A later, longer request does not extend a fade-out already under way.
	EXPECT_EQ(idle._fade_out_t, 0.3f);
}

TEST(Crossfade, NegativeWeightAsserts)
{
	Crossfade c;
	c._fade_in = 0.2f;
	c._fade_out = 0.5f;
	// EXPECT_EXIT runs update in a child process, so the failed assertion ends that process and
	// not the test run.
	EXPECT_EXIT(c.update(0.1f), testing::ExitedWithCode(1), "Assertion failed: blend\\(\\) >= 0\\.0f");
}

}  // namespace
}  // namespace kelvaron
