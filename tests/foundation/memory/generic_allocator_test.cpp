#include "foundation/collection/vector.h"
#include "foundation/error/error.h"
#include "foundation/memory/generic_allocator.h"
#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"
#include "platform/kernel/kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kelvaron;

namespace {

struct GenericFixture {
	PageAllocator& page = memory_globals::page_allocator();
	SlotAllocator slot{"test_slot", page, true};
	HeapAllocator heap{"test_heap", page, 0x200000, true, true};
	GenericAllocator generic{"test_generic", page, heap, slot, true};
};

struct Route {
	size_t size;
	unsigned align;
	const char* owner;
	size_t counted;  // 0: the heap's usable size, at least the request
};

TEST(GenericAllocator, RoutesBySizeAndFreesByAddress)
{
	GenericFixture f;
	const Route routes[] = {
	    {1, 4, "generic_slot", 8},
	    {100, 4, "generic_slot", 112},
	    {100, 64, "generic_slot", 128},
	    {1023, 4, "generic_slot", 1024},
	    {1023, 16, "generic_slot", 1024},
	    {1024, 4, "generic_heap", 0},
	    {1025, 64, "generic_heap", 0},
	    {50000, 4, "generic_heap", 0},
	    {59579, 4, "generic_heap", 0},      // waste 5957 is not below 5957
	    {59580, 4, "generic_page", 65536},  // waste 5956 is below 5958
	    {60000, 4, "generic_page", 65536},
	    {60000, 4096, "generic_page", 65536},
	    {65535, 4, "generic_page", 65536},
	    {65536, 4, "generic_page", 65536},
	    {65537, 4, "generic_heap", 0},
	    {100000, 4, "generic_heap", 0},
	    {119157, 4, "generic_heap", 0},       // waste 11915 is not below 11915
	    {119158, 8, "generic_page", 131072},  // waste 11914 is below 11915
	    {131072, 16, "generic_page", 131072},
	    {600000, 4, "generic_page", 655360},
	};
	for (const Route& r : routes)
		ASSERT_STREQ(f.generic.owner(r.size).name(), r.owner) << r.size;
	std::vector<std::pair<void*, size_t>> blocks;
	for (const Route& r : routes) {
		size_t before = f.generic.total_allocated();
		AllocateResult a = f.generic.allocate_with_result(r.size, r.align);
		ASSERT_NE(a.p, nullptr) << r.size;
		EXPECT_TRUE(memory_utilities::is_aligned(a.p, r.align)) << r.size;
		EXPECT_STREQ(f.generic.owner(a.p).name(), r.owner) << r.size;
		if (r.counted) {
			EXPECT_EQ(a.size, r.counted) << r.size;
		}
		else
			EXPECT_GE(a.size, r.size);
		EXPECT_EQ(f.generic.allocated_size(a.p), a.size);
		EXPECT_EQ(f.generic.total_allocated(), before + a.size);
		memset(a.p, 0x5A, r.size);
		blocks.push_back({a.p, a.size});
	}
	// Free in an order that mixes the children.
	for (size_t i = 0; i < blocks.size(); i += 2) {
		size_t before = f.generic.total_allocated();
		EXPECT_EQ(f.generic.deallocate(blocks[i].first), blocks[i].second);
		EXPECT_EQ(f.generic.total_allocated(), before - blocks[i].second);
	}
	for (size_t i = 1; i < blocks.size(); i += 2)
		EXPECT_EQ(f.generic.deallocate(blocks[i].first), blocks[i].second);
	EXPECT_EQ(f.generic.total_allocated(), 0u);
	EXPECT_EQ(f.generic.deallocate(nullptr), 0u);
	EXPECT_EQ(f.slot.total_allocated(), 0u);
}

TEST(GenericAllocator, TheSpecifiedBoundaries)
{
	GenericFixture f;
	const std::pair<size_t, const char*> cases[] = {{1023, "generic_slot"}, {1024, "generic_heap"}, {60000, "generic_page"},
	                                                 {50000, "generic_heap"}, {65536, "generic_page"}, {100000, "generic_heap"},
	                                                 {600000, "generic_page"}};
	for (auto [size, name] : cases)
		EXPECT_STREQ(f.generic.owner(size).name(), name) << size;

	size_t before = f.generic.total_allocated();
	void* p = f.generic.allocate(60000, 4);
	EXPECT_EQ(f.generic.total_allocated(), before + 65536);
	EXPECT_STREQ(f.generic.owner(p).name(), "generic_page");
	f.generic.deallocate(p);
	EXPECT_EQ(f.generic.total_allocated(), before);
	// Once freed, the address is no longer taken for a page block.
	EXPECT_STREQ(f.generic.owner(p).name(), "generic_slot");
}

TEST(GenericAllocator, ListsItsTraceAllocatorsAsBacking)
{
	GenericFixture f;
	Vector<Allocator*> out(memory_globals::default_allocator());
	f.generic.backing_allocators(out);
	ASSERT_EQ(out.size(), 3u);
	EXPECT_STREQ(out[0]->name(), "generic_slot");
	EXPECT_STREQ(out[1]->name(), "generic_heap");
	EXPECT_STREQ(out[2]->name(), "generic_page");
}

// Runs f on a thread of its own, whose cache is free to serve the fixture's
// allocator (this thread's may already serve the default one).
template <class F>
void on_new_thread(F f)
{
	std::thread t(f);
	t.join();
}

// A page request the page allocator cannot serve is remembered like a page
// block: from then on null counts as one, whether the request went through
// the lock or filled a thread's cache.
TEST(GenericAllocator, AFailedPageRequestLeavesNullAmongThePageBlocks)
{
	for (bool caches : {false, true}) {
		GenericFixture f;
		if (caches)
			f.generic.enable_thread_caches();
		EXPECT_STREQ(f.generic.owner(static_cast<void*>(nullptr)).name(), "generic_slot");
		on_new_thread([&] {
			error_internal::ReturningReportsScope returning;
			platform::kernel::inject_direct_memory_failures(1);
			EXPECT_EQ(f.generic.allocate(60000, 4), nullptr);
			platform::kernel::inject_direct_memory_failures(0);
		});
		EXPECT_STREQ(f.generic.owner(static_cast<void*>(nullptr)).name(), "generic_page") << caches;
		EXPECT_EQ(f.generic.total_allocated(), 0u);
		// The next request is served as usual.
		void* p = f.generic.allocate(60000, 4);
		ASSERT_NE(p, nullptr);
		EXPECT_STREQ(f.generic.owner(p).name(), "generic_page");
		f.generic.deallocate(p);
		f.generic.flush_thread_caches();
	}
}

TEST(GenericAllocator, ThreadCachesKeepFreedSlotBlocksOutOfTheTotals)
{
	GenericFixture f;
	f.generic.enable_thread_caches();
	Allocator& slot_trace = f.generic.owner(size_t(16));
	on_new_thread([&] {
		void* a = f.generic.allocate(24, 8);
		void* b = f.generic.allocate(100, 16);
		void* heap_block = f.generic.allocate(5000, 4);
		EXPECT_EQ(f.generic.owner(a).name(), slot_trace.name());
		EXPECT_EQ(f.generic.allocated_size(b), 112u);
		size_t live = f.generic.total_allocated();
		EXPECT_EQ(f.generic.deallocate(a), 24u);
		EXPECT_EQ(f.generic.deallocate(b), 112u);
		EXPECT_EQ(f.generic.total_allocated(), live - 24 - 112);
		// The freed blocks wait in this thread's cache, still held from the slot
		// allocator, and serve the next requests of their sizes.
		EXPECT_GE(f.generic.cached_bytes(), 24u + 112u);
		void* again = f.generic.allocate(20, 8);
		EXPECT_EQ(again, a);
		f.generic.deallocate(again);
		void* again_16 = f.generic.allocate(110, 16);
		EXPECT_EQ(again_16, b);
		f.generic.deallocate(again_16);
		// Reading the statistics gives them back first.
		Vector<Allocator*> out(memory_globals::default_allocator());
		f.generic.backing_allocators(out);
		EXPECT_EQ(f.generic.cached_bytes(), 0u);
		EXPECT_EQ(slot_trace.total_allocated(), 0u);
		void* kept = f.generic.allocate(40, 8);
		f.generic.deallocate(kept);
		f.generic.deallocate(heap_block);
		EXPECT_GT(f.generic.cached_bytes(), 0u);
	});
	// The thread's end gave its blocks back.
	EXPECT_EQ(f.generic.cached_bytes(), 0u);
	EXPECT_EQ(slot_trace.total_allocated(), 0u);
	EXPECT_EQ(f.generic.total_allocated(), 0u);
}

// A class of a thread's cache that fills up gives back the blocks freed
// longest ago, so the blocks it keeps, which serve the thread's next requests
// newest first, are the last ones freed.
TEST(GenericAllocator, AFullCacheClassKeepsTheBlocksFreedLast)
{
	GenericFixture f;
	f.generic.enable_thread_caches();
	on_new_thread([&] {
		std::vector<void*> blocks(200);
		for (void*& p : blocks)
			p = f.generic.allocate(24, 8);
		for (void* p : blocks)
			f.generic.deallocate(p);
		size_t kept = f.generic.cached_bytes() / 24;
		ASSERT_GT(kept, 0u);
		ASSERT_LT(kept, blocks.size()) << "the class gave nothing back";
		std::vector<void*> again(kept);
		for (size_t i = 0; i < kept; ++i) {
			again[i] = f.generic.allocate(24, 8);
			EXPECT_EQ(again[i], blocks[blocks.size() - 1 - i]) << i;
		}
		for (void* p : again)
			f.generic.deallocate(p);
	});
	EXPECT_EQ(f.generic.total_allocated(), 0u);
	EXPECT_EQ(f.generic.cached_bytes(), 0u);
}

// Heap requests of 1 to 60 KiB and page requests of one page are cached too:
// a heap request is rounded up to a size at most an eighth larger, so a freed
// block serves the next request of its size and of the sizes just below it.
TEST(GenericAllocator, ThreadCachesKeepHeapBlocksBySizeAndOnePagePageBlocks)
{
	GenericFixture f;
	f.generic.enable_thread_caches();
	void* kept = nullptr;
	on_new_thread([&] {
		struct Case {
			size_t size;
			size_t again;  // a later request the freed block serves
			const char* owner;
		};
		const Case cases[] = {
		    {1024, 1000 + 24, "generic_heap"}, {5000, 4700, "generic_heap"},  {33000, 32800, "generic_heap"},
		    {59579, 57400, "generic_heap"},    {60000, 65536, "generic_page"}, {65535, 59580, "generic_page"},
		};
		for (const Case& c : cases) {
			AllocateResult a = f.generic.allocate_with_result(c.size, 8);
			ASSERT_NE(a.p, nullptr) << c.size;
			EXPECT_STREQ(f.generic.owner(a.p).name(), c.owner) << c.size;
			EXPECT_GE(a.size, c.size);
			EXPECT_LE(a.size, c.size + c.size / 8 + 8) << c.size;
			EXPECT_EQ(f.generic.allocated_size(a.p), a.size) << c.size;
			memset(a.p, 0x5A, c.size);
			size_t live = f.generic.total_allocated();
			EXPECT_EQ(f.generic.deallocate(a.p), a.size) << c.size;
			EXPECT_EQ(f.generic.total_allocated(), live - a.size) << c.size;
			EXPECT_GE(f.generic.cached_bytes(), a.size) << c.size;
			AllocateResult b = f.generic.allocate_with_result(c.again, 8);
			EXPECT_EQ(b.p, a.p) << c.size;
			EXPECT_EQ(b.size, a.size) << c.size;
			EXPECT_EQ(f.generic.total_allocated(), live) << c.size;
			f.generic.deallocate(b.p);
		}
		// Larger heap blocks, and requests aligned beyond 8 bytes, go through
		// the lock as before.
		AllocateResult big = f.generic.allocate_with_result(100000, 8);
		AllocateResult aligned = f.generic.allocate_with_result(5000, 64);
		EXPECT_TRUE(memory_utilities::is_aligned(aligned.p, 64));
		EXPECT_EQ(f.generic.deallocate(big.p), big.size);
		EXPECT_EQ(f.generic.deallocate(aligned.p), aligned.size);
		kept = f.generic.allocate(5000, 8);
	});
	// The thread's end gave every cached block back; the one block it kept is
	// still counted.
	EXPECT_EQ(f.generic.cached_bytes(), 0u);
	EXPECT_EQ(f.generic.total_allocated(), f.generic.allocated_size(kept));
	EXPECT_EQ(f.generic.owner(size_t(5000)).total_allocated(), f.generic.total_allocated());
	f.generic.deallocate(kept);
	EXPECT_EQ(f.generic.total_allocated(), 0u);
}

// A thread's empty heap size borrows a cached block of the next two sizes
// up, and no larger one.
TEST(GenericAllocator, AnEmptyCachedHeapSizeBorrowsFromTheTwoAbove)
{
	GenericFixture f;
	f.generic.enable_thread_caches();
	on_new_thread([&] {
		struct Case {
			size_t request;
			bool borrows;
		};
		// The sizes below 6144 are 5632, 5120 and 4608.
		const Case cases[] = {{6000, true}, {5600, true}, {5000, true}, {4500, false}};
		void* freed = f.generic.allocate(6144, 8);
		const size_t freed_size = f.generic.allocated_size(freed);
		f.generic.deallocate(freed);
		for (const Case& c : cases) {
			void* p = f.generic.allocate(c.request, 8);
			EXPECT_EQ(p == freed, c.borrows) << c.request;
			if (p == freed)
				EXPECT_EQ(f.generic.total_allocated(), freed_size) << c.request;
			f.generic.deallocate(p);
		}
	});
	EXPECT_EQ(f.generic.cached_bytes(), 0u);
	EXPECT_EQ(f.generic.total_allocated(), 0u);
}

// However many heap blocks a thread frees, its cache keeps at most 4 MiB of
// them: the rest go back to the heap at once.
TEST(GenericAllocator, AThreadCachesABoundedAmountOfHeapBlocks)
{
	GenericFixture f;
	f.generic.enable_thread_caches();
	on_new_thread([&] {
		// About 4.6 MiB over every cached heap size, a few blocks of each.
		std::vector<void*> blocks;
		for (size_t i = 0; i < 160; ++i)
			blocks.push_back(f.generic.allocate(1024 + 360 * i, 8));
		for (void* p : blocks)
			f.generic.deallocate(p);
		EXPECT_GT(f.generic.cached_bytes(), size_t(3) << 20);
		// A few bytes over: a chunk may hold up to 7 bytes more than its size.
		EXPECT_LE(f.generic.cached_bytes(), (size_t(4) << 20) + 8 * 160);
		EXPECT_EQ(f.generic.total_allocated(), 0u);
	});
	EXPECT_EQ(f.generic.cached_bytes(), 0u);
	EXPECT_EQ(f.generic.owner(size_t(5000)).total_allocated(), 0u);
}

// Two threads taking turns: each waits for the stage the other reaches.
class Stages {
public:
	void wait_for(int s)
	{
		std::unique_lock<std::mutex> lock(_m);
		_cv.wait(lock, [&] { return _stage >= s; });
	}
	void go_to(int s)
	{
		std::lock_guard<std::mutex> lock(_m);
		_stage = s;
		_cv.notify_all();
	}

private:
	std::mutex _m;
	std::condition_variable _cv;
	int _stage = 0;
};

// A thread never touches another living thread's cache: asked to flush, it
// gives its own blocks back at once, and another thread's at that thread's
// next request.
TEST(GenericAllocatorThreaded, AFlushTakesOtherThreadsBlocksAtTheirNextRequest)
{
	GenericFixture f;
	f.generic.enable_thread_caches();
	Stages stages;
	Allocator& slot_trace = f.generic.owner(size_t(16));
	Allocator& heap_trace = f.generic.owner(size_t(5000));
	std::thread t([&] {
		void* p = f.generic.allocate(24, 8);
		f.generic.deallocate(f.generic.allocate(100, 8));
		f.generic.deallocate(f.generic.allocate(5000, 8));
		stages.go_to(1);
		stages.wait_for(2);
		// This request gives everything cached back first, then keeps p.
		f.generic.deallocate(p);
		EXPECT_EQ(f.generic.cached_bytes(), 24u);
		stages.go_to(3);
		stages.wait_for(4);
	});
	stages.wait_for(1);
	size_t cached = f.generic.cached_bytes();
	EXPECT_GE(cached, 112u + 5000u);
	f.generic.flush_thread_caches();
	EXPECT_EQ(f.generic.cached_bytes(), cached) << "the other thread's blocks wait for its next request";
	EXPECT_GT(heap_trace.total_allocated(), 0u);
	stages.go_to(2);
	stages.wait_for(3);
	EXPECT_EQ(heap_trace.total_allocated(), 0u);
	EXPECT_EQ(slot_trace.total_allocated(), 24u);
	stages.go_to(4);
	t.join();
	EXPECT_EQ(f.generic.cached_bytes(), 0u);
	EXPECT_EQ(f.generic.total_allocated(), 0u);
}

// Blocks one thread frees for another wait between the caches: the thread
// that allocates them next takes them back from there, not from the slot
// allocator, which keeps counting them as in use until a flush.
TEST(GenericAllocatorThreaded, BlocksFreedOnAnotherThreadComeBackWithoutTheSlotAllocator)
{
	GenericFixture f;
	f.generic.enable_thread_caches();
	Allocator& slot_trace = f.generic.owner(size_t(40));
	Stages stages;
	// Few enough that the other thread's cache and the depot keep them all.
	std::vector<void*> made(150);
	size_t slot_bytes = 0;
	// What the maker's cache kept of the batches it took.
	size_t left_over = 0;
	std::thread maker([&] {
		for (void*& p : made)
			p = f.generic.allocate(40, 8);
		left_over = f.generic.cached_bytes();
		stages.go_to(1);
		stages.wait_for(2);
		slot_bytes = slot_trace.total_allocated();
		// Past its own left-overs, what the other thread gave up comes back.
		std::vector<void*> again(90);
		for (void*& p : again)
			p = f.generic.allocate(40, 8);
		EXPECT_EQ(slot_trace.total_allocated(), slot_bytes) << "nothing new from the slot allocator";
		unsigned returned = 0;
		for (void* p : again)
			returned += std::find(made.begin(), made.end(), p) != made.end();
		EXPECT_EQ(returned, again.size() - left_over / 40);
		EXPECT_EQ(f.generic.total_allocated(), f.generic.allocated_size(again[0]) * again.size());
		for (void* p : again)
			f.generic.deallocate(p);
		stages.go_to(3);
		stages.wait_for(4);
	});
	std::thread freer([&] {
		stages.wait_for(1);
		for (void* p : made)
			f.generic.deallocate(p);
		EXPECT_EQ(f.generic.total_allocated(), 0u);
		EXPECT_EQ(f.generic.cached_bytes(), left_over + made.size() * 40);
		stages.go_to(2);
		stages.wait_for(3);
	});
	stages.wait_for(3);
	const size_t in_use = slot_trace.total_allocated();
	EXPECT_GT(in_use, 0u) << "cached blocks still count as in use for the slot allocator";
	f.generic.flush_thread_caches();
	EXPECT_LT(slot_trace.total_allocated(), in_use) << "the flush gave the depot's blocks back";
	stages.go_to(4);
	maker.join();
	freer.join();
	EXPECT_EQ(f.generic.cached_bytes(), 0u);
	EXPECT_EQ(slot_trace.total_allocated(), 0u);
	EXPECT_EQ(f.generic.total_allocated(), 0u);
}

// Threads that see the caches on take their blocks through the depot, so
// they must see it laid out, however many callers turn the caches on.
TEST(GenericAllocatorThreaded, CachesTurnedOnWhileOtherThreadsAllocate)
{
	GenericFixture f;
	std::atomic<bool> go{false};
	std::vector<std::thread> threads;
	for (int t = 0; t < 2; ++t)
		threads.emplace_back([&] {
			while (!go.load())
				std::this_thread::yield();
			std::vector<void*> blocks(300);
			for (int round = 0; round < 20; ++round) {
				for (void*& p : blocks)
					p = f.generic.allocate(40, 8);
				for (void* p : blocks)
					f.generic.deallocate(p);
			}
		});
	threads.emplace_back([&] {
		while (!go.load())
			std::this_thread::yield();
		f.generic.enable_thread_caches();
	});
	go = true;
	f.generic.enable_thread_caches();
	for (std::thread& t : threads)
		t.join();
	f.generic.enable_thread_caches();
	f.generic.flush_thread_caches();
	EXPECT_EQ(f.generic.cached_bytes(), 0u);
	EXPECT_EQ(f.generic.total_allocated(), 0u);
}

TEST(GenericAllocatorDeathTest, LeaksReportTheServingTraceAllocator)
{
	EXPECT_EXIT(
	    {
		    GenericFixture* f = new GenericFixture;
		    f->generic.allocate(5000, 4);
		    f->generic.~GenericAllocator();
	    },
	    testing::ExitedWithCode(1), "Trace allocator not empty on shutdown generic_heap 1 50[0-9][0-9]");
	EXPECT_EXIT(
	    {
		    GenericFixture* f = new GenericFixture;
		    f->generic.allocate(60000, 4);
		    f->generic.~GenericAllocator();
	    },
	    testing::ExitedWithCode(1), "Trace allocator not empty on shutdown generic_page 1 65536");
	// Blocks waiting in a living thread's cache are given back first: only the
	// block still in use is reported.
	EXPECT_EXIT(
	    {
		    GenericFixture* f = new GenericFixture;
		    f->generic.enable_thread_caches();
		    std::mutex m;
		    std::condition_variable cv;
		    bool freed = false;
		    std::thread t([&] {
			    f->generic.allocate(16, 8);
			    for (int i = 0; i < 5; ++i)
				    f->generic.deallocate(f->generic.allocate(100, 8));
			    std::unique_lock<std::mutex> lock(m);
			    freed = true;
			    cv.notify_all();
			    cv.wait(lock, [&] { return !freed; });
		    });
		    {
			    std::unique_lock<std::mutex> lock(m);
			    cv.wait(lock, [&] { return freed; });
		    }
		    f->generic.~GenericAllocator();
	    },
	    testing::ExitedWithCode(1), "Trace allocator not empty on shutdown generic_slot 1 16");
}

}  // namespace
