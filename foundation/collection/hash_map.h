#pragma once
// A hashed map kept in one node vector: a primary slot per bucket, followed by
// a spill area whose slots hold the keys that collide.

#include "foundation/collection/bucket_iterator.h"
#include "foundation/collection/default_construct.h"
#include "foundation/collection/functors.h"
#include "foundation/collection/hash_functors.h"
#include "foundation/collection/pair.h"
#include "foundation/collection/vector.h"

#include <cstring>

namespace kelvaron {

template <class K, class D, class HASH = default_hash, class EQUAL = equal_to>
class HashMap {
public:
	using value_type = Pair<K, D>;
	using iterator = BucketIterator<HashMap, value_type>;
	using const_iterator = ConstBucketIterator<HashMap, value_type>;

	enum : unsigned {
		UNUSED = 0xfffffffeu,
		END_OF_LIST = 0x7fffffffu,
		END_OF_FREELIST = 0xffffffffu,
	};

	struct node_type {
		value_type value;
		unsigned marker;

		node_type() : value(), marker(UNUSED) {}
		explicit node_type(Allocator& a)
		    requires is_allocator_aware_v<value_type>
		    : value(a), marker(UNUSED)
		{
		}
	};

	explicit HashMap(Allocator& a)
	    : _data(a), _used(0), _buckets(0), _spill_unused(0), _spill_freelist(END_OF_FREELIST)
	{
	}
	HashMap(unsigned buckets, unsigned spill, Allocator& a)
	    : _data(a), _used(0), _buckets(buckets), _spill_unused(spill), _spill_freelist(END_OF_FREELIST)
	{
		_data.set_capacity(buckets + spill);
		_data.resize(buckets + spill);
	}
	HashMap(const HashMap& o)
	    : _data(o._data), _used(o._used), _buckets(o._buckets), _spill_unused(o._spill_unused),
	      _spill_freelist(o._spill_freelist)
	{
	}
	HashMap& operator=(const HashMap& o)
	{
		if (this == &o)
			return *this;
		_data = o._data;
		_used = o._used;
		_buckets = o._buckets;
		_spill_unused = o._spill_unused;
		_spill_freelist = o._spill_freelist;
		return *this;
	}

	void swap(HashMap& o)
	{
		_data.swap(o._data);
		std::swap(_used, o._used);
		std::swap(_buckets, o._buckets);
		std::swap(_spill_unused, o._spill_unused);
		std::swap(_spill_freelist, o._spill_freelist);
	}

	unsigned size() const { return _used; }
	bool empty() const { return _used == 0; }
	Allocator& allocator() const { return _data.allocator(); }

	D& operator[](const K& key)
	{
		if (full()) {
			unsigned i = find_or_fail(key);
			if (i != END_OF_LIST)
				return _data.begin()[i].value.second;
			grow();
			// Keys that share one home slot can fill a fresh spill area at once:
			// grow until there is room, or the chain would run off the spill area.
			while (full())
				rehash(2 * _buckets + 1);
		}
		return _data.begin()[find_or_make(key)].value.second;
	}
	const D& operator[](const K& key) const
	{
		unsigned i = find_or_fail(key);
		KV_ASSERT(i != END_OF_LIST, "key not in map");
		if (i == END_OF_LIST)
			return missing_value();
		return _data.begin()[i].value.second;
	}

	const D& get(const K& key, const D& fallback) const
	{
		unsigned i = find_or_fail(key);
		return i == END_OF_LIST ? fallback : _data.begin()[i].value.second;
	}
	D& get(const K& key, D& fallback)
	{
		unsigned i = find_or_fail(key);
		return i == END_OF_LIST ? fallback : _data.begin()[i].value.second;
	}
	bool has(const K& key) const { return find_or_fail(key) != END_OF_LIST; }

	void insert(const K& key, const D& value) { (*this)[key] = value; }
	void erase(const K& key) { find_and_erase(key); }

	void clear()
	{
		Allocator& a = _data.allocator();
		node_type* n = _data.begin();
		for (unsigned i = 0, count = _data.size(); i < count; ++i) {
			if (bucket_valid(i))
				reset_to_default(&n[i].value, a);
			n[i].marker = UNUSED;
		}
		_used = 0;
		_spill_freelist = END_OF_FREELIST;
		_spill_unused = _data.size() - _buckets;
	}

	unsigned num_buckets() const { return _data.size(); }
	bool bucket_valid(unsigned i) const { return (_data.begin()[i].marker & 0x80000000u) == 0; }
	value_type& bucket_value(unsigned i) { return _data.begin()[i].value; }
	const value_type& bucket_value(unsigned i) const { return _data.begin()[i].value; }

	iterator begin() { return iterator(this, 0); }
	iterator end() { return iterator(this, num_buckets()); }
	const_iterator begin() const { return const_iterator(this, 0); }
	const_iterator end() const { return const_iterator(this, num_buckets()); }

	// Slot index of the key, or END_OF_LIST.
	unsigned find_or_fail(const K& key) const
	{
		if (_used == 0)
			return END_OF_LIST;
		unsigned i = hash(key);
		const node_type* n = _data.begin();
		if (n[i].marker == UNUSED)
			return END_OF_LIST;
		while (i != END_OF_LIST) {
			if (_equal(n[i].value.first, key))
				return i;
			i = n[i].marker;
		}
		return END_OF_LIST;
	}

	// Slot index of the key, storing it when absent; a spill slot must be available.
	unsigned find_or_make(const K& key)
	{
		unsigned i = hash(key);
		node_type* n = _data.begin();
		if (n[i].marker == UNUSED) {
			n[i].value.first = key;
			n[i].marker = END_OF_LIST;
			++_used;
			return i;
		}
		for (;;) {
			if (_equal(n[i].value.first, key))
				return i;
			if (n[i].marker == END_OF_LIST)
				break;
			i = n[i].marker;
		}
		unsigned j = allocate_spill();
		n[i].marker = j;
		n[j].value.first = key;
		n[j].marker = END_OF_LIST;
		return j;
	}

	bool full() const { return _spill_unused == 0 && _spill_freelist == END_OF_FREELIST; }
	void grow() { rehash(19 > 2 * _used + 1 ? 19 : 2 * _used + 1); }

	void rehash(unsigned new_buckets)
	{
		KV_ASSERT(new_buckets > _used, "");
		if (new_buckets <= _used)
			return;
		unsigned spill = static_cast<unsigned>(static_cast<int>(static_cast<float>(new_buckets) * 0.37f + 1.0f));
		HashMap bigger(new_buckets, spill, _data.allocator());
		clear_freelist();
		node_type* n = _data.begin();
		for (unsigned i = 0, count = _data.size(); i < count; ++i)
			if (n[i].marker != UNUSED)
				bigger.insert(n[i].value.first, n[i].value.second);
		swap(bigger);
	}

	unsigned allocate_spill()
	{
		++_used;
		node_type* n = _data.begin();
		if (_spill_freelist != END_OF_FREELIST) {
			unsigned j = _spill_freelist & 0x7fffffffu;
			_spill_freelist = n[j].marker;
			return j;
		}
		KV_ASSERT(_spill_unused > 0, "");
		unsigned j = _data.size() - _spill_unused;
		--_spill_unused;
		n[j].marker = UNUSED;
		return j;
	}

	void free_spill(unsigned j)
	{
		--_used;
		_data.begin()[j].marker = _spill_freelist;
		_spill_freelist = j | 0x80000000u;
	}

	void clear_freelist()
	{
		node_type* n = _data.begin();
		while (_spill_freelist != END_OF_FREELIST) {
			unsigned j = _spill_freelist & 0x7fffffffu;
			_spill_freelist = n[j].marker;
			n[j].marker = UNUSED;
		}
	}

	void find_and_erase(const K& key)
	{
		if (_buckets == 0)
			return;
		unsigned i = hash(key);
		node_type* n = _data.begin();
		if (n[i].marker == UNUSED)
			return;
		Allocator& a = _data.allocator();
		if (_equal(n[i].value.first, key)) {
			if (n[i].marker == END_OF_LIST) {
				reset_to_default(&n[i].value, a);
				n[i].marker = UNUSED;
				--_used;
			} else {
				// The successor moves into the home slot so the chain keeps its home.
				unsigned j = n[i].marker;
				n[i].value.~value_type();
				memcpy(static_cast<void*>(&n[i]), static_cast<const void*>(&n[j]), sizeof(node_type));
				default_construct(&n[j].value, a);
				free_spill(j);
			}
			return;
		}
		unsigned prev = i;
		unsigned c = n[i].marker;
		while (c != END_OF_LIST) {
			if (_equal(n[c].value.first, key)) {
				n[prev].marker = n[c].marker;
				reset_to_default(&n[c].value, a);
				free_spill(c);
				return;
			}
			prev = c;
			c = n[c].marker;
		}
	}

	unsigned hash(const K& key) const
	{
		KV_ASSERT(_buckets > 0, "");
		return _hash(key) % _buckets;
	}

private:
	// What a failed lookup of the const operator[] hands back once the report returns.
	static const D& missing_value()
	{
		alignas(D) static const unsigned char zero[sizeof(D)] = {};
		return *reinterpret_cast<const D*>(zero);
	}

	HASH _hash;
	EQUAL _equal;
	Vector<node_type> _data;
	unsigned _used;
	unsigned _buckets;
	unsigned _spill_unused;
	unsigned _spill_freelist;
};

}  // namespace kelvaron
