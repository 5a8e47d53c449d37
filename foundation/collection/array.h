#pragma once
// A growable array of plain-data elements, copied bytewise, bound to an allocator.

#include "foundation/collection/allocator_aware.h"
#include "foundation/error/error.h"
#include "foundation/memory/allocator.h"

#include <cstring>

namespace kelvaron {

// Not thread-safe. A copy takes the source's allocator; assignment keeps the
// target's. Pointers into the array last until it next grows.
template <class T>
class Array {
public:
	explicit Array(Allocator& a) : _size(0), _capacity(0), _data(nullptr), _allocator(&a) {}
	// Bound to no allocator: it must stay empty (a copy of it too).
	explicit Array(NoAllocator) : _size(0), _capacity(0), _data(nullptr), _allocator(nullptr) {}
	Array(unsigned n, Allocator& a) : Array(a) { resize(n); }
	Array(const Array& o) : _size(0), _capacity(0), _data(nullptr), _allocator(o._allocator)
	{
		set_capacity(o._size);
		if (o._size)
			memcpy(_data, o._data, sizeof(T) * o._size);
		_size = o._size;
	}
	Array& operator=(const Array& o)
	{
		if (this == &o)
			return *this;
		resize(o._size);
		if (o._size)
			memcpy(_data, o._data, sizeof(T) * o._size);
		return *this;
	}
	~Array() { reset(); }

	void swap(Array& o)
	{
		std::swap(_size, o._size);
		std::swap(_capacity, o._capacity);
		std::swap(_data, o._data);
		std::swap(_allocator, o._allocator);
	}

	unsigned size() const { return _size; }
	unsigned capacity() const { return _capacity; }
	bool empty() const { return _size == 0; }
	// !empty().
	bool any() const { return _size != 0; }
	Allocator& allocator() const { return *_allocator; }
	T* begin() { return _data; }
	T* end() { return _data + _size; }
	const T* begin() const { return _data; }
	const T* end() const { return _data + _size; }

	T& operator[](unsigned i)
	{
		KV_DEBUG_ASSERT(i < _size, "Array index out of bounds %d >= %d", i, _size);
		return _data[i];
	}
	const T& operator[](unsigned i) const
	{
		KV_DEBUG_ASSERT(i < _size, "Array index out of bounds %d >= %d", i, _size);
		return _data[i];
	}
	// front, back and pop_back need a non-empty array; nothing checks.
	T& front() { return _data[0]; }
	const T& front() const { return _data[0]; }
	T& back() { return _data[_size - 1]; }
	const T& back() const { return _data[_size - 1]; }

	void push_back(const T& v)
	{
		if (_size + 1 > _capacity) {
			// The value may live in this array; find it again after the move.
			const T* src = &v;
			if (src >= _data && src < _data + _size) {
				unsigned index = static_cast<unsigned>(src - _data);
				grow(0);
				src = _data + index;
			} else {
				grow(0);
			}
			memcpy(static_cast<void*>(_data + _size), src, sizeof(T));
		} else {
			memcpy(static_cast<void*>(_data + _size), &v, sizeof(T));
		}
		++_size;
	}
	void pop_back() { --_size; }
	// Elements added are not initialised.
	void resize(unsigned n)
	{
		if (n > _capacity)
			grow(n);
		_size = n;
	}
	// Appends one uninitialised element and returns it.
	T& extend()
	{
		resize(_size + 1);
		return back();
	}
	// Appends n uninitialised elements.
	void extend(unsigned n) { resize(_size + n); }
	// Keeps the buffer.
	void clear() { resize(0); }
	// A capacity of at least n; never shrinks.
	void reserve(unsigned n)
	{
		if (n > _capacity)
			grow(n);
	}
	// Frees the buffer.
	void reset() { set_capacity(0); }

	// A buffer of exactly n elements; those past n are dropped.
	void set_capacity(unsigned n)
	{
		if (n == _capacity)
			return;
		if (n < _size)
			resize(n);
		T* new_data = nullptr;
		if (n > 0) {
			new_data = static_cast<T*>(_allocator->allocate(sizeof(T) * static_cast<size_t>(n), container_alignment<T>()));
			if (_size)
				memcpy(static_cast<void*>(new_data), _data, sizeof(T) * _size);
		}
		if (_data)
			_allocator->deallocate(_data);
		_data = new_data;
		_capacity = n;
	}

	// pos lies in [begin(), end()]; returns where the value now is. v may be an
	// element of this array.
	T* insert(T* pos, const T& v)
	{
		unsigned index = static_cast<unsigned>(pos - _data);
		T value = v;
		if (_size + 1 > _capacity) {
			grow(0);
			pos = _data + index;
		}
		if (_size > index)
			memmove(static_cast<void*>(pos + 1), pos, sizeof(T) * (_size - index));
		memcpy(static_cast<void*>(pos), &value, sizeof(T));
		++_size;
		return pos;
	}
	T* insert(T* pos, const T* first, const T* last)
	{
		unsigned index = static_cast<unsigned>(pos - _data);
		unsigned k = static_cast<unsigned>(last - first);
		if (_size + k > _capacity) {
			grow(_size + k);
			pos = _data + index;
		}
		if (_size > index)
			memmove(static_cast<void*>(pos + k), pos, sizeof(T) * (_size - index));
		if (k)
			memcpy(static_cast<void*>(pos), first, sizeof(T) * k);
		_size += k;
		return pos;
	}

	// The rest keep their order; returns the element that took pos's place.
	T* erase(T* pos)
	{
		memmove(static_cast<void*>(pos), pos + 1, sizeof(T) * (end() - pos - 1));
		--_size;
		return pos;
	}
	T* erase(T* first, T* last)
	{
		unsigned k = static_cast<unsigned>(last - first);
		// An empty array has no buffer to move within.
		if (k == 0)
			return first;
		memmove(static_cast<void*>(first), last, sizeof(T) * (end() - last));
		_size -= k;
		return first;
	}
	// The first element equal to value; nothing when there is none.
	template <class U>
	void erase(const U& value)
	{
		T* it = find(value);
		if (it != end())
			erase(it);
	}

	// The first element equal to value, or end().
	template <class U>
	T* find(const U& value)
	{
		for (T* p = begin(); p != end(); ++p)
			if (*p == value)
				return p;
		return end();
	}
	template <class U>
	const T* find(const U& value) const
	{
		for (const T* p = begin(); p != end(); ++p)
			if (*p == value)
				return p;
		return end();
	}
	template <class U>
	bool has(const U& value) const
	{
		return find(value) != end();
	}

	// A capacity of 2 * capacity + 10, or min when that is more.
	void grow(unsigned min)
	{
		unsigned c = 2 * _capacity + 10;
		set_capacity(c > min ? c : min);
	}

private:
	unsigned _size;
	unsigned _capacity;
	T* _data;
	Allocator* _allocator;
};

}  // namespace kelvaron
