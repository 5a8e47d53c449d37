#pragma once
// A vector of keys searched by bisection. It is never sorted for the caller:
// keys must be inserted in ascending order to be found.

#include "foundation/collection/functors.h"
#include "foundation/collection/search.h"
#include "foundation/collection/vector.h"

namespace kelvaron {

template <class K, class COMPARE = less>
class SortSet {
public:
	explicit SortSet(Allocator& a) : _data(a) {}

	unsigned size() const { return _data.size(); }
	bool empty() const { return _data.empty(); }
	Allocator& allocator() const { return _data.allocator(); }
	K* begin() { return _data.begin(); }
	K* end() { return _data.end(); }
	const K* begin() const { return _data.begin(); }
	const K* end() const { return _data.end(); }
	void clear() { _data.clear(); }

	// Appends; nothing is sorted.
	template <class KEY>
	void insert(const KEY& key)
	{
		_data.extend() = key;
	}
	// The key, or end().
	template <class KEY>
	K* find(const KEY& key)
	{
		return _data.begin() + find_index(key);
	}
	template <class KEY>
	const K* find(const KEY& key) const
	{
		return _data.begin() + find_index(key);
	}
	template <class KEY>
	bool has(const KEY& key) const
	{
		return find(key) != end();
	}
	// The key must be present (checked in the debug configuration).
	template <class KEY>
	void erase(const KEY& key)
	{
		K* it = find(key);
		KV_DEBUG_ASSERT_TEXT(it != end(), "pos >= begin() && pos < end()", "Trying to remove outside vector.");
		if (it == end())
			return;
		_data.erase(it);
	}

private:
	template <class KEY>
	unsigned find_index(const KEY& key) const
	{
		return bisect_find(key, _data.begin(), _data.size(), [](const K& e) -> const K& { return e; }, _less);
	}

	[[no_unique_address]] COMPARE _less;
	Vector<K> _data;
};

}  // namespace kelvaron
