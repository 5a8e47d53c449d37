// Items sorted by ascending priority with their blobs back to back in the same
// order: the next blob out is the last one, so popping moves nothing.

#include "foundation/utility/priority_data_queue.h"

#include "foundation/error/error.h"
#include "foundation/memory/allocator.h"

#include <cstring>

namespace kelvaron {

namespace priority_data_queue_internal {

// First index whose priority is not less than p (or greater than p for upper).
template <class Item>
unsigned bound(const Item* items, unsigned n, float p, bool upper)
{
	// The answer stays within [lo, hi]. For priorities 1, 2, 2, 3 and p = 2 the lower bound is 1
	// and the upper bound is 3.
	unsigned lo = 0, hi = n;
	while (lo < hi) {
		unsigned mid = lo + (hi - lo) / 2;
		bool before = upper ? !(p < items[mid].priority) : items[mid].priority < p;
		if (before)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo;
}

}  // namespace priority_data_queue_internal

// Both buffers are raw memory, and only the first _num_items items and _byte_size bytes hold
// meaningful values. The allocator must outlive the queue, because the destructor returns the
// buffers to it.
PriorityDataQueue::PriorityDataQueue(Allocator& a, unsigned queue_size, unsigned max_items,
                                     SamePriorityStrategy strategy)
    : _allocator(a),
      _num_items(0),
      _max_items(max_items),
      // Items hold a pointer, so they take its alignment rather than 4.
      _items(static_cast<Item*>(a.allocate(sizeof(Item) * max_items, alignof(Item)))),
      _byte_size(0),
      _buffer_size(queue_size),
      _data(static_cast<char*>(a.allocate(queue_size, 4))),
      _same_prio_strategy(strategy)
{
}

PriorityDataQueue::~PriorityDataQueue()
{
	_allocator.deallocate(_data);
	_allocator.deallocate(_items);
}

bool PriorityDataQueue::can_push(unsigned size) const
{
	// The sum is taken in 64 bits so that a very large size cannot wrap around and seem to fit.
	return _num_items < _max_items && static_cast<unsigned long long>(_byte_size) + size <= _buffer_size;
}

void PriorityDataQueue::push(const char* data, unsigned size, float priority, void** user_data)
{
	// data must not point into this queue's own buffer, since dropping and inserting move those
	// bytes before the copy.
	if (!can_push(size) && !drop_to_fit(size, priority, nullptr, nullptr))
		return;

	// With DROP_OLDER the new item goes after its equals, so older ones sit nearer the front,
	// where dropping starts; otherwise it goes before them.
	unsigned index = priority_data_queue_internal::bound(_items, _num_items, priority, _same_prio_strategy == DROP_OLDER);
	unsigned offset;
	if (index < _num_items) {
		offset = _items[index].offset;
		// Opens a gap in the middle. With blobs of 4 and 6 bytes and a 5-byte blob going between
		// them, the last 6 bytes move from offset 4 to 9 and their item's offset follows.
		memmove(_data + offset + size, _data + offset, _byte_size - offset);
		for (unsigned i = index; i < _num_items; ++i)
			_items[i].offset += size;
		memmove(_items + index + 1, _items + index, sizeof(Item) * (_num_items - index));
	} else {
		offset = _byte_size;
	}
	if (size)
		memcpy(_data + offset, data, size);
	Item& item = _items[index];
	item.priority = priority;
	item.offset = offset;
	item.size = size;
	item.user_data = user_data ? *user_data : nullptr;
	_byte_size += size;
	++_num_items;
}

bool PriorityDataQueue::drop_to_fit(unsigned size, float priority, Callback cb, void* drop_user_data)
{
	unsigned k = 0;
	for (;; ++k) {
		if (k >= _num_items)
			return false;
		// Priorities ascend, so the first one above the limit rules out all later items too.
		if (_items[k].priority > priority)
			return false;
		unsigned end = _items[k].offset + _items[k].size;
		// Blobs lie back to back, so dropping items 0 to k frees exactly end bytes. With a buffer
		// of 16, blobs of 4, 6 and 5 and a size of 8, k = 0 leaves 11 + 8 = 19, too many; k = 1
		// leaves 5 + 8 = 13 and fits.
		if (static_cast<unsigned long long>(_byte_size - end) + size <= _buffer_size)
			break;
	}
	if (cb) {
		// Runs before anything moves, so the pointers handed out are still right; the callback
		// must not change the queue.
		for (unsigned i = 0; i <= k; ++i)
			cb(drop_user_data, _items[i].user_data, _data + _items[i].offset, _items[i].size);
	}
	unsigned r = _items[k].offset + _items[k].size;
	memmove(_data, _data + r, _byte_size - r);
	// Success removes at least one item, which also frees the slot push needs when the item limit
	// was what stopped it.
	unsigned dropped = k + 1;
	memmove(_items, _items + dropped, sizeof(Item) * (_num_items - dropped));
	_num_items -= dropped;
	_byte_size -= r;
	for (unsigned i = 0; i < _num_items; ++i)
		_items[i].offset -= r;
	return true;
}

void PriorityDataQueue::peek(const char*& data, unsigned& size, void** user_data, float* priority) const
{
	KV_ASSERT(!empty(), "Cannot peek in empty priority data queue");
	// Past the assertion an empty queue reads as one empty blob at the buffer start.
	if (empty()) {
		data = _data;
		size = 0;
		if (user_data)
			*user_data = nullptr;
		if (priority)
			*priority = 0.0f;
		return;
	}
	const Item& item = _items[_num_items - 1];
	data = _data + item.offset;
	size = item.size;
	if (user_data)
		*user_data = item.user_data;
	if (priority)
		*priority = item.priority;
}

void PriorityDataQueue::pop()
{
	KV_ASSERT(!empty(), "Cannot pop from empty priority data queue");
	if (empty())
		return;
	// The last item's blob ends at _byte_size, so lowering the two counters is enough to remove
	// it.
	_byte_size -= _items[_num_items - 1].size;
	--_num_items;
}

}  // namespace kelvaron
