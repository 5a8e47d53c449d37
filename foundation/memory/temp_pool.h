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

	// The calls a temporary allocator makes are inline for the common case (the
	// back page has room, scopes end youngest first); the rest is out of line.
	AllocatorId new_id()
	{
		AllocatorId id = _next_id;
		++_next_id;
		_ids.push_back(id);
		return id;
	}

	void release_id(AllocatorId id)
	{
		if (!_ids.empty() && _ids.end()[-1] == id) {
			_ids.pop_back();
			if (back_page_is_free())
				free_unused_pages();
			return;
		}
		release_id_out_of_order(id);
	}

	void* allocate(AllocatorId id, size_t size, unsigned align)
	{
		if (!_pages.empty()) {
			Page& back = _pages.end()[-1];
			size_t used = aligned_used(back.used, align);
			if (used <= back.size && size <= back.size - used) {
				back.used = used + size;
				if (id > back.highest_using_id)
					back.highest_using_id = id;
				if (id < back.lowest_using_id)
					back.lowest_using_id = id;
				return static_cast<char*>(back.base) + used;
			}
		}
		return allocate_on_new_page(id, size, align);
	}

	// A scope's first pool block: takes the scope's id, then allocates with it.
	void* allocate_first(AllocatorId& id, size_t size, unsigned align);

	void backing_allocators(Vector<Allocator*>& out) { out.push_back(&_backing_allocator); }

	// For tests: the pages in use and in reserve, and the next id.
	const Vector<Page>& pages() const { return _pages; }
	const Vector<Page>& reserve() const { return _reserve; }
	void set_next_id(AllocatorId id) { _next_id = id; }

	TempPool(const TempPool&) = delete;
	TempPool& operator=(const TempPool&) = delete;

private:
	static size_t aligned_used(size_t used, unsigned align)
	{
		if (align <= 1)
			return used;
		if ((align & (align - 1)) == 0)
			return (used + align - 1) & ~static_cast<size_t>(align - 1);
		return memory_utilities::round_up_to(uint64_t(used), uint64_t(align));
	}

	bool back_page_is_free() const
	{
		if (_pages.empty())
			return false;
		const Page& page = _pages.end()[-1];
		return _ids.empty() || *_ids.begin() > page.highest_using_id || page.lowest_using_id > _ids.end()[-1];
	}

	void* allocate_on_new_page(AllocatorId id, size_t size, unsigned align);
	void release_id_out_of_order(AllocatorId id);
	void free_unused_pages();
	bool new_page(size_t size, AllocatorId id);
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
