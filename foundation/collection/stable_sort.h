#pragma once
// A stable sort that takes no memory: the standard one asks the global heap
// for its merge buffer, which the engine forbids while it runs. Insertion with
// a binary search is quick enough for the short lists of reports and traces.

#include <utility>

namespace kelvaron {

template <class T, class Less>
void stable_sort(T* first, T* last, Less less)
{
	for (T* next = first + (first != last); next < last; ++next) {
		// Past every element that is not greater, so equal elements keep their order.
		T* lo = first;
		T* hi = next;
		while (lo < hi) {
			T* mid = lo + (hi - lo) / 2;
			if (less(*next, *mid))
				hi = mid;
			else
				lo = mid + 1;
		}
		if (lo == next)
			continue;
		T moving = std::move(*next);
		for (T* p = next; p > lo; --p)
			*p = std::move(*(p - 1));
		*lo = std::move(moving);
	}
}

}  // namespace kelvaron
