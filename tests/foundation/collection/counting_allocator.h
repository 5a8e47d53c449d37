#pragma once
// A test allocator over malloc that counts live blocks, and a value type that
// owns a block on its allocator, so tests can see leaks and double frees.

#include "foundation/memory/allocator.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace kelvaron::test {

class CountingAllocator : public Allocator {
public:
	CountingAllocator() : Allocator("counting") { register_named(); }
	~CountingAllocator() override { unregister_named(); }
	AllocateResult allocate_with_result(size_t size, unsigned align) override
	{
		void* p = aligned_alloc(align < 16 ? 16 : align, (size + 15) & ~size_t(15));
		++live;
		++allocations;
		return {p, size};
	}
	size_t deallocate(void* p) override
	{
		if (!p)
			return 0;
		--live;
		free(p);
		return 0;
	}
	size_t allocated_size(void* p) override { return malloc_usable_size(p); }

	int live = 0;
	int allocations = 0;
};

// Allocator-aware value that owns one block; counts live instances.
struct Owned {
	static inline int instances = 0;

	explicit Owned(Allocator& a) : allocator(&a), block(static_cast<int*>(a.allocate(sizeof(int)))), value(0)
	{
		++instances;
	}
	Owned(const Owned& o) : Owned(*o.allocator) { value = o.value; }
	Owned& operator=(const Owned& o)
	{
		value = o.value;
		return *this;
	}
	~Owned()
	{
		allocator->deallocate(block);
		--instances;
	}

	Allocator* allocator;
	int* block;
	int value;
};

}  // namespace kelvaron::test
