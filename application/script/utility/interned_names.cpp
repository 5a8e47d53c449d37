/*
 * Keeps one terminated copy of each distinct name in a hash table with linear probing. The
 * constructor fixes the table's size, intern adds names until a bound is reached, and the copies
 * are freed only by the destructor.
 */
#include "application/script/utility/interned_names.h"

#include "foundation/collection/murmur_hash.h"
#include "foundation/memory/allocator.h"

#include <cstring>

namespace kelvaron {

InternedNames::InternedNames(Allocator& allocator, unsigned max_names, size_t max_bytes)
    : _allocator(allocator), _max_names(max_names), _max_bytes(max_bytes)
{
	// A power of two lets intern wrap with a mask. For 100 names this gives 256 slots, so an empty
	// one always remains to end a probe.
	_num_slots = 2;
	while (_num_slots < 2 * max_names)
		_num_slots *= 2;
	_slots = static_cast<Slot*>(_allocator.allocate(sizeof(Slot) * _num_slots, alignof(Slot)));
	for (unsigned i = 0; i < _num_slots; ++i)
		_slots[i] = Slot{0, nullptr, 0};
}

InternedNames::~InternedNames()
{
	for (unsigned i = 0; i < _num_slots; ++i)
		if (_slots[i].name)
			_allocator.deallocate(const_cast<char*>(_slots[i].name));
	_allocator.deallocate(_slots);
}

const char* InternedNames::intern(const char* name, size_t n)
{
	const unsigned long long hash = murmur_hash_64(name, static_cast<int>(n), 0);
	unsigned i = static_cast<unsigned>(hash) & (_num_slots - 1);
	// Names of one hash are told apart by their text, so each is kept once.
	for (; _slots[i].name; i = (i + 1) & (_num_slots - 1)) {
		const Slot& s = _slots[i];
		if (s.hash == hash && s.length == n && memcmp(s.name, name, n) == 0)
			return s.name;
	}
	// Checked after the search, so a name already kept is still returned when the set is full.
	if (_num_names == _max_names || n + 1 > _max_bytes - _num_bytes)
		return nullptr;
	char* copy = static_cast<char*>(_allocator.allocate(n + 1, 1));
	memcpy(copy, name, n);
	copy[n] = 0;
	_slots[i] = Slot{hash, copy, n};
	++_num_names;
	_num_bytes += n + 1;
	return copy;
}

}  // namespace kelvaron
