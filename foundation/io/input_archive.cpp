/*
 * Reads bytes, counts and object pointers from a range of a shared input buffer. Each archive
 * keeps its own position and moves the buffer there before reading, so several archives can take
 * turns on one buffer. A read past the range, an unknown pointer index or an oversized count is
 * reported and then answered with zeros, null or false.
 */
#include "foundation/io/input_archive.h"

#include "foundation/collection/dynamic_string.h"
#include "foundation/memory/memory_globals.h"

#include <cstring>

namespace kelvaron {

void endian_swap(void* p, unsigned n)
{
	char* b = static_cast<char*>(p);
	// Swaps the outer pair and moves inwards: bytes 1 2 3 4 become 4 3 2 1, and with an odd n the
	// middle byte stays.
	for (unsigned i = 0; i < n / 2; ++i) {
		char t = b[i];
		b[i] = b[n - 1 - i];
		b[n - 1 - i] = t;
	}
}

InputArchive::InputArchive()
    : _buffer(), _start(0), _size(0), _position(0), _pointers(memory_globals::default_allocator()), _endian_swap(false)
{
}

InputArchive::InputArchive(const SharedPtr<InputBuffer>& buffer)
    : _buffer(buffer), _start(0), _size(buffer ? buffer->size() : 0), _position(0),
      _pointers(memory_globals::default_allocator()), _endian_swap(false)
{
}

// The byte order flag and the pointer table start fresh instead of following the parent's; a
// caller that needs swapping sets it here too.
InputArchive::InputArchive(InputArchive& parent, int64_t start, int64_t size)
    : _buffer(parent._buffer), _start(start), _size(size), _position(0), _pointers(memory_globals::default_allocator()),
      _endian_swap(false)
{
}

InputArchive::InputArchive(const InputArchive& o)
    : _buffer(o._buffer), _start(o._start), _size(o._size), _position(o._position), _pointers(o._pointers),
      _endian_swap(o._endian_swap)
{
}

InputArchive& InputArchive::operator=(const InputArchive& o)
{
	if (this == &o)
		return *this;
	_buffer = o._buffer;
	_start = o._start;
	_size = o._size;
	_position = o._position;
	_pointers = o._pointers;
	_endian_swap = o._endian_swap;
	return *this;
}

void InputArchive::seek_buffer()
{
	// Another archive may have moved the shared buffer since the last read; sequential reads find
	// it in place and skip the seek.
	if (_start + _position != _buffer->position())
		_buffer->set_position(_start + _position);
}

void InputArchive::read(void* destination, unsigned n)
{
	if (n == 0)
		return;
	// The data comes from files and the network: a read beyond the archive's
	// range would hand out whatever follows it (another resource, or nothing).
	bool in_range = _buffer && _position >= 0 && static_cast<int64_t>(n) <= _size - _position;
	// With size 10 and position 8, n = 2 passes and n = 3 does not.
	KV_ASSERT_TEXT(in_range, "n <= _size - _position", "Reading past end of archive: %u bytes at %lld of %lld", n,
	               static_cast<long long>(_position), static_cast<long long>(_size));
	if (!in_range) {
		memset(destination, 0, n);
		return;
	}
	seek_buffer();
	InputBuffer& b = *_buffer;
	char* out = static_cast<char*>(destination);
	unsigned copied = 0;
	// The window may hold fewer than n bytes, so the copy goes piece by piece; asking for a single
	// byte is enough to refill an empty window.
	while (copied < n) {
		b.ensure(1);
		unsigned chunk = b.available();
		if (chunk == 0) {
			memset(out + copied, 0, n - copied);
			break;
		}
		if (chunk > n - copied)
			chunk = n - copied;
		memcpy(out + copied, b.ptr(), chunk);
		b.consume(chunk);
		copied += chunk;
	}
	// Advances by the full n even if the stream ended early and the tail was zeroed.
	_position += n;
}

void InputArchive::read_all(DynamicString& s)
{
	unsigned n = static_cast<unsigned>(_size - _position);
	s.resize(n);
	read(s.c_str(), n);
}

void InputArchive::read_with_endian(void* p, unsigned n)
{
	read(p, n);
	if (_endian_swap) {
		KV_ASSERT_TEXT(n <= 16, "size <= 16", "");
		if (n <= 16)
			kelvaron::endian_swap(p, n);
	}
}

SharedPtr<InputBuffer>& InputArchive::buffer()
{
	seek_buffer();
	return _buffer;
}

void InputArchive::remember(void* p)
{
	// Slot 0 is reserved for null, so the first remembered pointer gets index 1.
	if (_pointers.empty())
		_pointers.push_back(nullptr);
	_pointers.push_back(p);
}

void InputArchive::recall(void*& p, unsigned index)
{
	if (_pointers.empty())
		_pointers.push_back(nullptr);
	// A weak index comes from the data: outside the table it is broken data.
	KV_ASSERT_TEXT(index < _pointers.size(), "i < _size", "Array index out of bounds %d >= %d", index,
	               _pointers.size());
	p = index < _pointers.size() ? _pointers[index] : nullptr;
}

bool InputArchive::check_count(unsigned count, unsigned element_size)
{
	int64_t left = _size - _position;
	// Multiplied in 64 bits: 0x40000000 elements of 8 bytes would wrap to 0 in 32 bits and seem to
	// fit.
	bool fits = left >= 0 && static_cast<uint64_t>(count) * element_size <= static_cast<uint64_t>(left);
	KV_ASSERT_TEXT(fits, "count * element_size <= size() - position()",
	               "Element count %u larger than the %lld bytes left in the archive", count,
	               static_cast<long long>(left));
	return fits;
}

}  // namespace kelvaron
