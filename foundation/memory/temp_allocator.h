#pragma once
// Scoped temporary allocators: memory from a small buffer inside the object and
// then from the thread's TempPool, all given back when the scope ends. Blocks
// are never freed one by one and nothing is counted.

#include "foundation/memory/allocator.h"
#include "foundation/memory/temp_pool.h"

namespace kelvaron {

class TempAllocatorFromPool : public Allocator {
public:
	explicit TempAllocatorFromPool(TempPool& pool) : Allocator(nullptr), _pool(pool) {}
	~TempAllocatorFromPool() override
	{
		if (_id.is_set())
			_pool.release_id(_id);
	}

	AllocateResult allocate_with_result(size_t size, unsigned align) override
	{
		// Ids are issued on first use, so pages are ordered by first use.
		if (!_id.is_set())
			_id = _pool.new_id();
		return allocate_result(_pool.allocate(_id, size, align), 0);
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
class TempAllocatorWithStackBuffer : public Allocator {
public:
	explicit TempAllocatorWithStackBuffer(TempPool& pool) : Allocator(nullptr), _p(_buffer), _temp(pool) {}

	AllocateResult allocate_with_result(size_t size, unsigned align) override
	{
		if (align < 4)
			align = 4;
		_p = static_cast<char*>(memory_utilities::round_up_to_aligned_address(_p, align));
		if (static_cast<size_t>(_p - _buffer) <= SIZE && size <= SIZE - static_cast<size_t>(_p - _buffer)) {
			char* block = _p;
			_p += size;
			return allocate_result(block, 0);
		}
		return _temp.allocate_with_result(size, align);
	}
	size_t deallocate(void*) override { return 0; }
	size_t allocated_size(void*) override { return 0; }
	size_t total_allocated() override { return 0; }
	void backing_allocators(Vector<Allocator*>& out) override { _temp.backing_allocators(out); }

private:
	alignas(16) char _buffer[SIZE];
	char* _p;
	TempAllocatorFromPool _temp;
};

}  // namespace kelvaron
