/*
 * Copies runs of bytes in and out of one fixed block, splitting a run that crosses the block's end
 * into two pieces. Reads and writes test the two positions first, then copy, then advance, so a
 * refused call changes nothing but the error flag. Overwriting goes straight to the copy and tests
 * nothing.
 */
#include "application/network/ring_buffer.h"

#include "foundation/error/error.h"
#include "foundation/memory/allocator.h"

#include <cstring>

namespace kelvaron {

RingBuffer::RingBuffer(Allocator& a, unsigned capacity)
    : _read_pos(0), _write_pos(0), _allocator(a), _data(nullptr), _capacity(capacity), _error(false)
{
	KV_ASSERT(capacity > 0, "A ring buffer needs a capacity");
	if (_capacity == 0)
		_capacity = 1;
	_data = static_cast<char*>(_allocator.allocate(_capacity, 4));
}

RingBuffer::~RingBuffer() { _allocator.deallocate(_data); }

void RingBuffer::copy_in(int64_t position, const void* data, unsigned n)
{
	const unsigned at = static_cast<unsigned>(static_cast<uint64_t>(position) % _capacity);
	// With a capacity of 8, position 13 and n of 5, `at` is 5 and `first` is 3; the other 2 bytes
	// go to the block's start.
	const unsigned first = n < _capacity - at ? n : _capacity - at;
	memcpy(_data + at, data, first);
	if (first < n)
		memcpy(_data, static_cast<const char*>(data) + first, n - first);
}

void RingBuffer::copy_out(int64_t position, void* out, unsigned n) const
{
	const unsigned at = static_cast<unsigned>(static_cast<uint64_t>(position) % _capacity);
	const unsigned first = n < _capacity - at ? n : _capacity - at;
	memcpy(out, _data + at, first);
	if (first < n)
		memcpy(static_cast<char*>(out) + first, _data, n - first);
}

void RingBuffer::write(const void* data, unsigned n)
{
	if (space() < n) {
		_error = true;
		return;
	}
	copy_in(_write_pos, data, n);
	_write_pos += n;
}

void RingBuffer::write(const void* a, unsigned na, const void* b, unsigned nb)
{
	// Testing the pieces in turn avoids the sum na + nb, which could wrap around and seem to fit.
	if (space() < na || space() - na < nb) {
		_error = true;
		return;
	}
	copy_in(_write_pos, a, na);
	_write_pos += na;
	copy_in(_write_pos, b, nb);
	_write_pos += nb;
}

void RingBuffer::read(void* out, unsigned n)
{
	if (_write_pos - _read_pos < static_cast<int64_t>(n)) {
		_error = true;
		return;
	}
	copy_out(_read_pos, out, n);
	_read_pos += n;
}

void RingBuffer::overwrite(int64_t position, const void* data, unsigned n) { copy_in(position, data, n); }

}  // namespace kelvaron
