#pragma once
// The 64 KiB granules of address space an allocator holds, asked about without
// the allocator's lock: a three-level table of bits over the user address range.

#include "foundation/memory/allocator.h"

#include <atomic>
#include <cstdint>

namespace kelvaron {

// `add` and `remove` are called by one thread at a time (under the owner's
// lock); `contains` from any thread, at any time. An answer about a granule
// that is neither added nor removed meanwhile is exact. The table's nodes
// (2 and 4 KiB) are drawn from the allocator given and kept until the map goes.
class ChunkMap {
public:
	static constexpr unsigned GRANULE_BITS = 16;

	explicit ChunkMap(Allocator& a);
	~ChunkMap();

	// Marks the granules of [p, p + size); false, with nothing marked, when
	// the table could not grow.
	bool add(const void* p, size_t size);
	void remove(const void* p, size_t size);
	bool contains(const void* p) const;

	ChunkMap(const ChunkMap&) = delete;
	ChunkMap& operator=(const ChunkMap&) = delete;

	struct Leaf;
	struct Middle;

private:
	void* take_node(size_t size);

	Allocator& _allocator;
	// Address bits 39-46.
	std::atomic<Middle*> _top[256];
	// Every node taken, chained through a word in front of each.
	void* _nodes;
};

}  // namespace kelvaron
