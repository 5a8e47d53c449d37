/*
 * Moves a write cursor through a window of bytes that this class neither allocates nor frees. A
 * writer calls ensure, copies to ptr() and then calls produce. The derived class supplies flush,
 * which must empty the window when space runs short.
 */
#include "foundation/io/output_buffer.h"

#include "foundation/error/error.h"

namespace kelvaron {

OutputBuffer::OutputBuffer(int64_t size) : _size(size), _buffer_start_pos(0), _buffer(nullptr), _p(nullptr), _buffer_size(0)
{
}

OutputBuffer::~OutputBuffer() {}

void OutputBuffer::set_position(int64_t) {}

void OutputBuffer::ensure(unsigned bytes)
{
	if (bytes > available())
		flush();
	KV_ASSERT(bytes <= available(), "");
}

void OutputBuffer::produce(unsigned bytes)
{
	KV_ASSERT(bytes <= available(), "");
	// The clamp keeps _p inside the window; past its end the unsigned subtraction in available()
	// would wrap to a huge count.
	if (bytes > available())
		bytes = available();
	_p += bytes;
}

char* OutputBuffer::set_buffer(char* buffer, unsigned size, int64_t start_pos)
{
	char* previous = _buffer;
	_buffer = buffer;
	_p = buffer;
	_buffer_size = size;
	_buffer_start_pos = start_pos;
	return previous;
}

void OutputBuffer::reset_buffer(int64_t start_pos)
{
	_p = _buffer;
	_buffer_start_pos = start_pos;
}

}  // namespace kelvaron
