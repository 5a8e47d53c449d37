#pragma once
// Memory the platform libraries take for their own bookkeeping, from the C
// heap: the program's global new is the engine's and reports every use, so
// containers and objects of the platform layer go through these instead.

#include <cstdlib>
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
