/*
 * Drives the timer functions from a manual clock, so elapsed seconds can be compared exactly; each
 * delta measures from the stamp and then renews it.
 */
#include "foundation/timer/timer.h"
#include "tests/support/manual_clock.h"

#include <gtest/gtest.h>

namespace kelvaron {

TEST(Timer, delta_follows_the_test_clock_exactly)
{
	test::ManualClock clock;
	OpaqueTime stamp;
	timer::delta(stamp);
	EXPECT_EQ(0.0, timer::delta(stamp));
	clock.advance(0.25);
	EXPECT_DOUBLE_EQ(0.25, timer::delta(stamp));
	clock.advance(10.0);
	clock.advance(0.5);
	EXPECT_DOUBLE_EQ(10.5, timer::unsafe_delta(stamp));
	EXPECT_EQ(0.0, timer::unsafe_delta(stamp));
}

}  // namespace kelvaron
