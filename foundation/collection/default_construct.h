#pragma once
// Builds a default element in raw memory the way the containers do: from the
// container's allocator when the type takes one, else zero-filled and default.

#include "foundation/collection/allocator_aware.h"

#include <cstring>
#include <new>

namespace kelvaron {

template <class T>
void default_construct(T* p, Allocator& a)
{
	if constexpr (is_allocator_aware_v<T>) {
		new (p) T(a);
	} else {
		memset(static_cast<void*>(p), 0, sizeof(T));
		new (p) T();
	}
}

// Replaces a live element with a fresh default one, running the old one's destructor.
template <class T>
void reset_to_default(T* p, Allocator& a)
{
	p->~T();
	default_construct(p, a);
}

}  // namespace kelvaron
