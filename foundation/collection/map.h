#pragma once
// An ordered map: a B-tree of order 20 whose nodes keep sorted vectors of
// key/value pairs. Keys are ordered by COMPARE (their own operator<).

#include "foundation/collection/b_tree.h"
#include "foundation/collection/functors.h"
#include "foundation/collection/pair.h"

namespace kelvaron {

// Not thread-safe. Lookups take any key type COMPARE orders against K. Item
// pointers last until the next insertion or erasure. Copies re-insert every
// entry; the target keeps its allocator.
template <class K, class D, class COMPARE = less>
class Map {
	struct KeyOf {
		using key_type = K;
		static const K& key(const Pair<K, D>& e) { return e.first; }
		template <class KEY>
		static void set_key(Pair<K, D>& e, const KEY& key)
		{
			e.first = key;
		}
	};
	using Tree = BTree<Pair<K, D>, KeyOf, COMPARE>;

public:
	using value_type = Pair<K, D>;
	using Node = typename Tree::Node;
	using ItemPointer = typename Tree::ItemPointer;
	using ConstItemPointer = typename Tree::ConstItemPointer;

	explicit Map(Allocator& a) : _root_ptr(a.make_new<Node>(a)), _root(*_root_ptr), _tree(_root, a) {}
	Map(const Map& o) : Map(o.allocator()) { copy_from(o); }
	Map& operator=(const Map& o)
	{
		// Clearing first would empty the source of a self-assignment.
		if (this == &o)
			return *this;
		clear();
		copy_from(o);
		return *this;
	}
	~Map()
	{
		clear();
		_tree.allocator().make_delete(_root_ptr);
	}

	Allocator& allocator() const { return _tree.allocator(); }
	unsigned size() const { return _tree.size(); }
	bool empty() const { return _tree.size() == 0; }

	ItemPointer begin() { return _tree.begin(); }
	ItemPointer end() { return _tree.end(); }
	ConstItemPointer begin() const { return _tree.begin(); }
	ConstItemPointer end() const { return _tree.end(); }

	// The entry, or end().
	template <class KEY>
	ItemPointer find(const KEY& key)
	{
		return _tree.find_or_fail(key);
	}
	template <class KEY>
	ConstItemPointer find(const KEY& key) const
	{
		return _tree.find_or_fail(key);
	}
	template <class KEY>
	bool has(const KEY& key) const
	{
		return _tree.find_or_fail(key) != _tree.end();
	}
	template <class KEY>
	unsigned count(const KEY& key) const
	{
		return has(key) ? 1 : 0;
	}
	// The key must be present.
	template <class KEY>
	const D& get(const KEY& key) const
	{
		ConstItemPointer it = find(key);
		KV_ASSERT(it != end(), "");
		if (it == end())
			return missing_value();
		return it->second;
	}
	// Inserts the key with a default value when absent. A key is stored as its
	// type copies it: a ConstString key keeps pointing at the caller's text.
	template <class KEY>
	D& operator[](const KEY& key)
	{
		return _tree.find_or_make(key)->second;
	}
	// Overwrites the value of a present key.
	template <class KEY>
	void insert(const KEY& key, const D& value)
	{
		(*this)[key] = value;
	}
	// The first entry whose key is greater, or end().
	template <class KEY>
	ItemPointer upper_bound(const KEY& key)
	{
		return _tree.upper_bound(key);
	}
	template <class KEY>
	ConstItemPointer upper_bound(const KEY& key) const
	{
		return _tree.upper_bound(key);
	}

	// Nothing happens when the key is absent.
	template <class KEY>
	void erase(const KEY& key)
	{
		_tree.erase(_tree.find_or_fail(key));
	}
	// Returns the entry that followed it; end() is returned unchanged.
	ItemPointer erase(ItemPointer it) { return _tree.erase(it); }
	void clear() { _tree.clear(); }

	// For tests of the tree's shape.
	const Node& root() const { return _root; }

private:
	static const D& missing_value()
	{
		alignas(D) static const unsigned char zero[sizeof(D)] = {};
		return *reinterpret_cast<const D*>(zero);
	}
	void copy_from(const Map& o)
	{
		_tree.set_order(o._tree.order());
		for (ConstItemPointer it = o.begin(); it != o.end(); ++it)
			insert(it->first, it->second);
	}

	Node* _root_ptr;
	Node& _root;
	Tree _tree;
};

}  // namespace kelvaron
