#pragma once
// A growable circular queue of constructed elements over a Vector. Popped
// elements stay constructed until a later push assigns over them.

#include "foundation/collection/vector.h"

namespace kelvaron {

// Not thread-safe; pointers into it last until it next grows.
template <class T>
class Deque {
public:
	explicit Deque(Allocator& a) : _data(a), _start(0), _size(0) {}

	unsigned size() const { return _size; }
	bool empty() const { return _size == 0; }
	unsigned capacity() const { return _data.size(); }

	// Element i from the front; front, back and the pops need a non-empty deque.
	T& operator[](unsigned i) { return _data[wrap(_start + i)]; }
	const T& operator[](unsigned i) const { return _data[wrap(_start + i)]; }
	T& front() { return (*this)[0]; }
	const T& front() const { return (*this)[0]; }
	T& back() { return (*this)[_size - 1]; }
	const T& back() const { return (*this)[_size - 1]; }

	void push_back(const T& x)
	{
		if (_size == _data.size())
			grow(0);
		++_size;
		back() = x;
	}
	void pop_front()
	{
		_start = wrap(_start + 1);
		--_size;
	}
	void pop_back() { --_size; }
	// The elements front to back as at most two runs in memory, for loops
	// that would otherwise wrap every index: the second run is empty unless
	// the ring wraps past the buffer's end.
	struct Runs {
		const T* first;
		unsigned first_size;
		const T* second;
		unsigned second_size;
	};
	Runs runs() const
	{
		const unsigned tail = _data.size() - _start;
		if (_size <= tail)
			return Runs{_data.begin() + _start, _size, _data.begin(), 0};
		return Runs{_data.begin() + _start, tail, _data.begin(), _size - tail};
	}
	// Reserves memory without changing the ring's capacity.
	void reserve(unsigned n) { _data.reserve(n); }
	// Destroys the elements and empties the ring; keeps the buffer.
	void clear()
	{
		_data.resize(0);
		_start = 0;
		_size = 0;
	}

	// A capacity of n (never less than now), or when n is 0 twice the capacity
	// and at least 16.
	void grow(int n)
	{
		unsigned old_capacity = _data.size();
		unsigned new_capacity;
		if (n != 0)
			new_capacity = static_cast<unsigned>(n) > old_capacity ? static_cast<unsigned>(n) : old_capacity;
		else
			new_capacity = 2 * old_capacity < 17 ? 16 : 2 * old_capacity;
		_data.resize(new_capacity);
		// Only the part that had wrapped past the old end moves.
		for (unsigned i = old_capacity - _start; i < _size; ++i)
			_data[(_start + i) % new_capacity] = _data[(_start + i) % old_capacity];
	}

	// Index i wrapped into the ring, negative ones too.
	unsigned r(int i) const
	{
		int capacity = static_cast<int>(_data.size());
		int m = i % capacity;
		return static_cast<unsigned>(m < 0 ? m + capacity : m);
	}

private:
	// r for an index that is not negative: elements lie less than twice the
	// capacity past the vector's start, so one subtraction wraps them, without
	// the division r takes.
	unsigned wrap(unsigned i) const
	{
		const unsigned capacity = _data.size();
		if (i < capacity)
			return i;
		i -= capacity;
		return i < capacity ? i : r(static_cast<int>(i));
	}

	Vector<T> _data;
	unsigned _start;
	unsigned _size;
};

}  // namespace kelvaron
