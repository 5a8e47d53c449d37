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

// Slots a component starts with; the block doubles when full.
constexpr unsigned INITIAL_CAPACITY = 256;

// A field of component data, which stands 4-aligned in the blob.
template <class T>
T read(const char* p)
{
	T v;
	memcpy(&v, p, sizeof(T));
	return v;
}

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

// Components that give an entity several instances chain them through a
// `next` array, newest first, the entity's map entry naming the first.
namespace instance_chain {

template <class MAP, class E>
void push_front(MAP& map, Instance* next, E e, Instance i)
{
	next[i.i] = instance(map.get(e, 0u));
	map[e] = i.i;
}

// Takes `i` out of its entity's chain.
template <class MAP, class E>
void unlink(MAP& map, Instance* next, E e, Instance i)
{
	Instance first = instance(map.get(e, 0u));
	if (first == i) {
		if (is_valid(next[i.i]))
			map[e] = next[i.i].i;
		else
			map.erase(e);
		return;
	}
	Instance p = first;
	while (next[p.i] != i)
		p = next[p.i];
	next[p.i] = next[i.i];
}

// Points whatever names `last` in its entity's chain at `slot`, where `last`
// is about to be moved.
template <class MAP, class E>
void redirect(MAP& map, Instance* next, E e, Instance slot, Instance last)
{
	Instance first = instance(map.get(e, 0u));
	if (first == last) {
		map[e] = slot.i;
		return;
	}
	Instance p = first;
	while (next[p.i] != last)
		p = next[p.i];
	next[p.i] = slot;
}

}  // namespace instance_chain

}  // namespace kelvaron
