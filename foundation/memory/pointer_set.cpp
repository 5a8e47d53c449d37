/*
 * Keeps addresses in an open-addressed table with linear probing, and null in a flag beside it.
 * Erasing leaves a tombstone so that probes for other members still pass the slot; insertion
 * reuses tombstones and a rehash drops them. A search for an absent address ends at an empty slot,
 * so insertion must keep at least one.
 */
#include "foundation/memory/pointer_set.h"

#include <cstring>

namespace kelvaron {

namespace pointer_set_internal {

void* const DELETED = reinterpret_cast<void*>(uintptr_t(1));

}  // namespace pointer_set_internal

using pointer_set_internal::DELETED;

PointerSet::PointerSet(Allocator& a) : _allocator(a), _slots(nullptr), _capacity(0), _size(0), _used(0), _has_null(false) {}

PointerSet::~PointerSet() { _allocator.deallocate(_slots); }

unsigned PointerSet::slot_of(void* p) const
{
	// The index comes from the product's upper half, since aligned addresses share their low bits.
	// The mask needs a power-of-two capacity, and callers rule out zero.
	uint64_t h = reinterpret_cast<uintptr_t>(p) * 0x9E3779B97F4A7C15ull;
	return static_cast<unsigned>(h >> 32) & (_capacity - 1);
}

void PointerSet::rehash(unsigned capacity)
{
	void** old = _slots;
	unsigned old_capacity = _capacity;
	void** slots = static_cast<void**>(_allocator.allocate(sizeof(void*) * capacity, alignof(void*)));
	if (!slots)
		return;
	memset(static_cast<void*>(slots), 0, sizeof(void*) * capacity);
	_slots = slots;
	_capacity = capacity;
	_size = 0;
	_used = 0;
	// These inserts cannot rehash again, because the new capacity is over four times the member
	// count.
	for (unsigned i = 0; i < old_capacity; ++i)
		if (old[i] && old[i] != DELETED)
			insert(old[i]);
	_allocator.deallocate(old);
}

void PointerSet::insert(void* p)
{
	if (!p) {
		_has_null = true;
		return;
	}
	if ((_used + 1) * 2 > _capacity) {
		// Tombstones count as used: rehashing at the same capacity clears them.
		unsigned capacity = 16;
		// With 8 of 16 slots used, 8 members grow the table to 64, while 3 members and 5
		// tombstones keep it at 16.
		while ((_size + 1) * 4 > capacity)
			capacity *= 2;
		rehash(capacity);
		// Without memory for a larger table, keep one slot empty so searches end.
		if (_capacity == 0 || _used + 1 >= _capacity)
			return;
	}
	unsigned i = slot_of(p);
	unsigned deleted = ~0u;
	while (_slots[i]) {
		if (_slots[i] == p)
			return;
		// The probe goes on past a tombstone because p may sit further along.
		if (_slots[i] == DELETED && deleted == ~0u)
			deleted = i;
		i = (i + 1) & (_capacity - 1);
	}
	if (deleted != ~0u) {
		_slots[deleted] = p;
	} else {
		_slots[i] = p;
		++_used;
	}
	++_size;
}

bool PointerSet::erase(void* p)
{
	if (!p) {
		const bool had = _has_null;
		_has_null = false;
		return had;
	}
	if (!_capacity)
		return false;
	unsigned i = slot_of(p);
	while (_slots[i]) {
		if (_slots[i] == p) {
			// _used stays as it is, since a tombstone still lengthens probes.
			_slots[i] = DELETED;
			--_size;
			return true;
		}
		i = (i + 1) & (_capacity - 1);
	}
	return false;
}

bool PointerSet::has(void* p) const
{
	if (!p)
		return _has_null;
	if (!_capacity)
		return false;
	unsigned i = slot_of(p);
	while (_slots[i]) {
		if (_slots[i] == p)
			return true;
		i = (i + 1) & (_capacity - 1);
	}
	return false;
}

void PointerSet::for_each(void (*f)(void*, void*), void* data) const
{
	if (_has_null)
		f(nullptr, data);
	for (unsigned i = 0; i < _capacity; ++i)
		if (_slots[i] && _slots[i] != DELETED)
			f(_slots[i], data);
}

}  // namespace kelvaron
