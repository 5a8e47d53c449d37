#pragma once
// Allocations that live and die together: memory taken in chunks from a backing
// allocator and given back only all at once.

#include "foundation/memory/allocator.h"
#include "foundation/thread/critical_section.h"

#include <atomic>

namespace kelvaron {

class ArenaAllocator final : public Allocator {
public:
	static constexpr size_t DEFAULT_CHUNK_SIZE = 131072;

	struct ChunkHeader {
		void* next;
	};

	// No chunk is taken before the first allocation; a request larger than a chunk
	// gets a chunk sized for it.
	ArenaAllocator(const char* name, Allocator& backing_allocator, size_t chunk_size = DEFAULT_CHUNK_SIZE, bool thread_safe = false);
	// reset().
	~ArenaAllocator() override;

	// The counted size is the requested size.
	AllocateResult allocate_with_result(size_t size, unsigned align) override;
	// Frees nothing; returns allocated_size(p), 0 for null.
	size_t deallocate(void* p) override;
	// The requested size, kept in the 8 bytes before the block.
	size_t allocated_size(void* p) override;
	// The bytes of the chunks taken, not of the blocks in them; read without the
	// lock, while other threads allocate (statistics prints).
	size_t total_allocated() override { return _allocated.load(std::memory_order_relaxed); }
	void backing_allocators(Vector<Allocator*>& out) override;

	// Gives every chunk back; every block handed out becomes invalid.
	void reset();
	// The requested bytes handed out since the last reset.
	size_t used() const { return _used; }

private:
	void pad(unsigned align);
	bool allocate_new_chunk(size_t min_size);

	Allocator& _backing_allocator;
	size_t _chunk_size;
	void* _first_chunk;
	void* _current_chunk;
	void* _p;
	// Signed and 64 bits wide: it goes negative when padding runs past the end,
	// and requests of 2 GiB and more must compare correctly against it.
	int64_t _remaining_memory;
	size_t _used;
	// Written only under the lock (or by the one thread of an unlocked
	// allocator), read by anyone.
	std::atomic<size_t> _allocated;
	bool _thread_safe;
	CriticalSection _critical_section;
};

}  // namespace kelvaron
