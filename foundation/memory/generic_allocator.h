#pragma once
// The default allocator: each request goes to the slot allocator (small), whole
// pages (large, little waste) or the heap (the rest); frees find their owner by
// address.

#include "foundation/memory/allocator.h"
#include "foundation/memory/pointer_set.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/critical_section.h"

#include <atomic>

namespace kelvaron {

class PageAllocator;
class HeapAllocator;
class SlotAllocator;

class GenericAllocator : public Allocator {
public:
	GenericAllocator(const char* name, PageAllocator& page, HeapAllocator& heap, SlotAllocator& slot, bool thread_safe);
	~GenericAllocator() override;

	AllocateResult allocate_with_result(size_t size, unsigned align) override;
	size_t deallocate(void* p) override;
	size_t allocated_size(void* p) override;
	// The counted sizes of the live blocks of all three; read without the lock,
	// while other threads allocate (statistics prints).
	size_t total_allocated() override { return _size.load(std::memory_order_relaxed); }
	// The trace allocators over slot, heap and page, in that order.
	void backing_allocators(Vector<Allocator*>& out) override;

	// The trace allocator that serves a new request of this size.
	Allocator& owner(size_t size);
	// The trace allocator that holds a live block: the heap's by address, the
	// page blocks it remembers, else the slot allocator's.
	Allocator& owner(void* p);

private:
	PageAllocator& _page_base;
	TraceAllocator _page;
	HeapAllocator& _heap_base;
	TraceAllocator _heap;
	SlotAllocator& _slot_base;
	TraceAllocator _slot;
	PointerSet _vm_allocs;
	// Written only under the lock (or by the one thread of an unlocked
	// allocator), read by anyone.
	std::atomic<size_t> _size;
	bool _thread_safe;
	CriticalSection _cs;
};

}  // namespace kelvaron
