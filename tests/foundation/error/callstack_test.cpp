#include "foundation/error/callstack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

using namespace kelvaron;

namespace {

__attribute__((noinline)) unsigned nest(unsigned depth, unsigned max_size, StackEntry* t, unsigned skip)
{
	unsigned n = depth == 0 ? callstack::call_stack(max_size, t, skip) : nest(depth - 1, max_size, t, skip);
	// Keeps the call from becoming a jump, so every level keeps its frame.
	asm volatile("" ::: "memory");
	return n;
}

// Walks with this function's saved frame link replaced by `bad`.
__attribute__((noinline)) unsigned walk_with_bad_link(uintptr_t bad, StackEntry* t)
{
	void* volatile* frame = static_cast<void* volatile*>(__builtin_frame_address(0));
	void* saved = frame[0];
	frame[0] = reinterpret_cast<void*>(bad);
	unsigned n = callstack::call_stack(64, t, 0);
	frame[0] = saved;
	asm volatile("" ::: "memory");
	return n;
}

}  // namespace

TEST(CallStack, deep_chains_fill_the_table_from_the_skipped_frame_on)
{
	StackEntry all[64] = {};
	StackEntry skipped[20] = {};
	nest(30, 64, all, 0);
	EXPECT_EQ(20u, nest(30, 20, skipped, 2));
	// Both walks start from the same call site inside nest.
	EXPECT_EQ(all[2], skipped[0]);
	EXPECT_EQ(all[5], skipped[3]);
	for (StackEntry e : skipped)
		EXPECT_NE(nullptr, e);
	EXPECT_EQ(0u, callstack::call_stack(0, skipped, 0));
}

TEST(CallStack, a_thread_walk_ends_inside_its_own_stack)
{
	unsigned n = 0;
	StackEntry t[64] = {};
	std::thread([&] { n = nest(5, 64, t, 0); }).join();
	EXPECT_GE(n, 6u);
	EXPECT_LT(n, 64u);
	EXPECT_EQ(nullptr, t[n]);
}

TEST(CallStack, corrupt_frame_links_end_the_walk_without_a_fault)
{
	const uintptr_t bad[] = {0x10, 0xdeadbeef0, 0x7, ~uintptr_t(0) - 15,
	                         reinterpret_cast<uintptr_t>(&bad) + 3};
	for (uintptr_t link : bad) {
		SCOPED_TRACE(link);
		StackEntry t[64] = {};
		unsigned n = walk_with_bad_link(link, t);
		// The call site in walk_with_bad_link, then its return address into the test.
		EXPECT_EQ(2u, n);
		EXPECT_NE(nullptr, t[0]);
		EXPECT_NE(nullptr, t[1]);
		EXPECT_EQ(nullptr, t[2]);
	}
}

TEST(CallStack, printed_as_hexadecimal_lines)
{
	StackEntry t[3] = {reinterpret_cast<StackEntry>(0x1), reinterpret_cast<StackEntry>(0x7fffdeadbeefull),
	                   reinterpret_cast<StackEntry>(~uintptr_t(0))};
	testing::internal::CaptureStdout();
	callstack::print_stack(3, t);
	callstack::print_stack(0, t);
	EXPECT_EQ("Kelvaron engine callstack:\n0x0000000000000001\n0x00007fffdeadbeef\n0xffffffffffffffff\n"
	          "Kelvaron engine callstack:\n",
	          testing::internal::GetCapturedStdout());
}
