#pragma once
// A first-in first-out queue of plain records over one Array: taken records are
// skipped by a read index and squeezed out once they are the larger half.

#include "foundation/collection/array.h"

namespace kelvaron {

template <class T>
class RequestQueue {
public:
	explicit RequestQueue(Allocator& a) : _items(a), _head(0) {}

	unsigned size() const { return _items.size() - _head; }
	bool empty() const { return size() == 0; }
	void push_back(const T& t) { _items.push_back(t); }
	// The oldest record; the queue must not be empty.
	T& front() { return _items[_head]; }
	const T& front() const { return _items[_head]; }
	// Counted from the oldest record.
	T& operator[](unsigned i) { return _items[_head + i]; }
	const T& operator[](unsigned i) const { return _items[_head + i]; }

	void pop_front()
	{
		++_head;
		if (_head == _items.size()) {
			_items.clear();
			_head = 0;
		} else if (_head >= 64 && _head * 2 >= _items.size()) {
			_items.erase(_items.begin(), _items.begin() + _head);
			_head = 0;
		}
	}

	void clear()
	{
		_items.clear();
		_head = 0;
	}

private:
	Array<T> _items;
	unsigned _head;
};

}  // namespace kelvaron
