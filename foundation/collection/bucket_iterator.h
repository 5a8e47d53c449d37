/*
 * Walks a container by slot number through its num_buckets(), bucket_valid() and bucket_value().
 * Construction and increment both finish in skip_empty(), so an iterator comes to rest on a slot
 * with a key or at num_buckets(), the end position.
 */
#pragma once
// Iterators over the slots of the hashed containers that hold a key.

#include "foundation/error/error.h"

namespace kelvaron {

// Starts at the first slot at or after i that holds a key. Iterators of
// different containers always differ.
template <class C, class V>
class ConstBucketIterator {
public:
	ConstBucketIterator(const C* c, unsigned i) : _container(c), _i(i) { skip_empty(); }

	// Unchecked: at the end position _i is one past the last slot, so compare with the end first.
	const V& operator*() const { return _container->bucket_value(_i); }
	const V* operator->() const { return &_container->bucket_value(_i); }
	ConstBucketIterator& operator++()
	{
		KV_ASSERT(_i < _container->num_buckets(), "iterating past end of container");
		++_i;
		skip_empty();
		return *this;
	}
	bool cmp(const ConstBucketIterator& o) const { return _container == o._container && _i == o._i; }
	bool operator!=(const ConstBucketIterator& o) const { return !cmp(o); }
	bool operator==(const ConstBucketIterator& o) const { return cmp(o); }
	unsigned index() const { return _i; }

private:
	void skip_empty()
	{
		// With 8 slots and keys in 2 and 5, a start at 0 stops at 2, then 5, then 8.
		unsigned n = _container->num_buckets();
		while (_i < n && !_container->bucket_valid(_i))
			++_i;
	}

	const C* _container;
	unsigned _i;
};

template <class C, class V>
class BucketIterator {
public:
	BucketIterator(C* c, unsigned i) : _container(c), _i(i) { skip_empty(); }

	// A const iterator still gives a mutable V&.
	V& operator*() const { return _container->bucket_value(_i); }
	V* operator->() const { return &_container->bucket_value(_i); }
	BucketIterator& operator++()
	{
		KV_ASSERT(_i < _container->num_buckets(), "iterating past end of container");
		++_i;
		skip_empty();
		return *this;
	}
	bool cmp(const BucketIterator& o) const { return _container == o._container && _i == o._i; }
	bool operator!=(const BucketIterator& o) const { return !cmp(o); }
	bool operator==(const BucketIterator& o) const { return cmp(o); }
	unsigned index() const { return _i; }
	// The new iterator scans again from _i, and stays there while that slot holds a key.
	operator ConstBucketIterator<C, V>() const { return ConstBucketIterator<C, V>(_container, _i); }

private:
	void skip_empty()
	{
		unsigned n = _container->num_buckets();
		while (_i < n && !_container->bucket_valid(_i))
			++_i;
	}

	C* _container;
	unsigned _i;
};

}  // namespace kelvaron
