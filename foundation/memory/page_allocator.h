#pragma once
// The root of the engine's memory: whole 64 KiB pages of console direct memory.

#include "foundation/memory/allocator.h"
#include "foundation/thread/critical_section.h"

#include <atomic>
#include <cstdint>

namespace kelvaron {

class PageAllocator final : public Allocator {
public:
	PageAllocator(const char* name, bool thread_safe);
	~PageAllocator() override;

	// Whole pages: size and align rounded up to the page size; the counted size
	// is the mapped size.
	AllocateResult allocate_with_result(size_t size, unsigned align) override;
	size_t deallocate(void* p) override;
	size_t allocated_size(void* p) override;
	// The mapped bytes of the live blocks. Readable from any thread without the
	// lock (frame statistics read it while the render thread allocates).
	size_t total_allocated() override { return _total.load(std::memory_order_relaxed); }

	// 65536 on the console.
	unsigned page_size() const { return _page_size; }
	size_t round_up_to_page_size(size_t size) const { return memory_utilities::round_up_to(uint64_t(size), uint64_t(_page_size)); }

private:
	unsigned _page_size;
	std::atomic<size_t> _total;
	bool _thread_safe;
	CriticalSection _critical_section;
};

namespace page_allocator {
// One block for the debug heap, taken directly from the platform and never counted.
void* allocate_debug_memory(size_t size);
}  // namespace page_allocator

// The console layer: direct-memory calls and the table of mapped blocks.
namespace page_allocator_platform_interface {

struct HashEntry {
	unsigned page;
	int n_pages;
	int64_t offset;
};

constexpr unsigned KV_PAGE_SIZE = 65536;
constexpr unsigned PAGE_HASH_SIZE = 0x14000;

unsigned page_size();
// A new mapping of size bytes (a multiple of the page size); null on failure.
void* allocate_pages(size_t size, unsigned align);
// Unmaps a block of allocate_pages.
void deallocate_pages(void* p);
// The mapped size of a block of allocate_pages.
size_t allocated_size(void* p);
void* allocate_debug_memory(size_t size);
void init();
// The table of mapped blocks, keyed by the block's first page.
void remember_size(void* p, size_t size, int64_t offset);
HashEntry& allocated_info(void* p);
void forget_size(void* p);
// Entries with a page count of 1 or more.
unsigned live_entries();

}  // namespace page_allocator_platform_interface

}  // namespace kelvaron
