// How long a transport reads its socket in one frame, on the test's own clock.

#include "application/network/transport_frame.h"
#include "tests/support/manual_clock.h"

#include <gtest/gtest.h>

namespace kelvaron {

namespace transport_frame_test_file {

// Makes the frame's reads that the clock does not bound, as a call would.
void spend_the_free_reads(transport_frame::ReadTime& frame)
{
	transport_frame::ReadSpan call(frame);
	for (unsigned i = 0; i < transport_frame::MIN_READS_A_FRAME; ++i)
		ASSERT_TRUE(call.more());
}

}  // namespace transport_frame_test_file

using namespace transport_frame_test_file;

// The frame's read time is the time spent inside its receive calls, whatever
// their number; once it reaches the bound the frame reads nothing more, and
// the next frame, or a socket found empty, starts afresh.
TEST(TransportFrame, a_frame_reads_its_socket_for_a_bounded_time)
{
	using namespace transport_frame;
	test::ManualClock clock;
	ReadTime frame;
	spend_the_free_reads(frame);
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
	spend_the_free_reads(frame);
	{
		ReadSpan call(frame);
		EXPECT_TRUE(call.more());
		clock.advance(MAX_READ_SECONDS * 0.9);
		EXPECT_TRUE(call.more());
		call.emptied();
	}
	spend_the_free_reads(frame);
	{
		ReadSpan call(frame);
		clock.advance(MAX_READ_SECONDS * 0.5);
		EXPECT_TRUE(call.more());
	}
}

// A frame's first reads are made whatever the clock says, however long the
// thread was away between them: a peer's datagram behind a stranger's is
// still taken.
TEST(TransportFrame, a_frames_first_reads_are_made_whatever_the_clock)
{
	using namespace transport_frame;
	test::ManualClock clock;
	ReadTime frame;
	ReadSpan call(frame);
	for (unsigned i = 0; i < MIN_READS_A_FRAME; ++i) {
		EXPECT_TRUE(call.more()) << i;
		clock.advance(MAX_READ_SECONDS);
	}
	EXPECT_FALSE(call.more());
}

}  // namespace kelvaron
