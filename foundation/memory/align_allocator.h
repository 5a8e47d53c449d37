#pragma once
// Forwards to a backing allocator with a minimum alignment for every block.

#include "foundation/memory/allocator.h"
#include "foundation/thread/critical_section.h"

#include <atomic>

namespace kelvaron {

class AlignAllocator final : public Allocator {
public:
	// block_alignment is at least DEFAULT_ALIGN.
	AlignAllocator(const char* name, Allocator& backing_allocator, unsigned block_alignment, bool is_thread_safe);
	~AlignAllocator() override;

	AllocateResult allocate_with_result(size_t size, unsigned align) override;
	size_t deallocate(void* p) override;
	size_t allocated_size(void* p) override { return _backing_allocator.allocated_size(p); }
	// The counted sizes of the live blocks it passed on; read without the lock,
	// while other threads allocate (statistics prints).
	size_t total_allocated() override { return _size.load(std::memory_order_relaxed); }
	void backing_allocators(Vector<Allocator*>& out) override;

private:
	Allocator& _backing_allocator;
	unsigned _block_alignment;
	// Written only under the lock (or by the one thread of an unlocked
	// allocator), read by anyone.
	std::atomic<size_t> _size;
	bool _is_thread_safe;
	CriticalSection _cs;
};

}  // namespace kelvaron
