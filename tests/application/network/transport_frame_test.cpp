// How long a transport reads its socket in one frame, on the test's own clock.

#include "application/network/transport_frame.h"
#include "tests/support/manual_clock.h"

#include <gtest/gtest.h>

namespace kelvaron {

// The frame's read time is the time spent inside its receive calls, whatever
// their number; once it reaches the bound the frame reads nothing more, and
// the next frame, or a socket found empty, starts afresh.
TEST(TransportFrame, a_frame_reads_its_socket_for_a_bounded_time)
{
	using namespace transport_frame;
	test::ManualClock clock;
	ReadTime frame;
	{
		ReadSpan call(frame);
		EXPECT_TRUE(call.more());
		clock.advance(MAX_READ_SECONDS * 0.75);
		EXPECT_TRUE(call.more());
	}
	// What the caller does between its calls is not reading.
	clock.advance(1.0);
	{
		ReadSpan call(frame);
		EXPECT_TRUE(call.more());
		clock.advance(MAX_READ_SECONDS * 0.25);
		EXPECT_FALSE(call.more());
	}
	{
		ReadSpan call(frame);
		EXPECT_FALSE(call.more());
	}
	frame.next_frame();
	{
		ReadSpan call(frame);
		EXPECT_TRUE(call.more());
		clock.advance(MAX_READ_SECONDS * 0.9);
		EXPECT_TRUE(call.more());
		call.emptied();
	}
	{
		ReadSpan call(frame);
		clock.advance(MAX_READ_SECONDS * 0.5);
		EXPECT_TRUE(call.more());
	}
}

}  // namespace kelvaron
