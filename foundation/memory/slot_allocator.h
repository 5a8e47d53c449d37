#pragma once
// Small blocks (below 1 KiB) from fixed-size slots in 16 KiB slabs of 64 KiB
// chunks; a block's size class is found from its address alone.

#include "foundation/memory/allocator.h"
#include "foundation/memory/chunk_map.h"
#include "foundation/thread/critical_section.h"

#include <atomic>

namespace kelvaron {

class SlotAllocator final : public Allocator {
public:
	struct SlabHeader;

	struct SlabSize {
		unsigned slot_size;
		unsigned used_slots;
		unsigned allocated_slots;
		SlabHeader* slabs;
		SlabHeader* slabs_with_free_slots;
	};

	struct ChunkHeader {
		int used_slabs;
	};

	struct SlabHeader {
		SlabSize* slab_size;
		unsigned slot_size;
		int n_slots;
		int n_free;
		unsigned char* next_slot;
		void* free_list;
		SlabHeader* prev_slab;
		SlabHeader* next_slab;
		SlabHeader* prev_slab_with_free_slot;
		SlabHeader* next_slab_with_free_slot;
		ChunkHeader chunk;
	};

	SlotAllocator(const char* name, Allocator& backing_allocator, bool thread_safe);
	~SlotAllocator() override;

	// size and align below max_size(); the counted size is the slot size of the
	// smallest class that fits.
	AllocateResult allocate_with_result(size_t size, unsigned align) override;
	size_t deallocate(void* p) override;
	// The block's slot size.
	size_t allocated_size(void* p) override;
	// The bytes of the chunks held, not of the slots in use; readable from any thread.
	size_t total_allocated() override
	{
		return static_cast<size_t>(_chunks.load(std::memory_order_relaxed)) * _chunk_size;
	}
	void backing_allocators(Vector<Allocator*>& out) override;

	unsigned max_size() const { return 1024; }
	unsigned max_align() const { return 1024; }

	// These may be called from any thread without the lock.
	// The class that serves (size, align), -1 when none does.
	int size_class(size_t size, unsigned align) const
	{
		if (size > 1024)
			return -1;
		// Every slot size is a multiple of 4, so the first class that is large
		// enough also has the alignment; the common 8 and 16 have tables of
		// their own.
		if (align <= 4)
			return _first_class[(size + 3) / 4];
		if (align == 8)
			return _first_class_aligned_8[(size + 3) / 4];
		if (align == 16)
			return _first_class_aligned_16[(size + 3) / 4];
		return search_class(size, align);
	}
	unsigned class_slot_size(int c) const { return _class_slot_sizes[c]; }
	// The class of a live block of this allocator.
	int block_class(const void* p) const { return static_cast<int>(header(p)->slab_size - _slab_sizes); }
	// The slot size of a live block, from its slab's header: the class records
	// change on every request, the header's first words only when the slab
	// is given to a class.
	unsigned block_slot_size(const void* p) const { return header(p)->slot_size; }
	// From now on the chunks taken and given back are marked in `map` (null:
	// in none), so that its owner can tell blocks of this allocator without
	// the lock. Chunks held already are not marked.
	void set_chunk_map(ChunkMap* map) { _chunk_map = map; }

	// For tests and statistics: the slots of a class in use and carved.
	const SlabSize* slab_sizes() const { return _slab_sizes; }
	int n_slab_sizes() const { return _n_slab_sizes; }

private:
	static constexpr int MAX_SLAB_SIZES = 33;

	void add_slab_size(unsigned size);
	int search_class(size_t size, unsigned align) const;
	void* allocate_slot(SlabSize& ss);
	void allocate_slab(SlabSize& ss);
	void deallocate_slab(SlabSize& ss, SlabHeader* slab);
	static constexpr unsigned SLAB_SIZE = 16384;
	// The slab's size is a constant power of two, so the slab is found with a
	// mask and no load.
	static SlabHeader* header(const void* p)
	{
		uintptr_t slab = reinterpret_cast<uintptr_t>(p) & ~(uintptr_t(SLAB_SIZE) - 1);
		return reinterpret_cast<SlabHeader*>(slab + SLAB_SIZE - sizeof(SlabHeader));
	}
	void* chunk_start(const void* p) const;
	ChunkHeader& chunk_header(const void* p) const;
	SlabHeader* slab_header(void* chunk, unsigned i) const;

	unsigned _chunk_size;
	unsigned _slab_size;
	Allocator& _backing_allocator;
	SlabSize _slab_sizes[MAX_SLAB_SIZES];
	int _n_slab_sizes;
	bool _thread_safe;
	CriticalSection _critical_section;
	// Read by the statistics from any thread without the lock, also in an
	// allocator made without one.
	std::atomic<int> _chunks;
	SlabHeader* _free_slabs;
	ChunkMap* _chunk_map;
	// Each class's slot size again, apart from the class records, whose counts
	// change on every request: read by other threads without the lock. From
	// here on nothing changes after construction, so these tables share no
	// line with the counts and lists above.
	alignas(64) unsigned _class_slot_sizes[MAX_SLAB_SIZES];
	// The first class large enough for each size in steps of 4 bytes, so the
	// search starts there instead of at the smallest class.
	unsigned char _first_class[1024 / 4 + 1];
	// The same for blocks aligned to 8 bytes, which skip the classes of 12, 20
	// and 28 bytes.
	unsigned char _first_class_aligned_8[1024 / 4 + 1];
	// And for blocks aligned to 16 bytes, which the physics kit asks for.
	unsigned char _first_class_aligned_16[1024 / 4 + 1];
};

}  // namespace kelvaron
