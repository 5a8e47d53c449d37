/*
 * Checks the frame throttle against the real clock, passing it a sleep function that notes each
 * request and then really sleeps. The notes are shared by the tests, so each one clears them
 * before it starts.
 */
#include "application/frame_throttle.h"

#include "foundation/thread/thread_platform.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kelvaron;

namespace {

std::vector<unsigned> sleeps;

void recording_sleep(unsigned microseconds)
{
	sleeps.push_back(microseconds);
	// The sleep must really happen, since the tests compare measured time with the target.
	thread_platform::sleep_microseconds(microseconds);
}

}  // namespace

TEST(FrameThrottle, without_a_throttle_the_frame_never_sleeps)
{
	sleeps.clear();
	TimeStepPolicy policy;
	OpaqueTime t;
	// Sets the timer's starting point; the returned time is of no use.
	timer::delta(t);
	EXPECT_EQ(0.004f, throttle_frame_time(policy, 0.004f, t, &recording_sleep));
	EXPECT_TRUE(sleeps.empty());
}

TEST(FrameThrottle, sleeps_whole_milliseconds_and_never_ends_below_the_target)
{
	// At 60 fps a frame lasts 16.67 ms; with 3 ms gone, the first sleep may cover 13 ms at most.
	for (unsigned fps : {30u, 60u, 250u}) {
		sleeps.clear();
		TimeStepPolicy policy;
		policy.set_throttle(fps);
		OpaqueTime t;
		timer::delta(t);
		thread_platform::sleep_microseconds(3000);
		float dt = static_cast<float>(timer::delta(t));
		dt = throttle_frame_time(policy, dt, t, &recording_sleep);
		EXPECT_GE(dt, 1.0f / static_cast<float>(fps)) << fps;
		for (unsigned s : sleeps)
			EXPECT_EQ(0u, s % 1000) << fps;
		// A sleep covers at most the whole milliseconds that were missing.
		if (!sleeps.empty())
			EXPECT_LE(sleeps[0] / 1000, static_cast<unsigned>((1.0f / static_cast<float>(fps) - 0.003f) * 1000.0f))
			    << fps;
	}
}

TEST(FrameThrottle, a_frame_already_over_the_target_passes_unchanged)
{
	sleeps.clear();
	TimeStepPolicy policy;
	policy.set_throttle(30);
	OpaqueTime t;
	timer::delta(t);
	// 50 ms exceeds the 33.3 ms target, so the very same value must come back.
	EXPECT_EQ(0.05f, throttle_frame_time(policy, 0.05f, t, &recording_sleep));
	EXPECT_TRUE(sleeps.empty());
}
