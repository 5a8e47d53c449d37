#pragma once
// A fixed-size byte ring that hands out contiguous blocks: a block that does
// not fit before the end goes to the start, so no block ever wraps.

#include "foundation/memory/allocator.h"

namespace kelvaron {

// Not thread-safe. Blocks are read back in the order and sizes they were written.
class RawRingBuffer {
public:
	RawRingBuffer(Allocator& a, unsigned size);
	~RawRingBuffer();
	RawRingBuffer(const RawRingBuffer&) = delete;
	RawRingBuffer& operator=(const RawRingBuffer&) = delete;

	unsigned capacity() const { return _size; }
	// Bytes written and not yet read.
	unsigned size() const { return _used; }
	bool empty() const { return _used == 0; }
	// Whether the writer has wrapped to the start ahead of the reader.
	bool buffer_is_split() const { return _write_pos < _read_pos; }
	bool can_fit(unsigned size) const;
	// A block of size bytes for the caller to fill; null after an assertion when
	// it does not fit.
	char* write(unsigned size);
	// Bytes readable in one contiguous block.
	unsigned ready_size() const;
	// The next size bytes (at most ready_size()), consumed; null after an assertion
	// when fewer are ready. peek leaves them in place.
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
