/*
 * Checks the ordered Map and Set: exact node shapes after a split, a borrow and a merge, the
 * results of lookups and erases, copying, and long random runs compared with std::map and
 * std::set. The shape tests read m.root() and its data and subtrees through keys_of, while larger
 * trees are walked by check_node. Where a CountingAllocator is used, the containers live in an
 * inner block, so they are destroyed before the live count is compared with zero. The random
 * generators have fixed seeds, so a failing run can be repeated.
 */
#include "foundation/collection/const_string.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/map.h"
#include "foundation/collection/set.h"
#include "foundation/memory/memory_globals.h"
#include "tests/foundation/collection/counting_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

using namespace kelvaron;
using test::CountingAllocator;

namespace {

// Reads the keys of this one node without descending, so a test can compare the exact content of a
// node.
template <class NODE>
std::vector<unsigned> keys_of(const NODE& n)
{
	std::vector<unsigned> r;
	for (unsigned i = 0; i < n.data.size(); ++i)
		r.push_back(n.data[i].first);
	return r;
}

// Both ends are included: range(1, 3) gives 1, 2, 3 and range(0, 0) gives the single key 0.
std::vector<unsigned> range(unsigned from, unsigned to)
{
	std::vector<unsigned> r;
	for (unsigned i = from; i <= to; ++i)
		r.push_back(i);
	return r;
}

// Checks parent links, sorted entries, node fill and the entry count of a subtree.
template <class NODE>
unsigned check_node(const NODE* n, const NODE* root, unsigned& last, bool& first)
{
	unsigned count = n->data.size();
	if (n != root) {
		EXPECT_LE(n->data.size(), 19u);
	}
	bool is_leaf = n->subtrees.empty();
	// An inner node has one subtree on each side of every entry. A root emptied by a merge has 0
	// entries and 1 subtree, which keeps the rule.
	if (!is_leaf) {
		EXPECT_EQ(n->subtrees.size(), n->data.size() + 1);
	}
	// In-order walk: subtree i comes before entry i, and the extra round at i == data.size()
	// visits only the last subtree.
	for (unsigned i = 0; i <= n->data.size(); ++i) {
		if (!is_leaf) {
			EXPECT_EQ(n->subtrees[i]->parent, n);
			count += check_node(n->subtrees[i], root, last, first);
		}
		if (i < n->data.size()) {
			// last and first are shared by the whole recursion, so a key is compared with its
			// predecessor even when that lies in another node. first is needed because no unsigned
			// value, not even 0, could mark "no key yet".
			if (!first) {
				EXPECT_LT(last, n->data[i].first);
			}
			last = n->data[i].first;
			first = false;
		}
	}
	return count;
}

}  // namespace

TEST(Map, TwentiethKeySplitsTheRootInPlace)
{
	Map<unsigned, unsigned> m(memory_globals::default_allocator());
	// Kept to show that the split refills the same root object, so pointers to the root stay good.
	const auto* root = &m.root();
	for (unsigned k = 1; k <= 19; ++k)
		m[k] = k * 10;
	EXPECT_TRUE(m.root().subtrees.empty());
	EXPECT_EQ(keys_of(m.root()), range(1, 19));
	// The root is full at 19 keys. With the twentieth, 11 stays in the root, 10 keys go to the
	// left leaf and 9 to the right one.
	m[20u] = 200;
	EXPECT_EQ(&m.root(), root);
	EXPECT_EQ(keys_of(m.root()), (std::vector<unsigned>{11}));
	ASSERT_EQ(m.root().subtrees.size(), 2u);
	EXPECT_EQ(keys_of(*m.root().subtrees[0]), range(1, 10));
	EXPECT_EQ(keys_of(*m.root().subtrees[1]), range(12, 20));
	EXPECT_EQ(m.root().subtrees[0]->parent, root);
	EXPECT_EQ(m.root().subtrees[1]->parent, root);
	EXPECT_EQ(m.size(), 20u);
	for (unsigned k = 1; k <= 20; ++k)
		EXPECT_EQ(m.get(k), k * 10);
}

TEST(Map, InsertOverwritesAndIndexAddsDefault)
{
	Map<unsigned, unsigned> m(memory_globals::default_allocator());
	m.insert(3u, 30u);
	m.insert(3u, 31u);
	EXPECT_EQ(m.size(), 1u);
	EXPECT_EQ(m.get(3u), 31u);
	// Indexing a missing key stores it with value 0, which raises the size to 2; count(8u) only
	// looks and adds nothing.
	EXPECT_EQ(m[7u], 0u);
	EXPECT_EQ(m.size(), 2u);
	EXPECT_EQ(m.count(7u), 1u);
	EXPECT_EQ(m.count(8u), 0u);
	// Erasing end() or a key that is not stored is allowed and leaves the map as it was.
	EXPECT_TRUE(m.erase(m.end()) == m.end());
	m.erase(99u);
	EXPECT_EQ(m.size(), 2u);
	// The bound is strict: with keys 3 and 7, upper_bound(3) is 7 and not 3 itself.
	EXPECT_TRUE(m.upper_bound(3u) == m.find(7u));
	EXPECT_TRUE(m.upper_bound(7u) == m.end());
	EXPECT_TRUE(m.upper_bound(0u) == m.find(3u));
}

TEST(MapDeathTest, GetOfMissingKey)
{
	Map<unsigned, unsigned> m(memory_globals::default_allocator());
	// The expected text is a regular expression, hence the escaped parentheses.
	EXPECT_EXIT(m.get(1u), testing::ExitedWithCode(1), "Assertion failed: it != end\\(\\)");
}

TEST(Map, EraseInnerEntryReturnsSuccessor)
{
	Map<unsigned, unsigned> m(memory_globals::default_allocator());
	for (unsigned k = 1; k <= 40; ++k)
		m[k] = k + 1000;
	// With 40 keys the root is an inner node, so this entry has a subtree on both sides. Its
	// successor lies in another node, and erase must return it whatever moves to fill the gap.
	unsigned inner = m.root().data[0].first;
	auto it = m.erase(m.find(inner));
	ASSERT_TRUE(it != m.end());
	EXPECT_EQ(it->first, inner + 1);
	EXPECT_EQ(it->second, inner + 1 + 1000);
	EXPECT_FALSE(m.has(inner));
	EXPECT_EQ(m.size(), 39u);
}

TEST(Map, MergeAndBorrowThroughTheParent)
{
	// Leaves of 10 and 9 under a root of one entry: erasing from the right leaf
	// (at its minimum, left sibling at 10) borrows from the left.
	Map<unsigned, unsigned> m(memory_globals::default_allocator());
	for (unsigned k = 1; k <= 20; ++k)
		m[k] = k;
	// 20 leaves {12..20} with 8 keys, one below the minimum. 11 comes down from the root and 10
	// goes up from the left leaf, so both leaves end at 9.
	m.erase(20u);
	EXPECT_EQ(keys_of(*m.root().subtrees[0]), range(1, 9));
	EXPECT_EQ(keys_of(m.root()), (std::vector<unsigned>{10}));
	EXPECT_EQ(keys_of(*m.root().subtrees[1]), range(11, 19));
	// Both leaves at 9: the next erase merges them and the root keeps no entry.
	m.erase(1u);
	// The left leaf is down to 2..9, so 8 keys, the separator 10 and the 9 keys 11..19 make one
	// leaf of 18. An empty root therefore does not mean an empty map.
	EXPECT_TRUE(m.root().data.empty());
	ASSERT_EQ(m.root().subtrees.size(), 1u);
	EXPECT_EQ(keys_of(*m.root().subtrees[0]), range(2, 19));
	// The tree still works with an empty root.
	EXPECT_TRUE(m.has(2u));
	EXPECT_EQ(m.begin()->first, 2u);
	// 100 fills the leaf to 19 keys, so 0 is one more than a leaf may hold and has to split it
	// below the empty root.
	m[100u] = 1;
	m[0u] = 1;
	std::vector<unsigned> walk;
	for (auto it = m.begin(); it != m.end(); ++it)
		walk.push_back(it->first);
	std::vector<unsigned> expected = range(0, 0);
	for (unsigned k = 2; k <= 19; ++k)
		expected.push_back(k);
	expected.push_back(100);
	EXPECT_EQ(walk, expected);
}

TEST(Map, RandomOperationsMatchStdMap)
{
	CountingAllocator a;
	{
		Map<unsigned, unsigned> m(a);
		std::map<unsigned, unsigned> ref;
		std::mt19937 rng(9);
		for (int i = 0; i < 6000; ++i) {
			// 6000 rounds over 1500 keys make writes hit stored keys and erases miss. Three of
			// five operations write, one erases by key and one by iterator.
			unsigned k = rng() % 1500;
			unsigned op = rng() % 5;
			if (op < 3) {
				m[k] = static_cast<unsigned>(i);
				ref[k] = static_cast<unsigned>(i);
			} else if (op == 3) {
				m.erase(k);
				ref.erase(k);
			} else {
				auto it = ref.find(k);
				if (it == ref.end()) {
					EXPECT_TRUE(m.find(k) == m.end());
				} else {
					auto next = m.erase(m.find(k));
					auto ref_next = ref.erase(it);
					if (ref_next == ref.end())
						EXPECT_TRUE(next == m.end());
					else
						EXPECT_EQ(next->first, ref_next->first);
				}
			}
			// Ends the test at the first round where the two maps differ in size.
			ASSERT_EQ(m.size(), ref.size());
		}
		std::vector<std::pair<unsigned, unsigned>> walk, expected(ref.begin(), ref.end());
		for (auto it = m.begin(); it != m.end(); ++it)
			walk.emplace_back(it->first, it->second);
		EXPECT_EQ(walk, expected);
		unsigned last = 0;
		bool first = true;
		// Recounts the entries from the nodes themselves, independently of m.size().
		EXPECT_EQ(check_node(&m.root(), &m.root(), last, first), ref.size());
		for (unsigned k = 0; k < 1500; k += 7) {
			auto ub = m.upper_bound(k);
			auto rub = ref.upper_bound(k);
			if (rub == ref.end())
				EXPECT_TRUE(ub == m.end());
			else
				EXPECT_EQ(ub->first, rub->first);
		}

		// Erase everything: empty, begin == end, and usable again.
		for (auto& kv : expected)
			m.erase(kv.first);
		EXPECT_EQ(m.size(), 0u);
		EXPECT_TRUE(m.begin() == m.end());
		m[5u] = 6;
		EXPECT_EQ(m.get(5u), 6u);
	}
	EXPECT_EQ(a.live, 0);
}

// A split hands entries to their new node as they are: a value keeps its own
// block, which a copy would have replaced (and, for a nested tree, copied whole).
TEST(Map, SplitsMoveEntriesInsteadOfCopyingThem)
{
	CountingAllocator a;
	// The counter is shared by all tests, so only the difference from this starting value means
	// anything.
	int instances_before = test::Owned::instances;
	{
		Map<unsigned, test::Owned> m(a);
		std::vector<unsigned> keys(400);
		for (unsigned i = 0; i < keys.size(); ++i)
			keys[i] = i;
		// A shuffled order makes splits happen all over the tree and not just at its right edge.
		std::shuffle(keys.begin(), keys.end(), std::mt19937(3));
		std::map<unsigned, int*> blocks;
		for (unsigned k : keys) {
			// The reference is used only within this round, since a later insert may split the
			// node and move the entry. The block address stays valid as it moves along with the
			// value.
			test::Owned& v = m[k];
			v.value = static_cast<int>(k);
			blocks[k] = v.block;
		}
		ASSERT_EQ(m.size(), 400u);
		// Two levels hold at most 19 + 20 * 19 = 399 entries, so 400 need a third and an inner
		// node must have split as well.
		ASSERT_FALSE(m.root().subtrees.empty());
		EXPECT_FALSE(m.root().subtrees[0]->subtrees.empty());
		for (const auto& [k, block] : blocks) {
			EXPECT_EQ(m.get(k).block, block);
			EXPECT_EQ(m.get(k).value, static_cast<int>(k));
		}
		unsigned last = 0;
		bool first = true;
		EXPECT_EQ(check_node(&m.root(), &m.root(), last, first), 400u);
		EXPECT_EQ(test::Owned::instances - instances_before, 400);
	}
	EXPECT_EQ(a.live, 0);
	EXPECT_EQ(test::Owned::instances, instances_before);
}

TEST(Map, CopyAssignmentAndSelfAssignment)
{
	// Two allocators show that assignment copies the entries into storage from b, the target's own
	// allocator.
	CountingAllocator a, b;
	{
		Map<unsigned, DynamicString> m(a);
		for (unsigned k = 0; k < 100; ++k)
			m[k] = k % 2 ? "odd" : "even";
		Map<unsigned, DynamicString> other(b);
		other[1000u] = "gone";
		other = m;
		EXPECT_EQ(&other.allocator(), &b);
		EXPECT_EQ(other.size(), 100u);
		EXPECT_FALSE(other.has(1000u));
		Map<unsigned, DynamicString>& alias = m;
		// An assignment that cleared the target before copying would lose all 100 entries here.
		m = alias;
		EXPECT_EQ(m.size(), 100u);
		EXPECT_STREQ(m.get(3u).c_str(), "odd");
		Map<unsigned, DynamicString> copy(m);
		EXPECT_EQ(copy.size(), 100u);
		EXPECT_STREQ(copy.get(4u).c_str(), "even");
	}
	EXPECT_EQ(a.live, 0);
	EXPECT_EQ(b.live, 0);
}

TEST(Map, StringKeys)
{
	Map<DynamicString, unsigned> m(memory_globals::default_allocator());
	m["beta"] = 2;
	m["alpha"] = 1;
	m["gamma"] = 3;
	EXPECT_EQ(m.get("alpha"), 1u);
	EXPECT_STREQ(m.begin()->first.c_str(), "alpha");
	Map<ConstString, unsigned> c(memory_globals::default_allocator());
	c[ConstString("x")] = 1;
	char lookup[] = "x";
	EXPECT_TRUE(c.has(lookup));

	// const char* keys compare by address: equal texts at two places are two keys.
	char t1[] = "same", t2[] = "same";
	Map<const char*, unsigned> p(memory_globals::default_allocator());
	p[static_cast<const char*>(t1)] = 1;
	p[static_cast<const char*>(t2)] = 2;
	EXPECT_EQ(p.size(), 2u);
}

TEST(Set, InsertEraseAndOrder)
{
	CountingAllocator a;
	{
		Set<int> s(a);
		std::set<int> ref;
		std::mt19937 rng(1);
		for (int i = 0; i < 4000; ++i) {
			// The cast makes the subtraction signed, giving keys from -400 to 399, so the order of
			// negative keys is checked too.
			int k = static_cast<int>(rng() % 800) - 400;
			if (rng() % 3) {
				auto it = s.insert(k);
				EXPECT_EQ(*it, k);
				ref.insert(k);
			} else {
				s.erase(k);
				ref.erase(k);
			}
			ASSERT_EQ(s.size(), ref.size());
		}
		std::vector<int> walk;
		for (auto it = s.begin(); it != s.end(); ++it)
			walk.push_back(*it);
		EXPECT_EQ(walk, std::vector<int>(ref.begin(), ref.end()));
		unsigned before = s.size();
		int present = *ref.begin();
		// Inserting a stored key returns its position and adds nothing.
		EXPECT_EQ(*s.insert(present), present);
		EXPECT_EQ(s.size(), before);
		Set<int> copy(s);
		EXPECT_EQ(copy.size(), before);
		copy = copy;
		EXPECT_EQ(copy.size(), before);
		Set<int> assigned(a);
		assigned = s;
		EXPECT_TRUE(assigned.has(present));
		s.clear();
		EXPECT_TRUE(s.begin() == s.end());
	}
	EXPECT_EQ(a.live, 0);
}
