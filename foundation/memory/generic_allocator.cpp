#include "foundation/memory/generic_allocator.h"

#include "foundation/collection/vector.h"
#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"

namespace kelvaron {

// The three trace allocators are reached only through this allocator, under its
// own lock, so a lock of their own would be taken and released for nothing on
// every request.
GenericAllocator::GenericAllocator(const char* name, PageAllocator& page, HeapAllocator& heap, SlotAllocator& slot, bool thread_safe)
    : Allocator(name), _page_base(page), _page("generic_page", page, false), _heap_base(heap), _heap("generic_heap", heap, false),
      _slot_base(slot), _slot("generic_slot", slot, false), _vm_allocs(heap), _size(0), _thread_safe(thread_safe)
{
}

// The members go in reverse order: the set, then _slot, _heap and _page, each
// trace allocator reporting what is still live in it.
GenericAllocator::~GenericAllocator() {}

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

AllocateResult GenericAllocator::allocate_with_result(size_t size, unsigned align)
{
	OptionalCriticalSectionHolder hold(_cs, _thread_safe);
	Allocator& o = owner(size);
	AllocateResult r = o.allocate_with_result(size, align);
	// A failed page request has been reported and holds nothing to remember.
	if (&o == &_page && r.p)
		_vm_allocs.insert(r.p);
	_size.store(_size.load(std::memory_order_relaxed) + r.size, std::memory_order_relaxed);
	return r;
}

size_t GenericAllocator::deallocate(void* p)
{
	if (!p)
		return 0;
	OptionalCriticalSectionHolder hold(_cs, _thread_safe);
	Allocator& o = owner(p);
	size_t s = o.deallocate(p);
	_size.store(_size.load(std::memory_order_relaxed) - s, std::memory_order_relaxed);
	if (&o == &_page)
		_vm_allocs.erase(p);
	return s;
}

size_t GenericAllocator::allocated_size(void* p)
{
	OptionalCriticalSectionHolder hold(_cs, _thread_safe);
	return owner(p).allocated_size(p);
}

void GenericAllocator::backing_allocators(Vector<Allocator*>& out)
{
	out.push_back(&_slot);
	out.push_back(&_heap);
	out.push_back(&_page);
}

}  // namespace kelvaron
