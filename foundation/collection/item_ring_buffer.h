#pragma once
// A queue of small plain items over a RawRingBuffer; at least `capacity` items
// always fit.

#include "foundation/collection/raw_ring_buffer.h"

#include <cstring>

namespace kelvaron {

template <class T>
class ItemRingBuffer {
public:
	ItemRingBuffer(Allocator& a, unsigned capacity) : _buffer(a, (capacity + 1) * sizeof(T)) {}

	// More than capacity items is an assertion, and the item is dropped.
	void push(const T& item)
	{
		char* block = _buffer.write(sizeof(T));
		if (block)
			memcpy(block, &item, sizeof(T));
	}
	bool can_pop() const { return _buffer.ready_size() >= sizeof(T); }
	// The oldest item, valid until its space is written again; only when can_pop().
	T* pop() { return reinterpret_cast<T*>(_buffer.read(sizeof(T))); }
	// In bytes.
	unsigned size() const { return _buffer.size(); }

private:
	RawRingBuffer _buffer;
};

}  // namespace kelvaron
