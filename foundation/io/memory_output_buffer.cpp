/*
 * Gathers written bytes in a window and stores them as an ordered list of chunks. flush() hands
 * the window to write(), which inserts a new chunk at _write_buffer and drops as many old bytes
 * behind it. set_position() flushes and then has split_at() put _write_buffer on a chunk boundary,
 * which write() relies on because it replaces bytes from the front of a chunk.
 */
#include "foundation/io/memory_output_buffer.h"

#include "foundation/error/error.h"

#include <cstring>

namespace kelvaron {

namespace memory_output_buffer_internal {

void assign(Vector<char>& v, const char* data, unsigned size)
{
	v.resize(size);
	if (size)
		memcpy(v.begin(), data, size);
}

}  // namespace memory_output_buffer_internal

using namespace memory_output_buffer_internal;

MemoryOutputBuffer::MemoryOutputBuffer(Allocator& a)
    : OutputBuffer(9223372036854775807LL), _allocator(a), _buffers(a), _write_buffer(0)
{
	set_buffer(static_cast<char*>(a.allocate(BUFFER_SIZE, 4)), BUFFER_SIZE, 0);
}

MemoryOutputBuffer::~MemoryOutputBuffer()
{
	flush();
	_allocator.deallocate(set_buffer(nullptr, 0, 0));
}

void MemoryOutputBuffer::flush()
{
	KV_ASSERT(position() <= size(), "Writing past end of file");
	// Taken before the reset, so that the emptied window continues at the same stream position.
	int64_t p = position();
	write(buffer(), buffer_written());
	reset_buffer(p);
}

void MemoryOutputBuffer::write(const char* data, unsigned size)
{
	if (size == 0)
		return;
	unsigned remaining = size;
	// Writing 8 bytes over chunks of 5 and 15 removes the first chunk and cuts 3 bytes off the
	// second, leaving 8 and 12: the total stays 20. Once the old chunks run out, the rest extends
	// the stream.
	while (remaining > 0 && _write_buffer < _buffers.size()) {
		Vector<char>& c = _buffers[_write_buffer];
		if (remaining < c.size()) {
			c.erase(c.begin(), c.begin() + remaining);
			break;
		}
		remaining -= c.size();
		_buffers.erase(_buffers.begin() + _write_buffer);
	}
	Vector<char> chunk(_allocator);
	assign(chunk, data, size);
	_buffers.insert(_buffers.begin() + _write_buffer, chunk);
	++_write_buffer;
}

void MemoryOutputBuffer::split_at(int64_t position)
{
	unsigned i = 0;
	int64_t start = 0;
	// A position exactly at a chunk's end moves on to the next chunk, so no empty piece is split
	// off.
	while (i < _buffers.size() && position >= start + _buffers[i].size()) {
		start += _buffers[i].size();
		++i;
	}
	_write_buffer = i;
	if (i == _buffers.size() && position > start) {
		// A position past the stored data gets a zero-filled gap, so that the
		// stream always holds exactly position() bytes.
		Vector<char> gap(_allocator);
		gap.resize(static_cast<unsigned>(position - start));
		memset(gap.begin(), 0, gap.size());
		_buffers.push_back(gap);
		_write_buffer = _buffers.size();
		return;
	}
	if (i == _buffers.size() || position == start)
		return;
	// With chunks of 10 and 20 bytes, position 15 gives head 5: the second chunk becomes 5 and 15,
	// and _write_buffer ends at the piece of 15. Both halves are copied before the erase, which
	// invalidates old.
	unsigned head = static_cast<unsigned>(position - start);
	Vector<char> first(_allocator);
	Vector<char> second(_allocator);
	const Vector<char>& old = _buffers[i];
	assign(first, old.begin(), head);
	assign(second, old.begin() + head, old.size() - head);
	_buffers.erase(_buffers.begin() + i);
	_buffers.insert(_buffers.begin() + _write_buffer, first);
	++_write_buffer;
	_buffers.insert(_buffers.begin() + _write_buffer, second);
}

void MemoryOutputBuffer::set_position(int64_t position)
{
	// Pending bytes belong at the current write chunk, so they are stored before split_at() moves
	// it.
	flush();
	split_at(position);
	reset_buffer(position);
}

void MemoryOutputBuffer::read(void* destination) { read(destination, stored_size()); }

uint64_t MemoryOutputBuffer::read(void* destination, uint64_t capacity)
{
	flush();
	char* out = static_cast<char*>(destination);
	uint64_t copied = 0;
	for (const Vector<char>& c : _buffers) {
		uint64_t n = c.size();
		// copied never exceeds capacity, so the unsigned difference cannot wrap; once full, later
		// chunks add 0.
		if (n > capacity - copied)
			n = capacity - copied;
		if (n)
			memcpy(out + copied, c.begin(), n);
		copied += n;
	}
	return copied;
}

uint64_t MemoryOutputBuffer::stored_size() const
{
	// Unflushed window bytes replace stored bytes from the window's start on.
	uint64_t stored = 0;
	for (const Vector<char>& c : _buffers)
		stored += c.size();
	// With 100 bytes stored, 20 of them from the write chunk on, and 30 pending, 20 are replaced
	// and the result is 110.
	uint64_t replaced = 0;
	for (unsigned i = _write_buffer; i < _buffers.size() && replaced < buffer_written(); ++i)
		replaced += _buffers[i].size();
	if (replaced > buffer_written())
		replaced = buffer_written();
	return stored - replaced + buffer_written();
}

}  // namespace kelvaron
