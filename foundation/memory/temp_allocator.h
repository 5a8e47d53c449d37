#pragma once
// Scoped temporary allocators: memory from a small buffer inside the object and
// then from the thread's TempPool, all given back when the scope ends. Blocks
// are never freed one by one and nothing is counted.

#include "foundation/memory/allocator.h"
#include "foundation/memory/temp_pool.h"

namespace kelvaron {

// Anonymous and for one thread (the pool's); deallocate, allocated_size and
// total_allocated answer 0.
class TempAllocatorFromPool final : public Allocator {
public:
	explicit TempAllocatorFromPool(TempPool& pool) : Allocator(nullptr), _pool(pool) {}
	~TempAllocatorFromPool() override
	{
		if (_id.is_set())
			_pool.release(_id, _cursor);
	}

	AllocateResult allocate_with_result(size_t size, unsigned align) override { return allocate_result(allocate_from_pool(size, align), 0); }

	// A block from the pool's back page; the scope takes its id on first use.
	void* allocate_from_pool(size_t size, unsigned align)
	{
		if (_id.is_set()) {
			if (void* p = _cursor.bump(size, align))
				return p;
		} else if (_pool.can_borrow(size)) {
			return _pool.borrow(_id, _cursor, size);
		}
		return _pool.allocate_for(_id, _cursor, size, align);
	}
	size_t deallocate(void*) override { return 0; }
	size_t allocated_size(void*) override { return 0; }
	size_t total_allocated() override { return 0; }
	void backing_allocators(Vector<Allocator*>& out) override { _pool.backing_allocators(out); }

private:
	TempPool& _pool;
	TempPool::AllocatorId _id;
	TempPool::Cursor _cursor;
};

// The buffer serves requests while they fit (at least 4-byte aligned); the rest
// go to the pool. For the thread that owns the pool.
template <unsigned SIZE>
class TempAllocatorWithStackBuffer final : public Allocator {
public:
	explicit TempAllocatorWithStackBuffer(TempPool& pool) : Allocator(nullptr), _p(_buffer), _temp(pool) {}

	AllocateResult allocate_with_result(size_t size, unsigned align) override
	{
		char* p = align <= 4 ? aligned(_p, 4) : aligned(_p, align);
		// The end of the block as a number: a request so large that it wraps
		// never fits.
		uintptr_t end;
		if (!__builtin_add_overflow(reinterpret_cast<uintptr_t>(p), size, &end) && end <= reinterpret_cast<uintptr_t>(_buffer + SIZE)) {
			_p = p + size;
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

	alignas(16) char _buffer[SIZE];
	char* _p;
	TempAllocatorFromPool _temp;
};

}  // namespace kelvaron
