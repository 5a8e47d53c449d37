#pragma once
// A growable array whose elements are constructed and destroyed, bound to an
// allocator. Elements are relocated bitwise and must not point into themselves.

#include "foundation/collection/allocator_aware.h"
#include "foundation/error/error.h"
#include "foundation/memory/allocator.h"

#include <cstring>
#include <new>

namespace kelvaron {

// Not thread-safe. A copy takes the source's allocator; assignment keeps the
// target's. Elements are made with the vector's allocator when they take one,
// else zero-filled and default-constructed. Pointers into the vector last until
// it next grows.
template <class T>
class Vector {
public:
	explicit Vector(Allocator& a) : _size(0), _capacity(0), _data(nullptr), _allocator(&a) {}
	// Without an allocator until set_allocator: for statics built before the
	// memory system.
	explicit Vector(NoAllocator) : _size(0), _capacity(0), _data(nullptr), _allocator(nullptr) {}
	Vector(unsigned n, Allocator& a) : Vector(a) { resize(n); }
	Vector(const Vector& o) : _size(0), _capacity(0), _data(nullptr), _allocator(o._allocator)
	{
		set_capacity(o._size);
		for (unsigned i = 0; i < o._size; ++i) {
			construct(_data + i, AllocatorAwareTag<T>());
			_data[i] = o._data[i];
			++_size;
		}
	}
	Vector& operator=(const Vector& o)
	{
		if (this == &o)
			return *this;
		resize(o._size);
		for (unsigned i = 0; i < _size; ++i)
			_data[i] = o._data[i];
		return *this;
	}
	~Vector() { reset(); }

	// While the vector holds no buffer.
	void set_allocator(Allocator& a) { _allocator = &a; }
	void swap(Vector& o)
	{
		std::swap(_size, o._size);
		std::swap(_capacity, o._capacity);
		std::swap(_data, o._data);
		std::swap(_allocator, o._allocator);
	}

	unsigned size() const { return _size; }
	unsigned capacity() const { return _capacity; }
	bool empty() const { return _size == 0; }
	Allocator& allocator() const { return *_allocator; }
	T* begin() { return _data; }
	T* end() { return _data + _size; }
	const T* begin() const { return _data; }
	const T* end() const { return _data + _size; }

	T& operator[](unsigned i)
	{
		KV_DEBUG_ASSERT(i < _size, "Vector index out of bounds %d >= %d", i, _size);
		return _data[i];
	}
	const T& operator[](unsigned i) const
	{
		KV_DEBUG_ASSERT(i < _size, "Vector index out of bounds %d >= %d", i, _size);
		return _data[i];
	}
	// front and back assert a non-empty vector.
	T& front()
	{
		KV_ASSERT(_size > 0, "");
		return _data[0];
	}
	const T& front() const
	{
		KV_ASSERT(_size > 0, "");
		return _data[0];
	}
	T& back()
	{
		KV_ASSERT(_size > 0, "");
		return _data[_size - 1];
	}
	const T& back() const
	{
		KV_ASSERT(_size > 0, "");
		return _data[_size - 1];
	}

	// v may be an element of this vector.
	template <class U>
	void push_back(const U& v)
	{
		if (_size + 1 > _capacity) {
			if constexpr (std::is_same_v<U, T>) {
				// The value may live in this vector; relocation is bitwise, so it
				// is found again at the same index after the move.
				const T* src = &v;
				if (src >= _data && src < _data + _size) {
					unsigned index = static_cast<unsigned>(src - _data);
					grow(0);
					construct(_data + _size, AllocatorAwareTag<T>());
					_data[_size] = _data[index];
					++_size;
					return;
				}
			}
			grow(0);
		}
		construct(_data + _size, AllocatorAwareTag<T>());
		_data[_size] = v;
		++_size;
	}
	// Appends an element made from the vector's allocator and `args`, for
	// elements that take an allocator first; `args` must not refer to the
	// vector's own elements.
	template <class... Args>
	T& emplace_back(Args&&... args)
	{
		if (_size + 1 > _capacity)
			grow(0);
		new (_data + _size) T(*_allocator, static_cast<Args&&>(args)...);
		return _data[_size++];
	}
	// The vector must not be empty.
	void pop_back()
	{
		--_size;
		_data[_size].~T();
	}
	void resize(unsigned n)
	{
		if (n > _capacity)
			grow(n);
		if constexpr (!is_allocator_aware_v<T> && std::is_trivial_v<T>) {
			// Plain elements start as zero bytes and need no destruction: one fill,
			// instead of a loop that re-reads the size after every store of a char.
			if (n > _size)
				memset(static_cast<void*>(_data + _size), 0, sizeof(T) * (n - _size));
			_size = n;
			return;
		}
		if (n > _size) {
			// The stores of a construction could alias the size, which would
			// then be read again after each one.
			for (T *p = _data + _size, *end = _data + n; p != end; ++p)
				construct(p, AllocatorAwareTag<T>());
			_size = n;
		}
		while (_size > n) {
			--_size;
			_data[_size].~T();
		}
	}
	// Appends one new element and returns it.
	T& extend()
	{
		resize(_size + 1);
		return _data[_size - 1];
	}
	// Destroys the elements, keeps the buffer.
	void clear() { resize(0); }
	// A capacity of at least n; never shrinks.
	void reserve(unsigned n)
	{
		if (n > _capacity)
			grow(n);
	}
	// Destroys the elements and frees the buffer.
	void reset() { set_capacity(0); }

	// A buffer of exactly n elements; those past n are destroyed.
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
				memcpy(static_cast<void*>(new_data), static_cast<const void*>(_data), sizeof(T) * _size);
		}
		if (_allocator)
			_allocator->deallocate(_data);
		_data = new_data;
		_capacity = n;
	}

	// pos lies in [begin(), end()]; returns where the value now is.
	template <class U>
	T* insert(T* pos, const U& v)
	{
		unsigned index = static_cast<unsigned>(pos - _data);
		// The value may be an element of this vector: growing frees the block it
		// lives in and the shift below moves it, so it is found again by index.
		unsigned own = _size;
		if constexpr (std::is_same_v<U, T>) {
			const T* src = &v;
			if (src >= _data && src < _data + _size)
				own = static_cast<unsigned>(src - _data);
		}
		if (_size + 1 > _capacity) {
			grow(0);
			pos = _data + index;
		}
		memmove(static_cast<void*>(pos + 1), static_cast<const void*>(pos), sizeof(T) * (_size - index));
		construct(pos, AllocatorAwareTag<T>());
		if (own < _size)
			*pos = _data[own < index ? own : own + 1];
		else
			*pos = v;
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
		unsigned tail = _size - index;
		if (tail)
			memmove(static_cast<void*>(pos + k), static_cast<const void*>(pos), sizeof(T) * tail);
		// The tail now lies k slots up; count it out of the live range while the
		// gap is filled so a slot is never counted before it is built.
		_size = index;
		for (unsigned i = 0; i < k; ++i) {
			construct(pos + i, AllocatorAwareTag<T>());
			pos[i] = first[i];
			++_size;
		}
		_size += tail;
		return pos;
	}

	// The rest keep their order; returns the element that took pos's place. The
	// debug configuration checks positions and ranges.
	T* erase(T* pos)
	{
		KV_DEBUG_ASSERT(pos >= begin() && pos < end(), "Trying to remove outside vector.");
		pos->~T();
		memmove(static_cast<void*>(pos), static_cast<const void*>(pos + 1), sizeof(T) * (end() - pos - 1));
		--_size;
		return pos;
	}
	T* erase(T* first, T* last)
	{
		KV_DEBUG_ASSERT(first <= last, "Trying to remove inverted range from vector.");
		KV_DEBUG_ASSERT(first >= begin() && last <= end(), "Trying to remove range outside vector.");
		for (T* p = first; p != last; ++p)
			p->~T();
		unsigned k = static_cast<unsigned>(last - first);
		memmove(static_cast<void*>(first), static_cast<const void*>(last), sizeof(T) * (end() - last));
		_size -= k;
		return first;
	}
	// The first element equal to value, which must be present.
	template <class U>
	void erase(const U& value)
	{
		T* it = find(value);
		KV_DEBUG_ASSERT(it != end(), "Trying to remove nonexisting value in vector.");
		// Without the check an absent value would erase end().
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
	// size() when absent.
	template <class U>
	unsigned index_of(const U& value) const
	{
		return static_cast<unsigned>(find(value) - begin());
	}

	// A capacity of 2 * capacity + 10, or min when that is more.
	void grow(unsigned min)
	{
		unsigned c = 2 * _capacity + 10;
		set_capacity(c > min ? c : min);
	}

private:
	void construct(T* p, Int2Type<1>) { new (p) T(*_allocator); }
	void construct(T* p, Int2Type<0>)
	{
		memset(static_cast<void*>(p), 0, sizeof(T));
		new (p) T();
	}

	unsigned _size;
	unsigned _capacity;
	T* _data;
	Allocator* _allocator;
};

}  // namespace kelvaron
