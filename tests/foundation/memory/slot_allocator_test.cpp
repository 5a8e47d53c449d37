/*
 * Drives SlotAllocator over the global page allocator and checks which slot size serves a request,
 * when 64 KiB chunks are taken and given back, and how freed slots are reused inside 16 KiB slabs.
 * The tests tell slabs apart by dividing addresses by 16384. Some hold an extra block throughout,
 * because a slab or chunk with nothing live in it may be released and its contents can't be
 * inspected afterwards.
 */
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"
#include "tests/foundation/memory/memory_test_support.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kelvaron;
using memory_test::all_bytes;

namespace {

struct SlotCase {
	size_t size;
	unsigned align;
	size_t slot;
};

TEST(SlotAllocator, PicksTheFirstClassThatFitsSizeAndAlignment)
{
	SlotAllocator slot("test_slot", memory_globals::page_allocator(), true);
	// A slot must hold the size and also be a multiple of the alignment. For 10 bytes aligned to 8
	// the 12-byte slot is large enough, but 12 is no multiple of 8, so 16 is expected; 8 bytes
	// aligned to 512 take a whole 512-byte slot.
	const SlotCase cases[] = {
	    {1, 1, 8},     {8, 4, 8},      {9, 4, 12},     {10, 8, 16},   {100, 4, 112}, {100, 16, 112}, {113, 4, 128},
	    {200, 64, 256}, {500, 4, 512}, {1000, 4, 1024}, {1023, 4, 1024},   {20, 32, 32},   {8, 512, 512},
	    {1, 16, 16},    {17, 16, 32},  {36, 16, 48},    {150, 16, 160},    {260, 16, 288}, {1000, 16, 1024},
	};
	for (const SlotCase& c : cases) {
		AllocateResult r = slot.allocate_with_result(c.size, c.align);
		ASSERT_NE(r.p, nullptr) << c.size;
		EXPECT_EQ(r.size, c.slot) << "size " << c.size << " align " << c.align;
		EXPECT_EQ(slot.allocated_size(r.p), c.slot);
		EXPECT_TRUE(memory_utilities::is_aligned(r.p, c.align)) << c.size;
		EXPECT_EQ(slot.deallocate(r.p), c.slot);
	}
	EXPECT_EQ(slot.total_allocated(), 0u);
}

TEST(SlotAllocator, TakesAndReturnsWholeChunks)
{
	PageAllocator& pages = memory_globals::page_allocator();
	// The page allocator is shared, so its total is compared with this starting value and not with
	// zero.
	size_t before = pages.total_allocated();
	SlotAllocator slot("test_slot", pages, true);
	EXPECT_EQ(slot.total_allocated(), 0u);
	EXPECT_EQ(pages.total_allocated(), before);

	// This block has another slot size than the 8-byte ones below and outlives them, which keeps
	// the chunk in use until it is freed last.
	void* a = slot.allocate(16, 4);
	EXPECT_EQ(slot.total_allocated(), 65536u);
	EXPECT_EQ(pages.total_allocated(), before + 65536);

	// One slab of 8-byte slots is full after this many; the next opens a second
	// slab in the same chunk.
	int per_slab = static_cast<int>((16384 - sizeof(SlotAllocator::SlabHeader)) / 8);
	std::vector<void*> blocks;
	for (int i = 0; i < per_slab + 1; ++i)
		blocks.push_back(slot.allocate(8, 4));
	EXPECT_EQ(slot.total_allocated(), 65536u);
	uintptr_t first_slab = reinterpret_cast<uintptr_t>(blocks[0]) / 16384;
	EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[per_slab - 1]) / 16384, first_slab);
	EXPECT_NE(reinterpret_cast<uintptr_t>(blocks[per_slab]) / 16384, first_slab);
	// Turns both slab numbers into chunk numbers. Slabs 4 and 5, for example, start at 65536 and
	// 81920, and both divide down to chunk 1.
	EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[per_slab]) / 65536, first_slab * 16384 / 65536);

	for (void* p : blocks)
		slot.deallocate(p);
	EXPECT_EQ(slot.total_allocated(), 65536u);
	slot.deallocate(a);
	EXPECT_EQ(slot.total_allocated(), 0u);
	EXPECT_EQ(pages.total_allocated(), before);
}

TEST(SlotAllocator, ReusesTheMostRecentlyFreedSlot)
{
	SlotAllocator slot("test_slot", memory_globals::page_allocator(), true);
	// Keeps the slab occupied while a and b are both free, so the order of reuse is tested on one
	// lasting slab.
	void* keep = slot.allocate(40, 4);
	void* a = slot.allocate(40, 4);
	void* b = slot.allocate(40, 4);
	slot.deallocate(a);
	EXPECT_EQ(slot.allocate(40, 4), a);
	// b is freed before a, so a must come back first and b second.
	slot.deallocate(b);
	slot.deallocate(a);
	EXPECT_EQ(slot.allocate(40, 4), a);
	EXPECT_EQ(slot.allocate(40, 4), b);
	slot.deallocate(a);
	slot.deallocate(b);
	slot.deallocate(keep);
}

// A full slab leaves the list of slabs with free slots; freeing one of its slots
// must put it back, or the next request would open a new slab.
TEST(SlotAllocator, AFullSlabWithAFreedSlotServesTheNextRequest)
{
	SlotAllocator slot("test_slot", memory_globals::page_allocator(), true);
	int per_slab = static_cast<int>((16384 - sizeof(SlotAllocator::SlabHeader)) / 8);
	std::vector<void*> blocks;
	for (int i = 0; i < per_slab; ++i)
		blocks.push_back(slot.allocate(8, 4));
	uintptr_t slab = reinterpret_cast<uintptr_t>(blocks[0]) / 16384;
	// If the slab were not exactly full, the loop below would pass without ever exercising the
	// return of a full slab to the list.
	ASSERT_EQ(slab, reinterpret_cast<uintptr_t>(blocks.back()) / 16384) << "the blocks fill exactly one slab";
	// Each round refills the slot it freed, so the slab is full again before the next index is
	// tried: middle, first, then last.
	for (int k : {per_slab / 2, 0, per_slab - 1}) {
		slot.deallocate(blocks[k]);
		EXPECT_EQ(blocks[k], slot.allocate(8, 4)) << k;
	}
	for (void* p : blocks)
		slot.deallocate(p);
	EXPECT_EQ(slot.total_allocated(), 0u);
}

TEST(SlotAllocator, DebugFillsFreshAndFreedSlots)
{
	SlotAllocator slot("test_slot", memory_globals::page_allocator(), true);
	void* keep = slot.allocate(64, 4);
	unsigned char* p = static_cast<unsigned char*>(slot.allocate(64, 4));
	if (debug_checks) {
		EXPECT_TRUE(all_bytes(p, 64, 0x66));
	}
	// A value different from both fill patterns shows whether deallocate overwrote the slot or
	// left it alone.
	memset(p, 0x11, 64);
	slot.deallocate(p);
	// The first word holds the free-list link; the slab stays alive through `keep`.
	if (debug_checks) {
		EXPECT_TRUE(all_bytes(p + sizeof(void*), 64 - sizeof(void*), 0x77));
	} else {
		EXPECT_TRUE(all_bytes(p + sizeof(void*), 64 - sizeof(void*), 0x11));
	}
	slot.deallocate(keep);
}

TEST(SlotAllocatorDeathTest, RefusesLargeRequestsAndUnservableAlignments)
{
	// The limit is exclusive: 1023 bytes are served from a 1024-byte slot, while a request for
	// 1024 is refused.
	EXPECT_EXIT(
	    {
		    SlotAllocator slot("test_slot", memory_globals::page_allocator(), true);
		    slot.allocate(1024, 4);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: size < max_size\\(\\) && align < max_align\\(\\)");
	// An alignment of 1000 passes the limit check but matches no slot size, so the search runs out
	// and a different assertion ends the process.
	EXPECT_EXIT(
	    {
		    SlotAllocator slot("test_slot", memory_globals::page_allocator(), true);
		    slot.allocate(8, 1000);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: false");
}

}  // namespace
