#include "foundation/collection/key_directory.h"
#include "foundation/collection/search.h"
#include "foundation/collection/sort_map.h"
#include "foundation/collection/sort_set.h"
#include "foundation/io/archive_containers.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "tests/support/default_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

using namespace kelvaron;

TEST(SortMap, FillSortFind)
{
	SortMap<unsigned, unsigned> m(A());
	EXPECT_TRUE(m.find(3u) == m.end());  // a new map is sorted
	for (unsigned k : {5u, 1u, 9u, 3u, 7u})
		m.insert(k, k * 10);
	m.sort();
	EXPECT_EQ(m.key(0), 1u);
	EXPECT_EQ(m.data(4), 90u);
	EXPECT_TRUE(m.has(7u));
	EXPECT_EQ(m[3u], 30u);
	const auto& cm = m;
	EXPECT_EQ(cm[9u], 90u);
	unsigned fallback = 4;
	EXPECT_EQ(&m.get(4u, fallback), &fallback);
	EXPECT_EQ(m.lower_bound_index(0u), 0u);
	EXPECT_EQ(m.upper_bound_index(0u), 0u);
	EXPECT_EQ(m.lower_bound_index(100u), 5u);
	EXPECT_EQ(m.upper_bound_index(100u), 5u);
	EXPECT_EQ(m.lower_bound_index(4u), 2u);
	EXPECT_EQ(m.upper_bound_index(5u), 3u);
	m.erase(5u);
	EXPECT_EQ(m.size(), 4u);
	EXPECT_FALSE(m.has(5u));
	EXPECT_EQ(m.key(2), 7u);  // order of the rest kept

	m.insert(7u, 71u);
	m.sort();
	EXPECT_EQ(m.count(7u), 2u);
	EXPECT_EQ(m.find(7u)->first, 7u);
	m.erase(m.find(7u));
	EXPECT_EQ(m.count(7u), 1u);
	m.clear();
	EXPECT_TRUE(m.empty());
	EXPECT_FALSE(m.has(1u));
}

TEST(SortMapDeathTest, Assertions)
{
	SortMap<unsigned, unsigned> m(A());
	m.insert(1u, 1u);
	EXPECT_EXIT(m.find(1u), testing::ExitedWithCode(1), "Assertion failed: _is_sorted\n\nSortMap not sorted");
	m.sort();
	EXPECT_EXIT(m[2u], testing::ExitedWithCode(1), "Assertion failed: it != end\\(\\)");
	if (debug_checks) {
		EXPECT_EXIT(m.erase(2u), testing::ExitedWithCode(1), "Trying to remove outside vector.");
	}
}

TEST(SortMap, ErasingAMissingKeyChangesNothingAfterTheCheck)
{
	if (debug_checks)
		GTEST_SKIP() << "the debug configuration asserts";
	SortMap<unsigned, unsigned> m(A());
	m.insert(1u, 1u);
	m.sort();
	m.erase(2u);
	EXPECT_EQ(m.size(), 1u);
	SortSet<unsigned> s(A());
	s.insert(1u);
	s.erase(2u);
	EXPECT_EQ(s.size(), 1u);
}

TEST(SortMap, ReadsSortedEntriesFromAnArchive)
{
	std::vector<char> bytes;
	auto put = [&](unsigned v) { bytes.insert(bytes.end(), reinterpret_cast<char*>(&v), reinterpret_cast<char*>(&v) + 4); };
	put(3);
	for (unsigned k : {2u, 4u, 8u}) {
		put(k);
		put(k * 100);
	}
	SharedPtr<InputBuffer> buffer(A().make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), A());
	InputArchive archive(buffer);
	SortMap<unsigned, unsigned> m(A());
	archive & m;
	EXPECT_EQ(m.size(), 3u);
	EXPECT_EQ(m[4u], 400u);
	EXPECT_EQ(m[8u], 800u);
}

TEST(SortSet, FindsOnlyInAscendingFill)
{
	SortSet<unsigned> s(A());
	for (unsigned k : {1u, 2u, 3u})
		s.insert(k);
	EXPECT_TRUE(s.has(3u));
	s.erase(2u);
	EXPECT_FALSE(s.has(2u));
	SortSet<unsigned> unordered(A());
	for (unsigned k : {3u, 1u, 2u})
		unordered.insert(k);
	EXPECT_FALSE(unordered.has(3u));
}

TEST(Search, ArraysSearchedInPlace)
{
	const unsigned keys[] = {1, 3, 5};
	EXPECT_EQ(binary_search(4u, keys, 3), nullptr);
	EXPECT_EQ(binary_search(3u, keys, 3), keys + 1);
	EXPECT_EQ(binary_search(3u, keys, 0), nullptr);
	EXPECT_EQ(lower_bound(4u, keys, 3), keys + 2);
	EXPECT_EQ(lower_bound(3u, keys, 3), keys + 1);
	EXPECT_EQ(upper_bound(5u, keys, 3), keys + 3);
	EXPECT_EQ(upper_bound(0u, keys, 3), keys);
	EXPECT_EQ(lower_bound(9u, keys, 0), keys);
}

namespace sort_map_test_internal {

// n sorted keys of one of three shapes: spread, repeated ones below 50, and
// ones crowded into the top range.
std::vector<uint32_t> directory_test_keys(std::mt19937& rng, unsigned n, int shape)
{
	std::vector<uint32_t> keys(n);
	for (uint32_t& k : keys)
		k = shape == 0 ? static_cast<uint32_t>(rng())
		    : shape == 1 ? static_cast<uint32_t>(rng() % 50)
		                 : 0xFFFFFF00u | static_cast<uint32_t>(rng() % 256);
	std::sort(keys.begin(), keys.end());
	return keys;
}

}  // namespace sort_map_test_internal

using sort_map_test_internal::directory_test_keys;

// A directory in front of sorted ids finds exactly what a bisection of the
// whole run finds: every stored key, nothing else, for runs of any length,
// with repeated keys and keys crowded into one range of top bits.
TEST(KeyDirectory, FindsWhatABisectionOfTheWholeRunFinds)
{
	std::mt19937 rng(17);
	for (unsigned n : {0u, 1u, 2u, 5u, 64u, 1000u, 9000u}) {
		for (int shape = 0; shape < 3; ++shape) {
			std::vector<uint32_t> keys = directory_test_keys(rng, n, shape);
			const auto at = [&keys](unsigned i) { return keys[i]; };
			KeyDirectory d(A());
			EXPECT_EQ(d.find(7, n, at) == n || keys[d.find(7, n, at)] == 7, true) << "searched before it is built";
			d.build(n, at);
			for (uint32_t k : keys) {
				const unsigned i = d.find(k, n, at);
				ASSERT_LT(i, n);
				EXPECT_EQ(keys[i], k);
			}
			for (int probe = 0; probe < 2000; ++probe) {
				const uint32_t k = probe < 4 ? (probe == 0 ? 0u : probe == 1 ? 0xFFFFFFFFu : probe == 2 ? 0x80000000u : 49u)
				                             : static_cast<uint32_t>(rng());
				const bool present = std::binary_search(keys.begin(), keys.end(), k);
				const unsigned i = d.find(k, n, at);
				EXPECT_EQ(i != n, present) << k;
				if (i != n)
					EXPECT_EQ(keys[i], k);
			}
			d.clear();
			for (uint32_t k : keys)
				EXPECT_EQ(keys[d.find(k, n, at)], k) << "cleared: the whole run is searched";
		}
	}
}

// A key found at the directory's first guess is the very position find gives,
// also among equal keys, in bisected ranges, and for a run grown past what
// the directory was built for.
TEST(KeyDirectory, AFirstGuessThatHoldsTheKeyIsWhatFindAnswers)
{
	std::mt19937 rng(29);
	for (unsigned n : {0u, 1u, 2u, 5u, 64u, 1000u, 9000u}) {
		for (int shape = 0; shape < 3; ++shape) {
			std::vector<uint32_t> keys = directory_test_keys(rng, n, shape);
			KeyDirectory d(A(), true);
			const auto at = [&keys](unsigned i) { return keys[i]; };
			EXPECT_EQ(d.first_guess(7), KeyDirectory::NO_GUESS) << "not built";
			d.build(n, at);
			// Grown after the build: the appended keys, some equal to stored ones,
			// are not in the directory.
			for (int extra = 0; extra < 8; ++extra)
				keys.push_back(extra < 4 && n > 0 ? keys[rng() % n] : static_cast<uint32_t>(rng()));
			const unsigned size = static_cast<unsigned>(keys.size());
			unsigned guessed = 0;
			for (uint32_t k : keys) {
				const unsigned g = d.first_guess(k);
				if (g != KeyDirectory::NO_GUESS && g < size && keys[g] == k) {
					EXPECT_EQ(g, d.find(k, size, at)) << k;
					++guessed;
				}
			}
			if (shape == 0 && n >= 64) {
				EXPECT_GT(guessed, n / 2) << "most spread keys are a range's first";
				// Guesses cut the range finer than the directory: a spread key misses
				// its guess only when a smaller key shares its finer range, which
				// for a thousand keys or fewer is one key in thirty.
				EXPECT_GT(guessed, n <= 1000 ? n * 9 / 10 : n * 2 / 3) << "spread keys seldom share a guess";
			}
			d.clear();
			EXPECT_EQ(d.first_guess(keys[0]), KeyDirectory::NO_GUESS) << "cleared";
		}
	}
	KeyDirectory plain(A());
	const std::vector<uint32_t> one = {5};
	plain.build(1, [&one](unsigned i) { return one[i]; });
	EXPECT_EQ(plain.first_guess(5), KeyDirectory::NO_GUESS) << "built without guesses";
}
