#pragma once
// The B-tree behind Map and Set: nodes keep their entries in sorted vectors
// (at most order - 1 at rest), a full node splits at once, and the root node
// never moves, so the tree grows and shrinks below it.

#include "foundation/collection/default_construct.h"
#include "foundation/collection/vector.h"
#include "foundation/error/error.h"

#include <cstring>
#include <type_traits>

namespace kelvaron {

template <class ENTRY>
struct BTreeNode {
	explicit BTreeNode(Allocator& a) : parent(nullptr), data(a), subtrees(a) {}

	BTreeNode* parent;
	Vector<ENTRY> data;
	Vector<BTreeNode*> subtrees;
};

template <class NODE, class ENTRY>
struct BTreeItemPointer {
	NODE* node;
	unsigned index;

	ENTRY& operator*() const { return node->data.begin()[index]; }
	ENTRY* operator->() const { return node->data.begin() + index; }
	bool operator==(const BTreeItemPointer& o) const { return node == o.node && index == o.index; }
	bool operator!=(const BTreeItemPointer& o) const { return !(*this == o); }
	operator BTreeItemPointer<const NODE, const ENTRY>() const
	    requires(!std::is_const_v<NODE>)
	{
		return {node, index};
	}

	BTreeItemPointer& operator++()
	{
		if (!node->subtrees.empty()) {
			node = node->subtrees.begin()[index + 1];
			while (!node->subtrees.empty())
				node = node->subtrees.begin()[0];
			index = 0;
		} else {
			++index;
		}
		advance_to_data_node();
		return *this;
	}

	// Past the node's last entry, the next entry in order is the parent's entry
	// at the child's position.
	void advance_to_data_node()
	{
		while (index >= node->data.size() && node->parent) {
			NODE* parent = node->parent;
			unsigned k = 0;
			while (k < parent->subtrees.size() && parent->subtrees.begin()[k] != node)
				++k;
			node = parent;
			index = k;
		}
	}
};

// KEY_OF gives an entry's key and stores a lookup key into an entry.
template <class ENTRY, class KEY_OF, class COMPARE>
class BTree {
public:
	using Node = BTreeNode<ENTRY>;
	using ItemPointer = BTreeItemPointer<Node, ENTRY>;
	using ConstItemPointer = BTreeItemPointer<const Node, const ENTRY>;

	BTree(Node& root, Allocator& a) : _root(&root), _order(20), _size(0), _allocator(&a) {}

	Node& root() const { return *_root; }
	unsigned size() const { return _size; }
	unsigned order() const { return _order; }
	void set_order(unsigned order) { _order = order; }
	Allocator& allocator() const { return *_allocator; }

	ItemPointer end() const { return ItemPointer{_root, _root->data.size()}; }
	ItemPointer begin() const
	{
		Node* n = _root;
		while (!leaf(n))
			n = n->subtrees[0];
		ItemPointer p{n, 0};
		p.advance_to_data_node();
		return p;
	}

	// The entry with the key, or end().
	template <class KEY>
	ItemPointer find_or_fail(const KEY& key) const
	{
		ItemPointer p;
		return locate(key, p) ? p : end();
	}

	// True with p at the key's entry, or false with p at the leaf position before
	// the first greater entry, where the key would go.
	template <class KEY>
	bool locate(const KEY& key, ItemPointer& p) const
	{
		Node* n = _root;
		for (;;) {
			const ENTRY* e = n->data.begin();
			unsigned count = n->data.size();
			unsigned i = lower_bound(e, count, key);
			p = ItemPointer{n, i};
			if (i < count && !_less(key, KEY_OF::key(e[i])))
				return true;
			if (leaf(n))
				return false;
			n = n->subtrees.begin()[i];
		}
	}

	// The first of the count entries at e whose key is not below key. A binary
	// search: nodes hold up to order - 1 entries, and keys such as strings with a
	// shared prefix are slow to compare.
	template <class KEY>
	unsigned lower_bound(const ENTRY* e, unsigned count, const KEY& key) const
	{
		unsigned low = 0;
		while (count > 0) {
			unsigned half = count / 2;
			if (_less(KEY_OF::key(e[low + half]), key)) {
				low += half + 1;
				count -= half + 1;
			} else {
				count = half;
			}
		}
		return low;
	}

	template <class KEY>
	ItemPointer upper_bound(const KEY& key) const
	{
		ItemPointer candidate = end();
		Node* n = _root;
		for (;;) {
			const ENTRY* e = n->data.begin();
			unsigned count = n->data.size();
			unsigned i = 0;
			while (i < count && !_less(key, KEY_OF::key(e[i])))
				++i;
			if (i < count)
				candidate = ItemPointer{n, i};
			if (leaf(n))
				return candidate;
			n = n->subtrees.begin()[i];
		}
	}

	// The entry with the key, inserted with a default value when absent.
	template <class KEY>
	ItemPointer find_or_make(const KEY& key)
	{
		ItemPointer p;
		if (locate(key, p))
			return p;
		return make_at(p.node, p.index, key);
	}

	template <class KEY>
	ItemPointer make_at(Node* n, unsigned i, const KEY& key)
	{
		++_size;
		KEY_OF::set_key(make_room(n->data, i), key);
		if (full(n)) {
			split(n);
			return find_or_fail(key);
		}
		return ItemPointer{n, i};
	}

	ItemPointer erase(ItemPointer it)
	{
		if (it == end())
			return it;
		--_size;
		Node* n = it.node;
		if (!leaf(n)) {
			// An inner entry is replaced by its successor, the first entry of the
			// leftmost leaf of the subtree after it.
			Node* l = leftmost_leaf(n->subtrees[it.index + 1]);
			n->data[it.index] = l->data[0];
			l->data.erase(l->data.begin());
			return rebalance(l, it);
		}
		n->data.erase(n->data.begin() + it.index);
		it.advance_to_data_node();
		return rebalance(n, it);
	}

	void clear()
	{
		clear_subtrees(_root);
		_root->data.clear();
		_root->subtrees.clear();
		_size = 0;
	}

	bool leaf(const Node* n) const { return n->subtrees.empty(); }
	bool full(const Node* n) const { return n->data.size() >= _order; }
	bool deficient(const Node* n) const { return n != _root && n->data.size() < _order / 2 - 1; }
	bool at_minimum(const Node* n) const { return n != _root && n->data.size() <= _order / 2 - 1; }

	unsigned index_in_parent(const Node* n) const
	{
		const Node* p = n->parent;
		for (unsigned k = 0; k < p->subtrees.size(); ++k)
			if (p->subtrees[k] == n)
				return k;
		KV_ASSERT(false, "");
		return 0;
	}

	Node* leftmost_leaf(Node* n) const
	{
		while (!leaf(n))
			n = n->subtrees[0];
		return n;
	}

	Node* left_sibling(const Node* n) const
	{
		unsigned k = index_in_parent(n);
		return k > 0 ? n->parent->subtrees[k - 1] : nullptr;
	}

	Node* right_sibling(const Node* n) const
	{
		unsigned k = index_in_parent(n);
		return k + 1 < n->parent->subtrees.size() ? n->parent->subtrees[k + 1] : nullptr;
	}

	void split(Node* n)
	{
		unsigned median_index = _order / 2;
		Node* right = make_node(n->parent);
		unsigned count = n->data.size();
		// Entries change nodes by exchange with a fresh one, never by copy: a copy
		// of a map's entry would copy the whole tree of a nested value.
		for (unsigned i = median_index + 1; i < count; ++i)
			exchange(right->data.extend(), n->data[i]);
		if (!leaf(n)) {
			unsigned subtrees = n->subtrees.size();
			for (unsigned i = median_index + 1; i < subtrees; ++i) {
				Node* s = n->subtrees[i];
				s->parent = right;
				right->subtrees.push_back(s);
			}
			n->subtrees.resize(median_index + 1);
		}
		if (n == _root) {
			// The root object stays put: its halves move into two new children.
			Node* left = make_node(_root);
			left->data.swap(_root->data);
			left->subtrees.swap(_root->subtrees);
			right->parent = _root;
			for (Node* s : left->subtrees)
				s->parent = left;
			exchange(_root->data.extend(), left->data[median_index]);
			left->data.resize(median_index);
			_root->subtrees.push_back(left);
			_root->subtrees.push_back(right);
		} else {
			Node* parent = n->parent;
			unsigned k = index_in_parent(n);
			exchange(make_room(parent->data, k), n->data[median_index]);
			n->data.resize(median_index);
			parent->subtrees.insert(parent->subtrees.begin() + k + 1, right);
			if (full(parent))
				split(parent);
		}
	}

	ItemPointer rebalance(Node* n, ItemPointer it)
	{
		if (!deficient(n))
			return it;
		if (it == end()) {
			rebalance(n);
			return end();
		}
		// Rebalancing moves entries between nodes: find the successor again.
		typename KEY_OF::key_type key(KEY_OF::key(*it));
		rebalance(n);
		return find_or_fail(key);
	}

	void rebalance(Node* n)
	{
		if (!deficient(n))
			return;
		Node* p = n->parent;
		unsigned k = index_in_parent(n);
		Node* right = k + 1 < p->subtrees.size() ? p->subtrees[k + 1] : nullptr;
		Node* left = k > 0 ? p->subtrees[k - 1] : nullptr;
		if (right && !at_minimum(right)) {
			n->data.push_back(p->data[k]);
			p->data[k] = right->data[0];
			right->data.erase(right->data.begin());
			if (!leaf(n)) {
				Node* s = right->subtrees[0];
				right->subtrees.erase(right->subtrees.begin());
				n->subtrees.push_back(s);
				s->parent = n;
			}
			return;
		}
		if (left && !at_minimum(left)) {
			n->data.insert(n->data.begin(), p->data[k - 1]);
			p->data[k - 1] = left->data.back();
			left->data.pop_back();
			if (!leaf(n)) {
				Node* s = left->subtrees.back();
				left->subtrees.pop_back();
				n->subtrees.insert(n->subtrees.begin(), s);
				s->parent = n;
			}
			return;
		}
		if (right)
			merge_right(n);
		else if (left)
			merge_right(left);
	}

	void merge_right(Node* n)
	{
		Node* p = n->parent;
		unsigned k = index_in_parent(n);
		Node* s = p->subtrees[k + 1];
		n->data.push_back(p->data[k]);
		for (const ENTRY& e : s->data)
			n->data.push_back(e);
		for (Node* c : s->subtrees) {
			c->parent = n;
			n->subtrees.push_back(c);
		}
		p->data.erase(p->data.begin() + k);
		p->subtrees.erase(p->subtrees.begin() + k + 1);
		_allocator->make_delete(s);
		rebalance(p);
	}

	void clear_subtrees(Node* n)
	{
		for (Node* c : n->subtrees) {
			clear_subtrees(c);
			_allocator->make_delete(c);
		}
		n->subtrees.clear();
	}

private:
	// Entries relocate bitwise, so two of them can trade places byte for byte.
	static void exchange(ENTRY& a, ENTRY& b)
	{
		alignas(ENTRY) unsigned char bytes[sizeof(ENTRY)];
		memcpy(bytes, static_cast<void*>(&a), sizeof(ENTRY));
		memcpy(static_cast<void*>(&a), static_cast<void*>(&b), sizeof(ENTRY));
		memcpy(static_cast<void*>(&b), bytes, sizeof(ENTRY));
	}

	// A fresh entry at index i of v; the ones from i on move up bitwise.
	static ENTRY& make_room(Vector<ENTRY>& v, unsigned i)
	{
		v.extend();
		unsigned last = v.size() - 1;
		if (i != last) {
			ENTRY* e = v.begin();
			alignas(ENTRY) unsigned char fresh[sizeof(ENTRY)];
			memcpy(fresh, static_cast<void*>(e + last), sizeof(ENTRY));
			memmove(static_cast<void*>(e + i + 1), static_cast<void*>(e + i), (last - i) * sizeof(ENTRY));
			memcpy(static_cast<void*>(e + i), fresh, sizeof(ENTRY));
		}
		return v[i];
	}

	Node* make_node(Node* parent)
	{
		Node* n = _allocator->make_new<Node>(*_allocator);
		n->parent = parent;
		n->data.reserve(_order);
		n->subtrees.reserve(_order + 1);
		return n;
	}

	Node* _root;
	unsigned _order;
	unsigned _size;
	[[no_unique_address]] COMPARE _less;
	Allocator* _allocator;
};

}  // namespace kelvaron
