#pragma once
// A fixed-size byte ring that hands out contiguous blocks: a block that does
// not fit before the end goes to the start, so no block ever wraps.

#include "foundation/memory/allocator.h"

namespace kelvaron {

class RawRingBuffer {
public:
	RawRingBuffer(Allocator& a, unsigned size);
	~RawRingBuffer();
	RawRingBuffer(const RawRingBuffer&) = delete;
	RawRingBuffer& operator=(const RawRingBuffer&) = delete;

	unsigned capacity() const { return _size; }
	unsigned size() const { return _used; }
	bool empty() const { return _used == 0; }
	bool buffer_is_split() const { return _write_pos < _read_pos; }
	bool can_fit(unsigned size) const;
	// A block of size bytes for the caller to fill.
	char* write(unsigned size);
	// Bytes readable in one contiguous block.
	unsigned ready_size() const;
	char* read(unsigned size);
	char* peek(unsigned size);

private:
	Allocator* _allocator;
	char* _buffer;
	unsigned _size;
	unsigned _read_pos;
	unsigned _write_pos;
	unsigned _used;
	unsigned _wrap_pos;
};

}  // namespace kelvaron
