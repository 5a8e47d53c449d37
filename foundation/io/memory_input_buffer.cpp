/*
 * Serves a caller's memory block as one permanent window, so repositioning reads nothing.
 */
#include "foundation/io/memory_input_buffer.h"

namespace kelvaron {

MemoryInputBuffer::MemoryInputBuffer(void* data, unsigned size) : InputBuffer(size), _data(data), _size(size)
{
	set_buffer(static_cast<char*>(_data), _size, 0);
}

void MemoryInputBuffer::set_position(int64_t position)
{
	// Puts the cursor back at the start, because consume() only moves forward.
	set_buffer(static_cast<char*>(_data), _size, 0);
	consume(static_cast<unsigned>(position));
}

// Everything is in the window already.
void MemoryInputBuffer::flush(unsigned) {}

}  // namespace kelvaron
