/*
 * Serves blocks of varying size from a dlmalloc-style mspace laid over memory that comes from a
 * backing allocator or from the caller. Requests and frees go through the mspace under one
 * optional lock; when it needs more room or gives some back, it calls mmap_static and
 * munmap_static while that lock is held. Those record each backing block in `_blocks`, which feeds
 * the footprint, the address lookup and the optional chunk map, so the three must change together.
 */
#include "foundation/memory/heap_allocator.h"

#include "foundation/collection/vector.h"
#include "foundation/memory/mspace.h"

#include <cstring>

namespace kelvaron {

namespace heap_allocator_internal {

// Callback for mspace_enumblocks: free blocks arrive with `used` zero and add nothing, so `total`
// ends as the bytes still in use.
void sum_used(void*, size_t size, int used, void* total)
{
	if (used)
		*static_cast<size_t*>(total) += size;
}

// The map can only describe whole granules. If GRANULE_BITS were 16, a block of 100000 bytes would
// leave a remainder of 34464 and stay unmarked; such a block is found through owns() alone.
bool on_granules(const HeapAllocator::MemoryBlock& b)
{
	constexpr uintptr_t granule = uintptr_t(1) << ChunkMap::GRANULE_BITS;
	return reinterpret_cast<uintptr_t>(b.base) % granule == 0 && b.size % granule == 0;
}

void mark(ChunkMap* map, const HeapAllocator::MemoryBlock& b)
{
	if (map && on_granules(b))
		map->add(b.base, b.size);
}

void unmark(ChunkMap* map, const HeapAllocator::MemoryBlock& b)
{
	if (map && on_granules(b))
		map->remove(b.base, b.size);
}

}  // namespace heap_allocator_internal

HeapAllocator::HeapAllocator(const char* name, Allocator& backing_allocator, size_t start_size, bool can_grow, bool thread_safe)
    : Allocator(name), _backing_allocator(&backing_allocator), _base(nullptr), _can_grow(can_grow), _thread_safe(thread_safe),
      _mspace(nullptr), _verify_empty_when_destroyed(false), _used_blocks(0), _chunk_map(nullptr), _footprint(0)
{
	{
		OptionalCriticalSectionHolder hold(_critical_section, _thread_safe);
		AllocateResult r = backing_allocator.allocate_with_result(start_size, 4);
		_base = r.p;
		// Without a first block `_mspace` stays null, and later requests return null.
		if (_base) {
			_mspace = create_mspace_with_base(_base, start_size, 0, &mmap_static, &munmap_static, this);
			// The backing allocator may hand out more than was asked: for 100000 bytes wanted and
			// 102400 given, 102400 are recorded, though the mspace manages only `start_size`.
			add_block(_base, r.size > start_size ? r.size : start_size);
		}
		KV_ASSERT_TEXT(_mspace != nullptr, "_mspace != nullptr", "failed to create heap");
	}
	register_named();
}

// The caller keeps ownership of `p`, which must outlive the heap: with no backing allocator the
// heap neither grows nor frees it.
HeapAllocator::HeapAllocator(const char* name, void* p, size_t size, bool thread_safe)
    : Allocator(name), _backing_allocator(nullptr), _base(p), _can_grow(false), _thread_safe(thread_safe), _mspace(nullptr),
      _verify_empty_when_destroyed(false), _used_blocks(0), _chunk_map(nullptr), _footprint(0)
{
	{
		OptionalCriticalSectionHolder hold(_critical_section, _thread_safe);
		_mspace = create_mspace_with_base(p, size, 0, &mmap_static, &munmap_static, this);
		add_block(p, size);
		KV_ASSERT_TEXT(_mspace != nullptr, "_mspace != nullptr", "failed to create heap");
	}
	register_named();
}

HeapAllocator::~HeapAllocator()
{
	unregister_named();
	OptionalCriticalSectionHolder hold(_critical_section, _thread_safe);
	if (_verify_empty_when_destroyed && _mspace) {
		size_t total = 0;
		mspace_enumblocks(_mspace, &heap_allocator_internal::sum_used, &total);
		KV_ASSERT(total == 0, "");
	}
	// Must come before `_base` is freed, since the mspace keeps its own state inside that memory.
	if (_mspace)
		destroy_mspace(_mspace);
	_mspace = nullptr;
	if (_backing_allocator && _base) {
		remove_block(_base);
		_backing_allocator->deallocate(_base);
	}
}

AllocateResult HeapAllocator::allocate_with_result(size_t size, unsigned align)
{
	KV_ASSERT(size > 0, "");
	KV_ASSERT_TEXT((align & (align - 1)) == 0, "(align & (align - 1)) == 0", "alignment must be a power of 2");
	// Repeats the asserted conditions so that bad input still yields null where asserts do not
	// stop. An `align` of 24 fails (24 & 23 is 16), while 0 passes.
	if (size == 0 || (align & (align - 1)) != 0 || !_mspace)
		return AllocateResult{nullptr, 0};
	OptionalCriticalSectionHolder hold(_critical_section, _thread_safe);
	void* p = dl_mspace_memalign(_mspace, align, size);
	KV_ASSERT(p != nullptr, "out of memory");
	if (!p)
		return AllocateResult{nullptr, 0};
	// allocated_size takes the lock again on the same thread, so the critical section has to be
	// re-entrant.
	return allocate_result(p, allocated_size(p));
}

size_t HeapAllocator::deallocate(void* p)
{
	if (!p)
		return 0;
	OptionalCriticalSectionHolder hold(_critical_section, _thread_safe);
	// Read before the free, while the block is still valid; it may exceed the size requested.
	size_t size = mspace_usable_size(p);
	if constexpr (debug_checks)
		memset(p, 0x77, size);
	dl_mspace_free(_mspace, p);
	return size;
}

size_t HeapAllocator::allocated_size(void* p)
{
	if (!p)
		return 0;
	OptionalCriticalSectionHolder hold(_critical_section, _thread_safe);
	return mspace_usable_size(p);
}

// Counts whole backing blocks, free space inside them included, and needs no lock because the
// counter is atomic.
size_t HeapAllocator::total_allocated() { return _footprint.load(std::memory_order_relaxed); }

void HeapAllocator::backing_allocators(Vector<Allocator*>& allocators) { allocators.push_back(_backing_allocator); }

// Goes by address range, so pointers into the middle of a block or into free space count as owned
// too.
bool HeapAllocator::owns(void* p)
{
	OptionalCriticalSectionHolder hold(_critical_section, _thread_safe);
	return find_block(p) >= 0;
}

void HeapAllocator::enumerate_blocks(void (*f)(void*, size_t, int, void*), void* data)
{
	OptionalCriticalSectionHolder hold(_critical_section, _thread_safe);
	if (_mspace)
		mspace_enumblocks(_mspace, f, data);
}

void* HeapAllocator::mmap_static(size_t size, void* heap)
{
	void* p = static_cast<HeapAllocator*>(heap)->mmap(size);
	// The mspace knows failure only as all ones.
	return p ? p : MSPACE_MFAIL;
}

int HeapAllocator::munmap_static(void* p, size_t size, void* heap)
{
	static_cast<HeapAllocator*>(heap)->munmap(p, size);
	return 0;
}

void* HeapAllocator::mmap(size_t size)
{
	KV_ASSERT(_can_grow, "Heap '%s' cannot grow.", name() ? name() : "");
	if (!_can_grow || !_backing_allocator)
		return nullptr;
	AllocateResult r = _backing_allocator->allocate_with_result(size, 4);
	if (!r.p)
		return nullptr;
	add_block(r.p, r.size > size ? r.size : size);
	return r.p;
}

void HeapAllocator::munmap(void* p, size_t size)
{
	// One range may span several backing blocks: for 192 KiB made of 64 and 128, the first pass
	// frees 64 and moves `p` on to the remaining 128. A returned size of 0 ends the loop, which
	// would otherwise make no progress.
	while (size > 0 && _backing_allocator) {
		size_t s = _backing_allocator->deallocate(p);
		remove_block(p);
		if (s == 0)
			break;
		p = memory_utilities::pointer_add(p, s);
		size = s < size ? size - s : 0;
	}
}

void HeapAllocator::set_chunk_map(ChunkMap* map)
{
	OptionalCriticalSectionHolder hold(_critical_section, _thread_safe);
	// Blocks leave the old map before the pointer changes, then all enter the new one, so a map
	// set late still covers earlier blocks. Null just detaches.
	for (int i = 0; i < _used_blocks; ++i)
		heap_allocator_internal::unmark(_chunk_map, _blocks[i]);
	_chunk_map = map;
	for (int i = 0; i < _used_blocks; ++i)
		heap_allocator_internal::mark(_chunk_map, _blocks[i]);
}

size_t HeapAllocator::inuse_size(const void* p) { return mspace_inuse_size(p); }

void HeapAllocator::add_block(void* p, size_t size)
{
	KV_ASSERT(_used_blocks < _max_blocks, "Heap is full");
	if (_used_blocks >= _max_blocks)
		return;
	_blocks[_used_blocks++] = MemoryBlock{p, size};
	_footprint.fetch_add(size, std::memory_order_relaxed);
	heap_allocator_internal::mark(_chunk_map, _blocks[_used_blocks - 1]);
}

void HeapAllocator::remove_block(void* p)
{
	int i = find_block(p);
	if (i < 0)
		return;
	// Footprint and map need the entry's size, so both are updated before the last entry
	// overwrites it. Removing A from A, B, C leaves C, B; order carries no meaning, and an index
	// from find_block is stale afterwards.
	_footprint.fetch_sub(_blocks[i].size, std::memory_order_relaxed);
	heap_allocator_internal::unmark(_chunk_map, _blocks[i]);
	_blocks[i] = _blocks[_used_blocks - 1];
	--_used_blocks;
}

int HeapAllocator::find_block(void* p)
{
	char* c = static_cast<char*>(p);
	for (int i = 0; i < _used_blocks; ++i) {
		char* base = static_cast<char*>(_blocks[i].base);
		// The end is exclusive: a block at 0x1000 of size 0x1000 holds 0x1fff but not 0x2000,
		// which may begin a neighbour.
		if (c >= base && c < base + _blocks[i].size)
			return i;
	}
	return -1;
}

}  // namespace kelvaron
