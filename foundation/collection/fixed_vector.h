#pragma once
// A vector with inline storage and no allocator.

#include "foundation/error/error.h"

#include <new>

namespace kelvaron {

template <class T, unsigned CAPACITY>
class FixedVector {
public:
	FixedVector() : _size(0) {}
	~FixedVector() { resize(0); }

	// At most CAPACITY (checked in the debug configuration; cut to it otherwise).
	void resize(unsigned n)
	{
		KV_DEBUG_ASSERT_TEXT(n <= CAPACITY, "size <= CAPACITY", "");
		if (n > CAPACITY)
			n = CAPACITY;
		while (_size < n)
			new (&slot(_size++)) T();
		while (_size > n)
			slot(--_size).~T();
	}
	unsigned size() const { return _size; }
	T& operator[](unsigned i) { return slot(i); }
	const T& operator[](unsigned i) const { return *reinterpret_cast<const T*>(_data + i * sizeof(T)); }

private:
	T& slot(unsigned i) { return *reinterpret_cast<T*>(_data + i * sizeof(T)); }

	unsigned _size;
	alignas(T) unsigned char _data[CAPACITY * sizeof(T)];
};

}  // namespace kelvaron
