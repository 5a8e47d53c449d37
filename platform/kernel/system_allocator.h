#pragma once
// Memory the platform libraries take for their own bookkeeping, from the C
// heap: the program's global new is the engine's and reports every use, so
// containers and objects of the platform layer go through these instead.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace platform {

template <class T>
struct SystemAllocator {
	using value_type = T;
	SystemAllocator() = default;
	template <class U>
	SystemAllocator(const SystemAllocator<U>&)
	{
	}
	T* allocate(size_t n)
	{
		size_t bytes = n * sizeof(T);
		void* p = malloc(bytes ? bytes : 1);
		if (!p)
			abort();
		return static_cast<T*>(p);
	}
	void deallocate(T* p, size_t) { free(p); }
	template <class U>
	bool operator==(const SystemAllocator<U>&) const
	{
		return true;
	}
	template <class U>
	bool operator!=(const SystemAllocator<U>&) const
	{
		return false;
	}
};

template <class T>
using SystemVector = std::vector<T, SystemAllocator<T>>;
template <class T>
using SystemDeque = std::deque<T, SystemAllocator<T>>;
using SystemString = std::basic_string<char, std::char_traits<char>, SystemAllocator<char>>;

// Bytes on the C heap without per-byte construction, for pixel copies: a
// vector's element-wise fill is slow where the build does not optimise.
class SystemBytes {
public:
	SystemBytes() = default;
	explicit SystemBytes(size_t n) { resize(n); }
	SystemBytes(const SystemBytes& o) { assign(o._data, o._size); }
	SystemBytes(SystemBytes&& o) noexcept : _data(o._data), _size(o._size)
	{
		o._data = nullptr;
		o._size = 0;
	}
	SystemBytes& operator=(const SystemBytes& o)
	{
		if (this != &o)
			assign(o._data, o._size);
		return *this;
	}
	SystemBytes& operator=(SystemBytes&& o) noexcept
	{
		std::swap(_data, o._data);
		std::swap(_size, o._size);
		return *this;
	}
	~SystemBytes() { free(_data); }

	// The contents up to the smaller size stay; new bytes are not set.
	void resize(size_t n)
	{
		if (n == _size)
			return;
		void* p = realloc(_data, n ? n : 1);
		if (!p)
			abort();
		_data = static_cast<uint8_t*>(p);
		_size = n;
	}
	void assign(const void* p, size_t n)
	{
		resize(n);
		if (n)
			memcpy(_data, p, n);
	}
	uint8_t* data() { return _data; }
	const uint8_t* data() const { return _data; }
	size_t size() const { return _size; }
	bool empty() const { return _size == 0; }
	uint8_t& operator[](size_t i) { return _data[i]; }
	uint8_t operator[](size_t i) const { return _data[i]; }
	const uint8_t* begin() const { return _data; }
	const uint8_t* end() const { return _data + _size; }
	void swap(SystemBytes& o) noexcept
	{
		std::swap(_data, o._data);
		std::swap(_size, o._size);
	}

private:
	uint8_t* _data = nullptr;
	size_t _size = 0;
};

template <class T, class... Args>
T* system_new(Args&&... args)
{
	void* p = malloc(sizeof(T));
	if (!p)
		abort();
	return new (p) T(std::forward<Args>(args)...);
}

template <class T>
void system_delete(T* p)
{
	if (!p)
		return;
	p->~T();
	free(p);
}

}  // namespace platform
