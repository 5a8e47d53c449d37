#pragma once
// FrameQueue: a fixed-size byte queue of outgoing frames. Every frame stays one
// contiguous block, so a socket send takes it in place; nothing is allocated
// after construction.

#include "foundation/memory/allocator.h"

namespace kelvaron {

class FrameQueue {
public:
	FrameQueue(Allocator& a, unsigned capacity);
	~FrameQueue();

	unsigned capacity() const { return _capacity; }
	unsigned size() const { return _write - _read; }
	bool empty() const { return _write == _read; }
	bool can_fit(unsigned n) const { return n <= _capacity - size(); }

	// Appends n bytes as one block; false (and nothing written) when they do not fit.
	bool write(const void* data, unsigned n);
	// The queued bytes, oldest first, as one block.
	const char* data() const { return _data + _read; }
	// Drops the n oldest bytes.
	void consume(unsigned n);

	FrameQueue(const FrameQueue&) = delete;
	FrameQueue& operator=(const FrameQueue&) = delete;

private:
	Allocator& _allocator;
	char* _data;
	unsigned _capacity;
	unsigned _read;
	unsigned _write;
};

}  // namespace kelvaron
