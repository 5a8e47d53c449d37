#pragma once
// A table filled by appending, sorted once and then searched by bisection:
// a vector of key/value pairs. Keys may repeat.

#include "foundation/collection/functors.h"
#include "foundation/collection/pair.h"
#include "foundation/collection/search.h"
#include "foundation/collection/vector.h"

#include <algorithm>

namespace kelvaron {

// Not thread-safe while filled; once sorted, any number of threads may read.
template <class K, class D, class COMPARE = less>
class SortMap {
public:
	using value_type = Pair<K, D>;

	struct value_compare {
		bool operator()(const value_type& a, const value_type& b) const { return COMPARE()(a.first, b.first); }
	};

	explicit SortMap(Allocator& a) : _data(a), _is_sorted(true) {}

	unsigned size() const { return _data.size(); }
	bool empty() const { return _data.empty(); }
	Allocator& allocator() const { return _data.allocator(); }
	void reserve(unsigned n) { _data.reserve(n); }

	value_type* begin() { return _data.begin(); }
	value_type* end() { return _data.end(); }
	const value_type* begin() const { return _data.begin(); }
	const value_type* end() const { return _data.end(); }

	K& key(int i) { return _data[i].first; }
	const K& key(int i) const { return _data[i].first; }
	D& data(int i) { return _data[i].second; }
	const D& data(int i) const { return _data[i].second; }

	// Appends, even when the key is present, and marks the map unsorted.
	template <class KEY>
	void insert(const KEY& key, const D& value)
	{
		value_type& e = _data.extend();
		e.first = key;
		e.second = value;
		mark_unsorted();
	}

	// Orders the entries by key (equal keys in any order) and marks the map sorted.
	void sort()
	{
		std::sort(_data.begin(), _data.end(), value_compare());
		mark_sorted();
	}

	// The map must be sorted. An entry with the key, any one of several, or end().
	template <class KEY>
	value_type* find(const KEY& key)
	{
		check_sorted();
		return _data.begin() + find_index(key);
	}
	template <class KEY>
	const value_type* find(const KEY& key) const
	{
		check_sorted();
		return _data.begin() + find_index(key);
	}
	template <class KEY>
	bool has(const KEY& key) const
	{
		return find(key) != end();
	}
	// The key's value, or fallback itself when absent.
	template <class KEY>
	const D& get(const KEY& key, const D& fallback) const
	{
		const value_type* it = find(key);
		return it == end() ? fallback : it->second;
	}
	template <class KEY>
	D& get(const KEY& key, D& fallback)
	{
		value_type* it = find(key);
		return it == end() ? fallback : it->second;
	}
	// The key must be present; nothing is ever inserted.
	template <class KEY>
	D& operator[](const KEY& key)
	{
		value_type* it = find(key);
		KV_ASSERT(it != end(), "");
		if (it == end())
			return missing_value();
		return it->second;
	}
	template <class KEY>
	const D& operator[](const KEY& key) const
	{
		const value_type* it = find(key);
		KV_ASSERT(it != end(), "");
		if (it == end())
			return missing_value();
		return it->second;
	}
	// count and the bound indexes do not check that the map is sorted.
	template <class KEY>
	unsigned count(const KEY& key) const
	{
		return upper_bound_index(key) - lower_bound_index(key);
	}

	// The first entry not less than (greater than) the key, or size().
	template <class KEY>
	unsigned lower_bound_index(const KEY& key) const
	{
		unsigned hi = _data.size();
		if (hi == 0 || !_less(_data[0].first, key))
			return 0;
		unsigned lo = 0;
		while (hi > lo + 1) {
			unsigned mid = (lo + hi) / 2;
			if (_less(_data[mid].first, key))
				lo = mid;
			else
				hi = mid;
		}
		return hi;
	}
	template <class KEY>
	unsigned upper_bound_index(const KEY& key) const
	{
		unsigned hi = _data.size();
		if (hi == 0 || _less(key, _data[0].first))
			return 0;
		unsigned lo = 0;
		while (hi > lo + 1) {
			unsigned mid = (lo + hi) / 2;
			if (_less(key, _data[mid].first))
				hi = mid;
			else
				lo = mid;
		}
		return hi;
	}

	// The key must be present (checked in the debug configuration); the rest keep
	// their order.
	template <class KEY>
	void erase(const KEY& key)
	{
		erase(find(key));
	}
	void erase(value_type* it)
	{
		KV_DEBUG_ASSERT_TEXT(it != end(), "pos >= begin() && pos < end()", "Trying to remove outside vector.");
		// Removing end() would destroy an element that is not there.
		if (it == end())
			return;
		_data.erase(it);
	}
	void clear()
	{
		_data.clear();
		mark_sorted();
	}

	// Stored entries are already sorted by key.
	template <class Archive>
	void serialize(Archive& a)
	{
		KV_ASSERT(_is_sorted, "");
		a & _data;
		mark_sorted();
	}

	void check_sorted() const { KV_ASSERT(_is_sorted, "SortMap not sorted"); }
	void mark_sorted() { _is_sorted = true; }
	void mark_unsorted() { _is_sorted = false; }

private:
	template <class KEY>
	unsigned find_index(const KEY& key) const
	{
		return bisect_find(
		    key, _data.begin(), _data.size(), [](const value_type& e) -> const K& { return e.first; }, _less);
	}
	static D& missing_value()
	{
		alignas(D) static unsigned char zero[sizeof(D)] = {};
		return *reinterpret_cast<D*>(zero);
	}

	[[no_unique_address]] COMPARE _less;
	Vector<value_type> _data;
	bool _is_sorted;
};

}  // namespace kelvaron
