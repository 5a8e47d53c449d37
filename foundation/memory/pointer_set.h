#pragma once
// A set of block addresses for allocators that must remember which blocks they
// handed out (open addressing, memory from a given allocator). Null may be a
// member too: a failed request's result is remembered like any other.

#include "foundation/memory/allocator.h"

namespace kelvaron {

class PointerSet {
public:
	explicit PointerSet(Allocator& a);
	~PointerSet();

	void insert(void* p);
	// False when p was not a member.
	bool erase(void* p);
	bool has(void* p) const;
	unsigned size() const { return _size + (_has_null ? 1u : 0u); }
	// Calls f(p, data) for every member.
	void for_each(void (*f)(void* p, void* data), void* data) const;

	PointerSet(const PointerSet&) = delete;
	PointerSet& operator=(const PointerSet&) = delete;

private:
	unsigned slot_of(void* p) const;
	void rehash(unsigned capacity);

	Allocator& _allocator;
	void** _slots;
	unsigned _capacity;
	unsigned _size;
	unsigned _used;
	// Null marks a free slot of the table, so it is kept apart.
	bool _has_null;
};

}  // namespace kelvaron
