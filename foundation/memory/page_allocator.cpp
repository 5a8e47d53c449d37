/*
 * Serves blocks of whole pages by passing each request to the platform layer and keeping a running
 * total of the mapped bytes. Allocation adds the size the platform reports for the new block, and
 * release subtracts the size it reports for that block, so the total follows mapped sizes rather
 * than requested ones. The debug-memory function goes around both the total and the lock.
 */
#include "foundation/memory/page_allocator.h"

namespace kelvaron {

namespace pai = page_allocator_platform_interface;

PageAllocator::PageAllocator(const char* name, bool thread_safe)
    : Allocator(name), _page_size(pai::page_size()), _total(0), _thread_safe(thread_safe)
{
	register_named();
}

PageAllocator::~PageAllocator()
{
	unregister_named();
	KV_ASSERT(total_allocated() == 0, "");
}

AllocateResult PageAllocator::allocate_with_result(size_t size, unsigned align)
{
	OptionalCriticalSectionHolder hold(_critical_section, _thread_safe);
	size_t rounded = round_up_to_page_size(size);
	// Zero stays zero; with 65536-byte pages, an align of 16 becomes 65536.
	unsigned rounded_align = align ? static_cast<unsigned>(memory_utilities::round_up_to(uint64_t(align), uint64_t(_page_size))) : 0;
	void* p = pai::allocate_pages(rounded, rounded_align);
	KV_ASSERT(p, "Page allocator failed allocating %u bytes, total %u", static_cast<unsigned>(size), static_cast<unsigned>(total_allocated()));
	if (!p)
		return AllocateResult{nullptr, 0};
	size_t counted = pai::allocated_size(p);
	_total.fetch_add(counted, std::memory_order_relaxed);
	return allocate_result(p, counted);
}

size_t PageAllocator::deallocate(void* p)
{
	if (!p)
		return 0;
	OptionalCriticalSectionHolder hold(_critical_section, _thread_safe);
	// The size is looked up by address, so this has to come before the block is unmapped.
	size_t size = pai::allocated_size(p);
	_total.fetch_sub(size, std::memory_order_relaxed);
	pai::deallocate_pages(p);
	return size;
}

size_t PageAllocator::allocated_size(void* p)
{
	OptionalCriticalSectionHolder hold(_critical_section, _thread_safe);
	return pai::allocated_size(p);
}

namespace page_allocator {

void* allocate_debug_memory(size_t size)
{
	void* p = pai::allocate_debug_memory(size);
	KV_ASSERT(p, "Page allocator failed allocating %u debug_bytes", static_cast<unsigned>(size));
	return p;
}

}  // namespace page_allocator

}  // namespace kelvaron
