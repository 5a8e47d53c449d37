#include "foundation/memory/generic_allocator.h"

#include "foundation/collection/vector.h"
#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"
#include "foundation/thread/spin_lock.h"
#include "foundation/thread/spin_pause.h"
#include "foundation/thread/thread_platform.h"

#include <array>
#include <cstring>

namespace kelvaron {

namespace generic_allocator_internal {

// At least the slot allocator's number of size classes.
constexpr unsigned MAX_CLASSES = 33;
// Blocks a thread keeps per class: as many as fill this many bytes, within
// the bounds below. A full class gives half back at once.
constexpr unsigned CACHE_BYTES_PER_CLASS = 16384;
constexpr unsigned MIN_CACHED = 8;
constexpr unsigned MAX_CACHED = 64;

unsigned cache_capacity(unsigned slot_size)
{
	// Most slot sizes keep the most blocks; the division is for the others.
	if (slot_size <= CACHE_BYTES_PER_CLASS / MAX_CACHED)
		return MAX_CACHED;
	unsigned n = CACHE_BYTES_PER_CLASS / slot_size;
	return n < MIN_CACHED ? MIN_CACHED : n;
}

// Heap requests a thread may cache: from 1 KiB to 60 KiB, in eight sizes per
// doubling (1024, then 9 to 16 times an eighth of each power of two from
// 1 KiB), so a request takes at most an eighth more than it asked for. Larger
// heap requests are rare and go through the lock.
constexpr size_t MEDIUM_MIN = 1024;
constexpr unsigned MEDIUM_CLASSES = 48;
constexpr unsigned MEDIUM_CACHE_BYTES_PER_CLASS = 262144;
constexpr unsigned MEDIUM_MIN_CACHED = 8;
constexpr unsigned MEDIUM_MAX_CACHED = 32;

// The smallest class of at least `size` (from MEDIUM_MIN).
constexpr unsigned medium_class(size_t size)
{
	if (size <= MEDIUM_MIN)
		return 0;
	size_t t = size - 1;
	unsigned e = 63u - static_cast<unsigned>(__builtin_clzll(t));
	return (e - 10) * 8 + static_cast<unsigned>(t >> (e - 3)) - 7;
}

constexpr size_t medium_class_size(unsigned k)
{
	if (k == 0)
		return MEDIUM_MIN;
	unsigned e = (k - 1) / 8 + 10;
	return size_t(9 + (k - 1) % 8) << (e - 3);
}

constexpr size_t MEDIUM_MAX = 61440;
// Classes above a request's own that may serve it from a thread's cache.
constexpr unsigned MEDIUM_BORROW = 2;
// A freed heap chunk serves the requests of the largest class it holds; chunks
// from here up are not cached.
constexpr size_t MEDIUM_UNCACHED = 65536;

// All the heap blocks a thread keeps together: beyond this, freed heap blocks
// go back to the heap at once.
constexpr size_t MEDIUM_CACHE_LIMIT = size_t(4) << 20;

// Page blocks of one page a thread keeps.
constexpr unsigned PAGES_CACHED = 4;

// The blocks a thread keeps of each class: as many as fill this many bytes,
// within the bounds above.
constexpr auto medium_capacities = [] {
	std::array<unsigned char, MEDIUM_CLASSES> capacity{};
	for (unsigned k = 0; k < MEDIUM_CLASSES; ++k) {
		size_t n = MEDIUM_CACHE_BYTES_PER_CLASS / medium_class_size(k);
		capacity[k] = static_cast<unsigned char>(n < MEDIUM_MIN_CACHED ? MEDIUM_MIN_CACHED : n > MEDIUM_MAX_CACHED ? MEDIUM_MAX_CACHED : n);
	}
	return capacity;
}();

// Guards every allocator's list of caches and every cache's binding. Taken
// before an allocator's lock. A spin lock, which has nothing to construct or
// destroy: threads ending after the program's static objects have gone can
// still take it.
SpinLock caches_lock;

// The blocks of one cached class that no thread keeps: what a thread's full
// class gives back goes here first, and what an empty class takes comes from
// here first, so that blocks freed by one thread reach the thread that
// allocates them again without the slot allocator, the heap or their lock.
// A stack of block pointers under a lock of its own, held only while
// pointers are copied in or out.
struct alignas(64) DepotClass {
	SpinLock lock;
	unsigned count = 0;
	unsigned capacity = 0;
	// Sum of the counted sizes of the blocks held.
	size_t bytes = 0;
	void** blocks = nullptr;
};

// Blocks a depot class holds: as many as four of a thread's full classes
// give back, within the bytes below; about 8 MiB wait there at most.
constexpr unsigned DEPOT_CACHES_PER_CLASS = 4;
constexpr size_t DEPOT_SLOT_BYTES_PER_CLASS = 65536;
constexpr size_t DEPOT_MEDIUM_BYTES_PER_CLASS = 131072;
constexpr unsigned DEPOT_PAGES = 8;

unsigned depot_capacity(unsigned cache_capacity, size_t block_bytes, size_t bytes_per_class)
{
	size_t n = DEPOT_CACHES_PER_CLASS * size_t(cache_capacity);
	size_t by_bytes = bytes_per_class / block_bytes;
	if (by_bytes < n)
		n = by_bytes;
	return static_cast<unsigned>(n < 2 ? 2 : n);
}

}  // namespace generic_allocator_internal

using namespace generic_allocator_internal;

// One per thread, with nothing to construct or destroy: usable at any time of
// the thread's life. Only its thread uses its blocks, with no atomic
// read-modify-write and no fence: another thread that wants them back asks
// (`flush_requested`), and the thread gives them back at its next request.
// Only the allocator's destruction takes the blocks of a thread that is still
// alive, which by then must have stopped using the allocator: `busy`, cleared
// with release order at the end of every use, orders its last use before that.
struct GenericAllocator::ThreadCache {
	std::atomic<GenericAllocator*> owner{nullptr};
	ThreadCache* prev = nullptr;
	ThreadCache* next = nullptr;
	std::atomic<bool> busy{false};
	std::atomic<bool> flush_requested{false};
	// Sum of the counted sizes of the blocks held.
	std::atomic<size_t> bytes{0};
	// The thread has ended its cache: it binds no more.
	bool ended = false;
	unsigned count[MAX_CLASSES] = {};
	void* blocks[MAX_CLASSES][MAX_CACHED] = {};
	unsigned medium_count[MEDIUM_CLASSES] = {};
	void* medium_blocks[MEDIUM_CLASSES][MEDIUM_MAX_CACHED] = {};
	// Sum of the counted sizes of the heap blocks held.
	size_t medium_bytes = 0;
	unsigned page_count = 0;
	void* page_blocks[PAGES_CACHED] = {};

	// By the cache's own thread only.
	void enter() { busy.store(true, std::memory_order_relaxed); }
	void leave() { busy.store(false, std::memory_order_release); }
	// By the thread that takes the blocks of a living thread that no longer
	// uses the allocator.
	void wait_until_idle()
	{
		while (busy.load(std::memory_order_acquire))
			thread_platform::spin_pause();
	}
};

// Every depot class: the slot classes, the cached heap sizes and one page.
struct GenericAllocator::Depot {
	DepotClass slot[MAX_CLASSES];
	DepotClass medium[MEDIUM_CLASSES];
	DepotClass page;
	// The bytes of all classes; written under the classes' locks.
	std::atomic<size_t> bytes{0};
};

namespace generic_allocator_internal {

thread_local GenericAllocator::ThreadCache thread_cache;

// Gives the thread's blocks back when the thread ends.
struct ThreadEnd {
	bool armed = false;
	~ThreadEnd();
};
thread_local ThreadEnd thread_end;

}  // namespace generic_allocator_internal

struct GenericAllocator::Internal {
	// Under caches_lock.
	static void link(GenericAllocator& a, ThreadCache& c)
	{
		c.owner.store(&a, std::memory_order_relaxed);
		c.prev = nullptr;
		c.next = a._caches;
		if (a._caches)
			a._caches->prev = &c;
		a._caches = &c;
	}

	static void unlink(GenericAllocator& a, ThreadCache& c)
	{
		if (c.prev)
			c.prev->next = c.next;
		else
			a._caches = c.next;
		if (c.next)
			c.next->prev = c.prev;
		c.prev = c.next = nullptr;
		c.owner.store(nullptr, std::memory_order_relaxed);
	}

	// The calling thread's cache if it serves `a`, binding it when it serves
	// nothing yet; null when the thread must go through the lock.
	static ThreadCache* cache_for(GenericAllocator& a)
	{
		ThreadCache& c = thread_cache;
		GenericAllocator* o = c.owner.load(std::memory_order_relaxed);
		if (o == &a) [[likely]]
			return &c;
		if (o)
			return nullptr;
		return bind(a);
	}

	[[gnu::noinline]] static ThreadCache* bind(GenericAllocator& a)
	{
		ThreadCache& c = thread_cache;
		if (c.ended || !a._thread_caches.load(std::memory_order_acquire))
			return nullptr;
		// Registers the thread's end before the lock: registering may allocate.
		thread_end.armed = true;
		SpinLockHolder hold(caches_lock);
		if (c.ended || c.owner.load(std::memory_order_relaxed))
			return nullptr;
		link(a, c);
		return &c;
	}

	// One class's blocks in a cache, the trace allocator they come from, the
	// counted size of each (0: each block's own, as the heap counts it) and
	// the class of the depot, when there is one.
	struct Bin {
		unsigned& count;
		void** blocks;
		Allocator& from;
		size_t block_size;
		DepotClass* depot;
	};

	// A bound thread saw the caches on, and with them the depot.
	template <size_t N>
	static DepotClass* depot_class(GenericAllocator& a, DepotClass (Depot::*classes)[N], size_t k)
	{
		Depot* d = a.own_depot();
		return d ? &(d->*classes)[k] : nullptr;
	}

	static Bin slot_bin(GenericAllocator& a, ThreadCache& c, int k)
	{
		return Bin{c.count[k], c.blocks[k], a._slot, a._slot_base.class_slot_size(k), depot_class(a, &Depot::slot, k)};
	}
	static Bin medium_bin(GenericAllocator& a, ThreadCache& c, unsigned k)
	{
		return Bin{c.medium_count[k], c.medium_blocks[k], a._heap, 0, depot_class(a, &Depot::medium, k)};
	}
	static Bin page_bin(GenericAllocator& a, ThreadCache& c)
	{
		return Bin{c.page_count, c.page_blocks, a._page, a._page_base.page_size(), a.own_depot() ? &a.own_depot()->page : nullptr};
	}

	// The counted sizes of n blocks of the bin.
	static size_t bytes_of(const Bin& bin, void* const* blocks, unsigned n)
	{
		if (bin.block_size)
			return bin.block_size * n;
		size_t total = 0;
		for (unsigned i = 0; i < n; ++i)
			total += HeapAllocator::inuse_size(blocks[i]);
		return total;
	}

	// Moves the bin's n oldest blocks into the depot. A full depot class lets
	// its oldest blocks go to make room, so that it keeps the ones freed last:
	// they come back in `evicted`, `n_evicted` of them, for the caller to
	// give back. False, moving nothing, when n is more than the class can
	// take at once.
	static bool to_depot(GenericAllocator& a, ThreadCache& c, Bin bin, unsigned n, void** evicted, unsigned& n_evicted)
	{
		DepotClass& d = *bin.depot;
		n_evicted = 0;
		if (n > d.capacity || n > MAX_CACHED)
			return false;
		const size_t total = bytes_of(bin, bin.blocks, n);
		{
			SpinLockHolder hold(d.lock);
			if (d.count + n > d.capacity) {
				n_evicted = d.count + n - d.capacity;
				memcpy(evicted, d.blocks, n_evicted * sizeof(void*));
				d.count -= n_evicted;
				memmove(d.blocks, d.blocks + n_evicted, d.count * sizeof(void*));
				const size_t gone = bytes_of(bin, evicted, n_evicted);
				d.bytes -= gone;
				a.own_depot()->bytes.fetch_sub(gone, std::memory_order_relaxed);
			}
			memcpy(d.blocks + d.count, bin.blocks, n * sizeof(void*));
			d.count += n;
			d.bytes += total;
			a.own_depot()->bytes.fetch_add(total, std::memory_order_relaxed);
		}
		if (&bin.from == &a._heap)
			c.medium_bytes -= total;
		c.bytes.store(c.bytes.load(std::memory_order_relaxed) - total, std::memory_order_relaxed);
		return true;
	}

	// Under the lock: gives n blocks of the bin's kind back to their
	// allocator; their counted sizes.
	static size_t release(GenericAllocator& a, Allocator& from, void* const* blocks, unsigned n)
	{
		size_t total = 0;
		for (unsigned i = 0; i < n; ++i) {
			void* p = blocks[i];
			size_t s = from.deallocate(p);
			if (&from == &a._page)
				page_given_back(a, p, s);
			total += s;
		}
		a._size.store(a._size.load(std::memory_order_relaxed) - total, std::memory_order_relaxed);
		return total;
	}

	// Takes up to n of the depot's blocks into the bin, the last given first;
	// false when the depot class holds none.
	static bool from_depot(GenericAllocator& a, ThreadCache& c, Bin bin, unsigned n)
	{
		DepotClass& d = *bin.depot;
		size_t total;
		{
			SpinLockHolder hold(d.lock);
			const unsigned m = d.count < n ? d.count : n;
			if (m == 0)
				return false;
			d.count -= m;
			memcpy(bin.blocks + bin.count, d.blocks + d.count, m * sizeof(void*));
			total = bytes_of(bin, d.blocks + d.count, m);
			d.bytes -= total;
			a.own_depot()->bytes.fetch_sub(total, std::memory_order_relaxed);
			bin.count += m;
		}
		if (&bin.from == &a._heap)
			c.medium_bytes += total;
		c.bytes.store(c.bytes.load(std::memory_order_relaxed) + total, std::memory_order_relaxed);
		return true;
	}

	// Under the lock: gives the depot's blocks back to the slot allocator,
	// the heap and the page allocator.
	static void empty_depot_class(GenericAllocator& a, DepotClass& d, Allocator& from)
	{
		SpinLockHolder hold(d.lock);
		release(a, from, d.blocks, d.count);
		a.own_depot()->bytes.fetch_sub(d.bytes, std::memory_order_relaxed);
		d.count = 0;
		d.bytes = 0;
	}

	// Under caches_lock, after a thread's cache left `a`: with no cache left
	// to take from the depot, its blocks go back.
	static void after_unlink(GenericAllocator& a)
	{
		if (!a._caches)
			empty_depot(a);
	}

	static void empty_depot(GenericAllocator& a)
	{
		Depot* depot = a._depot.load(std::memory_order_acquire);
		if (!depot)
			return;
		CriticalSectionHolder hold(a._cs);
		for (DepotClass& d : depot->slot)
			empty_depot_class(a, d, a._slot);
		for (DepotClass& d : depot->medium)
			empty_depot_class(a, d, a._heap);
		empty_depot_class(a, depot->page, a._page);
	}

	// Under the lock: the bookkeeping of a page block taken or given back. A
	// failed page request's null is remembered too, so that null counts as a
	// page block from then on.
	static void page_taken(GenericAllocator& a, void* p, size_t counted)
	{
		a._vm_allocs.insert(p);
		if (counted == a._page_base.page_size())
			a._page_chunks.add(p, counted);
	}
	static void page_given_back(GenericAllocator& a, void* p, size_t counted)
	{
		if (counted == a._page_base.page_size())
			a._page_chunks.remove(p, counted);
		a._vm_allocs.erase(p);
	}

	// By the cache's thread, or by one that took its blocks: gives `n` blocks
	// of the bin back. They are the ones freed longest ago: the bin's newest
	// blocks are the likeliest to be in this processor's cache still, and a
	// block another thread takes next should not be a line this one holds.
	static void give_back(GenericAllocator& a, ThreadCache& c, Bin bin, unsigned n, bool depot_first = true)
	{
		void* evicted[MAX_CACHED];
		unsigned n_evicted = 0;
		if (depot_first && bin.depot && to_depot(a, c, bin, n, evicted, n_evicted)) {
			if (n_evicted) {
				CriticalSectionHolder hold(a._cs);
				release(a, bin.from, evicted, n_evicted);
			}
		} else {
			CriticalSectionHolder hold(a._cs);
			const size_t total = release(a, bin.from, bin.blocks, n);
			if (&bin.from == &a._heap)
				c.medium_bytes -= total;
			c.bytes.store(c.bytes.load(std::memory_order_relaxed) - total, std::memory_order_relaxed);
		}
		bin.count -= n;
		memmove(bin.blocks, bin.blocks + n, bin.count * sizeof(void*));
	}

	// By the cache's thread: takes up to `n` blocks of `request` bytes into
	// the bin; false when not even one could be had.
	static bool take(GenericAllocator& a, ThreadCache& c, Bin bin, unsigned n, size_t request, unsigned align)
	{
		// Heap blocks taken ahead of requests stay within the cache's bound.
		if (&bin.from == &a._heap) {
			size_t room = c.medium_bytes < MEDIUM_CACHE_LIMIT ? (MEDIUM_CACHE_LIMIT - c.medium_bytes) / request : 0;
			n = room == 0 ? 1 : room < n ? static_cast<unsigned>(room) : n;
		}
		if (bin.depot && from_depot(a, c, bin, n))
			return true;
		CriticalSectionHolder hold(a._cs);
		size_t total = 0;
		for (unsigned i = 0; i < n; ++i) {
			AllocateResult r = bin.from.allocate_with_result(request, align);
			if (&bin.from == &a._page)
				page_taken(a, r.p, r.size);
			if (!r.p)
				break;
			bin.blocks[bin.count++] = r.p;
			total += r.size;
		}
		if (&bin.from == &a._heap)
			c.medium_bytes += total;
		a._size.store(a._size.load(std::memory_order_relaxed) + total, std::memory_order_relaxed);
		c.bytes.store(c.bytes.load(std::memory_order_relaxed) + total, std::memory_order_relaxed);
		return bin.count > 0;
	}

	// By the cache's thread: takes up to `n` blocks of slot class `k`.
	static bool take_slots(GenericAllocator& a, ThreadCache& c, int k, unsigned n)
	{
		// One byte less than the slot: the next smaller class is at least 4
		// bytes smaller, and the slot allocator serves sizes below its largest.
		return take(a, c, slot_bin(a, c, k), n, a._slot_base.class_slot_size(k) - 1, 1);
	}

	// Straight to the allocators, past the depot: what asks for this wants
	// the blocks counted as free by them.
	static void give_back_all(GenericAllocator& a, ThreadCache& c)
	{
		for (int k = 0; k < static_cast<int>(MAX_CLASSES); ++k)
			if (c.count[k])
				give_back(a, c, slot_bin(a, c, k), c.count[k], false);
		for (unsigned k = 0; k < MEDIUM_CLASSES; ++k)
			if (c.medium_count[k])
				give_back(a, c, medium_bin(a, c, k), c.medium_count[k], false);
		if (c.page_count)
			give_back(a, c, page_bin(a, c), c.page_count, false);
	}

	// Under caches_lock: gives the cache's blocks back now, when it is the
	// calling thread's or its thread no longer uses the allocator.
	static void flush(GenericAllocator& a, ThreadCache& c)
	{
		if (&c == &thread_cache) {
			c.enter();
			give_back_all(a, c);
			c.leave();
		} else {
			c.wait_until_idle();
			give_back_all(a, c);
		}
	}

	// Within the cache's use by its own thread, after the owner check.
	static void serve_flush_request(GenericAllocator& a, ThreadCache& c)
	{
		if (c.flush_requested.load(std::memory_order_relaxed)) {
			c.flush_requested.store(false, std::memory_order_relaxed);
			give_back_all(a, c);
		}
	}

	// The calling thread's cache, entered, if it serves `a`; null otherwise.
	static ThreadCache* enter_cache_for(GenericAllocator& a)
	{
		ThreadCache* c = cache_for(a);
		if (!c)
			return nullptr;
		c->enter();
		if (c->owner.load(std::memory_order_relaxed) != &a) {
			c->leave();
			return nullptr;
		}
		serve_flush_request(a, *c);
		return c;
	}

	// A heap request of the cached sizes, from the calling thread's cache; its
	// counted size is the chunk's, as the heap counts it. `served` is false
	// when the request must go through the lock.
	static AllocateResult allocate_medium(GenericAllocator& a, size_t size, bool& served)
	{
		served = false;
		ThreadCache* c = enter_cache_for(a);
		if (!c)
			return AllocateResult{nullptr, 0};
		unsigned k = medium_class(size);
		served = true;
		size_t class_size = medium_class_size(k);
		// An empty class borrows a chunk of the next classes up, at most a
		// quarter larger, before it goes to the depot or the heap: with many
		// classes, a thread's live heap blocks leave few to each, so that
		// its classes run empty and full by turns.
		if (c->medium_count[k] == 0)
			for (unsigned up = k + 1; up <= k + MEDIUM_BORROW && up < MEDIUM_CLASSES; ++up)
				if (c->medium_count[up] != 0) {
					k = up;
					break;
				}
		if (c->medium_count[k] == 0 && !take(a, *c, medium_bin(a, *c, k), medium_capacities[k] / 2u, class_size, 8)) {
			c->leave();
			return AllocateResult{nullptr, 0};
		}
		void* p = c->medium_blocks[k][--c->medium_count[k]];
		size_t counted = HeapAllocator::inuse_size(p);
		c->medium_bytes -= counted;
		c->bytes.store(c->bytes.load(std::memory_order_relaxed) - counted, std::memory_order_relaxed);
		c->leave();
		return AllocateResult{p, counted};
	}

	// A request for one page from the calling thread's cache; `served` as
	// above.
	static AllocateResult allocate_page(GenericAllocator& a, unsigned align, bool& served)
	{
		served = false;
		ThreadCache* c = enter_cache_for(a);
		if (!c)
			return AllocateResult{nullptr, 0};
		served = true;
		size_t page = a._page_base.page_size();
		if (c->page_count == 0 && !take(a, *c, page_bin(a, *c), PAGES_CACHED / 2, page, align)) {
			c->leave();
			return AllocateResult{nullptr, 0};
		}
		void* p = c->page_blocks[--c->page_count];
		c->bytes.store(c->bytes.load(std::memory_order_relaxed) - page, std::memory_order_relaxed);
		c->leave();
		return AllocateResult{p, page};
	}

	// A live page block of one page into the calling thread's cache; false
	// when it must go through the lock.
	static bool deallocate_page(GenericAllocator& a, void* p)
	{
		ThreadCache* c = enter_cache_for(a);
		if (!c)
			return false;
		size_t page = a._page_base.page_size();
		if (c->page_count == PAGES_CACHED)
			give_back(a, *c, page_bin(a, *c), PAGES_CACHED / 2);
		c->page_blocks[c->page_count++] = p;
		c->bytes.store(c->bytes.load(std::memory_order_relaxed) + page, std::memory_order_relaxed);
		c->leave();
		return true;
	}

	// A live heap chunk of `usable` bytes (below MEDIUM_UNCACHED) into the
	// calling thread's cache; false when it must go through the lock.
	static bool deallocate_medium(GenericAllocator& a, void* p, size_t usable)
	{
		if constexpr (debug_checks)
			memset(p, 0x77, usable);
		ThreadCache* c = enter_cache_for(a);
		if (!c)
			return false;
		// The largest class the chunk holds.
		unsigned k = medium_class(usable + 1) - 1;
		unsigned capacity = medium_capacities[k];
		// A full class, or a cache over its bound, gives half the class back;
		// what goes over the bound goes to the heap, past the depot.
		const bool over = c->medium_bytes + usable > MEDIUM_CACHE_LIMIT;
		if (c->medium_count[k] == capacity || (over && c->medium_count[k] > 1))
			give_back(a, *c, medium_bin(a, *c, k), (c->medium_count[k] + 1) / 2, !over);
		if (c->medium_bytes + usable > MEDIUM_CACHE_LIMIT) {
			c->leave();
			return false;
		}
		c->medium_blocks[k][c->medium_count[k]++] = p;
		c->medium_bytes += usable;
		c->bytes.store(c->bytes.load(std::memory_order_relaxed) + usable, std::memory_order_relaxed);
		c->leave();
		return true;
	}
};

namespace generic_allocator_internal {

ThreadEnd::~ThreadEnd()
{
	SpinLockHolder hold(caches_lock);
	GenericAllocator::ThreadCache& c = thread_cache;
	c.ended = true;
	if (GenericAllocator* a = c.owner.load(std::memory_order_relaxed)) {
		GenericAllocator::Internal::flush(*a, c);
		GenericAllocator::Internal::unlink(*a, c);
		GenericAllocator::Internal::after_unlink(*a);
	}
}

}  // namespace generic_allocator_internal

// The three trace allocators may be used from any thread, also past this
// allocator (`owner` hands them out).
GenericAllocator::GenericAllocator(const char* name, PageAllocator& page, HeapAllocator& heap, SlotAllocator& slot, bool thread_safe)
    : Allocator(name), _page_base(page), _page("generic_page", page, true), _heap_base(heap), _heap("generic_heap", heap, true),
      _slot_base(slot), _slot("generic_slot", slot, true), _vm_allocs(heap), _slot_chunks(heap), _heap_chunks(page), _page_chunks(heap), _size(0), _thread_safe(thread_safe),
      _thread_caches(false), _caches(nullptr), _depot(nullptr)
{
	_slot_base.set_chunk_map(&_slot_chunks);
	_heap_base.set_chunk_map(&_heap_chunks);
	register_named();
}

// The members go in reverse order: the set, then _slot, _heap and _page, each
// trace allocator reporting what is still live in it.
GenericAllocator::~GenericAllocator()
{
	unregister_named();
	SpinLockHolder hold(caches_lock);
	while (_caches) {
		ThreadCache& c = *_caches;
		Internal::flush(*this, c);
		Internal::unlink(*this, c);
	}
	Internal::empty_depot(*this);
	OptionalCriticalSectionHolder lock(_cs, _thread_safe);
	if (Depot* depot = _depot.load(std::memory_order_relaxed)) {
		depot->~Depot();
		_page_base.deallocate(depot);
		_depot.store(nullptr, std::memory_order_relaxed);
	}
	_slot_base.set_chunk_map(nullptr);
	_heap_base.set_chunk_map(nullptr);
}

void GenericAllocator::enable_thread_caches()
{
	if (!_thread_safe)
		return;
	if (!_depot.load(std::memory_order_acquire)) {
		// The depot and its classes' pointer stacks in one block of pages.
		unsigned capacities[MAX_CLASSES + MEDIUM_CLASSES + 1] = {};
		size_t pointers = 0;
		for (int k = 0; k < _slot_base.n_slab_sizes(); ++k) {
			const unsigned size = _slot_base.class_slot_size(k);
			capacities[k] = depot_capacity(cache_capacity(size) / 2, size, DEPOT_SLOT_BYTES_PER_CLASS);
			pointers += capacities[k];
		}
		for (unsigned k = 0; k < MEDIUM_CLASSES; ++k) {
			capacities[MAX_CLASSES + k] =
			    depot_capacity(medium_capacities[k] / 2u, medium_class_size(k), DEPOT_MEDIUM_BYTES_PER_CLASS);
			pointers += capacities[MAX_CLASSES + k];
		}
		capacities[MAX_CLASSES + MEDIUM_CLASSES] = DEPOT_PAGES;
		pointers += DEPOT_PAGES;
		const size_t header = (sizeof(Depot) + sizeof(void*) - 1) / sizeof(void*) * sizeof(void*);
		CriticalSectionHolder hold(_cs);
		// Another caller may have made it meanwhile.
		void* place = _depot.load(std::memory_order_relaxed) ? nullptr : _page_base.allocate(header + pointers * sizeof(void*), alignof(Depot));
		if (!place && !_depot.load(std::memory_order_relaxed))
			return;
		if (place) {
			Depot* d = new (place) Depot();
			void** next = reinterpret_cast<void**>(static_cast<char*>(place) + header);
			unsigned i = 0;
			const auto lay_out = [&next, &capacities, &i](DepotClass& c) {
				c.capacity = capacities[i++];
				c.blocks = next;
				next += c.capacity;
			};
			for (DepotClass& c : d->slot)
				lay_out(c);
			for (DepotClass& c : d->medium)
				lay_out(c);
			lay_out(d->page);
			// Threads bind their caches only after they see the caches on, so
			// they see the depot laid out.
			_depot.store(d, std::memory_order_release);
		}
	}
	_thread_caches.store(true);
}

void GenericAllocator::flush_thread_caches()
{
	SpinLockHolder hold(caches_lock);
	for (ThreadCache* c = _caches; c; c = c->next) {
		if (c == &thread_cache)
			Internal::flush(*this, *c);
		else
			c->flush_requested.store(true, std::memory_order_relaxed);
	}
	Internal::empty_depot(*this);
}

size_t GenericAllocator::cached_bytes()
{
	SpinLockHolder hold(caches_lock);
	size_t n = 0;
	for (ThreadCache* c = _caches; c; c = c->next)
		n += c->bytes.load(std::memory_order_relaxed);
	if (Depot* depot = _depot.load(std::memory_order_acquire))
		n += depot->bytes.load(std::memory_order_relaxed);
	return n;
}

size_t GenericAllocator::total_allocated()
{
	size_t cached = cached_bytes();
	return _size.load(std::memory_order_relaxed) - cached;
}

Allocator& GenericAllocator::owner(size_t size)
{
	if (size < _slot_base.max_size())
		return _slot;
	size_t waste = _page_base.round_up_to_page_size(size) - size;
	if (waste < size / 10)
		return _page;
	return _heap;
}

Allocator& GenericAllocator::owner(void* p)
{
	if (_heap_base.owns(p))
		return _heap;
	if (_vm_allocs.has(p))
		return _page;
	return _slot;
}

// The common request, a small block the thread's cache holds, touches only
// the cache; everything else is out of line, so that this path saves no
// registers it does not use.
AllocateResult GenericAllocator::allocate_with_result(size_t size, unsigned align)
{
	// The alignments the slot allocator finds by a table alone.
	if (size < _slot_base.max_size() && (align <= 4 || align == 8 || align == 16) &&
	    _thread_caches.load(std::memory_order_relaxed)) {
		int k = _slot_base.size_class(size, align);
		ThreadCache& c = thread_cache;
		if (c.owner.load(std::memory_order_relaxed) == this) {
			c.enter();
			if (c.owner.load(std::memory_order_relaxed) == this && !c.flush_requested.load(std::memory_order_relaxed) && c.count[k] != 0) {
				unsigned slot_size = _slot_base.class_slot_size(k);
				void* p = c.blocks[k][--c.count[k]];
				c.bytes.store(c.bytes.load(std::memory_order_relaxed) - slot_size, std::memory_order_relaxed);
				c.leave();
				return allocate_result(p, slot_size);
			}
			c.leave();
		}
	}
	return allocate_rest(size, align);
}

[[gnu::noinline]] AllocateResult GenericAllocator::allocate_rest(size_t size, unsigned align)
{
	if (size < _slot_base.max_size() && _thread_caches.load(std::memory_order_relaxed)) {
		int k = _slot_base.size_class(size, align);
		ThreadCache* c = k >= 0 ? Internal::enter_cache_for(*this) : nullptr;
		if (c) {
			unsigned slot_size = _slot_base.class_slot_size(k);
			if (c->count[k] == 0 && !Internal::take_slots(*this, *c, k, cache_capacity(slot_size) / 2)) {
				c->leave();
				return AllocateResult{nullptr, 0};
			}
			void* p = c->blocks[k][--c->count[k]];
			c->bytes.store(c->bytes.load(std::memory_order_relaxed) - slot_size, std::memory_order_relaxed);
			c->leave();
			return allocate_result(p, slot_size);
		}
	} else if (size <= _page_base.page_size() && _thread_caches.load(std::memory_order_relaxed)) {
		Allocator& o = owner(size);
		bool served = false;
		AllocateResult r{nullptr, 0};
		if (&o == &_heap && size <= MEDIUM_MAX && align <= 8)
			r = Internal::allocate_medium(*this, size, served);
		else if (&o == &_page && align <= _page_base.page_size())
			r = Internal::allocate_page(*this, align, served);
		if (served)
			return r;
	}

	OptionalCriticalSectionHolder hold(_cs, _thread_safe);
	Allocator& o = owner(size);
	AllocateResult r = o.allocate_with_result(size, align);
	if (&o == &_page)
		Internal::page_taken(*this, r.p, r.size);
	_size.store(_size.load(std::memory_order_relaxed) + r.size, std::memory_order_relaxed);
	return r;
}

// As for requests: a small block going back to the thread's cache, when its
// class has room, is the path that saves nothing.
size_t GenericAllocator::deallocate(void* p)
{
	if (p && _thread_caches.load(std::memory_order_relaxed) && _slot_chunks.contains(p)) {
		ThreadCache& c = thread_cache;
		if (c.owner.load(std::memory_order_relaxed) == this) {
			int k = _slot_base.block_class(p);
			unsigned slot_size = _slot_base.block_slot_size(p);
			c.enter();
			if (c.owner.load(std::memory_order_relaxed) == this && !c.flush_requested.load(std::memory_order_relaxed) &&
			    c.count[k] < cache_capacity(slot_size)) {
				if constexpr (debug_checks)
					memset(p, 0x77, slot_size);
				c.blocks[k][c.count[k]++] = p;
				c.bytes.store(c.bytes.load(std::memory_order_relaxed) + slot_size, std::memory_order_relaxed);
				c.leave();
				return slot_size;
			}
			c.leave();
		}
	}
	return deallocate_rest(p);
}

[[gnu::noinline]] size_t GenericAllocator::deallocate_rest(void* p)
{
	if (!p)
		return 0;
	// Blocks of the slot allocator's chunks, of the heap's blocks and page
	// blocks of one page are known without the lock.
	if (_thread_caches.load(std::memory_order_relaxed)) {
		if (_slot_chunks.contains(p)) {
			int k = _slot_base.block_class(p);
			unsigned slot_size = _slot_base.block_slot_size(p);
			if constexpr (debug_checks)
				memset(p, 0x77, slot_size);
			if (ThreadCache* c = Internal::enter_cache_for(*this)) {
				unsigned capacity = cache_capacity(slot_size);
				if (c->count[k] == capacity)
					Internal::give_back(*this, *c, Internal::slot_bin(*this, *c, k), capacity / 2);
				c->blocks[k][c->count[k]++] = p;
				c->bytes.store(c->bytes.load(std::memory_order_relaxed) + slot_size, std::memory_order_relaxed);
				c->leave();
				return slot_size;
			}
		} else if (_heap_chunks.contains(p)) {
			size_t usable = HeapAllocator::inuse_size(p);
			if (usable >= MEDIUM_MIN && usable < MEDIUM_UNCACHED && Internal::deallocate_medium(*this, p, usable))
				return usable;
		} else if (_page_chunks.contains(p)) {
			if (Internal::deallocate_page(*this, p))
				return _page_base.page_size();
		}
	}

	OptionalCriticalSectionHolder hold(_cs, _thread_safe);
	Allocator& o = owner(p);
	size_t s = o.deallocate(p);
	_size.store(_size.load(std::memory_order_relaxed) - s, std::memory_order_relaxed);
	if (&o == &_page)
		Internal::page_given_back(*this, p, s);
	return s;
}

size_t GenericAllocator::allocated_size(void* p)
{
	OptionalCriticalSectionHolder hold(_cs, _thread_safe);
	return owner(p).allocated_size(p);
}

void GenericAllocator::backing_allocators(Vector<Allocator*>& out)
{
	flush_thread_caches();
	out.push_back(&_slot);
	out.push_back(&_heap);
	out.push_back(&_page);
}

}  // namespace kelvaron
