#pragma once
// A hashed map kept in one node vector: a primary slot per bucket, followed by
// a spill area whose slots hold the keys that collide (layout in hash_table.h).

#include "foundation/collection/functors.h"
#include "foundation/collection/hash_functors.h"
#include "foundation/collection/hash_table.h"
#include "foundation/collection/pair.h"

namespace kelvaron {

template <class K, class D, class HASH = default_hash, class EQUAL = equal_to>
class HashMap : public HashTable<Pair<K, D>, MapKeyOf<K, D>, HASH, EQUAL> {
	using Table = HashTable<Pair<K, D>, MapKeyOf<K, D>, HASH, EQUAL>;

public:
	using Table::END_OF_LIST;
	using Table::Table;

	// The key's value, inserted as a default value when absent.
	D& operator[](const K& key) { return this->bucket_value(this->find_or_insert(key)).second; }
	// The key must be present.
	const D& operator[](const K& key) const
	{
		unsigned i = this->find_or_fail(key);
		KV_ASSERT(i != END_OF_LIST, "key not in map");
		if (i == END_OF_LIST)
			return missing_value();
		return this->bucket_value(i).second;
	}

	// The key's value, or fallback itself when absent.
	const D& get(const K& key, const D& fallback) const
	{
		return this->lookup(
		    key, [](const typename Table::node_type& slot) -> const D& { return slot.value.second; },
		    [&]() -> const D& { return fallback; });
	}
	D& get(const K& key, D& fallback)
	{
		return this->lookup(
		    key, [](const typename Table::node_type& slot) -> D& { return const_cast<D&>(slot.value.second); },
		    [&]() -> D& { return fallback; });
	}

	// Overwrites the value of a present key.
	void insert(const K& key, const D& value) { (*this)[key] = value; }

private:
	// What a failed lookup of the const operator[] hands back once the report returns.
	static const D& missing_value()
	{
		alignas(D) static const unsigned char zero[sizeof(D)] = {};
		return *reinterpret_cast<const D*>(zero);
	}
};

}  // namespace kelvaron
