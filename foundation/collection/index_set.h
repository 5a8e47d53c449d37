#pragma once
// A set of object pointers packed in a vector, where each object keeps its own
// position in the set, so membership tests and removals look only at the object.
// INDEX::index(const T&) returns the Index this kind of set uses in the object.

#include "foundation/collection/vector.h"

namespace kelvaron {

struct Index {
	unsigned index = 0xFFFFFFFFu;
};

template <class T, class INDEX>
class IndexSet {
public:
	static constexpr unsigned NOT_IN_SET = 0xFFFFFFFFu;

	explicit IndexSet(Allocator& a) : _items(a) {}
	~IndexSet() {}

	// Nothing when x is already a member.
	void insert(const T& x)
	{
		if (has(x))
			return;
		_items.push_back(x);
		index(x).index = _items.size() - 1;
	}

	// The last member takes x's place; nothing when x is not a member.
	void erase(const T& x)
	{
		if (!has(x))
			return;
		unsigned p = index(x).index;
		index(x).index = NOT_IN_SET;
		unsigned last = _items.size() - 1;
		if (p != last) {
			_items[p] = _items[last];
			index(_items[p]).index = p;
		}
		_items.pop_back();
	}

	bool has(const T& x) const { return index(x).index != NOT_IN_SET; }
	static Index& index(const T& x) { return INDEX::index(x); }

	unsigned size() const { return _items.size(); }
	T& operator[](unsigned i) { return _items[i]; }
	const T& operator[](unsigned i) const { return _items[i]; }
	T* begin() { return _items.begin(); }
	T* end() { return _items.end(); }
	const T* begin() const { return _items.begin(); }
	const T* end() const { return _items.end(); }
	Vector<T>& items() { return _items; }
	const Vector<T>& items() const { return _items; }

private:
	Vector<T> _items;
};

}  // namespace kelvaron
