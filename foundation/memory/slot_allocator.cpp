/*
 * Serves small blocks from slabs of equal-sized slots, with the slabs carved from chunks of a
 * backing allocator. A request picks a size class and takes a slot from a slab of that class; when
 * none has room, a slab comes from a free list shared by the classes, which a new chunk refills. A
 * release goes from the block's address to its slab header, returns an empty slab to the shared
 * list, and gives the chunk back once its slabs are all free. Headers sit at the end of their
 * slabs, and the last one in a chunk also carries the chunk's count of used slabs. The helpers
 * take no lock and rely on the public calls holding it.
 */
#include "foundation/memory/slot_allocator.h"

#include "foundation/collection/vector.h"

#include <cstring>

namespace kelvaron {

namespace slot_allocator_internal {

// Kept in ascending order, so the first class that fits a request is also the smallest.
constexpr unsigned class_sizes[] = {8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  96,  112,
                                    128, 144, 160, 192, 224, 256, 288, 320, 384, 448, 512, 576, 640, 768, 896, 1024};

// A slab waiting in the free-slab list keeps the list's links in the first two
// words of its header, where the class pointer and the slot counts live otherwise.
struct FreeSlabLinks {
	SlotAllocator::SlabHeader* prev;
	SlotAllocator::SlabHeader* next;
};
static_assert(sizeof(FreeSlabLinks) <= offsetof(SlotAllocator::SlabHeader, n_free), "free-slab links overlap live fields");

FreeSlabLinks& links(SlotAllocator::SlabHeader* h) { return memory_utilities::object_at_address<FreeSlabLinks>(h); }

void push_free_slab(SlotAllocator::SlabHeader*& head, SlotAllocator::SlabHeader* h)
{
	links(h).prev = nullptr;
	links(h).next = head;
	if (head)
		links(head).prev = h;
	head = h;
}

void remove_free_slab(SlotAllocator::SlabHeader*& head, SlotAllocator::SlabHeader* h)
{
	FreeSlabLinks l = links(h);
	if (l.prev)
		links(l.prev).next = l.next;
	else
		head = l.next;
	if (l.next)
		links(l.next).prev = l.prev;
}

void push_slab(SlotAllocator::SlabSize& ss, SlotAllocator::SlabHeader* h)
{
	h->prev_slab = nullptr;
	h->next_slab = ss.slabs;
	if (ss.slabs)
		ss.slabs->prev_slab = h;
	ss.slabs = h;
}

void remove_slab(SlotAllocator::SlabSize& ss, SlotAllocator::SlabHeader* h)
{
	if (h->prev_slab)
		h->prev_slab->next_slab = h->next_slab;
	else
		ss.slabs = h->next_slab;
	if (h->next_slab)
		h->next_slab->prev_slab = h->prev_slab;
	h->prev_slab = h->next_slab = nullptr;
}

bool in_free_slot_list(const SlotAllocator::SlabSize& ss, const SlotAllocator::SlabHeader* h)
{
	// The head of the list has no previous slab, so it has to be recognised by comparison.
	return h->prev_slab_with_free_slot || ss.slabs_with_free_slots == h;
}

void push_slab_with_free_slot(SlotAllocator::SlabSize& ss, SlotAllocator::SlabHeader* h)
{
	h->prev_slab_with_free_slot = nullptr;
	h->next_slab_with_free_slot = ss.slabs_with_free_slots;
	if (ss.slabs_with_free_slots)
		ss.slabs_with_free_slots->prev_slab_with_free_slot = h;
	ss.slabs_with_free_slots = h;
}

void remove_slab_with_free_slot(SlotAllocator::SlabSize& ss, SlotAllocator::SlabHeader* h)
{
	if (!in_free_slot_list(ss, h))
		return;
	if (h->prev_slab_with_free_slot)
		h->prev_slab_with_free_slot->next_slab_with_free_slot = h->next_slab_with_free_slot;
	else
		ss.slabs_with_free_slots = h->next_slab_with_free_slot;
	if (h->next_slab_with_free_slot)
		h->next_slab_with_free_slot->prev_slab_with_free_slot = h->prev_slab_with_free_slot;
	// A stale previous link would make in_free_slot_list report the slab as still listed.
	h->prev_slab_with_free_slot = h->next_slab_with_free_slot = nullptr;
}

// Slots of 12, 20 or 28 bytes are only 4-byte aligned, so the free-list link is
// copied in and out rather than read in place.
void* read_link(const void* slot)
{
	void* next;
	memcpy(&next, slot, sizeof(next));
	return next;
}

void write_link(void* slot, void* next) { memcpy(slot, &next, sizeof(next)); }

}  // namespace slot_allocator_internal

using namespace slot_allocator_internal;

SlotAllocator::SlotAllocator(const char* name, Allocator& backing_allocator, bool thread_safe)
    : Allocator(name), _chunk_size(0), _slab_size(0), _backing_allocator(backing_allocator), _n_slab_sizes(0),
      _thread_safe(thread_safe), _chunks(0), _free_slabs(nullptr), _chunk_map(nullptr)
{
	memset(static_cast<void*>(_slab_sizes), 0, sizeof(_slab_sizes));
	memset(_class_slot_sizes, 0, sizeof(_class_slot_sizes));
	{
		OptionalCriticalSectionHolder hold(_critical_section, _thread_safe);
		_slab_size = SLAB_SIZE;
		_chunk_size = 65536;
		// A trial block shows how much the backing allocator really hands out for 64 KiB. If that
		// is more, chunks grow to it, so the surplus is carved into slabs too.
		AllocateResult probe = _backing_allocator.allocate_with_result(_chunk_size, 4);
		if (probe.size > _chunk_size)
			_chunk_size = static_cast<unsigned>(memory_utilities::round_up_to(uint64_t(probe.size), uint64_t(_slab_size)));
		_backing_allocator.deallocate(probe.p);
		for (unsigned size : class_sizes)
			add_slab_size(size);
		int c = 0;
		for (unsigned i = 0; i <= 1024 / 4; ++i) {
			// Entry i covers requests of i * 4 bytes: entry 11 stands for 44 bytes and gets the
			// 48-byte class.
			while (c < _n_slab_sizes - 1 && _slab_sizes[c].slot_size < i * 4)
				++c;
			_first_class[i] = static_cast<unsigned char>(c);
		}
		// search_class starts from _first_class, so that table must be complete by now. For entry
		// 5, 20 bytes, alignment 8 leads to the 24-byte class and alignment 16 to the 32-byte one.
		// The 1024-byte class satisfies both alignments, so -1 is never stored here.
		for (unsigned i = 0; i <= 1024 / 4; ++i) {
			_first_class_aligned_8[i] = static_cast<unsigned char>(search_class(i * 4, 8));
			_first_class_aligned_16[i] = static_cast<unsigned char>(search_class(i * 4, 16));
		}
	}
	register_named();
}

SlotAllocator::~SlotAllocator()
{
	unregister_named();
	KV_ASSERT(total_allocated() == 0, "");
}

void SlotAllocator::add_slab_size(unsigned size)
{
	_class_slot_sizes[_n_slab_sizes] = size;
	SlabSize& ss = _slab_sizes[_n_slab_sizes++];
	ss = SlabSize{size, 0, 0, nullptr, nullptr};
}

AllocateResult SlotAllocator::allocate_with_result(size_t size, unsigned align)
{
	KV_ASSERT(size < max_size() && align < max_align(), "");
	if (align == 0)
		align = 1;
	OptionalCriticalSectionHolder hold(_critical_section, _thread_safe);
	int c = size_class(size, align);
	if (c < 0) {
		KV_ASSERT(false, "");
		return AllocateResult{nullptr, 0};
	}
	SlabSize& ss = _slab_sizes[c];
	void* p = allocate_slot(ss);
	if (!p)
		return AllocateResult{nullptr, 0};
	// The caller is told the whole slot size, which can exceed the request.
	return allocate_result(p, ss.slot_size);
}

int SlotAllocator::search_class(size_t size, unsigned align) const
{
	// Alignments are powers of two in practice; a mask spares a division per class.
	bool power_of_two = (align & (align - 1)) == 0;
	// Slots start at the slab's start, so a slot size divisible by align keeps each slot aligned.
	// For 50 bytes at alignment 32 the search begins at the 56-byte class, rejects it and returns
	// the 64-byte one. A size above 1024 would index past the filled entries.
	for (int i = _first_class[(size + 3) / 4]; i < _n_slab_sizes; ++i) {
		const SlabSize& ss = _slab_sizes[i];
		bool aligned = power_of_two ? (ss.slot_size & (align - 1)) == 0 : ss.slot_size % align == 0;
		if (ss.slot_size >= size && aligned)
			return i;
	}
	return -1;
}

void* SlotAllocator::allocate_slot(SlabSize& ss)
{
	if (!ss.slabs_with_free_slots) {
		allocate_slab(ss);
		// allocate_slab returns nothing; a list that is still empty is the sign that it failed.
		if (!ss.slabs_with_free_slots)
			return nullptr;
	}
	SlabHeader* h = ss.slabs_with_free_slots;
	++ss.used_slots;
	--h->n_free;
	// A full slab leaves the list, so the head always has a slot to give.
	if (h->n_free == 0)
		remove_slab_with_free_slot(ss, h);
	void* p;
	// Released slots are reused before untouched ones. With an empty free list, the positive
	// n_free seen on entry guarantees that next_slot still points at an unused slot, so no bounds
	// check is needed.
	if (h->free_list) {
		p = h->free_list;
		h->free_list = read_link(p);
	} else {
		p = h->next_slot;
		h->next_slot += h->slot_size;
	}
	return p;
}

void SlotAllocator::allocate_slab(SlabSize& ss)
{
	if (!_free_slabs) {
		void* chunk = _backing_allocator.allocate(_chunk_size, 4);
		// The backing allocator has reported its failure; there is nothing to carve.
		if (!chunk)
			return;
		// chunk_start finds a chunk by rounding addresses down, which works only if chunks are
		// aligned to their own size.
		KV_ASSERT(memory_utilities::is_aligned(chunk, _chunk_size), "");
		// A chunk the map could not take is still served; its blocks are only
		// not recognised without the lock.
		if (_chunk_map)
			_chunk_map->add(chunk, _chunk_size);
		_chunks.fetch_add(1, std::memory_order_relaxed);
		unsigned n = _chunk_size / _slab_size;
		slab_header(chunk, n - 1)->chunk.used_slabs = 0;
		// Each push goes to the head, so the chunk's last slab is the first to be used.
		for (unsigned i = 0; i < n; ++i)
			push_free_slab(_free_slabs, slab_header(chunk, i));
	}
	SlabHeader* h = _free_slabs;
	remove_free_slab(_free_slabs, h);
	// If this is the chunk's last slab, its header holds the count for the whole chunk, which the
	// memset would wipe.
	ChunkHeader keep = h->chunk;
	memset(static_cast<void*>(h), 0, sizeof(SlabHeader));
	h->chunk = keep;
	h->slab_size = &ss;
	h->slot_size = ss.slot_size;
	// The header takes its space out of the slab, and any remainder smaller than a slot stays
	// unused.
	h->n_slots = static_cast<int>((_slab_size - sizeof(SlabHeader)) / ss.slot_size);
	h->n_free = h->n_slots;
	h->next_slot = static_cast<unsigned char*>(memory_utilities::round_down_to_aligned_address(h, _slab_size));
	push_slab(ss, h);
	push_slab_with_free_slot(ss, h);
	ss.allocated_slots += static_cast<unsigned>(h->n_slots);
	++chunk_header(h).used_slabs;
}

size_t SlotAllocator::deallocate(void* p)
{
	if (!p)
		return 0;
	OptionalCriticalSectionHolder hold(_critical_section, _thread_safe);
	SlabHeader* h = header(p);
	unsigned slot_size = h->slot_size;
	// The fill has to come before write_link, or it would overwrite the free-list link stored in
	// the slot.
	if constexpr (debug_checks)
		memset(p, 0x77, slot_size);
	SlabSize& ss = *h->slab_size;
	write_link(p, h->free_list);
	h->free_list = p;
	--ss.used_slots;
	++h->n_free;
	// A count of exactly 1 means the slab was full until now and therefore off the list.
	if (h->n_free == 1)
		push_slab_with_free_slot(ss, h);
	if (h->n_free == h->n_slots)
		deallocate_slab(ss, h);
	// The saved copy is returned because the slab's header may already have gone back with its
	// chunk.
	return slot_size;
}

void SlotAllocator::deallocate_slab(SlabSize& ss, SlabHeader* slab)
{
	// The slot count and both class lists are dealt with before push_free_slab, which writes its
	// own links over the start of the header.
	ss.allocated_slots -= static_cast<unsigned>(slab->n_slots);
	remove_slab(ss, slab);
	remove_slab_with_free_slot(ss, slab);
	push_free_slab(_free_slabs, slab);
	ChunkHeader& ch = chunk_header(slab);
	--ch.used_slabs;
	if (ch.used_slabs == 0) {
		_chunks.fetch_sub(1, std::memory_order_relaxed);
		void* chunk = chunk_start(slab);
		unsigned n = _chunk_size / _slab_size;
		// With no slab in use, every slab of this chunk is on the free list. All must be unlinked
		// before the memory goes back, since the links lie inside it.
		for (unsigned i = 0; i < n; ++i)
			remove_free_slab(_free_slabs, slab_header(chunk, i));
		// The map forgets the chunk first, so it never lists memory that the backing allocator may
		// already have handed out again.
		if (_chunk_map)
			_chunk_map->remove(chunk, _chunk_size);
		_backing_allocator.deallocate(chunk);
	}
}

size_t SlotAllocator::allocated_size(void* p)
{
	OptionalCriticalSectionHolder hold(_critical_section, _thread_safe);
	return header(p)->slot_size;
}

void SlotAllocator::backing_allocators(Vector<Allocator*>& out) { out.push_back(&_backing_allocator); }

void* SlotAllocator::chunk_start(const void* p) const
{
	// Division rather than a mask also handles a chunk size that is not a power of two. With
	// 65536-byte chunks, address 0x12345 gives 0x10000.
	return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) / _chunk_size * _chunk_size);
}

SlotAllocator::ChunkHeader& SlotAllocator::chunk_header(const void* p) const
{
	// Any address inside the chunk leads to the same record.
	return slab_header(chunk_start(p), _chunk_size / _slab_size - 1)->chunk;
}

SlotAllocator::SlabHeader* SlotAllocator::slab_header(void* chunk, unsigned i) const
{
	return static_cast<SlabHeader*>(memory_utilities::pointer_add(chunk, size_t(i) * _slab_size + _slab_size - sizeof(SlabHeader)));
}

}  // namespace kelvaron
