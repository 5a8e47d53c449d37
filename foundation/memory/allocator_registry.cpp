#include "foundation/memory/allocator_registry.h"

#include "foundation/memory/allocator.h"

namespace kelvaron {

AllocatorRegistry::AllocatorRegistry() : _first(nullptr), _last(nullptr) {}
AllocatorRegistry::~AllocatorRegistry() {}

void AllocatorRegistry::add(Allocator* a)
{
	CriticalSectionHolder hold(_cs);
	a->_prev = _last;
	a->_next = nullptr;
	if (_last)
		_last->_next = a;
	else
		_first = a;
	_last = a;
}

void AllocatorRegistry::remove(Allocator* a)
{
	CriticalSectionHolder hold(_cs);
	if (a->_prev)
		a->_prev->_next = a->_next;
	else if (_first == a)
		_first = a->_next;
	if (a->_next)
		a->_next->_prev = a->_prev;
	else if (_last == a)
		_last = a->_prev;
	a->_next = nullptr;
	a->_prev = nullptr;
}

void AllocatorRegistry::for_each(void (*f)(Allocator&, void*), void* data)
{
	CriticalSectionHolder hold(_cs);
	for (Allocator* a = _first; a; a = a->_next)
		f(*a, data);
}

unsigned AllocatorRegistry::count()
{
	CriticalSectionHolder hold(_cs);
	unsigned n = 0;
	for (Allocator* a = _first; a; a = a->_next)
		++n;
	return n;
}

}  // namespace kelvaron
