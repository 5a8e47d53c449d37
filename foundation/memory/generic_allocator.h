#pragma once
// The default allocator: each request goes to the slot allocator (small), whole
// pages (large, little waste) or the heap (the rest); frees find their owner by
// address. Threads may keep small and middle-sized blocks in caches of their
// own in front of its lock.

#include "foundation/memory/allocator.h"
#include "foundation/memory/chunk_map.h"
#include "foundation/memory/pointer_set.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/critical_section.h"

#include <atomic>

namespace kelvaron {

class PageAllocator;
class HeapAllocator;
class SlotAllocator;

class GenericAllocator final : public Allocator {
public:
	static constexpr size_t CACHE_LINE = 64;

	GenericAllocator(const char* name, PageAllocator& page, HeapAllocator& heap, SlotAllocator& slot, bool thread_safe);
	// Takes back every thread's cached blocks first, so that the leak reports
	// name only blocks still in use; threads still alive must have stopped
	// using the allocator.
	~GenericAllocator() override;

	AllocateResult allocate_with_result(size_t size, unsigned align) override;
	size_t deallocate(void* p) override;
	size_t allocated_size(void* p) override;
	// The counted sizes of the live blocks of all three, less the blocks that
	// wait in thread caches; exact while no other thread allocates or frees.
	size_t total_allocated() override;
	// The trace allocators over slot, heap and page, in that order. The
	// statistics ask this first, so it flushes the thread caches (below): the
	// trace allocators then count the calling thread's cached blocks as free.
	void backing_allocators(Vector<Allocator*>& out) override;

	// The trace allocator that serves a new request of this size.
	Allocator& owner(size_t size);
	// The trace allocator that holds a live block: the heap's by address, the
	// page blocks it remembers, else the slot allocator's.
	Allocator& owner(void* p);

	// From now on each thread keeps a few freed blocks of each slot size, of
	// each of a set of heap sizes from 1 to 60 KiB, and of one page, for its
	// next requests, taken and given back in batches. A cached heap request
	// is rounded up to its set size (at most an eighth more). Only a
	// thread-safe allocator does; a thread serves one allocator from its
	// cache (the first it used after this), others through the lock. A batch
	// a full cache gives back waits, while there is room, in a depot that the
	// next empty cache of any thread takes from before the lock. The memory
	// globals turn this on for the default allocator.
	void enable_thread_caches();
	// Gives the calling thread's cached blocks and those waiting between the
	// caches back to the slot allocator and the heap now, and asks every other
	// thread to give its blocks back at its next request to this allocator (or
	// at its end): a thread touches no other thread's cache while that one
	// lives.
	void flush_thread_caches();
	// The bytes now waiting in thread caches and in the depot between them.
	size_t cached_bytes();

	struct ThreadCache;
	struct Depot;
	struct Internal;

private:
	// Everything but a small request or free that the thread's bound cache
	// serves at once: other sizes, empty or full classes, flushes asked for,
	// a cache not bound yet, the lock.
	AllocateResult allocate_rest(size_t size, unsigned align);
	size_t deallocate_rest(void* p);

	PageAllocator& _page_base;
	TraceAllocator _page;
	HeapAllocator& _heap_base;
	TraceAllocator _heap;
	SlotAllocator& _slot_base;
	TraceAllocator _slot;
	PointerSet _vm_allocs;
	// The slot allocator's chunks taken since this allocator was made: their
	// blocks are freed without the lock. Its nodes come from `_heap_base`.
	ChunkMap _slot_chunks;
	// The same for the heap's blocks. Its nodes come from `_page_base`: the
	// heap marks its blocks while it grows.
	ChunkMap _heap_chunks;
	// The page blocks of one page in `_vm_allocs`, marked under the lock.
	ChunkMap _page_chunks;
	// Written only under the lock (or by the one thread of an unlocked
	// allocator), read by anyone. The lock's line and this counter change on
	// every batch of every thread, so they share no line with what each
	// request reads without the lock.
	alignas(CACHE_LINE) std::atomic<size_t> _size;
	bool _thread_safe;
	CriticalSection _cs;
	alignas(CACHE_LINE) std::atomic<bool> _thread_caches;
	// The caches bound to this allocator, linked under one process-wide lock.
	ThreadCache* _caches;
	// Blocks the threads' caches gave back and may take again; made when the
	// caches are turned on.
	std::atomic<Depot*> _depot;
	Depot* own_depot() const { return _depot.load(std::memory_order_relaxed); }
};

}  // namespace kelvaron
