/*
 * Threads freed blocks into a last-in, first-out list kept in the blocks themselves: the first
 * word holds the size, the second the next block's offset, and 0xFFFFFFFF ends the list.
 */
#include "foundation/memory/mini_memory.h"

#include <cstring>

namespace kelvaron {

namespace mini_memory_internal {
uint32_t read_word(Vector<char>& data, unsigned offset)
{
	// Copied as bytes because a block may start at any offset: after a 10-byte block at 0 the next
	// starts at 10.
	uint32_t v;
	memcpy(&v, data.begin() + offset, 4);
	return v;
}
void write_word(Vector<char>& data, unsigned offset, uint32_t v) { memcpy(data.begin() + offset, &v, 4); }
}  // namespace mini_memory_internal

using namespace mini_memory_internal;

unsigned MiniMemory::allocate(unsigned size)
{
	KV_ASSERT(size >= 8, "Must allocate at least 8 bytes.");
	unsigned previous = 0xFFFFFFFFu;
	for (unsigned block = _freelist; block != 0xFFFFFFFFu; block = read_word(_data, block + 4)) {
		if (read_word(_data, block) == size) {
			unsigned next = read_word(_data, block + 4);
			if (previous == 0xFFFFFFFFu)
				_freelist = next;
			else
				write_word(_data, previous + 4, next);
			return block;
		}
		previous = block;
	}
	unsigned offset = _data.size();
	// A block must hold its free-list record once it is freed.
	_data.resize(offset + (size < 8 ? 8 : size));
	return offset;
}

void MiniMemory::deallocate(unsigned offset, unsigned size)
{
	write_word(_data, offset, size);
	write_word(_data, offset + 4, _freelist);
	_freelist = offset;
}

}  // namespace kelvaron
