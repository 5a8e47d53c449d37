#pragma once
// A free-list sub-allocator inside a caller-owned byte vector that hands out
// 32-bit offsets, which stay valid when the vector grows and moves.

#include "foundation/collection/vector.h"

#include <cstdint>

namespace kelvaron {

class MiniMemory {
public:
	explicit MiniMemory(Vector<char>& data) : _data(data), _freelist(0xFFFFFFFFu) {}
	MiniMemory& operator=(const MiniMemory& o)
	{
		_freelist = o._freelist;
		return *this;
	}

	// The offset of a block of size bytes (at least 8): the first freed block of
	// exactly that size, else new room at the vector's end. Blocks never split or merge.
	unsigned allocate(unsigned size);
	// size must be the size the block was allocated with.
	void deallocate(unsigned offset, unsigned size);
	// The word at offset, valid until the vector next grows; offset() is the inverse.
	uint32_t* pointer(unsigned offset) { return reinterpret_cast<uint32_t*>(_data.begin() + offset); }
	unsigned offset(const void* p) const { return static_cast<unsigned>(static_cast<const char*>(p) - _data.begin()); }

private:
	Vector<char>& _data;
	unsigned _freelist;
};

}  // namespace kelvaron
