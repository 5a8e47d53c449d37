// The engine's stable sort: ordered, equal keys in their first order, and
// usable on elements that own memory.

#include "foundation/collection/stable_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace kelvaron {
namespace {

// order holds the input position, which the comparison ignores, so a swap of equal keys becomes
// visible.
struct Keyed {
	int key;
	int order;
};

TEST(StableSort, MatchesTheStandardStableSortOnRandomInputs)
{
	std::mt19937 random(7);
	for (int n : {0, 1, 2, 3, 17, 200}) {
		std::vector<Keyed> ours(n);
		// Only five keys are possible, so among 17 elements at least four share one.
		for (int i = 0; i < n; ++i)
			ours[i] = Keyed{static_cast<int>(random() % 5), i};
		std::vector<Keyed> expected = ours;
		auto larger_first = [](const Keyed& a, const Keyed& b) { return a.key > b.key; };
		std::stable_sort(expected.begin(), expected.end(), larger_first);
		// An empty vector passes two equal pointers, which the sort must accept.
		stable_sort(ours.data(), ours.data() + ours.size(), larger_first);
		for (int i = 0; i < n; ++i) {
			EXPECT_EQ(expected[i].key, ours[i].key) << n << " " << i;
			EXPECT_EQ(expected[i].order, ours[i].order) << n << " " << i;
		}
	}
}

TEST(StableSort, MovesElementsThatOwnMemory)
{
	std::vector<std::string> words = {"pear", "fig", "apple", "kiwi", "banana", "plum"};
	stable_sort(words.data(), words.data() + words.size(),
	            [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
	// Only length counts: pear, kiwi and plum all have four letters and stay in input order
	// between fig and apple.
	EXPECT_EQ((std::vector<std::string>{"fig", "pear", "kiwi", "plum", "apple", "banana"}), words);
}

}  // namespace
}  // namespace kelvaron
