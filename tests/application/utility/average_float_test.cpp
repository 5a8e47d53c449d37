#include "application/utility/average_float.h"

#include <gtest/gtest.h>

using namespace kelvaron;

TEST(AverageFloat, ClosesWindowOnFirstStepPastItsLength)
{
	AverageFloat a(1.0f);
	EXPECT_EQ(a.value(), 0.0f);
	for (int i = 0; i < 4; ++i) {
		a.add(100.0f, 0.25f);
		// Exactly 1.0 s after the fourth step: the window is not past its length yet.
		EXPECT_EQ(a.value(), 0.0f) << i;
	}
	a.add(100.0f, 0.25f);
	EXPECT_FLOAT_EQ(a.value(), 400.0f);  // 500 / 1.25
}

TEST(AverageFloat, SamplesAfterAClosedWindowCountTowardsTheNext)
{
	AverageFloat a(0.5f);
	a.add(10.0f, 1.0f);
	EXPECT_FLOAT_EQ(a.value(), 10.0f);
	a.add(30.0f);  // no time yet: belongs to the next window
	EXPECT_FLOAT_EQ(a.value(), 10.0f);
	a.add_time(0.5f);  // equal to the window length: still open
	EXPECT_FLOAT_EQ(a.value(), 10.0f);
	a.add_time(0.25f);
	EXPECT_FLOAT_EQ(a.value(), 30.0f / 0.75f);
}

TEST(AverageFloat, IsAPlainValueOfFourFloats)
{
	static_assert(sizeof(AverageFloat) == 4 * sizeof(float));
	AverageFloat a(1.0f);
	a.add(8.0f, 2.0f);
	AverageFloat b = a;
	EXPECT_FLOAT_EQ(b.value(), 4.0f);
}
