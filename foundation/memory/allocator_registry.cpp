#include "foundation/memory/allocator_registry.h"

#include "foundation/memory/allocator.h"

namespace kelvaron {

AllocatorRegistry::AllocatorRegistry() : _first(nullptr) {}
AllocatorRegistry::~AllocatorRegistry() {}

void AllocatorRegistry::add(Allocator& a)
{
	CriticalSectionHolder hold(_critical_section);
	KV_ASSERT(a._prev == 0, "");
	KV_ASSERT(a._next == 0, "");
	a._prev = nullptr;
	a._next = _first;
	if (_first)
		_first->_prev = &a;
	_first = &a;
}

void AllocatorRegistry::remove(Allocator& a)
{
	CriticalSectionHolder hold(_critical_section);
	if (a._prev)
		a._prev->_next = a._next;
	else if (_first == &a)
		_first = a._next;
	if (a._next)
		a._next->_prev = a._prev;
	a._next = nullptr;
	a._prev = nullptr;
}

Allocator* AllocatorRegistry::next(Allocator* a) { return a->_next; }

void AllocatorRegistry::for_each(void (*f)(Allocator&, void*), void* data)
{
	CriticalSectionHolder hold(_critical_section);
	for (Allocator* a = _first; a; a = a->_next)
		f(*a, data);
}

unsigned AllocatorRegistry::count()
{
	CriticalSectionHolder hold(_critical_section);
	unsigned n = 0;
	for (Allocator* a = _first; a; a = a->_next)
		++n;
	return n;
}

}  // namespace kelvaron
