/*
 * Gives engine objects the values scripts hold for them and ends those values when the objects go.
 * The state is one table per thread: handle() looks the object up in the index and takes a slot if
 * it has none, while gone() removes the index entry and moves the slot to its next generation.
 * Without an acquire() on the thread first, handle() returns null and gone() does nothing.
 */
#include "foundation/utility/script_handles.h"

#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"

#include <cstring>

namespace kelvaron::script_handles {

namespace script_handles_internal {

constinit thread_local Table* _table = nullptr;
constexpr uint32_t NONE = 0xFFFFFFFFu;

// The capacity must be a power of two for the mask to work; grow_index() starts at 64 and doubles.
unsigned home(const void* p, unsigned kind, unsigned capacity)
{
	uint64_t h = (reinterpret_cast<uintptr_t>(p) >> 3) ^ (uint64_t(kind) << 59);
	h *= 0x9E3779B97F4A7C15ull;
	return static_cast<unsigned>(h >> 32) & (capacity - 1);
}

// Where the index holds the object's slot, else the empty entry it would take.
unsigned find(const Table& t, const void* p, unsigned kind)
{
	// The probe ends at an empty entry, which exists because handle() keeps the index at most half
	// full.
	unsigned i = home(p, kind, t.index_capacity);
	for (;;) {
		const uint32_t e = t.index[i];
		if (e == 0)
			return i;
		const Slot& s = t.slots[e - 1];
		if (s.object == p && s.kind == kind)
			return i;
		i = (i + 1) & (t.index_capacity - 1);
	}
}

void grow_index(Table& t)
{
	const unsigned old_capacity = t.index_capacity;
	uint32_t* old = t.index;
	t.index_capacity = old_capacity ? old_capacity * 2 : 64;
	Allocator& a = memory_globals::default_allocator();
	t.index = static_cast<uint32_t*>(a.allocate(sizeof(uint32_t) * t.index_capacity, alignof(uint32_t)));
	memset(t.index, 0, sizeof(uint32_t) * t.index_capacity);
	for (unsigned i = 0; i < old_capacity; ++i)
		if (const uint32_t e = old[i]) {
			const Slot& s = t.slots[e - 1];
			t.index[find(t, s.object, s.kind)] = e;
		}
	if (old)
		a.deallocate(old);
}

// Takes the entry at i out of the index, moving later entries of its run back
// so that every entry stays reachable from its home.
void erase(Table& t, unsigned i)
{
	const unsigned mask = t.index_capacity - 1;
	unsigned hole = i;
	unsigned j = i;
	for (;;) {
		j = (j + 1) & mask;
		const uint32_t e = t.index[j];
		if (e == 0)
			break;
		const Slot& s = t.slots[e - 1];
		// With the hole at 5 and an entry at 7, a home of 5 gives 2 >= 2 and the entry moves; a
		// home of 6 gives 1 >= 2 and it stays, since a search from 6 never reaches 5. The mask
		// keeps the distances right when a run wraps.
		const unsigned h = home(s.object, s.kind, t.index_capacity);
		// The entry may move to the hole unless its home lies after the hole
		// on the way to it.
		if (((j - h) & mask) >= ((j - hole) & mask)) {
			t.index[hole] = e;
			hole = j;
		}
	}
	t.index[hole] = 0;
}

uint32_t new_slot(Table& t)
{
	// A reused slot keeps the generation gone() moved it to, so its new handle differs from its
	// earlier ones.
	if (t.free_head != NONE) {
		const uint32_t s = t.free_head;
		t.free_head = t.slots[s].next_free;
		return s;
	}
	if (t.num_slots == MAX_SLOTS)
		return NONE;
	// Growing moves the array, so a Slot reference taken before this call may dangle after it.
	if (t.num_slots == t.slot_capacity) {
		Allocator& a = memory_globals::default_allocator();
		const unsigned capacity = t.slot_capacity ? t.slot_capacity * 2 : 64;
		Slot* slots = static_cast<Slot*>(a.allocate(sizeof(Slot) * capacity, alignof(Slot)));
		if (t.num_slots)
			memcpy(slots, t.slots, sizeof(Slot) * t.num_slots);
		if (t.slots)
			a.deallocate(t.slots);
		t.slots = slots;
		t.slot_capacity = capacity;
	}
	t.slots[t.num_slots] = Slot{nullptr, NONE, 0, 0, 0};
	return t.num_slots++;
}

void* value(uint32_t slot, const Slot& s)
{
	// Slot 3, generation 2 and kind 1 give 0x600000 | 0x100 | 0x4 | 0x2 = 0x600106.
	const uintptr_t v = (uintptr_t(slot) << SLOT_SHIFT) | (uintptr_t(s.generation) << GENERATION_SHIFT) |
	                    (uintptr_t(s.kind) << KIND_SHIFT) | TAG;
	return reinterpret_cast<void*>(v);
}

}  // namespace script_handles_internal

using namespace script_handles_internal;

unsigned kind_of(unsigned marker)
{
	// A switch the compiler turns into a search: pushes and ends ask often.
	switch (marker) {
#define KV_KIND(k) \
	case KINDS[k]: return k;
		KV_KIND(1) KV_KIND(2) KV_KIND(3) KV_KIND(4) KV_KIND(5) KV_KIND(6) KV_KIND(7) KV_KIND(8) KV_KIND(9) KV_KIND(10)
		KV_KIND(11) KV_KIND(12) KV_KIND(13) KV_KIND(14) KV_KIND(15) KV_KIND(16) KV_KIND(17) KV_KIND(18) KV_KIND(19)
		KV_KIND(20)
#undef KV_KIND
	default: return 0;
	}
}
static_assert(NUM_KINDS == 21, "every kind has its case in kind_of");

void acquire()
{
	if (!_table)
		_table = memory_globals::default_allocator().make_new<Table>();
	++_table->users;
}

void release()
{
	Table* t = _table;
	if (!t || --t->users != 0)
		return;
	Allocator& a = memory_globals::default_allocator();
	if (t->slots)
		a.deallocate(t->slots);
	if (t->index)
		a.deallocate(t->index);
	a.make_delete(t);
	_table = nullptr;
}

bool is_kind(unsigned marker) { return kind_of(marker) != 0; }

bool has_table() { return _table != nullptr; }

void* handle(const void* p, unsigned marker)
{
	Table* t = _table;
	const unsigned kind = kind_of(marker);
	if (!t || !kind || !p)
		return nullptr;
	// At 32 live handles 33 * 2 > 64, so the index doubles to 128. This must precede find(),
	// because growing changes the positions it returns.
	if (t->index_capacity == 0 || (t->live + 1) * 2 > t->index_capacity)
		grow_index(*t);
	const unsigned at = find(*t, p, kind);
	if (const uint32_t e = t->index[at])
		return value(e - 1, t->slots[e - 1]);
	const uint32_t slot = new_slot(*t);
	if (slot == NONE)
		return nullptr;
	Slot& s = t->slots[slot];
	s.object = p;
	s.kind = static_cast<uint8_t>(kind);
	s.live = 1;
	s.next_free = NONE;
	t->index[at] = slot + 1;
	++t->live;
	return value(slot, s);
}

void gone(const void* p, unsigned marker)
{
	Table* t = _table;
	// With no live handle the index may not be allocated yet, and find() needs one to read.
	if (!t || t->live == 0)
		return;
	const unsigned kind = kind_of(marker);
	if (!kind)
		return;
	const unsigned at = find(*t, p, kind);
	const uint32_t e = t->index[at];
	if (e == 0)
		return;
	erase(*t, at);
	--t->live;
	const uint32_t slot = e - 1;
	Slot& s = t->slots[slot];
	s.live = 0;
	s.object = nullptr;
	// Generation 16384 does not fit the 14 bits a handle has for it, so the slot stays off the
	// free list for good, yet still counts towards MAX_SLOTS.
	if (++s.generation == GENERATIONS)
		return;
	s.next_free = t->free_head;
	t->free_head = slot;
}

unsigned live_handles() { return _table ? _table->live : 0u; }

}  // namespace kelvaron::script_handles
