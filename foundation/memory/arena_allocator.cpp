#include "foundation/memory/arena_allocator.h"

#include "foundation/collection/vector.h"

#include <cstring>

namespace kelvaron {

namespace arena_allocator_internal {

// What a chunk needs beyond a block of `align` and its header: twice the
// alignment, and at least the size prefix and the widest gap the alignment can
// leave after it. Chunks are 4-aligned, so alignments up to 4 that are powers of
// two leave none; smaller ones would otherwise get a chunk too short for the block.
size_t chunk_room(unsigned align)
{
	const size_t a = align;
	const bool power_of_two = (a & (a - 1)) == 0;
	const size_t gap = power_of_two ? (a > Allocator::DEFAULT_ALIGN ? a - Allocator::DEFAULT_ALIGN : 0) : a - 1;
	return 2 * a > 8 + gap ? 2 * a : 8 + gap;
}

}  // namespace arena_allocator_internal

ArenaAllocator::ArenaAllocator(const char* name, Allocator& backing_allocator, size_t chunk_size, bool thread_safe)
    : Allocator(name), _backing_allocator(backing_allocator), _chunk_size(chunk_size), _first_chunk(nullptr), _current_chunk(nullptr),
      _p(nullptr), _remaining_memory(0), _used(0), _allocated(0), _thread_safe(thread_safe)
{
	register_named();
}

ArenaAllocator::~ArenaAllocator()
{
	unregister_named();
	reset();
}

void ArenaAllocator::pad(unsigned align)
{
	uintptr_t p = reinterpret_cast<uintptr_t>(_p) + 8;
	uintptr_t gap = align > 1 && p % align ? align - p % align : 0;
	_p = reinterpret_cast<void*>(p + gap);
	_remaining_memory -= static_cast<int64_t>(8 + gap);
}

AllocateResult ArenaAllocator::allocate_with_result(size_t size, unsigned align)
{
	if (align == 0)
		align = 1;
	OptionalCriticalSectionHolder hold(_critical_section, _thread_safe);
	void* before = _p;
	int64_t remaining_before = _remaining_memory;
	pad(align);
	if (!_current_chunk || size > static_cast<uint64_t>(INT64_MAX) || static_cast<int64_t>(size) > _remaining_memory) {
		size_t least = size + arena_allocator_internal::chunk_room(align);
		if (least < size || !allocate_new_chunk(least)) {
			_p = before;
			_remaining_memory = remaining_before;
			return AllocateResult{nullptr, 0};
		}
		pad(align);
	}
	_used += size;
	void* block = _p;
	// Blocks of an alignment below 8 carry their size prefix unaligned.
	uint64_t prefix = size;
	memcpy(memory_utilities::pointer_sub(block, 8), &prefix, 8);
	_p = memory_utilities::pointer_add(block, size);
	_remaining_memory -= static_cast<int64_t>(size);
	KV_ASSERT(memory_utilities::is_aligned(block, align), "");
	return allocate_result(block, size);
}

bool ArenaAllocator::allocate_new_chunk(size_t min_size)
{
	size_t chunk_size = min_size + 8 > _chunk_size ? min_size + 8 : _chunk_size;
	AllocateResult r = _backing_allocator.allocate_with_result(chunk_size, 4);
	// The backing allocator has reported its failure.
	if (!r.p)
		return false;
	size_t counted = r.size ? r.size : chunk_size;
	_allocated.store(_allocated.load(std::memory_order_relaxed) + r.size, std::memory_order_relaxed);
	ChunkHeader* chunk = static_cast<ChunkHeader*>(r.p);
	chunk->next = nullptr;
	if (!_first_chunk)
		_first_chunk = chunk;
	if (_current_chunk)
		static_cast<ChunkHeader*>(_current_chunk)->next = chunk;
	_current_chunk = chunk;
	_p = memory_utilities::pointer_add(r.p, sizeof(ChunkHeader));
	_remaining_memory = static_cast<int64_t>(counted) - static_cast<int64_t>(sizeof(ChunkHeader));
	return true;
}

size_t ArenaAllocator::deallocate(void* p)
{
	if (!p)
		return 0;
	return allocated_size(p);
}

size_t ArenaAllocator::allocated_size(void* p)
{
	OptionalCriticalSectionHolder hold(_critical_section, _thread_safe);
	uint64_t prefix;
	memcpy(&prefix, memory_utilities::pointer_sub(p, 8), 8);
	return static_cast<size_t>(prefix);
}

void ArenaAllocator::backing_allocators(Vector<Allocator*>& out) { out.push_back(&_backing_allocator); }

void ArenaAllocator::reset()
{
	OptionalCriticalSectionHolder hold(_critical_section, _thread_safe);
	void* chunk = _first_chunk;
	while (chunk) {
		void* next = static_cast<ChunkHeader*>(chunk)->next;
		_backing_allocator.deallocate(chunk);
		chunk = next;
	}
	_first_chunk = _current_chunk = _p = nullptr;
	_remaining_memory = 0;
	_used = 0;
	_allocated.store(0, std::memory_order_relaxed);
}

}  // namespace kelvaron
