#include "foundation/memory/trace_allocator.h"

#include "foundation/collection/vector.h"

namespace kelvaron {

TraceAllocator::TraceAllocator(const char* name, Allocator& delegate, bool thread_safe)
    : Allocator(name), _delegate(delegate), _allocations(0), _size(0), _peak_allocations(0), _peak_size(0),
      _thread_safe(thread_safe), _trace_data(nullptr)
{
	register_named();
}

TraceAllocator::~TraceAllocator()
{
	unregister_named();
	size_t size = _size.load(std::memory_order_relaxed);
	KV_ASSERT_TEXT(size == 0 && _allocations == 0, "_size == 0 && _allocations == 0",
	               "Trace allocator not empty on shutdown %s %u %u", name(), static_cast<unsigned>(_allocations),
	               static_cast<unsigned>(size));
}

AllocateResult TraceAllocator::allocate_with_result(size_t size, unsigned align)
{
	if (size == 0)
		return allocate_result(nullptr, 0);
	OptionalCriticalSectionHolder hold(_cs, _thread_safe);
	AllocateResult r = _delegate.allocate_with_result(size, align);
	// A failed request has been reported by the delegate and holds nothing.
	if (!r.p)
		return r;
	++_allocations;
	size_t total = _size.load(std::memory_order_relaxed) + r.size;
	_size.store(total, std::memory_order_relaxed);
	if (_allocations > _peak_allocations)
		_peak_allocations = _allocations;
	if (total > _peak_size)
		_peak_size = total;
	return r;
}

size_t TraceAllocator::deallocate(void* p)
{
	if (!p)
		return 0;
	OptionalCriticalSectionHolder hold(_cs, _thread_safe);
	--_allocations;
	size_t s = _delegate.deallocate(p);
	_size.store(_size.load(std::memory_order_relaxed) - s, std::memory_order_relaxed);
	return s;
}

void TraceAllocator::backing_allocators(Vector<Allocator*>& out) { out.push_back(&_delegate); }

}  // namespace kelvaron
