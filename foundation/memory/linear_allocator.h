#pragma once
// Allocations that live and die together inside one fixed buffer taken at
// construction; running out of the buffer is an error.

#include "foundation/memory/allocator.h"
#include "foundation/thread/critical_section.h"

namespace kelvaron {

class LinearAllocator final : public Allocator {
public:
	// Takes the whole buffer at once, 64 KiB aligned.
	LinearAllocator(const char* name, Allocator& backing_allocator, size_t buffer_size, bool thread_safe);
	// Gives the buffer back.
	~LinearAllocator() override;

	// The counted size is the requested size.
	AllocateResult allocate_with_result(size_t size, unsigned align) override;
	// Frees nothing; returns allocated_size(p), 0 for null.
	size_t deallocate(void* p) override;
	// The requested size, kept before the block.
	size_t allocated_size(void* p) override;
	// The buffer's size.
	size_t total_allocated() override { return _allocated; }
	void backing_allocators(Vector<Allocator*>& out) override;

	// Starts again at the buffer's start; every block handed out becomes invalid.
	void reset();
	// The requested bytes handed out since the last reset.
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
