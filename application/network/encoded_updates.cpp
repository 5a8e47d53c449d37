/*
 * Allocates the slots as raw memory, so each is constructed in place and destroyed by hand before
 * the block is returned to the same allocator.
 */
#include "application/network/encoded_updates.h"

#include <new>

namespace kelvaron {

EncodedUpdates::EncodedUpdates(Allocator& allocator, unsigned slots)
    : _allocator(allocator), _slots(static_cast<Slot*>(allocator.allocate(sizeof(Slot) * slots, alignof(Slot)))),
      _num_slots(slots)
{
	for (unsigned i = 0; i < slots; ++i)
		new (&_slots[i]) Slot();
}

EncodedUpdates::~EncodedUpdates()
{
	for (unsigned i = 0; i < _num_slots; ++i)
		_slots[i].~Slot();
	_allocator.deallocate(_slots);
}

}  // namespace kelvaron
