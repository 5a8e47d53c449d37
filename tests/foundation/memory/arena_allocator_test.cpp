/*
 * Tests allocators layered over a backing allocator by looking at the requests they pass down and
 * the addresses they hand out. RecordingAllocator keeps each request's address, size and
 * alignment, along with the blocks still live, so placement can be checked to the byte. The arena
 * and linear allocators give memory back to the backing as a whole, and freeing one block merely
 * reports its size. The backing is declared before the allocator that uses it, so that it is
 * destroyed after it.
 */
#include "foundation/memory/align_allocator.h"
#include "foundation/memory/arena_allocator.h"
#include "foundation/memory/linear_allocator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"
#include "foundation/memory/zero_allocator.h"
#include "tests/foundation/memory/memory_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <utility>
#include <vector>

using namespace kelvaron;
using memory_test::all_bytes;
using memory_test::RecordingAllocator;

namespace {

TEST(ArenaAllocator, PlacesBlocksAfterTheChunkHeaderAndSizePrefix)
{
	RecordingAllocator backing;
	ArenaAllocator arena("test_arena", backing, 131072, true);
	// Construction takes nothing from the backing; the first allocation opens the chunk.
	EXPECT_TRUE(backing.requests.empty());
	void* p = arena.allocate(16, 4);
	ASSERT_EQ(backing.requests.size(), 1u);
	EXPECT_EQ(backing.requests[0].size, 131072u);
	EXPECT_EQ(p, static_cast<char*>(backing.requests[0].p) + 16);
	EXPECT_EQ(arena.allocated_size(p), 16u);
	// The total counts whole chunks, not blocks, so it stays at 131072 after q is freed and drops
	// to zero only on reset.
	EXPECT_EQ(arena.total_allocated(), 131072u);

	void* q = arena.allocate(100, 64);
	EXPECT_TRUE(memory_utilities::is_aligned(q, 64));
	EXPECT_EQ(arena.allocated_size(q), 100u);
	EXPECT_EQ(arena.deallocate(q), 100u);
	EXPECT_EQ(arena.deallocate(nullptr), 0u);
	EXPECT_EQ(arena.total_allocated(), 131072u);
	EXPECT_EQ(backing.requests.size(), 1u);

	arena.reset();
	EXPECT_EQ(arena.total_allocated(), 0u);
	EXPECT_TRUE(backing.live.empty());
}

TEST(ArenaAllocator, SmallAlignmentsFollowAnOddSizedBlock)
{
	RecordingAllocator backing;
	ArenaAllocator arena("test_arena", backing, 4096, true);
	void* a = arena.allocate(5, 1);
	void* b = arena.allocate(6, 4);
	void* c = arena.allocate(3, 2);
	EXPECT_TRUE(memory_utilities::is_aligned(b, 4));
	// Sizes are read once all three blocks are in place, so a neighbour's prefix or padding that
	// overwrote an earlier one would show here.
	EXPECT_EQ(arena.allocated_size(a), 5u);
	EXPECT_EQ(arena.allocated_size(b), 6u);
	EXPECT_EQ(arena.deallocate(c), 3u);
	arena.reset();
}

TEST(ArenaAllocator, ChunksHoldTheRequestWhateverTheAlignment)
{
	// 3 and 12 are included because they are not powers of two, so rounding by bit mask would
	// misplace their blocks.
	for (unsigned align : {1u, 2u, 3u, 4u, 8u, 12u, 16u, 64u, 4096u}) {
		for (size_t size : {size_t(131072), size_t(131072 - 17), size_t(200000)}) {
			RecordingAllocator backing;
			ArenaAllocator arena("test_arena", backing, 131072, false);
			// Leave the first chunk nearly full so that the request opens a chunk of its own size.
			arena.allocate(131072 - 64, 1);
			void* p = arena.allocate(size, align);
			ASSERT_NE(p, nullptr);
			ASSERT_EQ(backing.requests.size(), 2u);
			const RecordingAllocator::Request& chunk = backing.requests[1];
			EXPECT_TRUE(memory_utilities::is_aligned(p, align));
			EXPECT_LE(static_cast<char*>(p) + size, static_cast<char*>(chunk.p) + chunk.size) << "align " << align << " size " << size;
			// The exact chunk size is checked only where the request outgrows the standard chunk.
			// For 131055 bytes, alignment 4 needs 131055 + 8 + 8 = 131071 and is left out, while
			// alignment 8 needs 131079 and is checked.
			if (align >= 4 && size + 2 * align + 8 > 131072) {
				EXPECT_EQ(chunk.size, size + 2 * align + 8);
			}
			memset(p, 0xAA, size);
		}
	}
}

TEST(ArenaAllocator, RequestsOf2GiBAndMoreOpenAChunkOfTheirOwn)
{
	RecordingAllocator backing;
	// The backing refuses anything above 1 MiB but still records the request, so the sizes below
	// are tested without taking gigabytes.
	backing.fail_above = 1 << 20;
	ArenaAllocator arena("test_arena", backing, 131072, false);
	ASSERT_NE(arena.allocate(64, 8), nullptr);
	// The sizes target 32-bit arithmetic: 0xFFFFFFF0 plus 24 bytes of overhead would wrap to 8,
	// and 0x100000010 would be cut to 16.
	for (size_t size : {size_t(0x80000000u), size_t(0xFFFFFFF0u), size_t(0x100000010ull)}) {
		EXPECT_EQ(arena.allocate(size, 8), nullptr) << size;
		EXPECT_GE(backing.requests.back().size, size + 8);
	}
	// The failures left the current chunk usable.
	void* p = arena.allocate(64, 8);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(backing.live.size(), 1u);
}

TEST(LinearAllocator, ServesItsBufferAndAssertsAtTheEnd)
{
	RecordingAllocator backing;
	{
		LinearAllocator linear("test_linear", backing, 4096, true);
		ASSERT_EQ(backing.requests.size(), 1u);
		EXPECT_EQ(backing.requests[0].align, 65536u);
		EXPECT_EQ(linear.total_allocated(), 4096u);
		char* start = static_cast<char*>(backing.requests[0].p);
		// Each 8-byte block takes 16 bytes with its prefix and padding, so 255 blocks fill 4080 of
		// the 4096 bytes. used() counts only the 8 requested bytes of each.
		for (int i = 0; i < 255; ++i) {
			void* p = linear.allocate(8, 8);
			EXPECT_EQ(p, start + 16 * i + 8);
			EXPECT_EQ(linear.allocated_size(p), 8u);
		}
		EXPECT_EQ(linear.used(), 255u * 8);
		linear.reset();
		EXPECT_EQ(linear.allocate(8, 8), start + 8);
	}
	EXPECT_TRUE(backing.live.empty());
	// The 256th block would start at 4088 with exactly 8 bytes left. The size must be strictly
	// below the free size, so a request that fits exactly still asserts.
	EXPECT_EXIT(
	    {
		    RecordingAllocator b;
		    LinearAllocator linear("test_linear", b, 4096, true);
		    for (int i = 0; i < 256; ++i)
			    linear.allocate(8, 8);
	    },
	    testing::ExitedWithCode(1),
	    "Assertion failed: \\(uintptr_t\\)\\(size\\) < free_size\n\nOut of memory in LinearAllocator\\. Trying to allocate 8, free "
	    "size 8, total size 4096\\.");
}

// Threads that share a frame's allocator free their blocks while others still
// take new ones: each block keeps its own size, and no two blocks overlap.
TEST(LinearAllocatorThreaded, AllocateAndFreeAtOnce)
{
	// 2000 blocks of at most 64 bytes, each with up to 16 bytes of overhead, need no more than
	// 160000 bytes, so the buffer cannot run out.
	LinearAllocator linear("test_linear", memory_globals::default_allocator(), 1 << 20, true);
	constexpr int THREADS = 4, BLOCKS = 500;
	std::vector<std::vector<std::pair<unsigned char*, size_t>>> blocks(THREADS);
	std::vector<std::thread> threads;
	for (int t = 0; t < THREADS; ++t)
		threads.emplace_back([&, t] {
			for (int i = 0; i < BLOCKS; ++i) {
				const size_t size = 8 + (i * 7 + t) % 57;
				auto* p = static_cast<unsigned char*>(linear.allocate(size, 8));
				ASSERT_NE(p, nullptr);
				memset(p, t + 1, size);
				// The outer vector has its full length before the threads start, and each thread
				// appends only to its own entry, so no lock is needed.
				blocks[t].push_back({p, size});
				if (i % 3 == 0) {
					// The middle index runs 0, 2, 3, 5, 6 and so on, so no block is freed twice.
					auto [q, n] = blocks[t][blocks[t].size() / 2];
					EXPECT_EQ(linear.deallocate(q), n);
				}
			}
		});
	for (std::thread& t : threads)
		t.join();
	for (int t = 0; t < THREADS; ++t)
		for (auto [p, size] : blocks[t]) {
			// Freed blocks are checked too: their size and bytes must survive, since the space is
			// not reused before a reset.
			EXPECT_EQ(linear.allocated_size(p), size);
			EXPECT_TRUE(all_bytes(p, size, static_cast<unsigned char>(t + 1)));
		}
}

TEST(AlignAllocator, RaisesTheAlignmentToItsMinimum)
{
	RecordingAllocator backing;
	AlignAllocator align("test_align", backing, 8, true);
	void* a = align.allocate(10, 4);
	void* b = align.allocate(10, 16);
	EXPECT_EQ(backing.requests[0].align, 8u);
	EXPECT_EQ(backing.requests[1].align, 16u);
	EXPECT_EQ(align.total_allocated(), 20u);
	// A request for zero bytes yields null.
	EXPECT_EQ(align.allocate(0, 4), nullptr);
	EXPECT_EQ(align.deallocate(a), 10u);
	EXPECT_EQ(align.deallocate(b), 10u);
	EXPECT_EQ(align.total_allocated(), 0u);
	EXPECT_EXIT({ AlignAllocator bad("bad_align", backing, 2, true); }, testing::ExitedWithCode(1),
	            "Assertion failed: _block_alignment >= Allocator::DEFAULT_ALIGN");
}

TEST(ZeroAllocator, ClearsTheRequestedBytes)
{
	SlotAllocator slot("test_slot", memory_globals::page_allocator(), true);
	ZeroAllocator zero(slot);
	EXPECT_STREQ(zero.name(), "test_slot");
	AllocateResult r = zero.allocate_with_result(100, 4);
	// The slot allocator rounds 100 up to 112, but only the 100 requested bytes are cleared. With
	// debug_checks on, the last 12 still hold the 0x66 fill, so callers must not expect zeros
	// beyond what they asked for.
	EXPECT_EQ(r.size, 112u);
	EXPECT_TRUE(all_bytes(r.p, 100, 0));
	if (debug_checks) {
		EXPECT_TRUE(all_bytes(static_cast<char*>(r.p) + 100, 12, 0x66));
	}
	EXPECT_EQ(zero.total_allocated(), slot.total_allocated());
	EXPECT_EQ(zero.deallocate(r.p), 112u);
}

}  // namespace
