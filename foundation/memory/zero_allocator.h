#pragma once
// Forwards to a delegate and clears every new block to zero.

#include "foundation/memory/allocator.h"

#include <cstring>

namespace kelvaron {

class ZeroAllocator final : public Allocator {
public:
	// Registers under the delegate's name.
	explicit ZeroAllocator(Allocator& delegate) : Allocator(delegate.name()), _delegate(delegate) { register_named(); }
	~ZeroAllocator() override { unregister_named(); }

	AllocateResult allocate_with_result(size_t size, unsigned align) override
	{
		AllocateResult r = _delegate.allocate_with_result(size, align);
		if (r.p)
			memset(r.p, 0, size);
		return r;
	}
	size_t deallocate(void* p) override { return _delegate.deallocate(p); }
	size_t allocated_size(void* p) override { return _delegate.allocated_size(p); }
	size_t total_allocated() override { return _delegate.total_allocated(); }
	void backing_allocators(Vector<Allocator*>& out) override { _delegate.backing_allocators(out); }

private:
	Allocator& _delegate;
};

}  // namespace kelvaron
