/*
 * Stores blocks in a fixed buffer between a read and a write position that each return to the
 * start. When the writer wraps, _wrap_pos keeps the end of its data, which tells the reader where
 * to jump. _used counts block bytes without the gap left at the end.
 */
#include "foundation/collection/raw_ring_buffer.h"

#include "foundation/error/error.h"

namespace kelvaron {

RawRingBuffer::RawRingBuffer(Allocator& a, unsigned size)
    : _allocator(&a), _buffer(static_cast<char*>(a.allocate(size, 4))), _size(size), _read_pos(0), _write_pos(0),
      _used(0), _wrap_pos(0)
{
}

RawRingBuffer::~RawRingBuffer() { _allocator->deallocate(_buffer); }

bool RawRingBuffer::can_fit(unsigned size) const
{
	// Strict comparisons: a wrapped writer never catches up with the reader, so
	// equal positions always mean everything written has been read.
	if (buffer_is_split())
		return size < _read_pos - _write_pos;
	if (size <= _size - _write_pos)
		return true;
	return size < _read_pos;
}

char* RawRingBuffer::write(unsigned size)
{
	KV_ASSERT(can_fit(size), "RawRingBuffer is full and cannot fit another %d bytes", size);
	if (!can_fit(size))
		return nullptr;
	char* block;
	// With 10 bytes, the reader at 4 and the writer at 8, a block of 3 goes to the start and bytes
	// 8 and 9 are skipped.
	if (!buffer_is_split() && size > _size - _write_pos) {
		_wrap_pos = _write_pos;
		block = _buffer;
		_write_pos = size;
	} else {
		block = _buffer + _write_pos;
		_write_pos += size;
	}
	_used += size;
	return block;
}

unsigned RawRingBuffer::ready_size() const
{
	// Once the reader stands at the wrap, all unread bytes lie at the start and _used counts them.
	if (buffer_is_split() && _read_pos != _wrap_pos)
		return _wrap_pos - _read_pos;
	return _used;
}

char* RawRingBuffer::read(unsigned size)
{
	char* block = peek(size);
	if (!block)
		return nullptr;
	_read_pos += size;
	_used -= size;
	return block;
}

char* RawRingBuffer::peek(unsigned size)
{
	KV_ASSERT(size <= ready_size(), "RawRingBuffer cannot read %d bytes since only %d exists.", size, ready_size());
	if (size > ready_size())
		return nullptr;
	if (buffer_is_split() && _read_pos == _wrap_pos)
		_read_pos = 0;
	return _buffer + _read_pos;
}

}  // namespace kelvaron
