#pragma once
// Allocations that live and die together inside one fixed buffer taken at
// construction; running out of the buffer is an error.

#include "foundation/memory/allocator.h"
#include "foundation/thread/critical_section.h"

namespace kelvaron {

class LinearAllocator : public Allocator {
public:
	LinearAllocator(const char* name, Allocator& backing_allocator, size_t buffer_size, bool thread_safe);
	~LinearAllocator() override;

	AllocateResult allocate_with_result(size_t size, unsigned align) override;
	size_t deallocate(void* p) override;
	size_t allocated_size(void* p) override;
	size_t total_allocated() override { return _allocated; }
	void backing_allocators(Vector<Allocator*>& out) override;

	void reset();
	size_t used() const { return _used; }

private:
	bool advance(size_t n);

	Allocator& _backing_allocator;
	void* _p;
	void* _buffer_start;
	size_t _buffer_size;
	size_t _used;
	size_t _allocated;
	bool _thread_safe;
	CriticalSection _critical_section;
};

}  // namespace kelvaron
