#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/memory/temp_allocator_with_delegate.h"
#include "foundation/memory/temp_pool.h"
#include "foundation/memory/trace_allocator.h"
#include "memory_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

using namespace kelvaron;

namespace {

TEST(TempMemory, StackBufferServesItsBytesBeforeThePool)
{
	TempPool pool(memory_globals::page_allocator(), 65536, 1);
	{
		TempAllocatorWithStackBuffer<256> ta(pool);
		char* first = static_cast<char*>(ta.allocate(4, 4));
		for (int i = 1; i < 64; ++i)
			EXPECT_EQ(ta.allocate(4, 4), first + 4 * i);
		EXPECT_TRUE(pool.pages().empty());
		void* spill = ta.allocate(1, 1);
		EXPECT_EQ(pool.pages().size(), 1u);
		EXPECT_EQ(spill, pool.pages()[0].base);
		EXPECT_EQ(ta.deallocate(spill), 0u);
		EXPECT_EQ(ta.allocated_size(first), 0u);
		EXPECT_EQ(ta.allocate_with_result(8, 4).size, 0u);
	}
	EXPECT_TRUE(pool.pages().empty());
	EXPECT_EQ(pool.reserve().size(), 1u);
}

TEST(TempMemory, StackBufferAlignsWithinTheBuffer)
{
	TempPool pool(memory_globals::page_allocator(), 65536, 1);
	TempAllocatorWithStackBuffer<2048> ta(pool);
	char* first = static_cast<char*>(ta.allocate(4, 1));
	EXPECT_TRUE(memory_utilities::is_aligned(first, 16));
	char* second = static_cast<char*>(ta.allocate(100, 16));
	EXPECT_EQ(second, first + 4 + 12);
	EXPECT_TRUE(pool.pages().empty());
	// 2048 bytes of buffer: a request that no longer fits goes to the pool, and a
	// later small one still fits in what is left.
	void* big = ta.allocate(2000, 4);
	EXPECT_EQ(pool.pages().size(), 1u);
	EXPECT_EQ(big, pool.pages()[0].base);
	EXPECT_EQ(ta.allocate(8, 4), second + 100);
}

// Every block lands where the placement rule puts it: the address of the next
// free byte rounded up to the alignment (at least 4), in the buffer while the block fits, in the
// pool otherwise; odd sizes and the wider alignments mixed.
TEST(TempMemory, StackBufferPlacesEveryBlockByTheRule)
{
	const unsigned aligns[] = {1, 2, 3, 4, 8, 16, 12, 32, 4, 1};
	TempPool pool(memory_globals::page_allocator(), 65536, 1);
	TempAllocatorWithStackBuffer<256> ta(pool);
	char* buffer = static_cast<char*>(ta.allocate(0, 16));
	size_t next = 0;
	unsigned in_buffer = 0;
	unsigned spilled = 0;
	for (unsigned i = 0; i < 60; ++i) {
		size_t size = (i * 7) % 23;
		unsigned align = aligns[i % 10];
		size_t a = align < 4 ? 4 : align;
		uintptr_t at = reinterpret_cast<uintptr_t>(buffer) + next;
		next += (at + a - 1) / a * a - at;
		char* p = static_cast<char*>(ta.allocate(size, align));
		if (next <= 256 && size <= 256 - next) {
			EXPECT_EQ(p, buffer + next) << i;
			next += size;
			++in_buffer;
		} else {
			EXPECT_TRUE(p < buffer || p >= buffer + 256) << i;
			// The pool rounds the use of its 64 KiB-aligned page: addresses are
			// aligned for the power-of-two alignments.
			if ((a & (a - 1)) == 0)
				EXPECT_TRUE(memory_utilities::is_aligned(p, a)) << i;
			++spilled;
		}
	}
	EXPECT_GT(in_buffer, 10u);
	EXPECT_GT(spilled, 10u);
}

TEST(TempMemory, PoolRoundsUseToAnyAlignment)
{
	TempPool pool(memory_globals::page_allocator(), 65536, 1);
	TempAllocatorFromPool ta(pool);
	char* base = static_cast<char*>(ta.allocate(5, 1));
	EXPECT_EQ(ta.allocate(3, 12), base + 12);
	EXPECT_EQ(ta.allocate(1, 8), base + 16);
	EXPECT_EQ(ta.allocate(1, 0), base + 17);
	EXPECT_EQ(ta.allocate(2, 24), base + 24);
	EXPECT_EQ(pool.pages()[0].used, 26u);
}

TEST(TempMemory, NestedScopesFreeTheirPages)
{
	TraceAllocator pages("test_pool_pages", memory_globals::page_allocator(), true);
	{
		TempPool pool(pages, 65536, 1);
		{
			TempAllocatorFromPool outer(pool);
			outer.allocate(1000, 4);
			EXPECT_EQ(pool.pages().size(), 1u);
			{
				TempAllocatorFromPool inner(pool);
				void* a = inner.allocate(70000, 4);
				void* b = inner.allocate(70000, 4);
				EXPECT_EQ(pool.pages().size(), 3u);
				EXPECT_EQ(pool.pages()[1].base, a);
				EXPECT_EQ(pool.pages()[2].base, b);
				EXPECT_EQ(pool.pages()[1].size, 131072u);
				EXPECT_EQ(pages.total_allocated(), 65536u + 2 * 131072);
			}
			// The newest freed page waits in reserve, the other went back.
			EXPECT_EQ(pool.pages().size(), 1u);
			EXPECT_EQ(pool.reserve().size(), 1u);
			EXPECT_EQ(pages.total_allocated(), 65536u + 131072);
			outer.allocate(100, 4);
			EXPECT_EQ(pool.pages().size(), 1u);
		}
		EXPECT_TRUE(pool.pages().empty());
		EXPECT_EQ(pool.reserve().size(), 1u);
		EXPECT_EQ(pages.total_allocated(), 131072u);
	}
	EXPECT_EQ(pages.total_allocated(), 0u);
}

// The reserve page serves the next scope without the backing allocator, and a
// younger scope on the same page continues after the older one's blocks, which
// in turn continue after the younger one's once it has ended.
TEST(TempMemory, ScopesShareTheBackPageInOrderOfUse)
{
	TraceAllocator pages("test_pool_pages", memory_globals::page_allocator(), true);
	{
		TempPool pool(pages, 65536, 1);
		{
			TempAllocatorFromPool first(pool);
			first.allocate(10, 4);
		}
		ASSERT_EQ(pool.reserve().size(), 1u);
		char* base = static_cast<char*>(pool.reserve()[0].base);
		{
			TempAllocatorWithStackBuffer<256> outer(pool);
			outer.allocate(200, 4);
			EXPECT_EQ(outer.allocate(100, 4), base);
			EXPECT_EQ(outer.allocate(60, 8), base + 104);
			{
				TempAllocatorFromPool inner(pool);
				EXPECT_EQ(inner.allocate(6, 4), base + 164);
				EXPECT_EQ(outer.allocate(100, 4), base + 172);
				EXPECT_EQ(inner.allocate(1, 1), base + 272);
				ASSERT_EQ(pool.pages().size(), 1u);
				EXPECT_EQ(pool.pages()[0].used, 273u);
				EXPECT_TRUE(pool.reserve().empty());
			}
			ASSERT_EQ(pool.pages().size(), 1u);
			EXPECT_EQ(outer.allocate(60, 4), base + 276);
			EXPECT_EQ(pool.pages()[0].used, 336u);
		}
		EXPECT_TRUE(pool.pages().empty());
		EXPECT_EQ(pool.reserve().size(), 1u);
		EXPECT_EQ(pool.reserve()[0].base, base);
		// The one page served both scopes; no other was ever taken.
		EXPECT_EQ(pages.peak_allocations(), 1u);
	}
	EXPECT_EQ(pages.total_allocated(), 0u);
}

// A scope whose first pool request finds no page keeps its id and has no pool
// memory: later requests ask for a page again, whatever its storage held before.
TEST(TempMemory, AScopeWithoutAPageAsksAgain)
{
	memory_test::RecordingAllocator backing;
	backing.fail_above = 0;
	TempPool pool(backing, 4096, 1);
	alignas(TempAllocatorFromPool) unsigned char storage[sizeof(TempAllocatorFromPool)];
	memset(storage, 0xFF, sizeof(storage));
	auto* ta = new (storage) TempAllocatorFromPool(pool);
	EXPECT_EQ(ta->allocate(10, 4), nullptr);
	EXPECT_EQ(ta->allocate(10, 4), nullptr);
	EXPECT_EQ(backing.requests.size(), 2u);
	backing.fail_above = ~size_t(0);
	void* p = ta->allocate(10, 4);
	ASSERT_EQ(backing.requests.size(), 3u);
	EXPECT_EQ(p, backing.requests.back().p);
	EXPECT_EQ(ta->allocate(6, 4), static_cast<char*>(p) + 12);
	ta->~TempAllocatorFromPool();
	EXPECT_TRUE(pool.pages().empty());
}

TEST(TempMemory, AScopeEndingOutOfOrderKeepsSharedPages)
{
	TempPool pool(memory_globals::page_allocator(), 65536, 1);
	auto* first = new TempAllocatorFromPool(pool);
	auto* second = new TempAllocatorFromPool(pool);
	first->allocate(100, 4);
	second->allocate(100, 4);
	first->allocate(100, 4);
	delete first;
	// The page is shared with the live second scope.
	EXPECT_EQ(pool.pages().size(), 1u);
	delete second;
	EXPECT_TRUE(pool.pages().empty());
}

TEST(TempMemory, LargeRequestsGetAPageOfTheirOwn)
{
	TempPool pool(memory_globals::page_allocator(), 65536, 1);
	TempAllocatorFromPool ta(pool);
	ta.allocate(100, 4);
	void* big = ta.allocate(100000, 4);
	ASSERT_EQ(pool.pages().size(), 2u);
	EXPECT_EQ(pool.pages()[1].base, big);
	EXPECT_EQ(pool.pages()[1].size, 131072u);
	EXPECT_EQ(pool.pages()[0].used, 100u);
}

TEST(TempMemory, IdsWrapAndCompareOnACircle)
{
	TempPool::AllocatorId id(0xFFFFFFFE);
	TempPool::AllocatorId zero(0);
	EXPECT_TRUE(id < zero);
	EXPECT_TRUE(zero > id);
	EXPECT_FALSE(zero < id);
	++id;
	EXPECT_EQ(id._id, 0u);
	EXPECT_FALSE(TempPool::AllocatorId().is_set());

	TempPool pool(memory_globals::page_allocator(), 65536, 1);
	pool.set_next_id(TempPool::AllocatorId(0xFFFFFFFD));
	{
		TempAllocatorFromPool a(pool);
		a.allocate(10, 4);
		{
			TempAllocatorFromPool b(pool);
			b.allocate(70000, 4);
			{
				TempAllocatorFromPool c(pool);
				c.allocate(70000, 4);
				EXPECT_EQ(pool.pages().size(), 3u);
				EXPECT_EQ(pool.pages()[2].lowest_using_id._id, 0u);
			}
			EXPECT_EQ(pool.pages().size(), 2u);
		}
		EXPECT_EQ(pool.pages().size(), 1u);
	}
	EXPECT_TRUE(pool.pages().empty());
}

TEST(TempMemory, DelegateGetsBackWhatIsLeft)
{
	TraceAllocator trace("test_trace", memory_globals::default_allocator(), true);
	{
		TempAllocatorWithDelegate ta(trace);
		ta.allocate(10, 4);
		// The set of handed-out blocks lives on the delegate as well.
		size_t base = trace.allocations() - 1;
		void* b = ta.allocate(2000, 4);
		ta.allocate(70000, 4);
		void* d = ta.allocate(20, 4);
		EXPECT_EQ(trace.allocations(), base + 4);
		EXPECT_GT(ta.deallocate(d), 0u);
		EXPECT_EQ(trace.allocations(), base + 3);
		EXPECT_EQ(ta.allocated_size(b), trace.allocated_size(b));
	}
	EXPECT_EQ(trace.allocations(), 0u);
}

TEST(TempMemory, EachThreadHasItsOwnPool)
{
	TempPool* main_pool = &memory_globals::thread_pool();
	EXPECT_EQ(&memory_globals::thread_pool(), main_pool);
	TempPool* other = nullptr;
	std::thread t([&] { other = &memory_globals::thread_pool(); });
	t.join();
	EXPECT_NE(other, nullptr);
	EXPECT_NE(other, main_pool);
}

TEST(TempMemory, LongErrorTextsUseTheThreadPool)
{
	std::string long_text(10000, 'x');
	long_text[0] = 'A';
	long_text.back() = 'Z';
	const char* s = eprintf("%s", long_text.c_str());
	EXPECT_EQ(s[0], 'A');
	EXPECT_NE(strstr(s, "[...]"), nullptr);
	EXPECT_EQ(s[strlen(s) - 1], 'Z');
	EXPECT_TRUE(memory_globals::thread_pool().pages().empty());
}

TEST(TempMemoryDeathTest, APoolMustBeEmptyWhenDestroyed)
{
	EXPECT_EXIT(
	    {
		    TempPool* pool = memory_globals::default_allocator().make_new<TempPool>(memory_globals::page_allocator(), 65536u, 1u);
		    TempAllocatorFromPool* ta = memory_globals::default_allocator().make_new<TempAllocatorFromPool>(*pool);
		    ta->allocate(10, 4);
		    memory_globals::default_allocator().make_delete(pool);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: _pages.empty\\(\\)");
	EXPECT_EXIT(
	    {
		    TempPool pool(memory_globals::page_allocator(), 65536, 1);
		    pool.release_id(TempPool::AllocatorId(3));
	    },
	    testing::ExitedWithCode(1), "Assertion failed: _ids.size\\(\\) > 0");
}

}  // namespace
