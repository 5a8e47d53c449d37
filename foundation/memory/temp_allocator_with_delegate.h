#pragma once
// A temporary allocator over any allocator: whatever is still allocated when it
// is destroyed goes back to the delegate.

#include "foundation/memory/allocator.h"
#include "foundation/memory/pointer_set.h"

namespace kelvaron {

class TempAllocatorWithDelegate : public Allocator {
public:
	explicit TempAllocatorWithDelegate(Allocator& delegate);
	// Frees on the delegate every block still allocated.
	~TempAllocatorWithDelegate() override;

	AllocateResult allocate_with_result(size_t size, unsigned align) override;
	size_t deallocate(void* p) override;
	size_t allocated_size(void* p) override { return _delegate.allocated_size(p); }
	size_t total_allocated() override { return _delegate.total_allocated(); }
	void backing_allocators(Vector<Allocator*>& out) override;

private:
	Allocator& _delegate;
	PointerSet _allocations;
};

}  // namespace kelvaron
