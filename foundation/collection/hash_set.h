#pragma once
// The key-only form of HashMap: one node vector with a primary slot per bucket
// and a spill area for colliding keys (layout in hash_table.h).

#include "foundation/collection/functors.h"
#include "foundation/collection/hash_functors.h"
#include "foundation/collection/hash_table.h"

namespace kelvaron {

template <class K, class HASH = default_hash, class EQUAL = equal_to>
class HashSet : public HashTable<K, SetKeyOf<K>, HASH, EQUAL> {
	using Table = HashTable<K, SetKeyOf<K>, HASH, EQUAL>;

public:
	using node_type_base = typename Table::node_type;
	using Table::Table;

	// No effect when the key is present.
	void insert(const K& key) { this->find_or_insert(key); }

	// Rebuilds the table with max(26, n * 1.37) buckets even when it is already
	// larger; that count must exceed the keys held.
	void reserve(unsigned n)
	{
		int wanted = static_cast<int>(static_cast<float>(n) * 1.37f);
		this->rehash(wanted > 26 ? static_cast<unsigned>(wanted) : 26u);
	}
};

}  // namespace kelvaron
