#pragma once
// A set of block addresses for allocators that must remember which blocks they
// handed out (open addressing, memory from a given allocator).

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
	unsigned size() const { return _size; }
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
};

}  // namespace kelvaron
