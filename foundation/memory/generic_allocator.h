#pragma once
// The default allocator: each request goes to the slot allocator (small), whole
// pages (large, little waste) or the heap (the rest); frees find their owner by
// address.

#include "foundation/memory/allocator.h"
#include "foundation/memory/pointer_set.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/critical_section.h"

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
	size_t total_allocated() override { return _size; }
	void backing_allocators(Vector<Allocator*>& out) override;

	Allocator& owner(size_t size);
	Allocator& owner(void* p);

private:
	PageAllocator& _page_base;
	TraceAllocator _page;
	HeapAllocator& _heap_base;
	TraceAllocator _heap;
	SlotAllocator& _slot_base;
	TraceAllocator _slot;
	PointerSet _vm_allocs;
	size_t _size;
	bool _thread_safe;
	CriticalSection _cs;
};

}  // namespace kelvaron
