#pragma once
// Bisection over sorted arrays searched where they lie (tables in resource
// data). Elements define operator< against the key in both directions.

namespace kelvaron {

// Index of one of the n sorted items whose key (KEY_OF of the item) is
// neither less nor greater than key under LESS, or n when there is none.
template <class K, class T, class KEY_OF, class LESS>
unsigned bisect_find(const K& key, const T* items, unsigned n, KEY_OF key_of, LESS less)
{
	unsigned lo = 0, hi = n;
	while (lo < hi) {
		unsigned mid = (lo + hi) / 2;
		const auto& k = key_of(items[mid]);
		if (!less(k, key)) {
			if (!less(key, k))
				return mid;
			hi = mid;
		} else {
			lo = mid + 1;
		}
	}
	return n;
}

// An item equal to key, or null.
template <class K, class T>
T* binary_search(const K& key, T* items, unsigned n)
{
	unsigned i = bisect_find(
	    key, items, n, [](const T& item) -> const T& { return item; },
	    [](const auto& a, const auto& b) { return a < b; });
	return i == n ? nullptr : items + i;
}

// The first item not less than key, or items + n.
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

// The first item greater than key, or items + n.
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
