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
	KV_ASSERT(_pages.empty(), "");
	for (Page& page : _reserve)
		_backing_allocator.deallocate(page.base);
}

void TempPool::release_id_out_of_order(AllocatorId id)
{
	KV_ASSERT(_ids.size() > 0, "");
	if (_ids.empty())
		return;
	for (AllocatorId* it = _ids.begin(); it != _ids.end(); ++it) {
		if (*it == id) {
			_ids.erase(it);
			break;
		}
	}
	free_unused_pages();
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

void* TempPool::allocate_first(AllocatorId& id, size_t size, unsigned align)
{
	id = new_id();
	return allocate(id, size, align);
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
