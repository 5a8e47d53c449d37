#pragma once
// Counts the live blocks and bytes a named owner takes from another allocator
// and complains by name when it is destroyed with blocks still live.

#include "foundation/memory/allocator.h"
#include "foundation/thread/critical_section.h"

namespace kelvaron {

class TraceAllocator : public Allocator {
public:
	TraceAllocator(const char* name, Allocator& delegate, bool thread_safe);
	~TraceAllocator() override;

	AllocateResult allocate_with_result(size_t size, unsigned align) override;
	size_t deallocate(void* p) override;
	size_t allocated_size(void* p) override { return _delegate.allocated_size(p); }
	size_t total_allocated() override { return _size; }
	void backing_allocators(Vector<Allocator*>& out) override;

	size_t allocations() const { return _allocations; }
	size_t peak_allocations() const { return _peak_allocations; }
	size_t peak_size() const { return _peak_size; }

private:
	Allocator& _delegate;
	size_t _allocations;
	size_t _size;
	size_t _peak_allocations;
	size_t _peak_size;
	bool _thread_safe;
	CriticalSection _cs;
	void* _trace_data;
};

}  // namespace kelvaron
