// The console's page layer: direct memory mapped in whole 64 KiB pages, and the
// table that remembers each block's size and physical offset.

#include "foundation/memory/page_allocator.h"
#include "platform/kernel/kernel.h"

namespace kelvaron::page_allocator_platform_interface {

namespace page_allocator_ps4_internal {

bool inited = false;
// Open addressing with linear probing. The page count doubles as the slot's state: above 0 is a
// live block, 0 is an empty slot that ends a search, and -1 is a removed entry that a search must
// step over.
HashEntry page_hash[PAGE_HASH_SIZE];
HashEntry not_found{0, 0, 0};

// Entries are keyed by page number: address 0x200000 with 64 KiB pages is page 32.
unsigned page_of(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p) / KV_PAGE_SIZE); }

// The slot holding p's page, or -1 when it is not in the table.
int find_slot(const void* p)
{
	unsigned page = page_of(p);
	unsigned h = page % PAGE_HASH_SIZE;
	for (unsigned steps = 0; steps < PAGE_HASH_SIZE; ++steps) {
		HashEntry& e = page_hash[h];
		if (e.n_pages == 0)
			return -1;
		// A removed slot fails this test and the probe goes on, since the wanted entry may have
		// been placed beyond it.
		if (e.n_pages > 0 && e.page == page)
			return static_cast<int>(h);
		h = (h + 1) % PAGE_HASH_SIZE;
	}
	return -1;
}

}  // namespace page_allocator_ps4_internal

using namespace page_allocator_ps4_internal;
using namespace platform::kernel;

unsigned page_size() { return KV_PAGE_SIZE; }

void* allocate_pages(size_t size, unsigned align)
{
	// Blocks are mapped in whole pages, so an alignment above the page size is refused. The size
	// must be a multiple of the page size, which remember_size asserts.
	KV_ASSERT(align <= page_size(), "bad align for page allocator");
	if (align > page_size())
		return nullptr;
	int64_t offset = 0;
	int ret = allocate_direct_memory(0, static_cast<int64_t>(get_direct_memory_size()), size, align, 0, &offset);
	KV_ASSERT_TEXT(ret == OK, "ret == SCE_OK", "Failed allocating direct memory, %u bytes %u align %u ret", static_cast<unsigned>(size), align,
	          static_cast<unsigned>(ret));
	if (ret != OK)
		return nullptr;
	void* address = nullptr;
	ret = map_direct_memory(&address, size, 3, 0, offset, align);
	KV_ASSERT_TEXT(ret == OK, "ret == SCE_OK", "Failed mapping direct memory, %u bytes %u align %u offset %u ret", static_cast<unsigned>(size),
	          align, static_cast<unsigned>(offset), static_cast<unsigned>(ret));
	if (ret != OK) {
		// The physical range was already reserved, so it is given back when mapping fails. Nothing
		// has been entered in the table yet.
		release_direct_memory(offset, size);
		return nullptr;
	}
	remember_size(address, size, offset);
	return address;
}

void deallocate_pages(void* p)
{
	int slot = find_slot(p);
	if (slot < 0) {
		KV_ERROR("Cant find allocation!");
		return;
	}
	HashEntry& e = page_hash[slot];
	// Offset and page count come from the table entry, so the release has to happen before
	// forget_size wipes it.
	release_direct_memory(e.offset, static_cast<size_t>(e.n_pages) * KV_PAGE_SIZE);
	forget_size(p);
}

size_t allocated_size(void* p) { return static_cast<size_t>(allocated_info(p).n_pages) * KV_PAGE_SIZE; }

void* allocate_debug_memory(size_t size) { return allocate_pages(size, page_size()); }

// Clears the whole table, so calling it with live blocks would lose their offsets. remember_size
// calls it on first use.
void init()
{
	for (HashEntry& e : page_hash)
		e = HashEntry{0, 0, 0};
	inited = true;
}

void remember_size(void* p, size_t size, int64_t offset)
{
	if (!inited)
		init();
	uintptr_t u = reinterpret_cast<uintptr_t>(p);
	KV_ASSERT(u % KV_PAGE_SIZE == 0, "");
	KV_ASSERT(size % KV_PAGE_SIZE == 0, "");
	unsigned page = page_of(p);
	unsigned h = page % PAGE_HASH_SIZE;
	// Stops at the first slot that is empty or removed, so removed slots are used again.
	for (unsigned steps = 0; steps < PAGE_HASH_SIZE && page_hash[h].n_pages >= 1; ++steps) {
		KV_ASSERT(page_hash[h].page != page, "Duplicate page %i %i %i", static_cast<int>(h), static_cast<int>(page),
		          page_hash[h].n_pages);
		h = (h + 1) % PAGE_HASH_SIZE;
	}
	page_hash[h] = HashEntry{page, static_cast<int>(size / KV_PAGE_SIZE), offset};
}

HashEntry& allocated_info(void* p)
{
	int slot = find_slot(p);
	if (slot < 0) {
		KV_ERROR("Cant find allocation!");
		// One page, as the lookup answers for an unknown block.
		not_found = HashEntry{0, 1, 0};
		// The shared entry is rewritten on each miss, so allocated_size answers 65536 for an
		// unknown block.
		return not_found;
	}
	return page_hash[slot];
}

void forget_size(void* p)
{
	int slot = find_slot(p);
	if (slot < 0)
		return;
	// The slot is first marked as removed, because emptying it could cut off entries that were
	// placed further along the same probe run.
	page_hash[slot] = HashEntry{0, -1, 0};
	unsigned next = (static_cast<unsigned>(slot) + 1) % PAGE_HASH_SIZE;
	// If the next slot is empty, no run continues past this one, so it and the removed slots
	// directly before it can become empty. With slot 7 empty and 5 and 6 removed, both turn to 0,
	// which shortens later searches.
	if (page_hash[next].n_pages == 0) {
		unsigned h = static_cast<unsigned>(slot);
		while (page_hash[h].n_pages == -1) {
			page_hash[h].n_pages = 0;
			// Adding the table size before subtracting 1 keeps the unsigned index from wrapping
			// below 0 at slot 0.
			h = (h + PAGE_HASH_SIZE - 1) % PAGE_HASH_SIZE;
		}
	}
}

unsigned live_entries()
{
	unsigned n = 0;
	for (const HashEntry& e : page_hash)
		if (e.n_pages >= 1)
			++n;
	return n;
}

}  // namespace kelvaron::page_allocator_platform_interface
