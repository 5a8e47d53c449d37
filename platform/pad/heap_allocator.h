#pragma once
// Memory of the pad stand-in's own bookkeeping, from the C heap: the program's
// global new is the engine's and reports every use while the program runs, so
// the stand-in's containers go through this allocator instead.

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace platform::pad {

template <class T>
struct HeapAllocator {
	using value_type = T;
	HeapAllocator() = default;
	template <class U>
	HeapAllocator(const HeapAllocator<U>&)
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
	bool operator==(const HeapAllocator<U>&) const
	{
		return true;
	}
	template <class U>
	bool operator!=(const HeapAllocator<U>&) const
	{
		return false;
	}
};

template <class T>
using HeapVector = std::vector<T, HeapAllocator<T>>;
template <class T>
using HeapDeque = std::deque<T, HeapAllocator<T>>;
using HeapString = std::basic_string<char, std::char_traits<char>, HeapAllocator<char>>;

}  // namespace platform::pad
