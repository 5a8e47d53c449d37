#pragma once
// The registry of named allocators: an intrusive list the memory statistics walk.

#include "foundation/thread/critical_section.h"

namespace kelvaron {

class Allocator;

class AllocatorRegistry {
public:
	AllocatorRegistry();
	~AllocatorRegistry();

	void add(Allocator* a);
	void remove(Allocator* a);

	// Calls f(allocator, data) for every registered allocator, oldest first.
	void for_each(void (*f)(Allocator&, void*), void* data);
	unsigned count();

private:
	Allocator* _first;
	Allocator* _last;
	CriticalSection _cs;
};

}  // namespace kelvaron
