/*
 * Keeps the live blocks in a doubly linked list threaded through the blocks themselves.
 * Construction links a block in at the head, destruction unlinks it, and find compares addresses
 * along the list, all under one lock.
 */
#include "engine/physics/height_field_samples.h"

#include "foundation/thread/critical_section.h"

namespace kelvaron {

namespace height_field_samples_internal {

struct LiveBlocks {
	CriticalSection lock;
	HeightFieldSamples* first = nullptr;
};

// Made on first use, so that blocks of static objects find it built.
LiveBlocks& live_blocks()
{
	static LiveBlocks blocks;
	return blocks;
}

}  // namespace height_field_samples_internal

using height_field_samples_internal::live_blocks;

HeightFieldSamples::HeightFieldSamples(const void* samples, unsigned rows, unsigned columns)
    : _samples(samples), _rows(rows), _columns(columns)
{
	CriticalSectionHolder holder(live_blocks().lock);
	_next = live_blocks().first;
	if (_next)
		_next->_previous = this;
	live_blocks().first = this;
}

HeightFieldSamples::~HeightFieldSamples()
{
	CriticalSectionHolder holder(live_blocks().lock);
	// No predecessor means this block is the head, so the head moves on to its successor.
	if (_previous)
		_previous->_next = _next;
	else
		live_blocks().first = _next;
	if (_next)
		_next->_previous = _previous;
}

const HeightFieldSamples* HeightFieldSamples::find(const void* address)
{
	// The lock covers only the walk: the caller must keep the block returned from being destroyed
	// while using it.
	CriticalSectionHolder holder(live_blocks().lock);
	for (const HeightFieldSamples* b = live_blocks().first; b; b = b->_next)
		if (b == address)
			return b;
	return nullptr;
}

}  // namespace kelvaron
