#include "foundation/collection/string_stream.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/align_allocator.h"
#include "foundation/memory/allocator_registry.h"
#include "foundation/memory/allocator_stats.h"
#include "foundation/memory/arena_allocator.h"
#include "foundation/memory/generic_allocator.h"
#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/memory/trace_allocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace kelvaron;

namespace {

struct SeededBlock {
	unsigned char* p;
	size_t size;
	uint32_t seed;
};

// Every byte of a block follows from its seed, so any overlap or stray write
// shows when the block is checked before it is freed.
void fill(const SeededBlock& b)
{
	uint32_t x = b.seed;
	for (size_t i = 0; i < b.size; ++i) {
		x = x * 1664525u + 1013904223u;
		b.p[i] = static_cast<unsigned char>(x >> 24);
	}
}

bool intact(const SeededBlock& b)
{
	uint32_t x = b.seed;
	for (size_t i = 0; i < b.size; ++i) {
		x = x * 1664525u + 1013904223u;
		if (b.p[i] != static_cast<unsigned char>(x >> 24))
			return false;
	}
	return true;
}

size_t random_size(std::mt19937& rng)
{
	unsigned kind = rng() % 100;
	if (kind < 87)
		return 16 + rng() % 241;
	if (kind < 97)
		return 1024 + rng() % (64 * 1024);
	return 1 + rng() % 15;
}

// Random sizes, alignments and lifetimes on several threads; a share of the
// blocks is handed to the next thread, which frees it.
void stress(Allocator& a, int threads, int steps)
{
	std::vector<std::deque<SeededBlock>> inboxes(static_cast<size_t>(threads));
	std::vector<std::mutex> locks(static_cast<size_t>(threads));
	std::atomic<int> corrupted{0};
	std::atomic<int> failed{0};
	std::vector<std::thread> workers;
	for (int t = 0; t < threads; ++t) {
		workers.emplace_back([&, t] {
			std::mt19937 rng(static_cast<unsigned>(t * 7919 + 1));
			std::vector<SeededBlock> live;
			auto release = [&](const SeededBlock& b) {
				if (!intact(b))
					++corrupted;
				a.deallocate(b.p);
			};
			for (int step = 0; step < steps; ++step) {
				unsigned action = rng() % 100;
				if (action < 55 || live.empty()) {
					size_t size = random_size(rng);
					unsigned align = 1u << (rng() % 7);
					SeededBlock b{static_cast<unsigned char*>(a.allocate(size, align)), size, static_cast<uint32_t>(rng())};
					if (!b.p || reinterpret_cast<uintptr_t>(b.p) % align != 0) {
						++failed;
						continue;
					}
					fill(b);
					live.push_back(b);
				} else if (action < 85) {
					size_t i = rng() % live.size();
					release(live[i]);
					live[i] = live.back();
					live.pop_back();
				} else {
					size_t i = rng() % live.size();
					size_t to = static_cast<size_t>((t + 1) % threads);
					{
						std::lock_guard<std::mutex> hold(locks[to]);
						inboxes[to].push_back(live[i]);
					}
					live[i] = live.back();
					live.pop_back();
				}
				if (step % 16 == 0) {
					std::deque<SeededBlock> mine;
					{
						std::lock_guard<std::mutex> hold(locks[static_cast<size_t>(t)]);
						mine.swap(inboxes[static_cast<size_t>(t)]);
					}
					for (const SeededBlock& b : mine)
						release(b);
				}
			}
			for (const SeededBlock& b : live)
				release(b);
		});
	}
	for (std::thread& w : workers)
		w.join();
	for (auto& inbox : inboxes)
		for (const SeededBlock& b : inbox) {
			if (!intact(b))
				++corrupted;
			a.deallocate(b.p);
		}
	EXPECT_EQ(corrupted.load(), 0);
	EXPECT_EQ(failed.load(), 0);
}

TEST(MemoryThreaded, DefaultAllocatorUnderContention)
{
	Allocator& a = memory_globals::default_allocator();
	size_t before = a.total_allocated();
	stress(a, 4, 1500);
	EXPECT_EQ(a.total_allocated(), before);
}

// Stresses `a` while another thread reads the totals of `watched` over and
// over, as a statistics print does; returns how many reads found bytes.
size_t stress_while_reading_totals(Allocator& a, const std::vector<Allocator*>& watched)
{
	std::atomic<bool> done{false};
	std::atomic<size_t> reads{0};
	std::thread reader([&] {
		while (!done.load()) {
			for (Allocator* w : watched)
				if (w->total_allocated() > 0)
					++reads;
			std::this_thread::yield();
		}
	});
	stress(a, 4, 1500);
	done = true;
	reader.join();
	return reads.load();
}

// The slot and heap allocators under the default allocator have no lock of their
// own; the statistics still read their footprints from other threads.
TEST(MemoryThreaded, DefaultAllocatorFootprintsReadDuringContention)
{
	std::vector<Allocator*> bases;
	memory_globals::allocator_registry().for_each(
	    [](Allocator& a, void* out) {
		    if (a.name() && (strcmp(a.name(), "slot_allocator") == 0 || strcmp(a.name(), "heap_allocator") == 0))
			    static_cast<std::vector<Allocator*>*>(out)->push_back(&a);
	    },
	    &bases);
	ASSERT_EQ(bases.size(), 2u);
	Allocator& a = memory_globals::default_allocator();
	size_t before = a.total_allocated();
	EXPECT_GT(stress_while_reading_totals(a, bases), 0u);
	EXPECT_EQ(a.total_allocated(), before);
}

// The generic allocator and the trace allocators count their bytes under their
// locks (or under their owner's); a statistics print reads the counts from
// another thread at any time.
TEST(MemoryThreaded, GenericAndTraceTotalsReadDuringContention)
{
	Allocator& generic = memory_globals::default_allocator();
	TraceAllocator traced("stress_trace", generic, true);
	Vector<Allocator*> backing(generic);
	generic.backing_allocators(backing);
	ASSERT_GE(backing.size(), 1u);
	std::vector<Allocator*> watched = {&generic, &traced};
	watched.insert(watched.end(), backing.begin(), backing.end());
	EXPECT_GT(stress_while_reading_totals(traced, watched), 0u);
	EXPECT_EQ(traced.total_allocated(), 0u);
}

// A trace allocator over a thread-safe delegate counts without a lock: blocks
// made and freed on several threads at once, some freed on another thread than
// the one that made them, leave its counts at zero, its peaks within what was
// live at most, and its delegate's total where it was.
TEST(MemoryThreaded, TraceAllocatorCountingWithoutItsLockEndsEmpty)
{
	Allocator& generic = memory_globals::default_allocator();
	const size_t before = generic.total_allocated();
	{
		TraceAllocator traced("stress_trace_unlocked", generic, true, true);
		EXPECT_GT(stress_while_reading_totals(traced, {&traced}), 0u);
		EXPECT_EQ(traced.allocations(), 0u);
		EXPECT_EQ(traced.total_allocated(), 0u);
		EXPECT_GT(traced.peak_allocations(), 0u);
		EXPECT_GE(traced.peak_size(), traced.peak_allocations());
	}
	EXPECT_EQ(generic.total_allocated(), before);
}

// The default allocator hands out the trace allocators that serve it
// (`owner`); each may be used from several threads at once, past the default
// allocator's own lock, while the default allocator serves other threads.
TEST(MemoryThreaded, TheDefaultAllocatorsTraceAllocatorsServeSeveralThreadsAtOnce)
{
	GenericAllocator& generic = static_cast<GenericAllocator&>(memory_globals::default_allocator());
	TraceAllocator* traces[3] = {static_cast<TraceAllocator*>(&generic.owner(size_t(100))),
	                             static_cast<TraceAllocator*>(&generic.owner(size_t(5000))),
	                             static_cast<TraceAllocator*>(&generic.owner(size_t(65536)))};
	EXPECT_STREQ(traces[0]->name(), "generic_slot");
	EXPECT_STREQ(traces[1]->name(), "generic_heap");
	EXPECT_STREQ(traces[2]->name(), "generic_page");
	// A whole page for each page request; only its first bytes are checked.
	const size_t sizes[3] = {100, 5000, 200};
	size_t allocations_before[3];
	generic.flush_thread_caches();
	for (unsigned k = 0; k < 3; ++k)
		allocations_before[k] = traces[k]->allocations();
	struct Held {
		SeededBlock block;
		unsigned trace;
	};
	std::atomic<int> corrupted{0};
	std::vector<std::thread> threads;
	for (unsigned t = 0; t < 4; ++t) {
		threads.emplace_back([&, t] {
			std::vector<Held> live;
			std::mt19937 rng(t + 17);
			auto release = [&](const Held& h) {
				if (!intact(h.block))
					++corrupted;
				traces[h.trace]->deallocate(h.block.p);
			};
			for (int step = 0; step < 2000; ++step) {
				const unsigned k = rng() % 3;
				Held h{{static_cast<unsigned char*>(traces[k]->allocate(sizes[k], 8)), sizes[k], static_cast<uint32_t>(rng())}, k};
				fill(h.block);
				live.push_back(h);
				if (live.size() > 8 || step % 3 == 0) {
					Held& old = live[rng() % live.size()];
					release(old);
					old = live.back();
					live.pop_back();
				}
			}
			for (const Held& h : live)
				release(h);
		});
	}
	stress(generic, 2, 1500);
	for (std::thread& t : threads)
		t.join();
	EXPECT_EQ(corrupted.load(), 0);
	// Blocks the default allocator keeps between threads' caches count as
	// taken from the trace allocators until they go back.
	generic.flush_thread_caches();
	for (unsigned k = 0; k < 3; ++k)
		EXPECT_EQ(traces[k]->allocations(), allocations_before[k]) << traces[k]->name();
}

TEST(MemoryThreaded, OwnGenericAllocatorEndsEmpty)
{
	PageAllocator& page = memory_globals::page_allocator();
	size_t pages_before = page.total_allocated();
	{
		SlotAllocator slot("stress_slot", page, true);
		HeapAllocator heap("stress_heap", page, 0x200000, true, true);
		GenericAllocator generic("stress_generic", page, heap, slot, true);
		stress(generic, 4, 1500);
		EXPECT_EQ(generic.total_allocated(), 0u);
		EXPECT_EQ(slot.total_allocated(), 0u);
	}
	EXPECT_EQ(page.total_allocated(), pages_before);
}

// Threads keep freed small blocks for themselves: the blocks come back to the
// slot allocator when the threads end, and the totals read meanwhile leave the
// cached blocks out.
TEST(MemoryThreaded, ThreadCachesEndEmptyAndTotalsLeaveThemOut)
{
	PageAllocator& page = memory_globals::page_allocator();
	size_t pages_before = page.total_allocated();
	{
		SlotAllocator slot("cached_slot", page, true);
		HeapAllocator heap("cached_heap", page, 0x200000, true, true);
		GenericAllocator generic("cached_generic", page, heap, slot, true);
		generic.enable_thread_caches();
		std::atomic<bool> done{false};
		std::atomic<size_t> flushes{0};
		// Statistics read while the others allocate take their blocks back.
		std::thread reader([&] {
			while (!done.load()) {
				Vector<Allocator*> out(memory_globals::default_allocator());
				generic.backing_allocators(out);
				(void)generic.total_allocated();
				++flushes;
				std::this_thread::yield();
			}
		});
		stress(generic, 4, 1500);
		done = true;
		reader.join();
		EXPECT_GT(flushes.load(), 0u);
		EXPECT_EQ(generic.total_allocated(), 0u);
		// This thread freed the blocks left in the inboxes, into its cache if
		// that serves this allocator.
		generic.flush_thread_caches();
		EXPECT_EQ(generic.cached_bytes(), 0u);
		EXPECT_EQ(slot.total_allocated(), 0u);
	}
	EXPECT_EQ(page.total_allocated(), pages_before);
}

TEST(MemoryThreaded, TemporaryScopesOnEveryThread)
{
	std::vector<std::thread> workers;
	std::atomic<int> bad{0};
	for (int t = 0; t < 4; ++t) {
		workers.emplace_back([&, t] {
			std::mt19937 rng(static_cast<unsigned>(t + 11));
			for (int round = 0; round < 10; ++round) {
				TempAllocatorWithStackBuffer<256> outer(memory_globals::thread_pool());
				std::vector<SeededBlock> blocks;
				for (int i = 0; i < 12; ++i) {
					size_t size = random_size(rng);
					SeededBlock b{static_cast<unsigned char*>(outer.allocate(size, 8)), size, static_cast<uint32_t>(rng())};
					fill(b);
					blocks.push_back(b);
					{
						TempAllocatorWithStackBuffer<2048> inner(memory_globals::thread_pool());
						SeededBlock c{static_cast<unsigned char*>(inner.allocate(3000, 16)), 3000, static_cast<uint32_t>(rng())};
						fill(c);
						if (!intact(c))
							++bad;
					}
				}
				for (const SeededBlock& b : blocks)
					if (!intact(b))
						++bad;
			}
			if (!memory_globals::thread_pool().pages().empty())
				++bad;
		});
	}
	for (std::thread& w : workers)
		w.join();
	EXPECT_EQ(bad.load(), 0);
}

// A program that starts threads for a while (a command thread for each mod
// scan of a tool) must not keep the temporary pages of each after it ended.
TEST(MemoryThreaded, AThreadsTemporaryPoolGoesWithTheThread)
{
	PageAllocator& page = memory_globals::page_allocator();
	const size_t pages_before = page.total_allocated();
	constexpr int THREADS = 32;
	for (int t = 0; t < THREADS; ++t) {
		std::thread worker([] {
			TempAllocatorWithStackBuffer<256> scope(memory_globals::thread_pool());
			memset(scope.allocate(4096, 16), 1, 4096);
		});
		worker.join();
	}
	// Each pool keeps a page of reserve while its thread lives; other threads
	// of the process may take a few meanwhile.
	EXPECT_LT(page.total_allocated(), pages_before + 4 * size_t(page.page_size()))
	    << "before " << pages_before << ", pages of " << page.page_size();
}

// The memory tree walks the registry and asks every allocator in it for its
// backing allocators and its total while other threads make and destroy named
// allocators of every kind: it must never meet one that is half built or half
// destroyed.
TEST(MemoryThreaded, MemoryTreePrintsWhileOtherThreadsMakeAndDestroyAllocators)
{
	std::atomic<bool> done{false};
	std::atomic<int> made{0};
	std::vector<std::thread> makers;
	for (int t = 0; t < 2; ++t) {
		makers.emplace_back([&] {
			Allocator& backing = memory_globals::default_allocator();
			while (!done.load()) {
				TraceAllocator trace("tree_trace", backing, true);
				void* p = trace.allocate(2048);
				AlignAllocator align("tree_align", trace, 64, true);
				void* q = align.allocate(1500);
				HeapAllocator heap("tree_heap", trace, 0x10000, false, true);
				ArenaAllocator arena("tree_arena", heap, 4096, true);
				arena.allocate(1500);
				arena.reset();
				align.deallocate(q);
				trace.deallocate(p);
				++made;
			}
		});
	}
	int prints = 0;
	bool roots_always_listed = true;
	// Enough prints that the makers are busy during many of them, on a slow
	// sanitizer build too; bounded in time on a busy machine.
	auto start = std::chrono::steady_clock::now();
	while (prints < 200 || made.load() < 50) {
		if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5) && prints > 0)
			break;
		StringStream out(memory_globals::default_allocator());
		allocator_stats::print_stats(out);
		if (std::string(out.c_str()).find("page_allocator") == std::string::npos)
			roots_always_listed = false;
		++prints;
	}
	done = true;
	for (std::thread& m : makers)
		m.join();
	EXPECT_TRUE(roots_always_listed);
	EXPECT_GT(made.load(), 0);
}

}  // namespace
