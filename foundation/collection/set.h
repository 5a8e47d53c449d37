#pragma once
// An ordered set: a B-tree of order 20 whose nodes keep sorted vectors of keys.

#include "foundation/collection/b_tree.h"
#include "foundation/collection/functors.h"

namespace kelvaron {

// Not thread-safe. Lookups take any key type COMPARE orders against K. Item
// pointers last until the next insertion or erasure.
template <class K, class COMPARE = less>
class Set {
	struct KeyOf {
		using key_type = K;
		static const K& key(const K& e) { return e; }
		template <class KEY>
		static void set_key(K& e, const KEY& key)
		{
			e = key;
		}
	};
	using Tree = BTree<K, KeyOf, COMPARE>;

public:
	using value_type = K;
	using Node = typename Tree::Node;
	using ItemPointer = typename Tree::ItemPointer;
	using ConstItemPointer = typename Tree::ConstItemPointer;

	explicit Set(Allocator& a) : _root(a), _tree(_root, a) {}
	Set(const Set& o) : Set(o.allocator()) { copy_from(o); }
	Set& operator=(const Set& o)
	{
		if (this == &o)
			return *this;
		clear();
		copy_from(o);
		return *this;
	}
	~Set() { clear(); }

	Allocator& allocator() const { return _tree.allocator(); }
	unsigned size() const { return _tree.size(); }
	bool empty() const { return _tree.size() == 0; }

	ItemPointer begin() { return _tree.begin(); }
	ItemPointer end() { return _tree.end(); }
	ConstItemPointer begin() const { return _tree.begin(); }
	ConstItemPointer end() const { return _tree.end(); }

	// The key's position, or end().
	template <class KEY>
	ItemPointer find(const KEY& key)
	{
		return _tree.find_or_fail(key);
	}
	template <class KEY>
	bool has(const KEY& key) const
	{
		return _tree.find_or_fail(key) != _tree.end();
	}
	// The position of the key, present before or inserted now.
	template <class KEY>
	ItemPointer insert(const KEY& key)
	{
		return _tree.find_or_make(key);
	}
	// Nothing happens when the key is absent.
	template <class KEY>
	void erase(const KEY& key)
	{
		_tree.erase(_tree.find_or_fail(key));
	}
	// Returns the key that followed it; end() is returned unchanged.
	ItemPointer erase(ItemPointer it) { return _tree.erase(it); }
	void clear() { _tree.clear(); }

	const Node& root() const { return _root; }

private:
	void copy_from(const Set& o)
	{
		_tree.set_order(o._tree.order());
		for (ConstItemPointer it = o.begin(); it != o.end(); ++it)
			insert(*it);
	}

	Node _root;
	Tree _tree;
};

}  // namespace kelvaron
