#pragma once
// Storage shared by the entity components: an instance is a u32 slot (0 is the
// nil instance) into parallel per-field arrays held in one block.

#include "foundation/memory/allocator.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace kelvaron {

struct Instance {
	unsigned i;
};

inline Instance nil_instance() { return Instance{0}; }
inline Instance instance(unsigned i) { return Instance{i}; }
inline bool is_valid(Instance in) { return in.i != 0; }
inline bool operator==(Instance a, Instance b) { return a.i == b.i; }
inline bool operator!=(Instance a, Instance b) { return a.i != b.i; }

namespace instance_data {

// Bytes of one block holding `capacity` entries of each array, each array
// starting at its own alignment.
template <class... T>
size_t block_size(unsigned capacity)
{
	size_t bytes = 0;
	((bytes = (bytes + alignof(T) - 1) / alignof(T) * alignof(T) + sizeof(T) * capacity), ...);
	return bytes;
}

// Moves the first `size` entries of every array into a new block with room for
// `capacity` entries, frees the old block and returns the new one. The arrays'
// element types are plain data.
template <class... T>
void* reallocate(Allocator& a, void* old_buffer, unsigned size, unsigned capacity, T*&... arrays)
{
	static_assert((std::is_trivially_copyable_v<T> && ...));
	char* block = static_cast<char*>(a.allocate(block_size<T...>(capacity), 16));
	size_t offset = 0;
	auto place = [&](auto*& array) {
		using E = std::remove_reference_t<decltype(*array)>;
		offset = (offset + alignof(E) - 1) / alignof(E) * alignof(E);
		E* fresh = reinterpret_cast<E*>(block + offset);
		if (size)
			memcpy(static_cast<void*>(fresh), array, sizeof(E) * size);
		array = fresh;
		offset += sizeof(E) * capacity;
	};
	(place(arrays), ...);
	a.deallocate(old_buffer);
	return block;
}

}  // namespace instance_data

}  // namespace kelvaron
