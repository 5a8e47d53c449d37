#pragma once
// A bounded queue of byte blobs ordered by a float priority, highest handed out
// first. When full it drops the lowest-priority blobs, never one of higher
// priority than the blob arriving. All memory is taken at construction.

namespace kelvaron {

class Allocator;

// Not thread-safe.
class PriorityDataQueue {
public:
	enum SamePriorityStrategy { DROP_NEWER = 0, DROP_OLDER = 1 };

	// Called for each dropped blob, lowest priority first, before its bytes go.
	typedef void (*Callback)(void* drop_user_data, void* item_user_data, const char* data, unsigned size);

	// queue_size bytes for the blobs, at most max_items of them; the strategy says
	// which of two blobs of equal priority goes first when dropping.
	PriorityDataQueue(Allocator& a, unsigned queue_size, unsigned max_items, SamePriorityStrategy strategy);
	~PriorityDataQueue();
	PriorityDataQueue(const PriorityDataQueue&) = delete;
	PriorityDataQueue& operator=(const PriorityDataQueue&) = delete;

	bool empty() const { return _num_items == 0; }
	// Whether a blob of size bytes fits without dropping any.
	bool can_push(unsigned size) const;
	// A blob that cannot be placed is dropped without notice.
	void push(const char* data, unsigned size, float priority, void** user_data);
	// Drops the fewest lowest-priority blobs, none above priority, so that size
	// bytes fit; false, with nothing dropped, when that is not possible. cb may be
	// null.
	bool drop_to_fit(unsigned size, float priority, Callback cb, void* drop_user_data);
	// data stays valid until the queue next changes.
	void peek(const char*& data, unsigned& size, void** user_data, float* priority) const;
	// Removes the blob peek gives; popping an empty queue is an assertion.
	void pop();

private:
	struct Item {
		float priority;
		unsigned offset;
		unsigned size;
		void* user_data;
	};

	Allocator& _allocator;
	unsigned _num_items;
	unsigned _max_items;
	Item* _items;
	unsigned _byte_size;
	unsigned _buffer_size;
	char* _data;
	SamePriorityStrategy _same_prio_strategy;
};

}  // namespace kelvaron
