/*
 * Checks the counts a TraceAllocator keeps over a RecordingAllocator, which shows the requests
 * that got through and can be told to fail large ones. Block counts, byte totals and peaks are
 * followed through allocation, release, a failed request and destruction with blocks still live.
 * Each pass builds its own pair, so no count carries over from one mode to the next.
 */
#include "foundation/memory/trace_allocator.h"
#include "tests/foundation/memory/memory_test_support.h"

#include <gtest/gtest.h>

using namespace kelvaron;

namespace {

// A thread-safe trace allocator counts under its lock, or in atomic counters
// over a delegate shared between threads; each case runs both ways.
constexpr bool DELEGATE_SHARED[] = {false, true};

TEST(TraceAllocator, CountsLiveBlocksAndPeaks)
{
	for (bool delegate_shared : DELEGATE_SHARED) {
		SCOPED_TRACE(delegate_shared);
		memory_test::RecordingAllocator backing;
		TraceAllocator trace("test_trace", backing, true, delegate_shared);

		// A request for zero bytes ends in the trace allocator: it gives null and size 0, and the
		// backing sees no request.
		AllocateResult zero = trace.allocate_with_result(0, 4);
		EXPECT_EQ(zero.p, nullptr);
		EXPECT_EQ(zero.size, 0u);
		EXPECT_TRUE(backing.requests.empty());

		void* a = trace.allocate(100, 4);
		void* b = trace.allocate(200, 8);
		void* c = trace.allocate(300, 16);
		EXPECT_EQ(trace.allocations(), 3u);
		EXPECT_EQ(trace.total_allocated(), 600u);
		EXPECT_EQ(trace.allocated_size(b), 200u);
		// Releasing b takes its 200 bytes off the total, 600 - 200 = 400, while the peaks keep the
		// 3 blocks and 600 bytes reached before.
		EXPECT_EQ(trace.deallocate(b), 200u);
		EXPECT_EQ(trace.allocations(), 2u);
		EXPECT_EQ(trace.peak_allocations(), 3u);
		EXPECT_EQ(trace.total_allocated(), 400u);
		EXPECT_EQ(trace.peak_size(), 600u);
		EXPECT_EQ(trace.deallocate(nullptr), 0u);
		trace.deallocate(a);
		trace.deallocate(c);
		EXPECT_EQ(trace.allocations(), 0u);

		Vector<Allocator*> out(backing);
		trace.backing_allocators(out);
		ASSERT_EQ(out.size(), 1u);
		EXPECT_EQ(out[0], &backing);
	}
}

TEST(TraceAllocator, FailedRequestsAreNotCounted)
{
	for (bool thread_safe : {false, true}) {
		SCOPED_TRACE(thread_safe);
		memory_test::RecordingAllocator backing;
		// The request for 5000 bytes is above this limit and comes back null, so even the peak
		// must stay 0.
		backing.fail_above = 1000;
		TraceAllocator trace("test_trace", backing, thread_safe, thread_safe);
		EXPECT_EQ(trace.allocate(5000, 4), nullptr);
		EXPECT_EQ(trace.allocations(), 0u);
		EXPECT_EQ(trace.total_allocated(), 0u);
		EXPECT_EQ(trace.peak_allocations(), 0u);
	}
}

TEST(TraceAllocatorDeathTest, ReportsLiveBlocksByNameWhenDestroyed)
{
	for (bool delegate_shared : DELEGATE_SHARED) {
		SCOPED_TRACE(delegate_shared);
		// The block runs in a child process, which the failed assertion ends with code 1. The
		// message closes with the live blocks and their bytes: 2, and 48 + 16 = 64.
		EXPECT_EXIT(
		    {
			    memory_test::RecordingAllocator backing;
			    TraceAllocator trace("sound_world", backing, true, delegate_shared);
			    trace.allocate(48, 4);
			    trace.allocate(16, 4);
			    trace.~TraceAllocator();
		    },
		    testing::ExitedWithCode(1),
		    "Assertion failed: _size == 0 && _allocations == 0\n\nTrace allocator not empty on shutdown sound_world 2 64");
	}
}

}  // namespace
