/*
 * Feeds known frame times to a TimeStepPolicy and compares the delta, step count and interpolation
 * it holds after a tick. The smoothing, debt, range and fixed step rules sit in one table, where
 * each row sets up a fresh policy and ticks it in order, so a result depends on the earlier frames
 * of its row. Separate tests cover jumps, clearing, throttling, refused settings, TimeSlice and
 * Timer.
 */
#include "foundation/thread/thread_platform.h"
#include "foundation/timer/time_slice.h"
#include "foundation/timer/time_step_policy.h"
#include "foundation/timer/timer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace kelvaron;

namespace {

struct Expected {
	float delta;
	unsigned steps;
	float interpolation;
};

// Setup runs once, before the first tick. Results line up with the end of frame_times, so there
// may be fewer of them but not more.
struct PolicyCase {
	const char* what;
	std::function<void(TimeStepPolicy&)> setup;
	std::vector<float> frame_times;
	// The results after each tick; only the last `results.size()` ticks are checked.
	std::vector<Expected> results;
};

}  // namespace

TEST(TimeStepPolicy, frame_time_sequences_give_the_smoothed_steps)
{
	const PolicyCase cases[] = {
	    {"first tick is the measured time", [](TimeStepPolicy&) {}, {0.016f}, {{0.016f, 1, 0.0f}}},
	    {"measured time is clamped before anything else", [](TimeStepPolicy&) {}, {0.5f}, {{0.2f, 1, 0.0f}}},
	    {"an outlier at the eleventh frame leaves the step",
	     [](TimeStepPolicy&) {},
	     {0.016f, 0.016f, 0.016f, 0.016f, 0.016f, 0.016f, 0.016f, 0.016f, 0.016f, 0.016f, 0.2f},
	     {{0.016f, 1, 0.0f}}},
	    // Window of 5 dropping one at each end, no blending: the mean of the middle
	    // three; once full, the first new sample replaces index 1, not index 0.
	    {"window mean without outliers, replacing from index 1",
	     [](TimeStepPolicy& p) { p.set_smoothing(5, 1, 1.0f); },
	     {0.01f, 0.02f, 0.03f, 0.04f, 0.10f, 0.05f, 0.06f},
	     {{0.01f, 1, 0}, {0.02f, 1, 0}, {0.03f, 1, 0}, {0.04f, 1, 0}, {0.03f, 1, 0}, {0.04f, 1, 0}, {0.05f, 1, 0}}},
	    {"blending weighs the new value by the lerp",
	     [](TimeStepPolicy& p) { p.set_smoothing(1, 0, 0.5f); },
	     {0.01f, 0.03f, 0.03f},
	     {{0.01f, 1, 0}, {0.02f, 1, 0}, {0.025f, 1, 0}}},
	    {"debt is paid back over the given frames",
	     [](TimeStepPolicy& p) {
		     // The 0.1 frame is cut to 0.05 and leaves a debt of 0.05. Each later frame adds half
		     // of what is still owed: 0.02 + 0.025 = 0.045, then 0.02 + 0.0125 = 0.0325, then 0.02
		     // + 0.00625 = 0.02625.
		     p.set_no_smoothing();
		     p.set_debt_payback(2);
		     p.set_system_step_range(0.0f, 0.05f);
	     },
	     {0.1f, 0.02f, 0.02f, 0.02f},
	     {{0.05f, 1, 0}, {0.045f, 1, 0}, {0.0325f, 1, 0}, {0.02625f, 1, 0}}},
	    {"the multiplier scales the clamped measured time",
	     [](TimeStepPolicy& p) {
		     p.set_no_smoothing();
		     p.set_external_multiplier(2.0f);
		     // The range applies before the multiplier: 0.05 is cut to 0.03 and then doubled to
		     // 0.06, which is above the range's own maximum.
		     p.set_external_step_range(0.0f, 0.03f);
	     },
	     {0.01f, 0.05f},
	     {{0.02f, 1, 0}, {0.06f, 1, 0}}},
	    {"the system range clamps the result",
	     [](TimeStepPolicy& p) {
		     p.set_no_smoothing();
		     p.set_system_step_range(0.02f, 0.1f);
	     },
	     {0.01f, 0.15f},
	     {{0.02f, 1, 0}, {0.1f, 1, 0}}},
	    {"fixed steps: a long frame",
	     [](TimeStepPolicy& p) {
		     p.set_no_smoothing();
		     p.set_fixed(60);
	     },
	     {0.05f},
	     {{0.05f, 3, 0.0f}}},
	    {"fixed steps: short frames accumulate",
	     [](TimeStepPolicy& p) {
		     // At 60 steps a second, 0.01 is 0.6 of a step, so no step runs and delta is 0. The
		     // second frame brings the total to 1.2: one step runs and 0.2 stays as interpolation.
		     p.set_no_smoothing();
		     p.set_fixed(60);
	     },
	     {0.01f, 0.01f},
	     {{0.0f, 0, 0.6f}, {1.0f / 60.0f, 1, 0.2f}}},
	    {"a fixed rate of 0 is taken as 1 and never makes NaN",
	     [](TimeStepPolicy& p) {
		     // At one step a second the fraction equals the seconds: 0.016, then 0.216, because
		     // 0.5 is first cut to 0.2.
		     p.set_no_smoothing();
		     p.set_fixed(0);
	     },
	     {0.016f, 0.5f},
	     {{0.0f, 0, 0.016f}, {0.0f, 0, 0.216f}}},
	};

	for (const PolicyCase& c : cases) {
		SCOPED_TRACE(c.what);
		TimeStepPolicy p;
		c.setup(p);
		// Eleven frames with one result give 10, so only the last tick is compared. More results
		// than frames would wrap this unsigned value and skip the checks.
		size_t first_checked = c.frame_times.size() - c.results.size();
		for (size_t i = 0; i < c.frame_times.size(); ++i) {
			p.tick(c.frame_times[i]);
			if (i < first_checked)
				continue;
			const Expected& e = c.results[i - first_checked];
			SCOPED_TRACE(i);
			EXPECT_FALSE(std::isnan(p.delta()));
			EXPECT_NEAR(e.delta, p.delta(), 1e-6f);
			EXPECT_EQ(e.steps, p.steps());
			EXPECT_NEAR(e.interpolation, p.interpolation(), 1e-5f);
		}
	}
}

TEST(TimeStepPolicy, jump_lengthens_one_result)
{
	TimeStepPolicy p;
	p.set_no_smoothing();
	p.tick(0.016f);
	// The jump is added past the 0.2 limit on measured time and is used up by the next tick.
	p.jump(1.0f);
	p.tick(0.016f);
	EXPECT_NEAR(1.016f, p.delta(), 1e-6f);
	p.tick(0.016f);
	EXPECT_NEAR(0.016f, p.delta(), 1e-6f);
}

TEST(TimeStepPolicy, clear_history_restarts_the_window)
{
	TimeStepPolicy p;
	for (int i = 0; i < 11; ++i)
		p.tick(0.016f);
	// Without this, the 0.1 frame would be dropped as an outlier among the 0.016 samples.
	p.clear_history();
	p.tick(0.1f);
	EXPECT_NEAR(0.1f, p.delta(), 1e-6f);
}

TEST(TimeStepPolicy, throttle_wait)
{
	TimeStepPolicy p;
	EXPECT_EQ(0.0f, p.throttle_wait(0.010f));
	p.set_throttle(30);
	EXPECT_NEAR(0.0233333f, p.throttle_wait(0.010f), 1e-6f);
	EXPECT_EQ(0.0f, p.throttle_wait(0.05f));
	p.set_no_throttle();
	EXPECT_EQ(0.0f, p.throttle_wait(0.0f));
}

TEST(TimeStepPolicyDeathTest, smoothing_settings_are_checked)
{
	TimeStepPolicy p;
	// Both accepted settings sit exactly on the outlier limit: 2*2 + 1 = 5 and 2*15 + 1 = 31.
	p.set_smoothing(5, 2, 0.1f);
	p.set_smoothing(31, 15, 0.0f);
	EXPECT_EXIT(p.set_smoothing(32, 2, 0.1f), testing::ExitedWithCode(1),
	            "Assertion failed: _smoothing_frames >= 1 && _smoothing_frames <= HISTORY_ITEM_BUFFER_SIZE");
	EXPECT_EXIT(p.set_smoothing(4, 2, 0.1f), testing::ExitedWithCode(1),
	            "Assertion failed: 2\\*_smoothing_outliers \\+ 1 <= _smoothing_frames");
	EXPECT_EXIT(p.set_smoothing(5, 2, 1.5f), testing::ExitedWithCode(1),
	            "Assertion failed: _smoothing_lerp >= 0.0f && _smoothing_lerp <= 1.0f");
}

TEST(TimeSlice, passes_between_the_minimum_and_the_maximum)
{
	// With no time left, the loop stops right after the minimum.
	TimeSlice none(0.0f, 2, 5);
	EXPECT_FALSE(none.done());
	EXPECT_FALSE(none.done());
	EXPECT_TRUE(none.done());

	// With time to spare, the maximum ends it.
	TimeSlice plenty(100.0f, 2, 5);
	// Starts at 1 to count the final done() call, the one that returns true: five passes plus that
	// one make 6.
	int calls = 1;
	while (!plenty.done())
		++calls;
	EXPECT_EQ(6, calls);
}

TEST(Timer, delta_renews_the_stamp_and_the_clock_steps)
{
	OpaqueTime t;
	timer::delta(t);
	int64_t first = t.QuadPart;
	thread_platform::sleep_microseconds(2000);
	double seconds = timer::delta(t);
	EXPECT_GE(seconds, 0.0015);
	EXPECT_LT(seconds, 5.0);
	EXPECT_GT(t.QuadPart, first);

	Timer clock(1.0f);
	EXPECT_EQ(1.0f, clock.t());
	EXPECT_EQ(0.0f, clock.delta());
	clock.tick(0.25f);
	clock.tick(0.5f);
	EXPECT_EQ(0.5f, clock.delta());
	EXPECT_EQ(1.75f, clock.t());
}
