/*
 * Checks hash maps and sets by their answers, the slots their keys land in and the memory they
 * hold. A table is a run of home buckets followed by a spill area: a key goes to its hash modulo
 * the bucket count, and later keys with the same home are chained through spill slots. Directed
 * tests pin growth, slot reuse, copying and swapping, while random ones drive the table beside a
 * standard container or beside SlotModel, which replays the slot rules. Where live allocations are
 * counted, the containers sit in an inner block so that their destructors run before the final
 * count.
 */
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/hash_set.h"
#include "foundation/memory/memory_globals.h"
#include "tests/foundation/collection/counting_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <unordered_map>
#include <vector>

using namespace kelvaron;
using test::CountingAllocator;
using test::Owned;

namespace {

// Keys whose home slot is the same in a table of `buckets` buckets.
std::vector<unsigned> colliding_keys(unsigned buckets, unsigned count, unsigned home)
{
	// Candidates are tried upwards from 0, so the keys come out distinct and ascending. The home
	// must be below the bucket count, or no key would ever qualify.
	std::vector<unsigned> keys;
	for (unsigned k = 0; keys.size() < count; ++k)
		if (default_hash()(k) % buckets == home)
			keys.push_back(k);
	return keys;
}

}  // namespace

TEST(HashMap, NewMapAnswersWithoutAllocating)
{
	CountingAllocator a;
	HashMap<unsigned, unsigned> m(a);
	EXPECT_FALSE(m.has(3));
	EXPECT_EQ(m.get(3, 77u), 77u);
	// The answer for a missing key is the end-of-chain marker, not a slot index.
	EXPECT_EQ(m.find_or_fail(3), 0x7fffffffu);
	m.erase(3);
	EXPECT_EQ(a.allocations, 0);
	EXPECT_EQ(m.num_buckets(), 0u);

	// Reading through a mutable map stores a default value for a missing key. This first insert
	// also allocates the smallest table, 19 buckets and 8 spill slots.
	EXPECT_EQ(m[5], 0u);
	EXPECT_EQ(m.num_buckets(), 19u + 8u);
	EXPECT_EQ(m.size(), 1u);
}

// An empty table, with or without slots, reads unused slots that hold a default
// key: the default key itself must still be absent, then found once stored.
TEST(HashMap, DefaultKeyIsAbsentFromEmptyTables)
{
	CountingAllocator a;
	{
		HashMap<unsigned, unsigned> fresh(a);
		EXPECT_FALSE(fresh.has(0));
		EXPECT_EQ(fresh.get(0, 77u), 77u);
		EXPECT_EQ(fresh.find_or_fail(0), 0x7fffffffu);
		EXPECT_EQ(a.allocations, 0);

		HashMap<unsigned, unsigned> cleared(a);
		for (unsigned k = 0; k < 40; ++k)
			cleared[k] = k + 1;
		cleared.clear();
		EXPECT_FALSE(cleared.has(0));
		EXPECT_EQ(cleared.get(0, 77u), 77u);
		cleared[0] = 5;
		EXPECT_EQ(cleared.get(0, 77u), 5u);
		cleared.erase(0);
		EXPECT_FALSE(cleared.has(0));

		HashSet<const void*> pointers(a);
		EXPECT_FALSE(pointers.has(nullptr));
		pointers.insert(nullptr);
		EXPECT_TRUE(pointers.has(nullptr));

		// Values that are not scalars take the other path for an empty table.
		HashMap<unsigned, DynamicString> names(a);
		EXPECT_FALSE(names.has(0));
		names[0] = "zero";
		EXPECT_TRUE(names.has(0));
	}
	EXPECT_EQ(a.live, 0);
}

TEST(HashMap, GrowthSequence)
{
	HashMap<unsigned, unsigned> m(memory_globals::default_allocator());
	std::vector<unsigned> sizes;
	// A full table is rebuilt with twice its key count plus one buckets: growth at 22 keys gives
	// 45, at 45 gives 91 and at 97 gives 195. The spill area is buckets * 0.37 + 1 cut to a whole
	// number, so 45 buckets give 17.65 and thus 17 slots.
	for (unsigned k = 0; k < 100; ++k) {
		m[k] = k * 3;
		if (sizes.empty() || sizes.back() != m.num_buckets())
			sizes.push_back(m.num_buckets());
	}
	// Buckets 19, 45, 91, 195 with spill areas 8, 17, 34, 73.
	EXPECT_EQ(sizes, (std::vector<unsigned>{19 + 8, 45 + 17, 91 + 34, 195 + 73}));
	EXPECT_EQ(m.size(), 100u);
	for (unsigned k = 0; k < 100; ++k)
		EXPECT_EQ(m[k], k * 3);

	HashMap<unsigned, unsigned> r(memory_globals::default_allocator());
	r.rehash(1001);
	EXPECT_EQ(r.num_buckets(), 1001u + 371u);
}

TEST(HashMap, SpillSlotsAndChainRepair)
{
	HashMap<unsigned, unsigned> m(memory_globals::default_allocator());
	// Storing and erasing one key allocates the table and leaves it empty. That key sat in its
	// home slot, so no spill slot has been used yet.
	m[0] = 0;  // 19 buckets, spill slots 19..26
	m.erase(0);
	std::vector<unsigned> k = colliding_keys(19, 4, 5);
	m[k[0]] = 100;
	m[k[1]] = 101;
	m[k[2]] = 102;
	// The home slot holds the first key; the others take fresh spill slots in order.
	EXPECT_EQ(m.find_or_fail(k[0]), 5u);
	EXPECT_EQ(m.find_or_fail(k[1]), 19u);
	EXPECT_EQ(m.find_or_fail(k[2]), 20u);

	// Erasing the home key moves the second key into the home slot.
	m.erase(k[0]);
	EXPECT_EQ(m.find_or_fail(k[1]), 5u);
	EXPECT_EQ(m[k[1]], 101u);
	EXPECT_EQ(m[k[2]], 102u);
	EXPECT_FALSE(m.has(k[0]));
	EXPECT_FALSE(m.bucket_valid(19));
	EXPECT_EQ(m.size(), 2u);

	// The released spill slot is the first reused.
	m[k[3]] = 103;
	EXPECT_EQ(m.find_or_fail(k[3]), 19u);

	// Erasing inside the chain unlinks the slot; the slot is reused next.
	m.erase(k[2]);
	// The chain ran through slots 5, 20 and 19, holding k[1], k[2] and k[3]. Slot 5 must now point
	// straight to 19, or k[3] would be lost.
	EXPECT_FALSE(m.bucket_valid(20));
	EXPECT_EQ(m[k[3]], 103u);
	m[k[0]] = 1;
	EXPECT_EQ(m.find_or_fail(k[0]), 20u);
	EXPECT_EQ(m.size(), 3u);
}

TEST(HashMap, FullTableGrowsEvenWhenHomeSlotIsEmpty)
{
	HashMap<unsigned, unsigned> m(memory_globals::default_allocator());
	unsigned k = 0;
	while (m.num_buckets() == 0 || !m.full())
		m[k++] = 1;
	ASSERT_EQ(m.num_buckets(), 27u);
	// Keys below k are stored, so the search from k finds a new key whose home bucket is still
	// empty.
	unsigned fresh = k;
	while (m.bucket_valid(default_hash()(fresh) % 19))
		++fresh;
	unsigned used = m.size();
	// The key would fit its home slot, yet an insert of a new key tests for a full table first.
	// With 22 keys stored the new table has 45 buckets and 17 spill slots, 62 in all.
	m[fresh] = 2;
	EXPECT_EQ(m.num_buckets(), 2 * used + 1 + static_cast<unsigned>((2 * used + 1) * 0.37f + 1.0f));
}

TEST(HashMap, KeysSharingOneHomeNeverOverrunTheSpillArea)
{
	// Pointer keys that differ only above bit 31 all hash alike; the table must
	// keep growing until the chain fits instead of running out of spill slots.
	HashMap<const void*, unsigned> m(memory_globals::default_allocator());
	for (unsigned long long i = 0; i < 40; ++i)
		m[reinterpret_cast<const void*>((i << 32) | 0x1000)] = static_cast<unsigned>(i);
	// One key takes the home slot and the other 39 need spill slots, far more than the 8 of the
	// first table.
	EXPECT_EQ(m.size(), 40u);
	for (unsigned long long i = 0; i < 40; ++i)
		EXPECT_EQ(m[reinterpret_cast<const void*>((i << 32) | 0x1000)], i);
	HashSet<const void*> s(memory_globals::default_allocator());
	for (unsigned long long i = 0; i < 40; ++i)
		s.insert(reinterpret_cast<const void*>((i << 32) | 0x1000));
	EXPECT_EQ(s.size(), 40u);
}

// Many erases between inserts reuse the released spill slots and keep every
// chain whole across the rehashes that still happen; a clear empties them all.
TEST(HashMap, ChurnAcrossRehashesAndClear)
{
	HashMap<unsigned, unsigned> m(memory_globals::default_allocator());
	std::set<unsigned> live;
	std::mt19937 rng(17);
	for (int round = 0; round < 40; ++round) {
		for (int i = 0; i < 200; ++i) {
			const unsigned key = rng() % 3000;
			m[key] = key + 1;
			live.insert(key);
		}
		for (int i = 0; i < 180; ++i) {
			const unsigned key = rng() % 3000;
			m.erase(key);
			live.erase(key);
		}
		ASSERT_EQ(m.size(), live.size());
		// Every key of the range is looked up, stored or not. Stored values are key + 1 and so at
		// least 1, which leaves 0 to mean absent.
		for (unsigned key = 0; key < 3000; ++key)
			ASSERT_EQ(m.get(key, 0u), live.count(key) ? key + 1 : 0u) << key << " in round " << round;
	}
	m.clear();
	for (unsigned key = 0; key < 3000; ++key)
		ASSERT_FALSE(m.has(key));
	HashSet<const void*> s(memory_globals::default_allocator());
	// Pointers that hash alike share one chain, which erases must keep whole.
	for (unsigned long long i = 0; i < 20; ++i)
		s.insert(reinterpret_cast<const void*>((i << 32) | 0x2000));
	// Seven of the twenty keys leave the shared chain, and each of the other thirteen must stay
	// reachable.
	for (unsigned long long i = 0; i < 20; i += 3)
		s.erase(reinterpret_cast<const void*>((i << 32) | 0x2000));
	for (unsigned long long i = 0; i < 20; ++i)
		EXPECT_EQ(s.has(reinterpret_cast<const void*>((i << 32) | 0x2000)), i % 3 != 0);
}

TEST(HashMap, InsertGetAndConstLookup)
{
	HashMap<unsigned, unsigned> m(memory_globals::default_allocator());
	m.insert(4, 40);
	m.insert(4, 41);
	EXPECT_EQ(m.size(), 1u);
	const auto& cm = m;
	EXPECT_EQ(cm[4], 41u);
	unsigned fallback = 9;
	// For a missing key the fallback itself is returned by reference, so the result lives no
	// longer than the fallback does.
	EXPECT_EQ(&m.get(5, fallback), &fallback);
	EXPECT_EQ(cm.get(4, 0u), 41u);
}

TEST(HashMapDeathTest, Assertions)
{
	HashMap<unsigned, unsigned> m(memory_globals::default_allocator());
	m[1] = 1;
	const auto& cm = m;
	// A const map cannot add the missing key as the mutable operator does, so it asserts.
	EXPECT_EXIT(cm[2], testing::ExitedWithCode(1), "Assertion failed: i != END_OF_LIST\n\nkey not in map");
	EXPECT_EXIT(++m.end(), testing::ExitedWithCode(1),
	            "Assertion failed: _i < _container->num_buckets\\(\\)\n\niterating past end of container");
	HashSet<unsigned> s(memory_globals::default_allocator());
	for (unsigned i = 0; i < 30; ++i)
		s.insert(i);
	// A reserve for 10 keys means 26 buckets, which is not more than the 30 keys already stored,
	// so the check stops it.
	EXPECT_EXIT(s.reserve(10), testing::ExitedWithCode(1), "Assertion failed: new_buckets > _used\n\n");
}

TEST(HashMap, ClearKeepsSlots)
{
	HashMap<unsigned, unsigned> m(memory_globals::default_allocator());
	for (unsigned k = 0; k < 30; ++k)
		m[k] = k;
	unsigned slots = m.num_buckets();
	m.clear();
	EXPECT_EQ(m.num_buckets(), slots);
	EXPECT_EQ(m.size(), 0u);
	EXPECT_TRUE(m.begin() == m.end());
	// Twenty new keys must fit without growth, which needs the spill slots used before the clear
	// to be available again.
	for (unsigned k = 100; k < 120; ++k)
		m[k] = k;
	EXPECT_EQ(m.num_buckets(), slots);
}

TEST(HashMap, IterationVisitsEachKeyOnce)
{
	HashMap<unsigned, unsigned> m(memory_globals::default_allocator());
	std::set<unsigned> expected;
	for (unsigned k = 0; k < 500; k += 3) {
		m[k] = k + 1;
		expected.insert(k);
	}
	// Multiples of 9 are also multiples of 3, so each key erased here had been stored.
	for (unsigned k = 0; k < 500; k += 9) {
		m.erase(k);
		expected.erase(k);
	}
	// A multiset keeps repeats, so comparing its size with the expected set shows a key that was
	// visited twice.
	std::multiset<unsigned> seen;
	unsigned last_index = 0;
	for (auto it = m.begin(); it != m.end(); ++it) {
		EXPECT_GE(it.index(), last_index);
		last_index = it.index();
		seen.insert(it->first);
		EXPECT_EQ(it->second, it->first + 1);
	}
	EXPECT_EQ(std::set<unsigned>(seen.begin(), seen.end()), expected);
	EXPECT_EQ(seen.size(), expected.size());
	const auto& cm = m;
	HashMap<unsigned, unsigned>::const_iterator ci = m.begin();
	EXPECT_TRUE(ci == cm.begin());
}

TEST(HashMap, ValuesAreDestroyedOnEraseClearAndDestruction)
{
	CountingAllocator a;
	{
		HashMap<unsigned, Owned> m(a);
		for (unsigned k = 0; k < 50; ++k)
			m[k].value = static_cast<int>(k);
		int with_values = a.live;
		// Every slot holds one constructed pair, so the blocks equal the slots plus the node vector.
		EXPECT_EQ(with_values, static_cast<int>(m.num_buckets()) + 1);
		for (unsigned k = 0; k < 50; k += 2)
			m.erase(k);
		// An erased slot keeps a constructed pair, so the number of live blocks does not fall when
		// keys go.
		EXPECT_EQ(a.live, with_values);
		for (unsigned k = 1; k < 50; k += 2)
			EXPECT_EQ(m[k].value, static_cast<int>(k));
		m.clear();
		EXPECT_EQ(a.live, with_values);
		EXPECT_EQ(Owned::instances, static_cast<int>(m.num_buckets()));
	}
	EXPECT_EQ(a.live, 0);
	EXPECT_EQ(Owned::instances, 0);
}

TEST(HashMap, DynamicStringValuesAndCopies)
{
	CountingAllocator a, b;
	{
		HashMap<unsigned, DynamicString> m(a);
		for (unsigned k = 0; k < 40; ++k)
			m[k] = k % 2 ? "odd value that is long" : "even";
		for (unsigned k = 0; k < 40; k += 4)
			m.erase(k);
		// A copy takes the allocator of its source, whereas an assigned map keeps its own and
		// copies the contents over to it.
		HashMap<unsigned, DynamicString> copy(m);
		EXPECT_EQ(&copy.allocator(), &a);
		HashMap<unsigned, DynamicString> assigned(b);
		assigned = m;
		EXPECT_EQ(&assigned.allocator(), &b);
		// Assigning a map to itself must not destroy the contents before they are copied; the loop
		// below would find the keys gone.
		assigned = assigned;
		for (unsigned k = 0; k < 40; ++k) {
			EXPECT_EQ(copy.has(k), k % 4 != 0);
			EXPECT_EQ(assigned.has(k), k % 4 != 0);
			if (k % 4) {
				EXPECT_STREQ(assigned[k].c_str(), k % 2 ? "odd value that is long" : "even");
			}
		}
		HashMap<unsigned, DynamicString> other(a);
		other[1000] = "x";
		other.swap(copy);
		EXPECT_TRUE(other.has(1));
		EXPECT_TRUE(copy.has(1000));
		EXPECT_EQ(copy.size(), 1u);

		// Maps on different allocators exchange their contents and keep their
		// allocators; a set likewise.
		HashMap<unsigned, DynamicString> on_b(b);
		on_b[7] = "seven";
		other.swap(on_b);
		EXPECT_EQ(&other.allocator(), &a);
		EXPECT_EQ(&on_b.allocator(), &b);
		EXPECT_EQ(other.size(), 1u);
		EXPECT_STREQ(other[7].c_str(), "seven");
		// The strings must move over too: each one reports the allocator of the map it now lives
		// in, not the one it was built with.
		EXPECT_EQ(&other[7].allocator(), &a);
		EXPECT_TRUE(on_b.has(1));
		EXPECT_EQ(&on_b[1].allocator(), &b);
		HashSet<unsigned> set_a(a), set_b(b);
		set_a.insert(1);
		set_b.insert(2);
		set_b.insert(3);
		set_a.swap(set_b);
		EXPECT_EQ(&set_a.allocator(), &a);
		EXPECT_EQ(set_a.size(), 2u);
		EXPECT_TRUE(set_b.has(1) && !set_b.has(2));
	}
	EXPECT_EQ(a.live, 0);
	EXPECT_EQ(b.live, 0);
}

// The home slot comes from a reciprocal instead of a division: it must be the
// remainder for every hash, at the extremes of both the hash and the count.
TEST(HashMap, HomeSlotIsTheHashModuloTheBucketCount)
{
	std::mt19937 rng(11);
	std::vector<unsigned> counts = {1, 2, 3, 19, 45, 91, 195, 1001, 65535, 65536, 65537, 0x7FFFFFFFu, 0x80000000u,
	                                 0xFFFFFFFEu, 0xFFFFFFFFu};
	// About a quarter of the extra counts come from the whole 32-bit range and the rest lie
	// between 1 and 5000000.
	for (int i = 0; i < 200; ++i)
		counts.push_back(rng() % 4 == 0 ? rng() : rng() % 5000000 + 1);
	for (unsigned buckets : counts) {
		const uint64_t r = hash_table::reciprocal(buckets);
		// The hashes at buckets - 1 and buckets sit on both sides of the wrap, where a reciprocal
		// rounded wrongly would be off by one first.
		std::vector<uint32_t> hashes = {0, 1, buckets - 1, buckets, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
		for (int k = 0; k < 2000; ++k)
			hashes.push_back(static_cast<uint32_t>(rng()));
		for (uint32_t h : hashes)
			ASSERT_EQ(hash_table::bucket(h, buckets, r), h % buckets) << h << " over " << buckets;
	}
	// The constructor takes the bucket count and the spill count apart. The home slot depends on
	// the 391 buckets alone, not on all 536 slots.
	HashMap<unsigned, unsigned> m(391, 145, memory_globals::default_allocator());
	for (unsigned k = 0; k < 1000; ++k)
		EXPECT_EQ(m.hash(k), default_hash()(k) % 391);
}

TEST(HashMap, RandomOperationsMatchStdUnorderedMap)
{
	CountingAllocator a;
	{
		HashMap<unsigned, unsigned> m(a);
		std::unordered_map<unsigned, unsigned> ref;
		std::mt19937 rng(5);
		for (int i = 0; i < 20000; ++i) {
			unsigned k = rng() % 700;
			// Half of the steps store, a quarter erase and a quarter look up. With 700 possible
			// keys, overwrites and erases of stored keys are frequent.
			switch (rng() % 4) {
			case 0:
			case 1:
				m[k] = static_cast<unsigned>(i);
				ref[k] = static_cast<unsigned>(i);
				break;
			case 2:
				m.erase(k);
				ref.erase(k);
				break;
			case 3:
				EXPECT_EQ(m.has(k), ref.count(k) == 1);
				break;
			}
			ASSERT_EQ(m.size(), ref.size());
		}
		// Stored values stay below 20000, so the fallback ~0u cannot pass for one of them.
		for (auto& kv : ref)
			EXPECT_EQ(m.get(kv.first, ~0u), kv.second);
		unsigned visited = 0;
		for (auto it = m.begin(); it != m.end(); ++it)
			++visited;
		EXPECT_EQ(visited, ref.size());
	}
	EXPECT_EQ(a.live, 0);
}

namespace {

// The table's rules written out plainly, slot by slot, to hold the real table
// to: where every key lands, across growth, erases and rehashes, is the order
// iteration gives, and callers' outputs follow it.
template <class K>
struct SlotModel {
	// A marker with the top bit clear belongs to a used slot and holds the next slot of its chain,
	// or END. With the top bit set the slot is not in use: it is UNUSED, or it links to the next
	// released slot, or it is FREE_END. Releasing slot 19 while no other is free stores FREE_END
	// in its marker and makes free_head 0x80000013.
	static constexpr unsigned UNUSED = 0xfffffffeu, END = 0x7fffffffu, FREE_END = 0xffffffffu;
	struct Slot {
		K key{};
		unsigned value = 0;
		unsigned marker = UNUSED;
	};
	std::vector<Slot> slots;
	// The home buckets come first in slots. The last fresh slots have not been handed out yet, and
	// free_head leads to the spill slot released most recently.
	unsigned used = 0, buckets = 0, fresh = 0, free_head = FREE_END;

	unsigned home(K key) const { return default_hash()(key) % buckets; }
	// Only the spill area counts here; empty home buckets do not keep a table from being full.
	bool full() const { return fresh == 0 && free_head == FREE_END; }
	unsigned find(K key) const
	{
		// This also covers a table without buckets, where home would divide by zero.
		if (used == 0)
			return END;
		unsigned i = home(key);
		// A chain starts in its home slot, so an unused home means that no key with this home is
		// stored. Home slots do not enter the free list, so UNUSED is the one empty marker to test
		// for.
		if (slots[i].marker == UNUSED)
			return END;
		for (; i != END; i = slots[i].marker)
			if (slots[i].key == key)
				return i;
		return END;
	}
	unsigned take_spill()
	{
		// The caller must have made sure that the table is not full. The key count rises here for
		// a spilled key, while set counts a key that goes into its home slot.
		++used;
		if (free_head != FREE_END) {
			const unsigned j = free_head & 0x7fffffffu;
			free_head = slots[j].marker;
			return j;
		}
		// Fresh slots are taken from the front of the spill area: with 27 slots and 8 fresh ones
		// this gives 27 - 8 = 19, and the next call gives 20.
		const unsigned j = static_cast<unsigned>(slots.size()) - fresh--;
		slots[j].marker = UNUSED;
		return j;
	}
	void set(K key, unsigned value)
	{
		// Growth is decided before the home slot is looked at. Overwriting a stored key needs no
		// slot, so it leaves even a full table as it is.
		if (buckets == 0 || full()) {
			if (buckets && find(key) != END) {
				slots[find(key)].value = value;
				return;
			}
			rehash(std::max(19u, 2 * used + 1));
			// Keys sharing a home can fill a fresh spill area at once.
			while (full())
				rehash(2 * buckets + 1);
		}
		// The home must be computed after any rehash, since it depends on the bucket count.
		unsigned i = home(key);
		if (slots[i].marker == UNUSED) {
			slots[i] = {key, value, END};
			++used;
			return;
		}
		for (;; i = slots[i].marker) {
			if (slots[i].key == key) {
				slots[i].value = value;
				return;
			}
			if (slots[i].marker == END)
				break;
		}
		// The walk stopped at the tail of the chain, so i is the slot to link from and new keys
		// join at the end.
		const unsigned j = take_spill();
		slots[i].marker = j;
		slots[j] = {key, value, END};
	}
	void rehash(unsigned new_buckets)
	{
		SlotModel bigger;
		bigger.buckets = new_buckets;
		bigger.fresh = static_cast<unsigned>(static_cast<int>(static_cast<float>(new_buckets) * 0.37f + 1.0f));
		bigger.slots.resize(new_buckets + bigger.fresh);
		// Keys are moved in slot order, homes before spill slots, and that order fixes where they
		// land. If the new spill area fills on the way, set grows bigger itself, so the result can
		// have more buckets than were asked for.
		for (const Slot& s : slots)
			if ((s.marker & 0x80000000u) == 0)
				bigger.set(s.key, s.value);
		*this = bigger;
	}
	void erase(K key)
	{
		if (buckets == 0)
			return;
		const unsigned i = home(key);
		if (slots[i].marker == UNUSED)
			return;
		unsigned prev = END;
		for (unsigned c = i; c != END; prev = c, c = slots[c].marker) {
			if (!(slots[c].key == key))
				continue;
			unsigned released = c;
			// A key alone in its home slot leaves that slot unused again, with nothing to release.
			if (prev == END && slots[c].marker == END) {
				slots[c] = Slot();
				--used;
				return;
			}
			if (prev == END) {
				// The home slot must stay the head of the chain, so the second entry is copied
				// into it together with its marker. For the chain 5, 19, 20, slot 5 then leads to
				// 20 and slot 19 is released.
				released = slots[c].marker;
				slots[c] = slots[released];
			} else {
				slots[prev].marker = slots[c].marker;
			}
			slots[released] = Slot();
			--used;
			// The reset above sets the marker to UNUSED, so the free-list link has to be written
			// after it. The newest released slot becomes the head and is reused first.
			slots[released].marker = free_head;
			free_head = released | 0x80000000u;
			return;
		}
	}
};

// The slot counts are compared first, so the loop stays inside both tables. Keys and values are
// read only from slots in use.
template <class K>
void expect_same_slots(const HashMap<K, unsigned>& m, const SlotModel<K>& model, int step)
{
	ASSERT_EQ(m.num_buckets(), model.slots.size()) << "step " << step;
	ASSERT_EQ(m.size(), model.used) << "step " << step;
	for (unsigned i = 0; i < m.num_buckets(); ++i) {
		const bool valid = (model.slots[i].marker & 0x80000000u) == 0;
		ASSERT_EQ(m.bucket_valid(i), valid) << "slot " << i << ", step " << step;
		if (valid) {
			ASSERT_EQ(m.bucket_value(i).first, model.slots[i].key) << "slot " << i << ", step " << step;
			ASSERT_EQ(m.bucket_value(i).second, model.slots[i].value) << "slot " << i << ", step " << step;
		}
	}
}

template <class K, class MakeKey>
void run_against_model(unsigned seed, int steps, MakeKey make_key)
{
	HashMap<K, unsigned> m(memory_globals::default_allocator());
	SlotModel<K> model;
	std::mt19937 rng(seed);
	for (int step = 0; step < steps; ++step) {
		const K key = make_key(rng);
		const unsigned r = rng() % 8;
		if (r < 5) {
			m[key] = static_cast<unsigned>(step);
			model.set(key, static_cast<unsigned>(step));
		} else if (r < 7) {
			m.erase(key);
			model.erase(key);
		} else {
			// Both sides answer with a slot index, or with the same end marker for a missing key,
			// so this checks placement and not just presence.
			ASSERT_EQ(m.find_or_fail(key), model.find(key)) << "step " << step;
		}
		// A full scan runs every thousand steps. If the slot counts differ, it runs at once and
		// the failure names the step where growth diverged.
		if (step % 1000 == 0 || m.num_buckets() != model.slots.size())
			expect_same_slots(m, model, step);
	}
	expect_same_slots(m, model, steps);
}

}  // namespace

// Random keys over a range that keeps many chains, and runs of pointer keys
// that share one home slot (so that a rehash's new table fills its spill area
// and grows again while keys are still being moved), end in the very slots the
// rules give, including the key that equals an unused slot's default key.
TEST(HashMap, EverySlotMatchesTheRulesAcrossGrowthAndErases)
{
	run_against_model<unsigned>(21, 30000, [](std::mt19937& rng) {
		const unsigned r = rng();
		return r % 16 == 0 ? 0u : r % 5000;
	});
	run_against_model<unsigned>(22, 40000, [](std::mt19937& rng) { return rng() % 20000; });
	run_against_model<const void*>(23, 20000, [](std::mt19937& rng) {
		// A quarter of the draws use the low half 0x3000 under 48 possible high halves, so up to
		// 48 of those keys share one home. The other low halves spread over 3000 values.
		const unsigned long long r = rng();
		const unsigned long long low = r % 4 == 0 ? 0x3000 : 0x10 * (r % 3000);
		return reinterpret_cast<const void*>(((r >> 8) % 48) << 32 | low);
	});
}

TEST(HashSet, InsertReserveEraseAndIterate)
{
	CountingAllocator a;
	{
		HashSet<unsigned> s(a);
		EXPECT_FALSE(s.has(1));
		s.erase(1);
		EXPECT_EQ(a.allocations, 0);
		s.reserve(10);
		EXPECT_EQ(s.num_buckets(), 26u + 10u);
		s.reserve(100);
		EXPECT_EQ(s.num_buckets(), 137u + 51u);
		s.insert(7);
		s.insert(7);
		EXPECT_EQ(s.size(), 1u);
		// The key 7 stored above is one of these multiples, so the set holds 300 keys before half
		// of them are erased.
		for (unsigned k = 0; k < 300; ++k)
			s.insert(k * 7);
		for (unsigned k = 0; k < 300; k += 2)
			s.erase(k * 7);
		std::set<unsigned> seen;
		for (unsigned key : s)
			EXPECT_TRUE(seen.insert(key).second);
		EXPECT_EQ(seen.size(), 150u);
		EXPECT_EQ(s.size(), 150u);
		for (unsigned k = 0; k < 300; ++k)
			EXPECT_EQ(s.has(k * 7), k % 2 == 1);
		HashSet<unsigned> copy(s);
		// The source is cleared before the copy is examined, so the copy must have slots of its
		// own.
		s.clear();
		EXPECT_TRUE(s.begin() == s.end());
		EXPECT_EQ(copy.size(), 150u);
	}
	EXPECT_EQ(a.live, 0);
}

TEST(HashSet, RawHashKeys)
{
	CountingAllocator a;
	{
		HashSet<unsigned long long, raw_hash> ids(a);
		// Both keys have the same low 32 bits; a lookup that narrowed the key would wrongly find
		// the second one.
		ids.insert(0xffffffff00000005ull);
		EXPECT_TRUE(ids.has(0xffffffff00000005ull));
		EXPECT_FALSE(ids.has(0x5ull));
	}
	EXPECT_EQ(a.live, 0);
}
