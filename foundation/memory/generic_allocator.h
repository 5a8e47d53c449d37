#pragma once
// The default allocator: each request goes to the slot allocator (small), whole
// pages (large, little waste) or the heap (the rest); frees find their owner by
// address. Threads may keep small blocks in caches of their own in front of its
// lock.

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
	GenericAllocator(const char* name, PageAllocator& page, HeapAllocator& heap, SlotAllocator& slot, bool thread_safe);
	// Takes back every thread's cached blocks first, so that the leak reports
	// name only blocks still in use.
	~GenericAllocator() override;

	AllocateResult allocate_with_result(size_t size, unsigned align) override;
	size_t deallocate(void* p) override;
	size_t allocated_size(void* p) override;
	// The counted sizes of the live blocks of all three, less the blocks that
	// wait in thread caches; exact while no other thread allocates or frees.
	size_t total_allocated() override;
	// The trace allocators over slot, heap and page, in that order. The
	// statistics ask this first, so it takes back the thread caches' blocks:
	// the trace allocators then count only blocks in use.
	void backing_allocators(Vector<Allocator*>& out) override;

	// The trace allocator that serves a new request of this size.
	Allocator& owner(size_t size);
	// The trace allocator that holds a live block: the heap's by address, the
	// page blocks it remembers, else the slot allocator's.
	Allocator& owner(void* p);

	// From now on each thread keeps a few freed blocks of each slot size for
	// its next requests, taken and given back to the slot allocator in
	// batches. Only a thread-safe allocator does; a thread serves one
	// allocator from its cache (the first it used after this), others through
	// the lock. The memory globals turn this on for the default allocator.
	void enable_thread_caches();
	// Gives every cached block back to the slot allocator.
	void flush_thread_caches();
	// The bytes now waiting in thread caches.
	size_t cached_bytes();

	struct ThreadCache;
	struct Internal;

private:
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
	// Written only under the lock (or by the one thread of an unlocked
	// allocator), read by anyone.
	std::atomic<size_t> _size;
	bool _thread_safe;
	CriticalSection _cs;
	std::atomic<bool> _thread_caches;
	// The caches bound to this allocator, linked under one process-wide lock.
	ThreadCache* _caches;
};

}  // namespace kelvaron
