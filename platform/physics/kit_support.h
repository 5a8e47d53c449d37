#pragma once
// What the kit's own sources share: memory from the current foundation's
// allocator callback, reports through its error callback, and a small array on
// that memory. Not part of the kit's interface.

#include "platform/physics/foundation.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace platform::physics::detail {

// The foundation that exists, or null.
Foundation* current_foundation();
void set_current_foundation(Foundation* foundation);

// 16-byte aligned memory from the foundation's allocator callback.
void* allocate(size_t size, const char* type_name);
void deallocate(void* ptr);

// Tells the test observer of observe_kit_calls_for_test, when there is one.
void kit_call(const char* call);

// Reports through the foundation's error callback, printf-style.
void report(int code, const char* file, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));

#define KV_PHYSICS_REPORT(code, ...) ::platform::physics::detail::report(code, __FILE__, __LINE__, __VA_ARGS__)

template <class T, class... Args>
T* make(const char* type_name, Args&&... args)
{
	static_assert(alignof(T) <= 16, "kit objects are 16-byte aligned");
	void* p = allocate(sizeof(T), type_name);
	return p ? new (p) T(std::forward<Args>(args)...) : nullptr;
}

template <class T>
void destroy(T* object)
{
	if (!object)
		return;
	object->~T();
	deallocate(object);
}

// A growing array of trivially copyable values on the foundation's memory.
template <class T>
class KitArray {
public:
	KitArray() = default;
	KitArray(const KitArray&) = delete;
	KitArray& operator=(const KitArray&) = delete;
	~KitArray() { release_storage(); }

	uint32_t size() const { return _size; }
	bool empty() const { return _size == 0; }
	T* begin() { return _data; }
	T* end() { return _data + _size; }
	const T* begin() const { return _data; }
	const T* end() const { return _data + _size; }
	T& operator[](uint32_t i) { return _data[i]; }
	const T& operator[](uint32_t i) const { return _data[i]; }
	T& back() { return _data[_size - 1]; }

	void reserve(uint32_t n)
	{
		if (n <= _capacity)
			return;
		T* data = static_cast<T*>(allocate(sizeof(T) * n, "KitArray"));
		if (_size)
			memcpy(static_cast<void*>(data), _data, sizeof(T) * _size);
		release_storage();
		_data = data;
		_capacity = n;
	}
	void push_back(const T& v)
	{
		if (_size == _capacity)
			reserve(_capacity ? _capacity * 2 : 8);
		_data[_size++] = v;
	}
	void resize(uint32_t n)
	{
		reserve(n);
		for (uint32_t i = _size; i < n; ++i)
			_data[i] = T();
		_size = n;
	}
	void clear() { _size = 0; }
	void pop_back() { --_size; }
	// Removes element i, keeping the order of the others.
	void remove(uint32_t i)
	{
		memmove(static_cast<void*>(_data + i), _data + i + 1, sizeof(T) * (_size - i - 1));
		--_size;
	}
	// Removes element i by moving the last one into its place.
	void remove_unordered(uint32_t i)
	{
		_data[i] = _data[_size - 1];
		--_size;
	}
	// The index of the first element equal to v, or size().
	uint32_t find(const T& v) const
	{
		uint32_t i = 0;
		while (i < _size && !(_data[i] == v))
			++i;
		return i;
	}
	// Not for arrays with room of their own (KitSmallArray).
	void swap(KitArray& other)
	{
		std::swap(_data, other._data);
		std::swap(_size, other._size);
		std::swap(_capacity, other._capacity);
	}
	void free()
	{
		release_storage();
		_data = _room;
		_size = 0;
		_capacity = _room ? _room_capacity : 0;
	}

protected:
	// Starts with the room the derived array holds; memory is taken only
	// beyond it.
	KitArray(T* room, uint32_t capacity) : _data(room), _capacity(capacity), _room(room), _room_capacity(capacity) {}

private:
	void release_storage()
	{
		if (_data != _room)
			deallocate(_data);
	}

	T* _data = nullptr;
	uint32_t _size = 0;
	uint32_t _capacity = 0;
	T* _room = nullptr;
	uint32_t _room_capacity = 0;
};

// A KitArray with room for N values of its own: most hold that few, and take
// no memory at all.
template <class T, uint32_t N>
class KitSmallArray : public KitArray<T> {
public:
	KitSmallArray() : KitArray<T>(reinterpret_cast<T*>(_storage), N) {}

private:
	alignas(T) unsigned char _storage[N * sizeof(T)];
};

}  // namespace platform::physics::detail
