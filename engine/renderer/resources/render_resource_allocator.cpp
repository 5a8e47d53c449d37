/*
 * Passes requests on to the backing allocator and records each block it gets; deallocate takes a
 * block off that record, and reset, which the destructor also runs, frees the rest.
 */
#include "engine/renderer/resources/render_resource_allocator.h"

#include "foundation/error/error.h"

namespace kelvaron {

RenderResourceAllocator::RenderResourceAllocator(Allocator& backing)
    : Allocator(nullptr), _allocator(backing), _resource_allocations(backing)
{
}

RenderResourceAllocator::~RenderResourceAllocator() { reset(); }

AllocateResult RenderResourceAllocator::allocate_with_result(size_t size, unsigned align)
{
	AllocateResult r = _allocator.allocate_with_result(size, align);
	// A failed allocation is not recorded, so the list holds no null.
	if (r.p)
		_resource_allocations.push_back(r.p);
	return r;
}

size_t RenderResourceAllocator::deallocate(void* p)
{
	if (!p)
		return 0;
	void** it = _resource_allocations.find(p);
	KV_ASSERT(it != _resource_allocations.end(), "");
	// A block this allocator never handed out is not its to free.
	if (it == _resource_allocations.end())
		return 0;
	_resource_allocations.erase(it);
	return _allocator.deallocate(p);
}

void RenderResourceAllocator::reset()
{
	// Bypasses this class's own deallocate, which would erase from the list being walked.
	for (void* p : _resource_allocations)
		_allocator.deallocate(p);
	_resource_allocations.clear();
}

}  // namespace kelvaron
