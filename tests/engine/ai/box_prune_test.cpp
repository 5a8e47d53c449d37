// Sphere pruning: the candidate pairs of a sweep along one axis, checked
// against every pair's bounding-cube test.

#include "engine/ai/box_prune.h"

#include "tests/support/default_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <utility>
#include <vector>

using namespace kelvaron;

namespace {

// Unordered pairs, sorted, so that results compare whatever the sort order.
std::vector<std::pair<unsigned, unsigned>> prune(const std::vector<Vector3>& centres, float r, int axis)
{
	// sphere_prune takes the engine's own Vector, so the std::vector of the test tables is copied
	// into one.
	Vector<Vector3> c(heap());
	for (const Vector3& v : centres)
		c.push_back(v);
	Vector<box_prune::CollisionPair> pairs(heap());
	box_prune::sphere_prune(c, r, axis, pairs);
	std::vector<std::pair<unsigned, unsigned>> out;
	// i1 is the centre that comes first along the axis, not the lower index, so the two are put in
	// ascending order to match expected lists.
	for (const box_prune::CollisionPair& p : pairs)
		out.push_back({std::min(p.i1, p.i2), std::max(p.i1, p.i2)});
	std::sort(out.begin(), out.end());
	return out;
}

using Pairs = std::vector<std::pair<unsigned, unsigned>>;

}  // namespace

TEST(SpherePrune, edge_cases)
{
	const float inf = std::numeric_limits<float>::infinity();
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// Two centres pair when they differ by less than 2r on x, y and z alike, with a strict
	// comparison. The cube pair is about 2.6 apart, beyond 2r = 2, yet pairs because 1.5 < 2 on
	// each axis. With r = 3e38 the window 2r overflows to infinity, and a difference of 1 still
	// lies below it.
	const struct {
		const char* name;
		std::vector<Vector3> c;
		float r;
		int axis;
		Pairs expected;
	} cases[] = {
	    {"none", {}, 1.0f, 0, {}},
	    {"one", {{0, 0, 0}}, 1.0f, 0, {}},
	    {"zero radius", {{0, 0, 0}, {0, 0, 0}}, 0.0f, 0, {}},
	    {"negative radius", {{0, 0, 0}, {0, 0, 0}}, -1.0f, 1, {}},
	    {"equal centres", {{3, 3, 3}, {3, 3, 3}}, 0.1f, 2, {{0, 1}}},
	    {"cube pair", {{0, 0, 0}, {1.5f, 1.5f, 1.5f}}, 1.0f, 0, {{0, 1}}},
	    {"2r apart on the sort axis", {{0, 0, 0}, {2, 0, 0}}, 1.0f, 0, {}},
	    {"2r apart on the second axis", {{0, 0, 0}, {0, 2, 0}}, 1.0f, 0, {}},
	    {"2r apart on the third axis", {{0, 0, 0}, {0, 0, 2}}, 1.0f, 0, {}},
	    {"just inside on every axis", {{0, 0, 0}, {1.99f, -1.99f, 1.99f}}, 1.0f, 1, {{0, 1}}},
	    {"non-finite centres pair with nothing",
	     {{0, 0, 0}, {inf, 0, 0}, {nan, 0, 0}, {0.5f, 0, 0}, {0, -inf, 0}, {3.4e38f, 0, 0}, {3.4e38f, 0, 0}},
	     1.0f,
	     0,
	     {{0, 3}, {5, 6}}},
	    {"infinite radius", {{0, 0, 0}, {1, 0, 0}, {-1e30f, 0, 0}}, inf, 0, {{0, 1}, {0, 2}, {1, 2}}},
	    {"window that overflows", {{0, 0, 0}, {1, 0, 0}}, 3e38f, 0, {{0, 1}}},
	    {"not a number radius", {{0, 0, 0}, {0, 0, 0}}, nan, 0, {}},
	    {"axis out of range", {{0, 0, 0}, {0, 0, 0}}, 1.0f, 3, {}},
	    {"negative axis", {{0, 0, 0}, {0, 0, 0}}, 1.0f, -1, {}},
	};
	for (const auto& c : cases)
		EXPECT_EQ(prune(c.c, c.r, c.axis), c.expected) << c.name;
}

TEST(SpherePrune, first_of_a_pair_is_the_one_first_along_the_axis)
{
	Vector<Vector3> c(heap());
	c.push_back(Vector3{0, 5, 0});
	c.push_back(Vector3{0, 4, 0});
	Vector<box_prune::CollisionPair> pairs(heap());
	// A pair placed beforehand shows that sphere_prune appends and leaves earlier results alone.
	pairs.push_back(box_prune::CollisionPair(7, 8));
	// Sorted by y, centre 1 (y = 4) precedes centre 0 (y = 5). They are 1 apart, less than 2r = 2,
	// so the new pair must read (1, 0).
	box_prune::sphere_prune(c, 1.0f, 1, pairs);
	ASSERT_EQ(pairs.size(), 2u);
	EXPECT_EQ(pairs[0].i1, 7u);
	EXPECT_EQ(pairs[1].i1, 1u);
	EXPECT_EQ(pairs[1].i2, 0u);
}

TEST(SpherePrune, finds_exactly_the_pairs_whose_cubes_overlap)
{
	std::mt19937 rng(3);
	std::uniform_real_distribution<float> pos(-10.0f, 10.0f);
	for (int axis = 0; axis < 3; ++axis) {
		std::vector<Vector3> c;
		for (int i = 0; i < 300; ++i)
			c.push_back({pos(rng), pos(rng), pos(rng) * 0.3f});
		// Duplicates make equal sort keys.
		c.push_back(c[10]);
		// With the original, three centres share one spot, so pairs (10, 300), (10, 301) and (300,
		// 301) must all appear although their keys tie.
		c.push_back(c[10]);
		const float r = 0.7f;
		Pairs expected;
		// Walking i and then j > i yields pairs already in the order that prune sorts into, so the
		// lists compare directly.
		for (unsigned i = 0; i < c.size(); ++i)
			for (unsigned j = i + 1; j < c.size(); ++j) {
				const Vector3 d = c[j] - c[i];
				if (std::abs(d.x) < 2 * r && std::abs(d.y) < 2 * r && std::abs(d.z) < 2 * r)
					expected.push_back({i, j});
			}
		EXPECT_EQ(prune(c, r, axis), expected) << axis;
	}
}

TEST(SpherePrune, pairs_come_in_sort_order_of_their_first_then_their_second)
{
	std::mt19937 rng(5);
	std::uniform_real_distribution<float> pos(-20.0f, 20.0f);
	// Calls sphere_prune directly because prune would sort away the order under test.
	Vector<Vector3> c(heap());
	for (int i = 0; i < 2000; ++i)
		c.push_back(Vector3{pos(rng), pos(rng) * 0.1f, 0.0f});
	Vector<box_prune::CollisionPair> pairs(heap());
	box_prune::sphere_prune(c, 0.3f, 0, pairs);
	// Without enough pairs the loop below would pass while checking next to nothing.
	ASSERT_GT(pairs.size(), 100u);
	for (unsigned k = 0; k < pairs.size(); ++k) {
		const box_prune::CollisionPair& p = pairs[k];
		EXPECT_LE(c[p.i1].x, c[p.i2].x) << k;
		if (k == 0)
			continue;
		const box_prune::CollisionPair& q = pairs[k - 1];
		EXPECT_LE(c[q.i1].x, c[p.i1].x) << k;
		// Seconds are ordered only within a run of one first; when the first changes, the second
		// may step back along x.
		if (q.i1 == p.i1)
			EXPECT_LE(c[q.i2].x, c[p.i2].x) << k;
	}
}
