#pragma once
// Constant-time removal from an Array or Vector: the last element takes the
// removed one's place, so order is not kept.

#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"

#include <cstring>

namespace kelvaron {

// it (or index i) must lie inside v; otherwise an assertion, and nothing changes.
template <class T>
void swap_erase(Array<T>& v, T* it)
{
	KV_ASSERT(v.begin() <= it && it < v.end(), "");
	if (!(v.begin() <= it && it < v.end()))
		return;
	*it = v.back();
	v.pop_back();
}

template <class T>
void swap_erase(Array<T>& v, unsigned i)
{
	KV_ASSERT(i < v.size(), "");
	if (i >= v.size())
		return;
	swap_erase(v, v.begin() + i);
}

template <class T>
void swap_erase(Vector<T>& v, T* it)
{
	KV_ASSERT(v.begin() <= it && it < v.end(), "");
	if (!(v.begin() <= it && it < v.end()))
		return;
	// Elements relocate bitwise: exchange the bytes, then destroy the last.
	T* last = v.end() - 1;
	if (it != last) {
		alignas(T) unsigned char t[sizeof(T)];
		memcpy(t, static_cast<void*>(it), sizeof(T));
		memcpy(static_cast<void*>(it), static_cast<void*>(last), sizeof(T));
		memcpy(static_cast<void*>(last), t, sizeof(T));
	}
	v.pop_back();
}

template <class T>
void swap_erase(Vector<T>& v, unsigned i)
{
	KV_ASSERT(i < v.size(), "");
	if (i >= v.size())
		return;
	swap_erase(v, v.begin() + i);
}

}  // namespace kelvaron
