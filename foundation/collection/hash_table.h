#pragma once
// The table behind HashMap and HashSet: one node vector, a primary slot per
// bucket, then a spill area for the keys that collide. KEY_OF says where an
// entry keeps its key (see MapKeyOf and SetKeyOf below).
//
//   slot:    0                     _buckets                   _data.size()
//            | primary: home slots | spill: handed out | fresh           |
//            +---+---+---+---+-----+---+---+---+-------+-----------------+
//            | a |   | b |   | ... | b'| x | b"|  ...  |                 |
//            +---+---+---+---+-----+---+---+---+-------+-----------------+
//                      |             ^       ^         <- _spill_unused ->
//                      +-- marker ---+       |     b -> b' -> b" -> END_OF_LIST;
//                                    +-------+     x released, on the free list
//
// A node is {value, marker}. The marker of a slot holding a key has bit 31
// clear: END_OF_LIST, or the next spill slot of the key's chain. A free slot's
// marker has bit 31 set: UNUSED, or (released spill slot x) the next released
// slot's index with bit 31 set, ending in END_OF_FREELIST. _spill_freelist
// heads that list; the slot released last is reused first, before the fresh
// slots, which are handed out from the front of the never-used tail.
//
// A primary slot only holds a key whose home it is, so chains never merge.
// There is no load factor: the table grows only when a new key arrives and no
// spill slot is fresh or released.

#include "foundation/collection/bucket_iterator.h"
#include "foundation/collection/default_construct.h"
#include "foundation/collection/pair.h"
#include "foundation/collection/vector.h"

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace kelvaron {

// A 32-bit hash's home slot among `buckets`: the remainder of the division,
// found by two multiplications with the count's reciprocal, exact for every
// hash and every count from 1.
namespace hash_table {

// 2^64 / buckets, rounded up; 0 for no buckets.
inline uint64_t reciprocal(unsigned buckets) { return buckets ? ~uint64_t(0) / buckets + 1 : 0; }

inline unsigned bucket(uint32_t hash, unsigned buckets, uint64_t reciprocal)
{
	const uint64_t fraction = reciprocal * hash;
	return static_cast<unsigned>((static_cast<unsigned __int128>(fraction) * buckets) >> 64);
}

// Whether an entry is made of scalars only: its default is made at compile time.
template <class T>
struct scalar_entry : std::is_scalar<T> {};
template <class F, class S>
struct scalar_entry<Pair<F, S, false, false>> : std::bool_constant<std::is_scalar_v<F> && std::is_scalar_v<S>> {};

}  // namespace hash_table

template <class VALUE, class KEY_OF, class HASH, class EQUAL>
class HashTable {
public:
	using key_type = typename KEY_OF::key_type;
	using value_type = VALUE;
	using iterator = BucketIterator<HashTable, VALUE>;
	using const_iterator = ConstBucketIterator<HashTable, VALUE>;

	enum : unsigned {
		UNUSED = 0xfffffffeu,
		END_OF_LIST = 0x7fffffffu,
		END_OF_FREELIST = 0xffffffffu,
	};

	struct node_type {
		VALUE value;
		unsigned marker;

		constexpr node_type() : value(), marker(UNUSED) {}
		explicit node_type(Allocator& a)
		    requires is_allocator_aware_v<VALUE>
		    : value(a), marker(UNUSED)
		{
		}
	};

	// No slots: nothing is allocated until the first key is stored.
	explicit HashTable(Allocator& a)
	    : _data(a), _used(0), _buckets(0), _spill_unused(0), _spill_freelist(END_OF_FREELIST), _bucket_reciprocal(0)
	{
	}
	// All buckets + spill slots at once, every one UNUSED.
	HashTable(unsigned buckets, unsigned spill, Allocator& a)
	    : _data(a), _used(0), _buckets(buckets), _spill_unused(spill), _spill_freelist(END_OF_FREELIST),
	      _bucket_reciprocal(hash_table::reciprocal(buckets))
	{
		_data.set_capacity(buckets + spill);
		_data.resize(buckets + spill);
	}
	// The copy takes the source's allocator; assignment keeps the target's.
	HashTable(const HashTable& o)
	    : _data(o._data), _used(o._used), _buckets(o._buckets), _spill_unused(o._spill_unused),
	      _spill_freelist(o._spill_freelist), _bucket_reciprocal(o._bucket_reciprocal)
	{
	}
	HashTable& operator=(const HashTable& o)
	{
		if (this == &o)
			return *this;
		_data = o._data;
		_used = o._used;
		_buckets = o._buckets;
		_spill_unused = o._spill_unused;
		_spill_freelist = o._spill_freelist;
		_bucket_reciprocal = o._bucket_reciprocal;
		return *this;
	}

	// Exchanges contents; each table keeps its own allocator.
	void swap(HashTable& o)
	{
		if (&_data.allocator() != &o._data.allocator()) {
			// Each node block stays with the allocator that made it, so the
			// contents cross by copy.
			HashTable mine(*this);
			*this = o;
			o = mine;
			return;
		}
		_data.swap(o._data);
		std::swap(_used, o._used);
		std::swap(_buckets, o._buckets);
		std::swap(_spill_unused, o._spill_unused);
		std::swap(_spill_freelist, o._spill_freelist);
		std::swap(_bucket_reciprocal, o._bucket_reciprocal);
	}

	unsigned size() const { return _used; }
	bool empty() const { return _used == 0; }
	Allocator& allocator() const { return _data.allocator(); }

	bool has(const key_type& key) const { return find_node(key) != nullptr; }
	// Nothing happens when the key is absent.
	void erase(const key_type& key) { find_and_erase(key); }

	// Removes every key and keeps the slots: the whole spill area is fresh again.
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

	// All slots, primary and spill: the range iteration and bucket_valid cover.
	unsigned num_buckets() const { return _data.size(); }
	bool bucket_valid(unsigned i) const { return (_data.begin()[i].marker & 0x80000000u) == 0; }
	VALUE& bucket_value(unsigned i) { return _data.begin()[i].value; }
	const VALUE& bucket_value(unsigned i) const { return _data.begin()[i].value; }

	// Slot order: the primary area by bucket, then the spill area; any rehash reorders.
	iterator begin() { return iterator(this, 0); }
	iterator end() { return iterator(this, num_buckets()); }
	const_iterator begin() const { return const_iterator(this, 0); }
	const_iterator end() const { return const_iterator(this, num_buckets()); }

	// Slot index of the key, or END_OF_LIST.
	unsigned find_or_fail(const key_type& key) const
	{
		const node_type* p = find_node(key);
		return p ? static_cast<unsigned>(p - _data.begin()) : static_cast<unsigned>(END_OF_LIST);
	}

	// The slot holding the key, or null.
	const node_type* find_node(const key_type& key) const
	{
		return lookup(
		    key, [](const node_type& slot) { return &slot; }, [] { return static_cast<const node_type*>(nullptr); });
	}
	node_type* find_node(const key_type& key)
	{
		return const_cast<node_type*>(static_cast<const HashTable&>(*this).find_node(key));
	}

	// Slot index of the key, storing it when absent; a spill slot must be available.
	unsigned find_or_make(const key_type& key) { return find_or_make(key, hash(key)); }
	// The same, for a key whose home slot i is known.
	unsigned find_or_make(const key_type& key, unsigned i)
	{
		const node_type* n = _data.begin();
		unsigned m = n[i].marker;
		if (m == UNUSED)
			return store_home(key, i);
		// Each slot's marker is read with its key, before the compare.
		for (;;) {
			if (_equal(KEY_OF::key(n[i].value), key))
				return i;
			if (m == END_OF_LIST)
				return store_spill(key, i);
			i = m;
			m = n[i].marker;
		}
	}

	// Slot index of the key, storing it when absent and growing a full table first
	// (even when the key's home slot is free).
	unsigned find_or_insert(const key_type& key)
	{
		if (full())
			return grow_and_insert(key);
		return find_or_make(key);
	}

	// No spill slot is fresh or released.
	bool full() const { return _spill_unused == 0 && _spill_freelist == END_OF_FREELIST; }
	void grow() { rehash(19 > 2 * _used + 1 ? 19 : 2 * _used + 1); }

	// Rebuilds the table with new_buckets buckets and a spill area of about 37% of
	// them, reinserting the keys in slot order.
	void rehash(unsigned new_buckets)
	{
		KV_ASSERT(new_buckets > _used, "");
		if (new_buckets <= _used)
			return;
		unsigned spill = static_cast<unsigned>(static_cast<int>(static_cast<float>(new_buckets) * 0.37f + 1.0f));
		HashTable bigger(new_buckets, spill, _data.allocator());
		clear_freelist();
		// Keys land in the new table at random. The old slots are taken in
		// batches: a batch's keys are gathered without a branch on which slots
		// hold one (that is as good as random), and their home slots are fetched
		// while the batch before is inserted. Keys go in in slot order, as before.
		const node_type* n = _data.begin();
		const unsigned count = _data.size();
		RehashBatch batches[2];
		gather(batches[0], bigger, 0, count);
		for (unsigned first = 0, b = 0; first < count; first += REHASH_BATCH, b ^= 1) {
			if (first + REHASH_BATCH < count)
				gather(batches[b ^ 1], bigger, first + REHASH_BATCH, count);
			const RehashBatch& batch = batches[b];
			for (unsigned t = 0; t < batch.keys; ++t) {
				const VALUE& v = n[batch.slot[t]].value;
				// A full table grows first, which moves every home slot.
				const unsigned j = bigger.full() || bigger._buckets != batch.buckets
				                       ? bigger.find_or_insert(KEY_OF::key(v))
				                       : bigger.append_new(KEY_OF::key(v), batch.home[t]);
				KEY_OF::copy_mapped(bigger.bucket_value(j), v);
			}
		}
		swap(bigger);
	}

	// Counts a key in and hands out the last released spill slot, else the first fresh one.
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

	// Counts a key out and pushes spill slot j on the free list.
	void free_spill(unsigned j)
	{
		--_used;
		_data.begin()[j].marker = _spill_freelist;
		_spill_freelist = j | 0x80000000u;
	}

	// Turns every released spill slot back into an UNUSED one.
	void clear_freelist()
	{
		node_type* n = _data.begin();
		while (_spill_freelist != END_OF_FREELIST) {
			unsigned j = _spill_freelist & 0x7fffffffu;
			_spill_freelist = n[j].marker;
			n[j].marker = UNUSED;
		}
	}

	// An erased entry's slot gets a fresh default value; the old value is destroyed.
	void find_and_erase(const key_type& key)
	{
		if (_buckets == 0)
			return;
		unsigned i = hash(key);
		node_type* n = _data.begin();
		if (n[i].marker == UNUSED)
			return;
		Allocator& a = _data.allocator();
		if (_equal(KEY_OF::key(n[i].value), key)) {
			if (n[i].marker == END_OF_LIST) {
				reset_to_default(&n[i].value, a);
				n[i].marker = UNUSED;
				--_used;
			} else {
				// The successor moves into the home slot so the chain keeps its home.
				unsigned j = n[i].marker;
				n[i].value.~VALUE();
				memcpy(static_cast<void*>(&n[i]), static_cast<const void*>(&n[j]), sizeof(node_type));
				default_construct(&n[j].value, a);
				free_spill(j);
			}
			return;
		}
		unsigned prev = i;
		unsigned c = n[i].marker;
		while (c != END_OF_LIST) {
			if (_equal(KEY_OF::key(n[c].value), key)) {
				n[prev].marker = n[c].marker;
				reset_to_default(&n[c].value, a);
				free_spill(c);
				return;
			}
			prev = c;
			c = n[c].marker;
		}
	}

	// The key's home slot, the hash modulo the bucket count; the table must
	// have slots. Wider hashes take the division.
	unsigned hash(const key_type& key) const
	{
		KV_ASSERT(_buckets > 0, "");
		return home(key);
	}
	// hash() without its check, for callers that know the table has slots.
	unsigned home(const key_type& key) const
	{
		const auto h = _hash(key);
		if constexpr (sizeof(h) <= sizeof(uint32_t))
			return hash_table::bucket(static_cast<uint32_t>(h), _buckets, _bucket_reciprocal);
		else
			return static_cast<unsigned>(h % _buckets);
	}

protected:
	// found(slot) for the slot holding the key, else missing(): the answer is
	// made on the branch that settled it, not tested again by the caller.
	template <class FOUND, class MISSING>
	decltype(auto) lookup(const key_type& key, FOUND&& found, MISSING&& missing) const
	{
		const node_type* n;
		if constexpr (HAS_EMPTY_SLOT) {
			// The slots are chosen by the bucket count alone, the same for
			// every lookup in the table: a caller's loop chooses them once,
			// where a test of each lookup for an empty table would be one
			// branch more per key.
			n = lookup_slots();
		} else {
			// Other tables answer without hashing when empty.
			if (_used == 0)
				return missing();
			// Every stored key went in through hash(), which made this check.
			// A report call here would keep a caller's loop from holding the
			// table's fields in registers across lookups.
			KV_DEBUG_ASSERT(_buckets > 0, "");
			n = _data.begin();
		}
		const node_type* p = n + home(key);
		// The key is tested before the marker: whether a home slot is used is
		// as good as random, and a branch on it would be mispredicted about
		// every other miss. An unused home slot holds a default key, which may
		// equal the one asked for; only then is the marker needed, and the
		// work waiting for the slot to arrive from memory stays a compare.
		if (_equal(KEY_OF::key(p->value), key))
			return may_be_default(key) && p->marker == UNUSED ? missing() : found(*p);
		// UNUSED and END_OF_LIST both end the walk. Tested before the loop, a
		// miss at its home slot leaves without passing the loop's alignment.
		// Each spill slot's marker is read with its key, before the compare.
		unsigned m = p->marker;
		if (m >= END_OF_LIST)
			return missing();
		do {
			p = n + m;
			m = p->marker;
			if (_equal(KEY_OF::key(p->value), key))
				return found(*p);
		} while (m < END_OF_LIST);
		return missing();
	}

private:
	static constexpr unsigned REHASH_BATCH = 32;

	// Whether a table without slots can be read as one unused slot: an entry
	// of scalars can be made at compile time, and a 32-bit hash finds its home
	// among no buckets without a division (both multiplications give slot 0).
	static constexpr bool HAS_EMPTY_SLOT =
	    hash_table::scalar_entry<VALUE>::value &&
	    sizeof(decltype(std::declval<const HASH&>()(std::declval<const key_type&>()))) <= sizeof(uint32_t);

	// The slots a lookup reads; for a table without slots, one unused slot
	// holding a default key, so that the walk itself answers.
	const node_type* lookup_slots() const
	{
		static constexpr node_type empty{};
		return _buckets ? _data.begin() : &empty;
	}

	// Whether the key may equal the default one an unused slot holds, told
	// from the key alone where a default key can be made to compare with.
	bool may_be_default(const key_type& key) const
	{
		if constexpr (std::is_trivially_copyable_v<key_type> && std::is_default_constructible_v<key_type>)
			return _equal(key_type(), key);
		else
			return true;
	}

	// The slots holding keys among REHASH_BATCH old slots, and the keys' home
	// slots in a table of `buckets` buckets.
	struct RehashBatch {
		unsigned keys;
		unsigned buckets;
		unsigned slot[REHASH_BATCH];
		unsigned home[REHASH_BATCH];
	};

	// What find_or_make does for a key known to be absent, whose home slot is i:
	// no key of the chain needs comparing.
	unsigned append_new(const key_type& key, unsigned i)
	{
		const node_type* n = _data.begin();
		if (n[i].marker != UNUSED)
			while (n[i].marker != END_OF_LIST)
				i = n[i].marker;
		return store(key, i);
	}

	// Stores the key in slot i when it is an unused home slot, else in a spill
	// slot linked from i, the last slot of its chain.
	unsigned store(const key_type& key, unsigned i)
	{
		return _data.begin()[i].marker != UNUSED ? store_spill(key, i) : store_home(key, i);
	}

	// Stores the key in its unused home slot i.
	unsigned store_home(const key_type& key, unsigned i)
	{
		node_type* n = _data.begin();
		++_used;
		KEY_OF::key(n[i].value) = key;
		n[i].marker = END_OF_LIST;
		return i;
	}

	// Stores the key in a spill slot linked from i, the last slot of its chain.
	unsigned store_spill(const key_type& key, unsigned i)
	{
		const unsigned j = allocate_spill();
		node_type* n = _data.begin();
		n[i].marker = j;
		KEY_OF::key(n[j].value) = key;
		n[j].marker = END_OF_LIST;
		return j;
	}

	// What find_or_insert does when the table is full, kept out of the loops
	// that insert: the key may be present, else the table grows first.
	[[gnu::noinline]] unsigned grow_and_insert(const key_type& key)
	{
		unsigned i = find_or_fail(key);
		if (i != END_OF_LIST)
			return i;
		grow();
		// Keys that share one home slot can fill a fresh spill area at once:
		// grow until there is room, or the chain would run off the spill area.
		while (full())
			rehash(2 * _buckets + 1);
		return find_or_make(key);
	}

	// Fills the batch from the slots at `first` on and fetches the homes in `to`.
	void gather(RehashBatch& batch, const HashTable& to, unsigned first, unsigned count) const
	{
		const node_type* n = _data.begin();
		const unsigned last = count - first < REHASH_BATCH ? count : first + REHASH_BATCH;
		unsigned k = 0;
		for (unsigned i = first; i < last; ++i) {
			batch.slot[k] = i;
			k += n[i].marker != UNUSED;
		}
		batch.keys = k;
		batch.buckets = to._buckets;
		const node_type* homes = to._data.begin();
		for (unsigned t = 0; t < k; ++t) {
			batch.home[t] = to.hash(KEY_OF::key(n[batch.slot[t]].value));
			__builtin_prefetch(&homes[batch.home[t]], 1);
		}
	}

	HASH _hash;
	EQUAL _equal;
	Vector<node_type> _data;
	unsigned _used;
	unsigned _buckets;
	unsigned _spill_unused;
	unsigned _spill_freelist;
	uint64_t _bucket_reciprocal;
};

// A map's entry is a Pair: the key is first, the value second.
template <class K, class D>
struct MapKeyOf {
	using key_type = K;
	static K& key(Pair<K, D>& e) { return e.first; }
	static const K& key(const Pair<K, D>& e) { return e.first; }
	static void copy_mapped(Pair<K, D>& to, const Pair<K, D>& from) { to.second = from.second; }
};

// A set's entry is the key itself.
template <class K>
struct SetKeyOf {
	using key_type = K;
	static K& key(K& e) { return e; }
	static const K& key(const K& e) { return e; }
	static void copy_mapped(K&, const K&) {}
};

}  // namespace kelvaron
