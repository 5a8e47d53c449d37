/*
 * Exercises HeapAllocator over the page allocator, where it can add regions, and over a caller's
 * buffer, where it cannot. The tests compare the sizes reported by allocation, query and release,
 * then follow the footprint as regions come and go. Failed assertions end the process with code 1,
 * so those cases run in a child process through EXPECT_EXIT, which also matches the message on
 * stderr.
 */
#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/page_allocator.h"
#include "tests/foundation/memory/memory_test_support.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kelvaron;
using memory_test::all_bytes;

namespace {

constexpr size_t MiB = 1 << 20;

TEST(HeapAllocator, AlignedBlocksReportTheirUsableSize)
{
	HeapAllocator heap("test_heap", memory_globals::page_allocator(), 2 * MiB, true, true);
	for (unsigned align : {1u, 4u, 8u, 16u, 64u, 4096u}) {
		AllocateResult r = heap.allocate_with_result(100, align);
		ASSERT_NE(r.p, nullptr);
		EXPECT_TRUE(memory_utilities::is_aligned(r.p, align));
		EXPECT_GE(r.size, 100u);
		// The usable size may exceed the 100 bytes asked for, so the three reports are compared
		// with one another, not with the request.
		EXPECT_EQ(heap.allocated_size(r.p), r.size);
		EXPECT_EQ(heap.deallocate(r.p), r.size);
	}
	EXPECT_EQ(heap.deallocate(nullptr), 0u);
	EXPECT_EQ(heap.allocated_size(nullptr), 0u);
}

TEST(HeapAllocator, FixedBufferOwnsItsBytesOnly)
{
	std::vector<char> buffer(65536);
	HeapAllocator heap("fixed_heap", buffer.data(), buffer.size(), false);
	EXPECT_TRUE(heap.owns(buffer.data()));
	// Ownership is a half-open range: offset 65535 is the last byte inside, 65536 the first
	// outside.
	EXPECT_TRUE(heap.owns(buffer.data() + 65535));
	EXPECT_FALSE(heap.owns(buffer.data() + 65536));
	// The total is the footprint, so it equals the whole buffer before any block is handed out.
	EXPECT_EQ(heap.total_allocated(), 65536u);
	void* p = heap.allocate(1000, 8);
	EXPECT_TRUE(heap.owns(p));
	heap.deallocate(p);
	Vector<Allocator*> backing(memory_globals::default_allocator());
	heap.backing_allocators(backing);
	// A heap over a plain buffer still adds one entry, a null one, so code that walks the backing
	// list must expect null.
	ASSERT_EQ(backing.size(), 1u);
	EXPECT_EQ(backing[0], nullptr);
}

TEST(HeapAllocator, GrowsInRegionsAndGivesThemBack)
{
	PageAllocator& pages = memory_globals::page_allocator();
	size_t pages_before = pages.total_allocated();
	{
		HeapAllocator heap("test_heap", pages, 2 * MiB, true, true);
		EXPECT_EQ(heap.total_allocated(), 2 * MiB);
		void* one = heap.allocate(1 * MiB, 4);
		ASSERT_NE(one, nullptr);
		EXPECT_EQ(heap.total_allocated(), 2 * MiB);
		EXPECT_EQ(heap.used_blocks(), 1);
		void* three = heap.allocate(3 * MiB, 4);
		ASSERT_NE(three, nullptr);
		// A request too big for the first region gets its own, in 2 MiB steps: 3 MiB plus
		// bookkeeping takes 4 MiB, and 2 + 4 = 6 MiB.
		EXPECT_EQ(heap.total_allocated(), 6 * MiB);
		EXPECT_EQ(heap.used_blocks(), 2);
		EXPECT_TRUE(heap.owns(three));
		heap.deallocate(three);
		EXPECT_EQ(heap.total_allocated(), 2 * MiB);
		EXPECT_EQ(heap.used_blocks(), 1);
		EXPECT_FALSE(heap.owns(three));

		// Small requests beyond the first block open 2 MiB segments.
		std::vector<void*> blocks;
		// With `one` still live, under 1 MiB of the first region is free, while 30 blocks of
		// 100000 bytes need about 2.9 MiB, so the heap must grow.
		for (int i = 0; i < 30; ++i)
			blocks.push_back(heap.allocate(100000, 16));
		EXPECT_GT(heap.total_allocated(), 2 * MiB);
		EXPECT_EQ(heap.total_allocated() % (2 * MiB), 0u);
		for (void* p : blocks)
			heap.deallocate(p);
		heap.deallocate(one);
	}
	// Read after the heap's scope has closed, because its first region goes back on destruction.
	EXPECT_EQ(pages.total_allocated(), pages_before);
}

TEST(HeapAllocator, DebugFillsFreedBlocks)
{
	HeapAllocator heap("test_heap", memory_globals::page_allocator(), 2 * MiB, true, true);
	// Live neighbours on both sides keep the freed block from merging with free space, which would
	// move the chunk's bookkeeping.
	void* keep_before = heap.allocate(64, 8);
	unsigned char* p = static_cast<unsigned char*>(heap.allocate(200, 8));
	void* keep_after = heap.allocate(64, 8);
	if (debug_checks) {
		EXPECT_TRUE(all_bytes(p, 200, 0x66));
	}
	// A third value tells the cases apart: the free must overwrite it with 0x77 in debug builds
	// and leave it alone otherwise.
	memset(p, 0x11, 200);
	heap.deallocate(p);
	// The free chunk keeps its links in its first words and its size in its last.
	if (debug_checks) {
		// Checks offsets 48 to 187 of the 200 bytes, skipping 48 at the front and 12 at the end.
		EXPECT_TRUE(all_bytes(p + 48, 140, 0x77));
	} else {
		EXPECT_TRUE(all_bytes(p + 48, 140, 0x11));
	}
	heap.deallocate(keep_before);
	heap.deallocate(keep_after);
}

TEST(HeapAllocatorDeathTest, ReportsBadRequestsAndExhaustion)
{
	EXPECT_EXIT(
	    {
		    HeapAllocator heap("test_heap", memory_globals::page_allocator(), 2 * MiB, true, true);
		    heap.allocate(0, 4);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: size > 0");
	EXPECT_EXIT(
	    {
		    HeapAllocator heap("test_heap", memory_globals::page_allocator(), 2 * MiB, true, true);
		    heap.allocate(16, 24);
	    },
	    testing::ExitedWithCode(1), "alignment must be a power of 2");
	EXPECT_EXIT(
	    {
		    std::vector<char> buffer(65536);
		    HeapAllocator heap("fixed_heap", buffer.data(), buffer.size(), false);
		    heap.allocate(100000, 4);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: _can_grow\n\nHeap 'fixed_heap' cannot grow\\.");
	// 1008 bytes cannot hold even the heap's own bookkeeping, so construction itself fails.
	EXPECT_EXIT(
	    {
		    std::vector<char> buffer(1008);
		    HeapAllocator heap("tiny_heap", buffer.data(), buffer.size(), false);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: _mspace != nullptr\n\nfailed to create heap");
	// The explicit destructor call must end the child, since reaching the end of the block would
	// destroy the heap a second time.
	EXPECT_EXIT(
	    {
		    HeapAllocator heap("test_heap", memory_globals::page_allocator(), 2 * MiB, true, true);
		    heap.set_verify_empty_when_destroyed(true);
		    heap.allocate(100, 4);
		    heap.~HeapAllocator();
	    },
	    testing::ExitedWithCode(1), "Assertion failed: total == 0");
}

}  // namespace
