#pragma once
// Memory whose life ends with a resource context: it remembers every block it
// hands out and frees what is left when the context is reset.

#include "foundation/collection/vector.h"
#include "foundation/memory/allocator.h"

namespace kelvaron {

class RenderResourceAllocator : public Allocator {
public:
	explicit RenderResourceAllocator(Allocator& backing);
	~RenderResourceAllocator() override;

	AllocateResult allocate_with_result(size_t size, unsigned align) override;
	// Asserts that `p` was handed out here and not yet taken back.
	size_t deallocate(void* p) override;
	size_t allocated_size(void* p) override { return _allocator.allocated_size(p); }
	size_t total_allocated() override { return _allocator.total_allocated(); }
	void backing_allocators(Vector<Allocator*>& out) override { out.push_back(&_allocator); }

	// Frees every block still recorded, in the order they were handed out.
	void reset();

private:
	Allocator& _allocator;
	Vector<void*> _resource_allocations;
};

}  // namespace kelvaron
