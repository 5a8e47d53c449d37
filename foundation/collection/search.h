#pragma once
// Bisection over sorted arrays searched where they lie (tables in resource
// data). Elements define operator< against the key in both directions.

namespace kelvaron {

template <class K, class T>
T* binary_search(const K& key, T* items, unsigned n)
{
	unsigned lo = 0, hi = n;
	while (lo < hi) {
		unsigned mid = (lo + hi) / 2;
		if (!(items[mid] < key)) {
			if (!(key < items[mid]))
				return items + mid;
			hi = mid;
		} else {
			lo = mid + 1;
		}
	}
	return nullptr;
}

template <class K, class T>
T* lower_bound(const K& key, T* items, unsigned n)
{
	unsigned lo = 0, hi = n;
	while (lo < hi) {
		unsigned mid = (lo + hi) / 2;
		if (items[mid] < key)
			lo = mid + 1;
		else
			hi = mid;
	}
	return items + lo;
}

template <class K, class T>
T* upper_bound(const K& key, T* items, unsigned n)
{
	unsigned lo = 0, hi = n;
	while (lo < hi) {
		unsigned mid = (lo + hi) / 2;
		if (key < items[mid])
			hi = mid;
		else
			lo = mid + 1;
	}
	return items + lo;
}

}  // namespace kelvaron
