#pragma once
// MemoryOutputBuffer: collects written bytes in memory as a list of chunks and
// copies them out on request. Positioning back overwrites stored bytes.

#include "foundation/collection/vector.h"
#include "foundation/io/output_buffer.h"

namespace kelvaron {

class Allocator;

class MemoryOutputBuffer : public OutputBuffer {
public:
	static constexpr unsigned BUFFER_SIZE = 32768;

	explicit MemoryOutputBuffer(Allocator& a);
	~MemoryOutputBuffer() override;

	void flush() override;
	void set_position(int64_t position) override;
	// Stores a block at the write chunk, replacing as many stored bytes.
	void write(const char* data, unsigned size);
	// Makes a chunk boundary at `position` and points the write chunk at it.
	void split_at(int64_t position);
	// Copies everything written, in order, to `destination`; size it from
	// position() taken before the call. After positioning back, the stored
	// data can be longer than position(): use the bounded form then.
	void read(void* destination);
	// Copies at most `capacity` bytes and returns how many were copied.
	uint64_t read(void* destination, uint64_t capacity);
	// The bytes stored, flushed or not.
	uint64_t stored_size() const;

	// The stored chunks, for tests.
	unsigned num_chunks() const { return _buffers.size(); }
	unsigned chunk_size(unsigned i) const { return _buffers[i].size(); }

private:
	Allocator& _allocator;
	Vector<Vector<char>> _buffers;
	unsigned _write_buffer;
};

}  // namespace kelvaron
