/*
 * Passes requests to a delegate and keeps the number and bytes of live blocks, with their peaks,
 * from the sizes the delegate returns. Requests take one of two paths, fixed at construction:
 * atomic additions without a lock, or separate loads and stores, under a lock if the allocator is
 * thread-safe. Both paths change the same counters, and the destructor expects the live ones back
 * at zero.
 */
#include "foundation/memory/trace_allocator.h"

#include "foundation/collection/vector.h"

namespace kelvaron {

namespace trace_allocator_internal {

// Raises `peak` to `value` unless it is already as high.
void raise_peak(std::atomic<size_t>& peak, size_t value)
{
	size_t seen = peak.load(std::memory_order_relaxed);
	// A failed exchange loads the current peak into `seen`, so the loop ends once another thread
	// has gone higher: raising 5 to 7 stops when it finds 9.
	while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
	}
}

}  // namespace trace_allocator_internal

using namespace trace_allocator_internal;

TraceAllocator::TraceAllocator(const char* name, Allocator& delegate, bool thread_safe, bool delegate_shared)
    : Allocator(name), _delegate(delegate), _allocations(0), _size(0), _peak_allocations(0), _peak_size(0),
      _thread_safe(thread_safe), _atomic_counts(thread_safe && delegate_shared), _trace_data(nullptr)
{
	register_named();
}

TraceAllocator::~TraceAllocator()
{
	unregister_named();
	const size_t size = _size.load(std::memory_order_relaxed);
	const size_t allocations = _allocations.load(std::memory_order_relaxed);
	KV_ASSERT_TEXT(size == 0 && allocations == 0, "_size == 0 && _allocations == 0",
	               "Trace allocator not empty on shutdown %s %u %u", name(), static_cast<unsigned>(allocations),
	               static_cast<unsigned>(size));
}

AllocateResult TraceAllocator::allocate_with_result(size_t size, unsigned align)
{
	// Null is not counted here and deallocate ignores it, so a zero-size pair leaves the counts
	// unchanged.
	if (size == 0)
		return allocate_result(nullptr, 0);
	if (_atomic_counts) {
		AllocateResult r = _delegate.allocate_with_result(size, align);
		if (!r.p)
			return r;
		// fetch_add returns the count before the addition, hence the + 1: two threads that start
		// from 3 get 4 and 5, and the peak reaches 5 whichever raises it first.
		raise_peak(_peak_allocations, _allocations.fetch_add(1, std::memory_order_relaxed) + 1);
		raise_peak(_peak_size, _size.fetch_add(r.size, std::memory_order_relaxed) + r.size);
		return r;
	}
	OptionalCriticalSectionHolder hold(_cs, _thread_safe);
	AllocateResult r = _delegate.allocate_with_result(size, align);
	// A failed request has been reported by the delegate and holds nothing.
	if (!r.p)
		return r;
	const size_t allocations = _allocations.load(std::memory_order_relaxed) + 1;
	_allocations.store(allocations, std::memory_order_relaxed);
	const size_t total = _size.load(std::memory_order_relaxed) + r.size;
	_size.store(total, std::memory_order_relaxed);
	if (allocations > _peak_allocations.load(std::memory_order_relaxed))
		_peak_allocations.store(allocations, std::memory_order_relaxed);
	if (total > _peak_size.load(std::memory_order_relaxed))
		_peak_size.store(total, std::memory_order_relaxed);
	return r;
}

size_t TraceAllocator::deallocate(void* p)
{
	if (!p)
		return 0;
	if (_atomic_counts) {
		// The block was counted before its request returned, so the counts
		// never fall below what is live.
		const size_t s = _delegate.deallocate(p);
		_allocations.fetch_sub(1, std::memory_order_relaxed);
		_size.fetch_sub(s, std::memory_order_relaxed);
		return s;
	}
	OptionalCriticalSectionHolder hold(_cs, _thread_safe);
	_allocations.store(_allocations.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
	size_t s = _delegate.deallocate(p);
	// The block's size is known only from the delegate's answer, so the bytes are subtracted after
	// the free.
	_size.store(_size.load(std::memory_order_relaxed) - s, std::memory_order_relaxed);
	return s;
}

void TraceAllocator::backing_allocators(Vector<Allocator*>& out) { out.push_back(&_delegate); }

}  // namespace kelvaron
