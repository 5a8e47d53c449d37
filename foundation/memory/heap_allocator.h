#pragma once
// General-purpose blocks of any size and alignment from one mspace, fed either
// by a fixed buffer or by large blocks from a backing allocator.

#include "foundation/memory/allocator.h"
#include "foundation/thread/critical_section.h"

#include <atomic>

namespace kelvaron {

class HeapAllocator : public Allocator {
public:
	struct MemoryBlock {
		void* base;
		size_t size;
	};

	HeapAllocator(const char* name, Allocator& backing_allocator, size_t start_size, bool can_grow, bool thread_safe);
	HeapAllocator(const char* name, void* p, size_t size, bool thread_safe);
	~HeapAllocator() override;

	AllocateResult allocate_with_result(size_t size, unsigned align) override;
	size_t deallocate(void* p) override;
	size_t allocated_size(void* p) override;
	size_t total_allocated() override;
	void backing_allocators(Vector<Allocator*>& allocators) override;

	bool owns(void* p);
	void set_verify_empty_when_destroyed(bool verify) { _verify_empty_when_destroyed = verify; }
	// Calls f(begin, size, used, data) for every chunk of the heap, the top last.
	void enumerate_blocks(void (*f)(void* begin, size_t size, int used, void* data), void* data);
	int used_blocks() const { return _used_blocks; }

	static void* mmap_static(size_t size, void* heap);
	static int munmap_static(void* p, size_t size, void* heap);

private:
	void* mmap(size_t size);
	void munmap(void* p, size_t size);
	void add_block(void* p, size_t size);
	void remove_block(void* p);
	int find_block(void* p);

	static constexpr int _max_blocks = 2048;

	Allocator* _backing_allocator;
	void* _base;
	bool _can_grow;
	bool _thread_safe;
	CriticalSection _critical_section;
	void* _mspace;
	bool _verify_empty_when_destroyed;
	MemoryBlock _blocks[_max_blocks];
	int _used_blocks;
	// The sum of the blocks' sizes, kept for the statistics, which read it from any
	// thread, also in a heap made without a lock (the generic allocator's).
	std::atomic<size_t> _footprint;
};

}  // namespace kelvaron
