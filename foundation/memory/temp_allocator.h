#pragma once
// Scoped temporary allocators: memory from a small buffer inside the object and
// then from the thread's TempPool, all given back when the scope ends. Blocks
// are never freed one by one and nothing is counted.

#include "foundation/memory/allocator.h"
#include "foundation/memory/temp_pool.h"

namespace kelvaron {

class TempAllocatorFromPool final : public Allocator {
public:
	explicit TempAllocatorFromPool(TempPool& pool) : Allocator(nullptr), _pool(pool) {}
	~TempAllocatorFromPool() override
	{
		if (_id.is_set())
			_pool.release_id(_id);
	}

	AllocateResult allocate_with_result(size_t size, unsigned align) override { return allocate_result(allocate_from_pool(size, align), 0); }

	void* allocate_from_pool(size_t size, unsigned align)
	{
		if (_id.is_set())
			return _pool.allocate(_id, size, align);
		// Ids are issued on first use, so pages are ordered by first use.
		return _pool.allocate_first(_id, size, align);
	}
	size_t deallocate(void*) override { return 0; }
	size_t allocated_size(void*) override { return 0; }
	size_t total_allocated() override { return 0; }
	void backing_allocators(Vector<Allocator*>& out) override { _pool.backing_allocators(out); }

private:
	TempPool& _pool;
	TempPool::AllocatorId _id;
};

template <unsigned SIZE>
class TempAllocatorWithStackBuffer final : public Allocator {
public:
	explicit TempAllocatorWithStackBuffer(TempPool& pool) : Allocator(nullptr), _p(_buffer), _temp(pool) {}

	AllocateResult allocate_with_result(size_t size, unsigned align) override
	{
		// _p stays a multiple of 4 (blocks are rounded up to 4 bytes: the buffer's
		// size is a multiple of 4, so no request that fits is turned away), so the
		// minimum alignment of 4 costs nothing; only wider alignments round.
		char* p = _p;
		if (align > 4)
			p = aligned(p, align);
		size_t offset = static_cast<size_t>(p - _buffer);
		if (offset <= SIZE && size <= SIZE - offset) {
			_p = p + ((size + 3) & ~static_cast<size_t>(3));
			return allocate_result(p, 0);
		}
		// The rounding stays: later small requests may still fit after it.
		_p = p;
		return allocate_result(_temp.allocate_from_pool(size, align < 4 ? 4 : align), 0);
	}
	size_t deallocate(void*) override { return 0; }
	size_t allocated_size(void*) override { return 0; }
	size_t total_allocated() override { return 0; }
	void backing_allocators(Vector<Allocator*>& out) override { _temp.backing_allocators(out); }

private:
	static char* aligned(char* p, unsigned align)
	{
		if ((align & (align - 1)) == 0)
			return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + align - 1) & ~static_cast<uintptr_t>(align - 1));
		return static_cast<char*>(memory_utilities::round_up_to_aligned_address(p, align));
	}

	static_assert(SIZE % 4 == 0, "the buffer holds whole 4-byte units");
	alignas(16) char _buffer[SIZE];
	char* _p;
	TempAllocatorFromPool _temp;
};

}  // namespace kelvaron
