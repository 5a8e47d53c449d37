/*
 * Checks page allocation at three levels: PageAllocator objects with their running totals, a table
 * of sizes keyed by page that is called directly, and debug memory taken through a free function.
 * Failure paths run inside EXPECT_EXIT, which executes its statement in a child process, so a
 * tripped assertion or leftover state there doesn't reach the tests that follow.
 */
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/page_allocator.h"
#include "platform/kernel/kernel.h"

#include <gtest/gtest.h>

using namespace kelvaron;
namespace pai = page_allocator_platform_interface;

TEST(PageAllocator, whole_pages_aligned_to_64k)
{
	PageAllocator pages("test_pages", true);
	struct Case {
		size_t size;
		unsigned align;
		size_t counted;
	};
	// The counted size is the request rounded up to whole 65536-byte pages: 65537 bytes need two
	// pages, 131072, and 300000 need five, 327680. Alignments from 0 up to a full page leave the
	// count unchanged.
	const Case cases[] = {{1, 4, 65536}, {65536, 4, 65536}, {65537, 4, 131072}, {100, 65536, 65536}, {300000, 0, 327680}};
	for (const Case& c : cases) {
		AllocateResult r = pages.allocate_with_result(c.size, c.align);
		ASSERT_NE(nullptr, r.p);
		EXPECT_EQ(c.counted, r.size) << c.size;
		EXPECT_TRUE(memory_utilities::is_aligned(r.p, 65536));
		EXPECT_EQ(c.counted, pages.total_allocated());
		// Touches the last byte of the rounded size, so the whole page must be usable and not just
		// the requested bytes.
		static_cast<char*>(r.p)[r.size - 1] = 1;
		EXPECT_EQ(c.counted, pages.deallocate(r.p));
	}
	EXPECT_EQ(0u, pages.total_allocated());
	EXPECT_EQ(0u, pages.deallocate(nullptr));
	EXPECT_EQ(65536u, pages.page_size());
}

TEST(PageAllocator, failures_are_reported)
{
	PageAllocator pages("test_pages", true);
	EXPECT_EXIT(pages.allocate(10, 131072), testing::ExitedWithCode(1),
	            "Assertion failed: align <= page_size\\(\\)\n\nbad align for page allocator");
	EXPECT_EXIT(
	    {
		    platform::kernel::inject_direct_memory_failures(1);
		    pages.allocate(10);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: ret == SCE_OK\n\nFailed allocating direct memory, 65536 bytes 65536 align");
	EXPECT_EXIT(pages.allocated_size(reinterpret_cast<void*>(0x1230000)), testing::ExitedWithCode(1),
	            "Cant find allocation!");
	// The page is still counted when the block ends, so the destructor's check on the total fires.
	EXPECT_EXIT(
	    {
		    PageAllocator leaking("leaking", false);
		    leaking.allocate(1);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: total_allocated\\(\\) == 0");
}

TEST(PageAllocator, table_handles_colliding_home_slots)
{
	// Addresses whose page numbers are 81920 apart share a home slot. The table
	// is used directly with made-up addresses, nothing is mapped.
	unsigned before = pai::live_entries();
	char* a = reinterpret_cast<char*>(uintptr_t(0x7000) << 16);
	char* b = a + uintptr_t(pai::PAGE_HASH_SIZE) * 65536;
	char* c = b + uintptr_t(pai::PAGE_HASH_SIZE) * 65536;
	pai::remember_size(a, 65536, 1);
	pai::remember_size(b, 3 * 65536, 2);
	EXPECT_EQ(65536u, pai::allocated_size(a));
	EXPECT_EQ(3u * 65536, pai::allocated_size(b));
	EXPECT_EQ(2, pai::allocated_info(b).offset);
	// A lookup that gave up at the slot emptied here would no longer reach b.
	pai::forget_size(a);
	EXPECT_EQ(3u * 65536, pai::allocated_size(b));
	// The removed slot is reused.
	pai::remember_size(c, 2 * 65536, 3);
	EXPECT_EQ(2u * 65536, pai::allocated_size(c));
	pai::forget_size(b);
	pai::forget_size(c);
	EXPECT_EQ(before, pai::live_entries());
	// The entry for a was forgotten above, so the first call succeeds and only the second is a
	// duplicate.
	EXPECT_EXIT(
	    {
		    pai::remember_size(a, 65536, 1);
		    pai::remember_size(a, 65536, 1);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: page_hash\\[h\\].page != page\n\nDuplicate page");
	EXPECT_EXIT(pai::allocated_size(a + 65536), testing::ExitedWithCode(1), "Cant find allocation!");
}

TEST(PageAllocator, debug_memory_is_one_block)
{
	void* p = page_allocator::allocate_debug_memory(1 << 20);
	ASSERT_NE(nullptr, p);
	EXPECT_TRUE(memory_utilities::is_aligned(p, 65536));
	static_cast<char*>(p)[(1 << 20) - 1] = 1;
	pai::deallocate_pages(p);
}
