/*
 * Forwards each request to the delegate and records the blocks it hands out in a pointer set, so
 * that the destructor can return those not freed singly.
 */
#include "foundation/memory/temp_allocator_with_delegate.h"

#include "foundation/collection/vector.h"

namespace kelvaron {

namespace temp_allocator_with_delegate_internal {

// `delegate` must have been an Allocator* when it became void*, because the cast back adjusts
// nothing.
void give_back(void* p, void* delegate) { static_cast<Allocator*>(delegate)->deallocate(p); }

}  // namespace temp_allocator_with_delegate_internal

TempAllocatorWithDelegate::TempAllocatorWithDelegate(Allocator& delegate) : Allocator(nullptr), _delegate(delegate), _allocations(delegate) {}

TempAllocatorWithDelegate::~TempAllocatorWithDelegate()
{
	_allocations.for_each(&temp_allocator_with_delegate_internal::give_back, &_delegate);
}

AllocateResult TempAllocatorWithDelegate::allocate_with_result(size_t size, unsigned align)
{
	AllocateResult r = _delegate.allocate_with_result(size, align);
	if (r.p)
		_allocations.insert(r.p);
	return r;
}

size_t TempAllocatorWithDelegate::deallocate(void* p)
{
	if (!p)
		return 0;
	// Forgotten here, or the destructor would give the block back a second time.
	_allocations.erase(p);
	return _delegate.deallocate(p);
}

void TempAllocatorWithDelegate::backing_allocators(Vector<Allocator*>& out) { out.push_back(&_delegate); }

}  // namespace kelvaron
