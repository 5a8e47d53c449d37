#pragma once
// Allocators for the memory tests: a recording one over the standard heap whose
// failures are scripted, and a fake one whose totals and backing are set by hand.

#include "foundation/collection/vector.h"
#include "foundation/memory/allocator.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace memory_test {

using kelvaron::AllocateResult;
using kelvaron::Allocator;

// Serves aligned blocks from the standard heap and records every request; requests
// above `fail_above` fail quietly, as a backing allocator does after reporting.
class RecordingAllocator : public Allocator {
public:
	struct Request {
		size_t size;
		unsigned align;
		void* p;
	};

	explicit RecordingAllocator(const char* name = nullptr) : Allocator(name) { register_named(); }
	~RecordingAllocator() override
	{
		unregister_named();
		for (auto& b : live)
			free(b.p);
	}

	AllocateResult allocate_with_result(size_t size, unsigned align) override
	{
		Request r{size, align, nullptr};
		if (size <= fail_above) {
			size_t a = align < 16 ? 16 : align;
			r.p = aligned_alloc(a, (size + a - 1) / a * a);
		}
		requests.push_back(r);
		if (r.p)
			live.push_back(r);
		return AllocateResult{r.p, r.p ? size : 0};
	}
	size_t deallocate(void* p) override
	{
		if (!p)
			return 0;
		for (size_t i = 0; i < live.size(); ++i) {
			if (live[i].p == p) {
				size_t s = live[i].size;
				free(p);
				live.erase(live.begin() + static_cast<long>(i));
				++frees;
				return s;
			}
		}
		return 0;
	}
	size_t allocated_size(void* p) override
	{
		for (auto& b : live)
			if (b.p == p)
				return b.size;
		return 0;
	}
	size_t total_allocated() override
	{
		size_t t = 0;
		for (auto& b : live)
			t += b.size;
		return t;
	}

	size_t fail_above = ~size_t(0);
	std::vector<Request> requests;
	std::vector<Request> live;
	unsigned frees = 0;
};

// An allocator that serves nothing; the statistics tests set its total and backing.
class FakeAllocator : public Allocator {
public:
	FakeAllocator(const char* name, size_t total, std::vector<Allocator*> backing = {})
	    : Allocator(name), total(total), backing(std::move(backing))
	{
		register_named();
	}
	~FakeAllocator() override { unregister_named(); }
	AllocateResult allocate_with_result(size_t, unsigned) override { return AllocateResult{nullptr, 0}; }
	size_t deallocate(void*) override { return 0; }
	size_t allocated_size(void*) override { return 0; }
	size_t total_allocated() override { return total; }
	void backing_allocators(kelvaron::Vector<Allocator*>& out) override
	{
		for (Allocator* a : backing)
			out.push_back(a);
	}

	size_t total;
	std::vector<Allocator*> backing;
};

inline bool all_bytes(const void* p, size_t n, unsigned char value)
{
	const unsigned char* c = static_cast<const unsigned char*>(p);
	for (size_t i = 0; i < n; ++i)
		if (c[i] != value)
			return false;
	return true;
}

}  // namespace memory_test
