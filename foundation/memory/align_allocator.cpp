/*
 * Passes requests on to the backing allocator with the alignment raised to a minimum, and keeps a
 * running total of the sizes that allocator reports. The optional lock covers the backing call and
 * the update of the total together.
 */
#include "foundation/memory/align_allocator.h"

#include "foundation/collection/vector.h"

namespace kelvaron {

AlignAllocator::AlignAllocator(const char* name, Allocator& backing_allocator, unsigned block_alignment, bool is_thread_safe)
    : Allocator(name), _backing_allocator(backing_allocator), _block_alignment(block_alignment), _size(0), _is_thread_safe(is_thread_safe)
{
	KV_ASSERT(_block_alignment >= Allocator::DEFAULT_ALIGN, "");
	register_named();
}

AlignAllocator::~AlignAllocator() { unregister_named(); }

AllocateResult AlignAllocator::allocate_with_result(size_t size, unsigned align)
{
	// An empty request never reaches the backing allocator; deallocate accepts the null it yields.
	if (size == 0)
		return allocate_result(nullptr, 0);
	OptionalCriticalSectionHolder hold(_cs, _is_thread_safe);
	// The larger alignment wins: with a minimum of 16, a request for 4 gets 16 and one for 64
	// keeps 64.
	AllocateResult r = _backing_allocator.allocate_with_result(size, align > _block_alignment ? align : _block_alignment);
	// A separate load and store suffice because writers are serialised; the atomic serves readers
	// that take no lock.
	_size.store(_size.load(std::memory_order_relaxed) + r.size, std::memory_order_relaxed);
	return r;
}

size_t AlignAllocator::deallocate(void* p)
{
	if (!p)
		return 0;
	OptionalCriticalSectionHolder hold(_cs, _is_thread_safe);
	size_t s = _backing_allocator.deallocate(p);
	_size.store(_size.load(std::memory_order_relaxed) - s, std::memory_order_relaxed);
	return s;
}

void AlignAllocator::backing_allocators(Vector<Allocator*>& out) { out.push_back(&_backing_allocator); }

}  // namespace kelvaron
