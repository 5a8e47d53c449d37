#pragma once
// A thread's stack of large pages for temporary allocators: scopes take memory
// from the back page and their pages are reclaimed when no younger scope uses them.

#include "foundation/collection/vector.h"
#include "foundation/memory/allocator.h"

namespace kelvaron {

class TempPool {
public:
	// Ids are ordered on a circle so that the counter may wrap.
	struct AllocatorId {
		unsigned _id = 0xFFFFFFFF;

		AllocatorId() = default;
		explicit AllocatorId(unsigned id) : _id(id) {}
		bool is_set() const { return _id != 0xFFFFFFFF; }
		bool operator==(const AllocatorId& o) const { return _id == o._id; }
		bool operator!=(const AllocatorId& o) const { return _id != o._id; }
		bool operator<(const AllocatorId& o) const { return o._id - _id - 1u < 0x40000000u; }
		bool operator>(const AllocatorId& o) const { return _id - o._id - 1u < 0x40000000u; }
		AllocatorId& operator++()
		{
			++_id;
			if (_id == 0xFFFFFFFF)
				++_id;
			return *this;
		}
	};

	struct Page {
		void* base;
		size_t size;
		size_t used;
		AllocatorId lowest_using_id;
		AllocatorId highest_using_id;
	};

	TempPool(Allocator& backing_allocator, size_t chunk_size, unsigned reserve_chunks);
	~TempPool();

	AllocatorId new_id();
	void release_id(AllocatorId id);
	void* allocate(AllocatorId id, size_t size, unsigned align);
	void backing_allocators(Vector<Allocator*>& out) { out.push_back(&_backing_allocator); }

	// For tests: the pages in use and in reserve, and the next id.
	const Vector<Page>& pages() const { return _pages; }
	const Vector<Page>& reserve() const { return _reserve; }
	void set_next_id(AllocatorId id) { _next_id = id; }

	TempPool(const TempPool&) = delete;
	TempPool& operator=(const TempPool&) = delete;

private:
	bool new_page(size_t size, AllocatorId id);
	bool back_page_is_free() const;
	void free_back_page();

	Allocator& _backing_allocator;
	AllocatorId _next_id;
	size_t _chunk_size;
	Vector<Page> _pages;
	Vector<AllocatorId> _ids;
	unsigned _reserve_chunks;
	Vector<Page> _reserve;
};

}  // namespace kelvaron
