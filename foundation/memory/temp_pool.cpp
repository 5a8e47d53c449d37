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

TempPool::AllocatorId TempPool::new_id()
{
	AllocatorId id = _next_id;
	++_next_id;
	_ids.push_back(id);
	return id;
}

void TempPool::release_id(AllocatorId id)
{
	KV_ASSERT(_ids.size() > 0, "");
	if (_ids.empty())
		return;
	if (_ids.back() == id) {
		_ids.pop_back();
	} else {
		for (AllocatorId* it = _ids.begin(); it != _ids.end(); ++it) {
			if (*it == id) {
				_ids.erase(it);
				break;
			}
		}
	}
	while (back_page_is_free())
		free_back_page();
}

bool TempPool::back_page_is_free() const
{
	if (_pages.empty())
		return false;
	const Page& page = _pages.back();
	return _ids.empty() || _ids.front() > page.highest_using_id || page.lowest_using_id > _ids.back();
}

void TempPool::free_back_page()
{
	Page page = _pages.back();
	if (_reserve.size() >= _reserve_chunks)
		_backing_allocator.deallocate(page.base);
	else
		_reserve.push_back(page);
	_pages.pop_back();
}

bool TempPool::new_page(size_t size, AllocatorId id)
{
	size_t page_size = size > _chunk_size ? size : _chunk_size;
	if (!_reserve.empty() && _reserve.back().size >= page_size) {
		Page page = _reserve.back();
		_reserve.pop_back();
		page.used = 0;
		page.lowest_using_id = page.highest_using_id = id;
		_pages.push_back(page);
		return true;
	}
	AllocateResult r = _backing_allocator.allocate_with_result(page_size, 4);
	// The backing allocator has reported its failure; the request cannot be served.
	if (!r.p)
		return false;
	_pages.push_back(Page{r.p, r.size ? r.size : page_size, 0, id, id});
	return true;
}

void* TempPool::allocate(AllocatorId id, size_t size, unsigned align)
{
	if (align == 0)
		align = 1;
	if (_pages.empty() && !new_page(size, id))
		return nullptr;
	Page* back = &_pages.back();
	back->used = memory_utilities::round_up_to(uint64_t(back->used), uint64_t(align));
	if (back->used + size > back->size) {
		if (!new_page(size, id))
			return nullptr;
		back = &_pages.back();
	}
	void* p = memory_utilities::pointer_add(back->base, back->used);
	back->used += size;
	if (id > back->highest_using_id)
		back->highest_using_id = id;
	if (id < back->lowest_using_id)
		back->lowest_using_id = id;
	return p;
}

}  // namespace kelvaron
