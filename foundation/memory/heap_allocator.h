#pragma once
// General-purpose blocks of any size and alignment from one mspace, fed either
// by a fixed buffer or by large blocks from a backing allocator.

#include "foundation/memory/allocator.h"
#include "foundation/memory/chunk_map.h"
#include "foundation/thread/critical_section.h"

#include <atomic>

namespace kelvaron {

class HeapAllocator final : public Allocator {
public:
	struct MemoryBlock {
		void* base;
		size_t size;
	};

	// Starts with one block of start_size from the backing allocator; takes more
	// only when can_grow.
	HeapAllocator(const char* name, Allocator& backing_allocator, size_t start_size, bool can_grow, bool thread_safe);
	// Over the caller's buffer, which stays the caller's; it cannot grow.
	HeapAllocator(const char* name, void* p, size_t size, bool thread_safe);
	~HeapAllocator() override;

	// size above 0, align a power of two; the counted size is the chunk's usable
	// size, which may exceed the request.
	AllocateResult allocate_with_result(size_t size, unsigned align) override;
	// The usable size released, 0 for null; the debug configuration fills the
	// chunk with 0x77 first.
	size_t deallocate(void* p) override;
	// The chunk's usable size, 0 for null.
	size_t allocated_size(void* p) override;
	// The heap's footprint: the sizes of its blocks, not the bytes in use.
	size_t total_allocated() override;
	// The backing allocator; null for a heap over a fixed buffer (a root).
	void backing_allocators(Vector<Allocator*>& allocators) override;

	// Whether p lies inside one of the heap's blocks.
	bool owns(void* p);
	// Makes the destructor check that nothing is left allocated.
	void set_verify_empty_when_destroyed(bool verify) { _verify_empty_when_destroyed = verify; }
	// Calls f(begin, size, used, data) for every chunk of the heap, the top last.
	void enumerate_blocks(void (*f)(void* begin, size_t size, int used, void* data), void* data);
	// From now on the heap's blocks, those held already included, are marked
	// in `map` (null: in none) while the heap holds them, so that its owner can
	// tell the heap's chunks without the lock. Only blocks that start and end
	// on the map's granules are marked.
	void set_chunk_map(ChunkMap* map);
	// The usable size of a live chunk below 256 KiB, asked without the lock by
	// the thread that holds the chunk.
	static size_t inuse_size(const void* p);
	// The blocks taken: the first, and those the heap grew by.
	int used_blocks() const { return _used_blocks; }

	// The block callbacks of the mspace; heap is the HeapAllocator. munmap_static
	// returns 0.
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
	ChunkMap* _chunk_map;
	// The sum of the blocks' sizes, kept for the statistics, which read it from any
	// thread without the lock, also in a heap made without one.
	std::atomic<size_t> _footprint;
};

}  // namespace kelvaron
