/*
 * Tracks a window of bytes and a cursor in it. Derived buffers install the window with
 * set_buffer() and provide flush(), which ensure() calls only when too few bytes are left.
 */
#include "foundation/io/input_buffer.h"

#include "foundation/error/error.h"

namespace kelvaron {

InputBuffer::InputBuffer(int64_t size) : _size(size), _buffer_start_pos(0), _buffer(nullptr), _p(nullptr), _buffer_size(0)
{
}

InputBuffer::~InputBuffer() {}

void InputBuffer::set_position(int64_t) { KV_ERROR("set_position() not supported"); }

void InputBuffer::set_read_chunk(unsigned) {}

void InputBuffer::ensure(unsigned bytes)
{
	if (bytes > available())
		flush(bytes);
	KV_ASSERT(bytes <= available(), "");
}

void InputBuffer::consume(unsigned bytes)
{
	KV_ASSERT(bytes <= available(), "");
	// Stops the cursor at the window's end; beyond it the unsigned available() would wrap to a
	// huge count.
	if (bytes > available())
		bytes = available();
	_p += bytes;
}

char* InputBuffer::set_buffer(char* buffer, unsigned size, int64_t start_pos)
{
	char* previous = _buffer;
	_buffer = buffer;
	_p = buffer;
	_buffer_size = size;
	_buffer_start_pos = start_pos;
	return previous;
}

}  // namespace kelvaron
