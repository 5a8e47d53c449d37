#include "ps4/gnm_render_device/gnm_memory.h"

#include "foundation/memory/heap_allocator.h"
#include "platform/kernel/kernel.h"
#include "tests/ps4/gnm_render_device/gnm_test_support.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kelvaron;

namespace {

// A heap of 1 MiB from the C heap, to watch what a GNMAllocator gives back.
class SmallHeap {
public:
	size_t used()
	{
		size_t total = 0;
		heap.enumerate_blocks([](void*, size_t size, int used, void* t) { *static_cast<size_t*>(t) += used ? size : 0; }, &total);
		return total;
	}

private:
	// Outlives the heap over it.
	std::unique_ptr<char[]> _memory{new char[1 << 20]};

public:
	HeapAllocator heap{"gnm memory test heap", _memory.get(), 1 << 20, true};
};

}  // namespace

TEST(GnmMemory, settings_without_sizes_give_one_gib_and_half_a_gib)
{
	TraceAllocator a("gnm memory test", memory_globals::default_allocator(), true);
	test::Settings empty("a = 1\n");
	ASSERT_TRUE(gnm_memory::init(a, empty.root()));
	EXPECT_EQ(1024ull << 20, gnm_memory::garlic_size());
	EXPECT_EQ(512ull << 20, gnm_memory::onion_size());
	void* p = gnm_memory::garlic_allocator()->allocate(100, 16);
	EXPECT_NE(nullptr, p);
	gnm_memory::garlic_allocator()->deallocate(p);
	gnm_memory::shutdown(a);

	test::Settings sized("garlic_size = 64\nonion_size = 32\n");
	ASSERT_TRUE(gnm_memory::init(a, sized.root()));
	EXPECT_EQ(64ull << 20, gnm_memory::garlic_size());
	EXPECT_EQ(32ull << 20, gnm_memory::onion_size());
	EXPECT_EQ(64ull << 20, gnm_memory::garlic_allocator()->total_allocated());
	gnm_memory::shutdown(a);
}

TEST(GnmAllocator, a_block_freed_in_a_frame_returns_at_the_second_flip_after_it)
{
	SmallHeap small;
	GNMAllocator a(3, memory_globals::default_allocator(), small.heap);
	void* p = a.allocate(1000, 16);
	size_t heap_used = small.used();
	size_t size = a.allocated_size(p);
	EXPECT_EQ(size, a.get_used_memory_size());
	EXPECT_EQ(size, a.deallocate(p));
	// The user's count drops at once; the heap still holds the block.
	EXPECT_EQ(0u, a.get_used_memory_size());
	EXPECT_EQ(heap_used, small.used());
	// The first flip ends the frame of the free; the block goes back at the
	// second flip after that one.
	for (int flip = 1; flip <= 3; ++flip) {
		a.free_buffer();
		a.flip();
		if (flip < 3) {
			EXPECT_EQ(heap_used, small.used()) << flip;
			EXPECT_EQ(1u, a.held_blocks()) << flip;
		}
	}
	EXPECT_LT(small.used(), heap_used);
	EXPECT_EQ(0u, a.held_blocks());

	EXPECT_EQ(0u, a.deallocate(nullptr));
	EXPECT_EQ(0u, a.held_blocks());
}

TEST(GnmAllocator, destruction_returns_the_blocks_of_all_three_lists)
{
	SmallHeap small;
	size_t empty = small.used();
	{
		GNMAllocator a(3, memory_globals::default_allocator(), small.heap);
		for (int frame = 0; frame < 3; ++frame) {
			a.deallocate(a.allocate(64, 4));
			a.deallocate(a.allocate(64, 4));
			if (frame < 2)
				a.flip();
		}
		EXPECT_EQ(6u, a.held_blocks());
	}
	EXPECT_EQ(empty, small.used());
}

TEST(GnmAllocator, immediate_frees_go_straight_to_the_heap)
{
	SmallHeap small;
	GNMAllocator a(3, memory_globals::default_allocator(), small.heap);
	size_t empty = small.used();
	a.set_immediate(true);
	a.deallocate(a.allocate(64, 4));
	EXPECT_EQ(empty, small.used());
	EXPECT_EQ(0u, a.get_used_memory_size());
}

TEST(GnmMemoryDeathTest, a_failed_reservation_is_a_fatal_error_with_its_name)
{
	auto fail = [](unsigned n) {
		TraceAllocator a("gnm memory test", memory_globals::default_allocator(), true);
		test::Settings sized("garlic_size = 2\nonion_size = 2\n");
		platform::kernel::inject_direct_memory_failures(n);
		gnm_memory::init(a, sized.root());
	};
	EXPECT_EXIT(fail(1), testing::ExitedWithCode(1), "Failed allocating garlic memory");
	auto negative = [] {
		TraceAllocator a("gnm memory test", memory_globals::default_allocator(), true);
		gnm_memory::init(a, test::Settings("garlic_size = 2\nonion_size = -1\n").root());
	};
	EXPECT_EXIT(negative(), testing::ExitedWithCode(1), "Failed allocating onion memory");
}

// A report under a returning strategy gives the console two seconds.
TEST(GnmMemoryDeathTest, slow_after_a_returning_report_init_answers_false)
{
	// A size direct memory cannot give fails in the reservation; when the report
	// returns, init answers false and the heap stays null.
	auto onion = [] {
		TraceAllocator a("gnm memory test", memory_globals::default_allocator(), true);
		test::ScopedReturningReports reports;
		bool ok = gnm_memory::init(a, test::Settings("garlic_size = 2\nonion_size = -1\n").root());
		exit(!ok && gnm_memory::garlic_allocator() && !gnm_memory::onion_allocator() ? 3 : 4);
	};
	EXPECT_EXIT(onion(), testing::ExitedWithCode(3), "Failed allocating onion memory");
}
