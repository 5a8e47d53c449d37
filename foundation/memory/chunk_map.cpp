#include "foundation/memory/chunk_map.h"

#include <cstring>
#include <new>

namespace kelvaron {

namespace chunk_map_internal {

constexpr unsigned TOP_SHIFT = 39;
constexpr unsigned MIDDLE_SHIFT = 30;
constexpr unsigned MIDDLE_ENTRIES = 1u << (TOP_SHIFT - MIDDLE_SHIFT);
constexpr unsigned LEAF_BITS = 1u << (MIDDLE_SHIFT - ChunkMap::GRANULE_BITS);
// Room in front of each node for the chain, keeping the node's alignment.
constexpr size_t NODE_HEADER = 64;
// Addresses past the user range (47 bits) are never marked.
constexpr uintptr_t ADDRESS_LIMIT = uintptr_t(1) << 47;

}  // namespace chunk_map_internal

using namespace chunk_map_internal;

struct ChunkMap::Leaf {
	std::atomic<uint64_t> words[LEAF_BITS / 64];
};

struct ChunkMap::Middle {
	std::atomic<Leaf*> leaves[MIDDLE_ENTRIES];
};

ChunkMap::ChunkMap(Allocator& a) : _allocator(a), _nodes(nullptr)
{
	for (auto& m : _top)
		m.store(nullptr, std::memory_order_relaxed);
}

ChunkMap::~ChunkMap()
{
	while (_nodes) {
		void* next;
		memcpy(&next, _nodes, sizeof(next));
		_allocator.deallocate(_nodes);
		_nodes = next;
	}
}

void* ChunkMap::take_node(size_t size)
{
	void* block = _allocator.allocate(NODE_HEADER + size, 64);
	if (!block)
		return nullptr;
	memset(block, 0, NODE_HEADER + size);
	memcpy(block, &_nodes, sizeof(_nodes));
	_nodes = block;
	return static_cast<char*>(block) + NODE_HEADER;
}

bool ChunkMap::add(const void* p, size_t size)
{
	uintptr_t start = reinterpret_cast<uintptr_t>(p);
	if (start + size > ADDRESS_LIMIT || size == 0)
		return false;
	// Every node the range needs exists before any bit is set.
	for (uintptr_t a = start; a < start + size; a += uintptr_t(1) << GRANULE_BITS) {
		std::atomic<Middle*>& top = _top[a >> TOP_SHIFT];
		Middle* middle = top.load(std::memory_order_relaxed);
		if (!middle) {
			void* node = take_node(sizeof(Middle));
			if (!node)
				return false;
			middle = new (node) Middle;
			top.store(middle, std::memory_order_release);
		}
		std::atomic<Leaf*>& slot = middle->leaves[(a >> MIDDLE_SHIFT) % MIDDLE_ENTRIES];
		if (!slot.load(std::memory_order_relaxed)) {
			void* node = take_node(sizeof(Leaf));
			if (!node)
				return false;
			slot.store(new (node) Leaf, std::memory_order_release);
		}
	}
	for (uintptr_t a = start; a < start + size; a += uintptr_t(1) << GRANULE_BITS) {
		Leaf* leaf = _top[a >> TOP_SHIFT].load(std::memory_order_relaxed)->leaves[(a >> MIDDLE_SHIFT) % MIDDLE_ENTRIES].load(std::memory_order_relaxed);
		unsigned bit = static_cast<unsigned>((a >> GRANULE_BITS) % LEAF_BITS);
		leaf->words[bit / 64].fetch_or(uint64_t(1) << (bit % 64), std::memory_order_release);
	}
	return true;
}

void ChunkMap::remove(const void* p, size_t size)
{
	uintptr_t start = reinterpret_cast<uintptr_t>(p);
	for (uintptr_t a = start; a < start + size; a += uintptr_t(1) << GRANULE_BITS) {
		Middle* middle = a < ADDRESS_LIMIT ? _top[a >> TOP_SHIFT].load(std::memory_order_relaxed) : nullptr;
		Leaf* leaf = middle ? middle->leaves[(a >> MIDDLE_SHIFT) % MIDDLE_ENTRIES].load(std::memory_order_relaxed) : nullptr;
		if (!leaf)
			continue;
		unsigned bit = static_cast<unsigned>((a >> GRANULE_BITS) % LEAF_BITS);
		leaf->words[bit / 64].fetch_and(~(uint64_t(1) << (bit % 64)), std::memory_order_relaxed);
	}
}

bool ChunkMap::contains(const void* p) const
{
	uintptr_t a = reinterpret_cast<uintptr_t>(p);
	if (a >= ADDRESS_LIMIT)
		return false;
	Middle* middle = _top[a >> TOP_SHIFT].load(std::memory_order_acquire);
	if (!middle)
		return false;
	Leaf* leaf = middle->leaves[(a >> MIDDLE_SHIFT) % MIDDLE_ENTRIES].load(std::memory_order_acquire);
	if (!leaf)
		return false;
	unsigned bit = static_cast<unsigned>((a >> GRANULE_BITS) % LEAF_BITS);
	return (leaf->words[bit / 64].load(std::memory_order_acquire) >> (bit % 64)) & 1;
}

}  // namespace kelvaron
