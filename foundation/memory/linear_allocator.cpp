/*
 * Hands out blocks by moving one pointer forward through a single buffer taken from the backing
 * allocator at construction. Each block has its requested size in the 8 bytes before it, which
 * allocated_size and deallocate read back. The pointer and the used count change under the
 * optional lock, and the space of a released block comes back only through reset.
 */
#include "foundation/memory/linear_allocator.h"

#include "foundation/collection/vector.h"

namespace kelvaron {

LinearAllocator::LinearAllocator(const char* name, Allocator& backing_allocator, size_t buffer_size, bool thread_safe)
    : Allocator(name), _backing_allocator(backing_allocator), _p(nullptr), _buffer_start(nullptr), _buffer_size(0), _used(0),
      _allocated(0), _thread_safe(thread_safe)
{
	AllocateResult r = _backing_allocator.allocate_with_result(buffer_size, 65536);
	_buffer_start = _p = r.p;
	// Without a buffer every request fails the room check.
	_buffer_size = r.p ? buffer_size : 0;
	_allocated = _buffer_size;
	register_named();
}

LinearAllocator::~LinearAllocator()
{
	unregister_named();
	_backing_allocator.deallocate(_buffer_start);
}

bool LinearAllocator::advance(size_t size)
{
	size_t free_size = reinterpret_cast<uintptr_t>(_buffer_start) + _buffer_size - reinterpret_cast<uintptr_t>(_p);
	KV_ASSERT_TEXT((uintptr_t)(size) < free_size, "(uintptr_t)(size) < free_size",
	               "Out of memory in LinearAllocator. Trying to allocate %d, free size %d, total size %d.", static_cast<int>(size),
	               static_cast<int>(free_size), static_cast<int>(_buffer_size));
	// A request that would exactly fill the buffer is refused too: with 64 bytes free, 63 pass and
	// 64 fail.
	if (size >= free_size)
		return false;
	_p = memory_utilities::pointer_add(_p, size);
	return true;
}

AllocateResult LinearAllocator::allocate_with_result(size_t size, unsigned align)
{
	if (align == 0)
		align = 1;
	OptionalCriticalSectionHolder hold(_critical_section, _thread_safe);
	void* before = _p;
	// The size word comes before the padding, so at least 8 bytes precede the block. From buffer
	// offset 20 with align 16, the pointer goes to 28, then 32; the size lies at 24.
	if (!advance(8) || !advance(memory_utilities::bytes_to_aligned_address(_p, align))) {
		_p = before;
		return AllocateResult{nullptr, 0};
	}
	void* block = _p;
	if (!advance(size)) {
		// Gives back the size word and padding, so a failed request uses no space.
		_p = before;
		return AllocateResult{nullptr, 0};
	}
	_used += size;
	memory_utilities::object_at_address<uint64_t>(memory_utilities::pointer_sub(block, 8)) = size;
	KV_ASSERT(memory_utilities::is_aligned(block, align), "");
	return allocate_result(block, size);
}

size_t LinearAllocator::deallocate(void* p)
{
	if (!p)
		return 0;
	return allocated_size(p);
}

size_t LinearAllocator::allocated_size(void* p)
{
	// The size lies before the block, written once when it was handed out:
	// its holder reads it without the lock the bump pointer needs.
	return static_cast<size_t>(memory_utilities::object_at_address<uint64_t>(memory_utilities::pointer_sub(p, 8)));
}

void LinearAllocator::backing_allocators(Vector<Allocator*>& out) { out.push_back(&_backing_allocator); }

void LinearAllocator::reset()
{
	OptionalCriticalSectionHolder hold(_critical_section, _thread_safe);
	_p = _buffer_start;
	_used = 0;
}

}  // namespace kelvaron
