#include "foundation/memory/temp_pool.h"

#include "foundation/memory/memory_globals.h"

namespace kelvaron {

TempPool::TempPool(Allocator& backing_allocator, size_t chunk_size, unsigned reserve_chunks)
    : _backing_allocator(backing_allocator), _next_id(0), _chunk_size(chunk_size), _pages(memory_globals::default_allocator()),
      _ids(memory_globals::default_allocator()), _reserve_chunks(reserve_chunks), _reserve(memory_globals::default_allocator())
{
	KV_ASSERT(memory_globals::is_inited(), "");
	_reserve.set_capacity(_reserve_chunks);
}

TempPool::~TempPool()
{
	materialize();
	KV_ASSERT(_pages.empty(), "");
	for (Page& page : _reserve)
		_backing_allocator.deallocate(page.base);
}

void TempPool::enter_borrowed_page()
{
	_owner = _borrower;
	_borrower = nullptr;
	_ids.push_back(_owner_id);
	// Field by field: a whole-record copy would read the reserve record's
	// unused fields, which were never written.
	Page& kept = _reserve.end()[-1];
	void* base = kept.base;
	size_t size = kept.size;
	_reserve.pop_back();
	Page& page = _pages.extend();
	page.base = base;
	page.size = size;
	page.used = _owner->used;
	page.lowest_using_id = _owner_id;
	page.highest_using_id = _owner_id;
}

// The back page's fill level returns to the page before the page or the list
// changes, and the owner's cursor stops serving.
void TempPool::detach_owner()
{
	materialize();
	if (!_owner)
		return;
	_pages.end()[-1].used = _owner->used;
	_owner->used = 1;
	_owner->size = 0;
	_owner = nullptr;
}

void TempPool::refresh_spare()
{
	_spare_room = 0;
	if (_owner || !_pages.empty() || !_ids.empty() || _reserve.empty())
		return;
	const Page& kept = _reserve.end()[-1];
	if (kept.size < _chunk_size)
		return;
	_spare_base = static_cast<char*>(kept.base);
	_spare_room = kept.size + 1;
}

void TempPool::release_id_slowly(AllocatorId id)
{
	detach_owner();
	KV_ASSERT(_ids.size() > 0, "");
	if (!_ids.empty()) {
		if (_ids.end()[-1] == id) {
			_ids.pop_back();
		} else {
			for (AllocatorId* it = _ids.begin(); it != _ids.end(); ++it) {
				if (*it == id) {
					_ids.erase(it);
					break;
				}
			}
		}
		free_unused_pages();
	}
	refresh_spare();
}

void TempPool::free_unused_pages()
{
	while (back_page_is_free())
		free_back_page();
}

// Pages move between the two lists field by field: the back page's use and ids
// were just written one by one, and a whole-record copy would read them back
// wider than they were stored.
inline void TempPool::free_back_page()
{
	Page& back = _pages.end()[-1];
	void* base = back.base;
	size_t size = back.size;
	_pages.pop_back();
	if (_reserve.size() < _reserve_chunks) {
		Page& kept = _reserve.extend();
		kept.base = base;
		kept.size = size;
	} else {
		_backing_allocator.deallocate(base);
	}
}

inline bool TempPool::new_page(size_t size, AllocatorId id)
{
	size_t page_size = size > _chunk_size ? size : _chunk_size;
	void* base;
	if (!_reserve.empty() && _reserve.end()[-1].size >= page_size) {
		base = _reserve.end()[-1].base;
		page_size = _reserve.end()[-1].size;
		_reserve.pop_back();
	} else {
		AllocateResult r = _backing_allocator.allocate_with_result(page_size, 4);
		// The backing allocator has reported its failure; the request cannot be served.
		if (!r.p)
			return false;
		base = r.p;
		if (r.size)
			page_size = r.size;
	}
	Page& page = _pages.extend();
	page.base = base;
	page.size = page_size;
	page.used = 0;
	page.lowest_using_id = id;
	page.highest_using_id = id;
	return true;
}

void* TempPool::allocate(AllocatorId id, size_t size, unsigned align)
{
	detach_owner();
	void* p = place(id, size, align);
	refresh_spare();
	return p;
}

void* TempPool::allocate_for(AllocatorId& id, Cursor& cursor, size_t size, unsigned align)
{
	// Ids are issued on first use, so pages are ordered by first use.
	if (!id.is_set())
		id = new_id();
	detach_owner();
	void* p = place(id, size, align);
	if (p) {
		const Page& back = _pages.end()[-1];
		cursor.base = static_cast<char*>(back.base);
		cursor.used = back.used;
		cursor.size = back.size;
		_owner = &cursor;
		_owner_id = id;
	} else {
		// No page: the scope has its id, and its cursor must refuse.
		cursor.used = 1;
		cursor.size = 0;
	}
	refresh_spare();
	return p;
}

void* TempPool::place(AllocatorId id, size_t size, unsigned align)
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

void* TempPool::allocate_on_new_page(AllocatorId id, size_t size, unsigned align)
{
	// The old back page keeps its rounded use; the rest of it is not used again.
	if (!_pages.empty())
		_pages.back().used = aligned_used(_pages.back().used, align);
	if (!new_page(size, id))
		return nullptr;
	Page& back = _pages.back();
	back.used = size;
	return back.base;
}

}  // namespace kelvaron
