#pragma once
// The registry of named allocators: an intrusive list through the allocators'
// own links, newest first, that the memory statistics walk.

#include "foundation/thread/critical_section.h"

namespace kelvaron {

class Allocator;

// Every operation takes the registry's lock.
class AllocatorRegistry {
public:
	AllocatorRegistry();
	~AllocatorRegistry();

	// Links a at the head; a must not be linked yet.
	void add(Allocator& a);
	// Unlinks a and clears its links.
	void remove(Allocator& a);
	void add(Allocator* a) { add(*a); }
	void remove(Allocator* a) { remove(*a); }

	// A caller that walks the list holds critical_section() for the whole walk.
	CriticalSection& critical_section() { return _critical_section; }
	// The newest allocator, and the one after a; null at the end.
	Allocator* first() { return _first; }
	Allocator* next(Allocator* a);

	// Calls f(allocator, data) for every registered allocator, newest first.
	void for_each(void (*f)(Allocator&, void*), void* data);
	unsigned count();

private:
	Allocator* _first;
	CriticalSection _critical_section;
};

}  // namespace kelvaron
