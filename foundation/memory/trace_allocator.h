#pragma once
// Counts the live blocks and bytes a named owner takes from another allocator
// and complains by name when it is destroyed with blocks still live.

#include "foundation/memory/allocator.h"
#include "foundation/thread/critical_section.h"

#include <atomic>

namespace kelvaron {

class TraceAllocator final : public Allocator {
public:
	// A thread-safe one takes its lock around the delegate's call and its
	// counts; over a delegate that is thread-safe itself (`delegate_shared`)
	// it takes no lock and counts in atomic counters, so that a block costs no
	// more than the delegate's own request and two additions.
	TraceAllocator(const char* name, Allocator& delegate, bool thread_safe, bool delegate_shared = false);
	// Reports "Trace allocator not empty on shutdown" when blocks are still live.
	~TraceAllocator() override;

	// The delegate's result; size 0 gives null without asking the delegate.
	AllocateResult allocate_with_result(size_t size, unsigned align) override;
	// The delegate's answer, 0 for null.
	size_t deallocate(void* p) override;
	size_t allocated_size(void* p) override { return _delegate.allocated_size(p); }
	// The counted sizes of the live blocks; read without the lock, while other
	// threads allocate (statistics prints).
	size_t total_allocated() override { return _size.load(std::memory_order_relaxed); }
	// The delegate.
	void backing_allocators(Vector<Allocator*>& out) override;

	// Live blocks now; the peaks are the highest counts seen.
	size_t allocations() const { return _allocations.load(std::memory_order_relaxed); }
	size_t peak_allocations() const { return _peak_allocations.load(std::memory_order_relaxed); }
	size_t peak_size() const { return _peak_size.load(std::memory_order_relaxed); }

private:
	Allocator& _delegate;
	// Written under the lock (or by the one thread of an unlocked allocator)
	// with plain loads and stores, or by atomic additions without the lock;
	// read by anyone.
	std::atomic<size_t> _allocations;
	std::atomic<size_t> _size;
	std::atomic<size_t> _peak_allocations;
	std::atomic<size_t> _peak_size;
	bool _thread_safe;
	bool _atomic_counts;
	CriticalSection _cs;
	void* _trace_data;
};

}  // namespace kelvaron
