#pragma once
// A thread's stack of large pages for temporary allocators: scopes take memory
// from the back page and their pages are reclaimed when no younger scope uses them.

#include "foundation/collection/vector.h"
#include "foundation/memory/allocator.h"

namespace kelvaron {

// Used only by its own thread: no lock.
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

	// A scope's working copy of the back page's fill level. The scope that last
	// placed a block in the back page bumps its own copy, which stays in the
	// scope's object; the pool takes the fill level back as soon as anything
	// else needs the page, and the copy then refuses every request until the
	// pool hands it the page again. A new cursor (used above size) refuses too.
	struct Cursor {
		char* base = nullptr;
		size_t used = 1;
		size_t size = 0;

		void* bump(size_t n, unsigned align)
		{
			size_t at = aligned_used(used, align);
			size_t end;
			if (__builtin_add_overflow(at, n, &end) || end > size)
				return nullptr;
			used = end;
			return base + at;
		}
	};

	// Pages of at least chunk_size; up to reserve_chunks freed pages are kept for reuse.
	TempPool(Allocator& backing_allocator, size_t chunk_size, unsigned reserve_chunks);
	// Every scope must have ended; gives the reserve pages back.
	~TempPool();

	// The id of a new scope, younger than every live one.
	AllocatorId new_id()
	{
		materialize();
		_spare_room = 0;
		AllocatorId id = _next_id;
		++_next_id;
		_ids.push_back(id);
		return id;
	}

	// The end of scope id: pages that no live scope uses any more are reclaimed.
	void release_id(AllocatorId id)
	{
		if (_borrower && _owner_id == id)
			return_borrowed_page();
		else
			release_id_slowly(id);
	}

	// A block for scope id in the back page, or in a new page when it does not fit.
	void* allocate(AllocatorId id, size_t size, unsigned align);

	// A scope's first pool block while the pool is idle: the scope takes its id
	// and the reserve page, which stays where it is until someone else needs the
	// pool. Only when `can_borrow`.
	bool can_borrow(size_t size) const { return size < _spare_room; }
	void* borrow(AllocatorId& id, Cursor& cursor, size_t size)
	{
		// Read before written: the scope's fields could be the pool's as far as
		// the compiler knows.
		AllocatorId taken = _next_id;
		AllocatorId next = taken;
		++next;
		char* base = _spare_base;
		size_t page_size = _spare_room - 1;
		_next_id = next;
		_borrower = &cursor;
		_owner_id = taken;
		_spare_room = 0;
		id = taken;
		cursor.base = base;
		cursor.used = size;
		cursor.size = page_size;
		return base;
	}

	// A scope whose cursor has no room: takes the scope's id on first use, places
	// the block and points the cursor at the back page.
	void* allocate_for(AllocatorId& id, Cursor& cursor, size_t size, unsigned align);

	// The end of a scope that took pool memory.
	void release(AllocatorId id, const Cursor& cursor)
	{
		if (_borrower == &cursor)
			return_borrowed_page();
		else
			release_id_slowly(id);
	}

	void backing_allocators(Vector<Allocator*>& out) { out.push_back(&_backing_allocator); }

	// For tests: the pages in use and in reserve, and the next id.
	const Vector<Page>& pages()
	{
		materialize();
		if (_owner)
			_pages.end()[-1].used = _owner->used;
		return _pages;
	}
	const Vector<Page>& reserve()
	{
		materialize();
		return _reserve;
	}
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

	// Nothing happened on the pool while the page was borrowed: the pool is
	// idle again with the same reserve page.
	void return_borrowed_page()
	{
		_spare_room = _borrower->size + 1;
		_borrower = nullptr;
	}

	// A borrowed page enters the lists, with its scope's id, before anything
	// else looks at them.
	void materialize()
	{
		if (_borrower)
			enter_borrowed_page();
	}

	void enter_borrowed_page();
	void detach_owner();
	void refresh_spare();
	void* place(AllocatorId id, size_t size, unsigned align);
	void* allocate_on_new_page(AllocatorId id, size_t size, unsigned align);
	void release_id_slowly(AllocatorId id);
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
	// The cursor that holds the back page's fill level, and its scope's id.
	Cursor* _owner = nullptr;
	AllocatorId _owner_id;
	// Instead of an owner: the cursor of a scope that took the reserve page while
	// the pool was idle; neither the page nor the id is in the lists yet.
	Cursor* _borrower = nullptr;
	// While the pool is idle (no page in use, no live id, no owner) and its last
	// reserve page is at least a chunk: that page, and its size plus one; the
	// room is 0 otherwise, so that no request fits.
	char* _spare_base = nullptr;
	size_t _spare_room = 0;
};

}  // namespace kelvaron
