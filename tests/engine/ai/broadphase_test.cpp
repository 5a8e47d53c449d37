// The wrapped grid broadphase: placement, queries against a brute-force
// reference, id reuse, and ids or positions it must refuse.

#include "engine/ai/broadphase.h"

#include "tests/support/default_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace kelvaron;

namespace {

// Carries a small integer in the item's data pointer. The tests only compare or convert it back,
// so it need not point at anything; tag(0) is a null pointer.
void* tag(uintptr_t i) { return reinterpret_cast<void*>(i); }

std::vector<uintptr_t> query_tags(const Broadphase& b, Vector3 where, float radius)
{
	Vector<Broadphase::GridItem> found(heap());
	b.query(where, radius, found);
	std::vector<uintptr_t> tags;
	for (const Broadphase::GridItem& g : found)
		tags.push_back(reinterpret_cast<uintptr_t>(g.data));
	// Sorting frees the expected lists from the order in which a query visits cells.
	std::sort(tags.begin(), tags.end());
	return tags;
}

// Leaves the tags in the order that all delivers them, unlike query_tags, so a test can check that
// order too.
std::vector<uintptr_t> all_tags(Broadphase& b)
{
	Vector<Broadphase::GridItem> found(heap());
	b.all(found);
	std::vector<uintptr_t> tags;
	for (const Broadphase::GridItem& g : found)
		tags.push_back(reinterpret_cast<uintptr_t>(g.data));
	return tags;
}

}  // namespace

TEST(Broadphase, grid_size_follows_the_expected_item_count)
{
	const struct {
		// Small, zero and negative counts still give one column, so the grid is not left without
		// cells.
		int expected;
		int grid;
	} cases[] = {{100, 5}, {200, 10}, {1000, 34}, {10000, 204}, {19, 1}, {0, 1}, {-50, 1}, {20, 1}};
	for (const auto& c : cases) {
		EXPECT_EQ(broadphase::grid_size_for(c.expected), c.grid) << c.expected;
		Broadphase b(heap(), 1.0f, c.expected);
		EXPECT_EQ(b.grid_size(), c.grid) << c.expected;
	}
}

TEST(Broadphase, queries_match_overlapping_spheres_only)
{
	// 1000 expected items give 34 columns, so the grid repeats every 68 units; the last query
	// below relies on that.
	Broadphase b(heap(), 1.0f, 1000);  // cell size 2
	b.add(tag(1), {0, 0, 0}, 1.0f);    // radius exactly half a cell
	b.add(tag(2), {2, 0, 0}, 0.5f);
	b.add(tag(3), {0.5f, 0.5f, 5.0f}, 0.5f);  // same x and y, far in z
	b.add(tag(4), {-0.8f, -0.3f, 0}, 0.2f);   // low corner in the negative column

	// A query radius of exactly half a cell is accepted.
	EXPECT_EQ(query_tags(b, {0, 0, 0}, 1.0f), (std::vector<uintptr_t>{1, 4}));
	// Touching exactly (distance 1.0 = 0.5 + 0.5 to item 2) does not match.
	EXPECT_EQ(query_tags(b, {1.0f, 0, 0}, 0.5f), (std::vector<uintptr_t>{1}));
	// Item 2 is now 0.99 away, just under the radius sum of 1.0.
	EXPECT_EQ(query_tags(b, {1.01f, 0, 0}, 0.5f), (std::vector<uintptr_t>{1, 2}));
	// z counts in the distance.
	EXPECT_EQ(query_tags(b, {0.5f, 0.5f, 4.2f}, 0.5f), (std::vector<uintptr_t>{3}));
	// Item 3 is 3 away in z, against a radius sum of 1.0, though x and y agree exactly.
	EXPECT_EQ(query_tags(b, {0.5f, 0.5f, 2.0f}, 0.5f), (std::vector<uintptr_t>{}));
	// Far away in the plane the wrapped cells are shared, yet nothing matches.
	EXPECT_EQ(query_tags(b, {68.0f, 0, 0}, 1.0f), (std::vector<uintptr_t>{}));
}

TEST(Broadphase, negative_low_corners_wrap_to_the_last_column)
{
	// Column -1 wraps to column 4, so an item just left of the origin shares cells with items near
	// x = 4.
	Broadphase b(heap(), 0.5f, 100);  // cell size 1, 5 columns
	b.add(tag(1), {-0.25f, 0.5f, 0}, 0.25f);  // low corner x = -0.5: column -1
	EXPECT_EQ(query_tags(b, {-0.25f, 0.5f, 0}, 0.1f), (std::vector<uintptr_t>{1}));
	// The same column, five cells to the right, holds it too: the distance drops it.
	EXPECT_EQ(query_tags(b, {4.75f, 0.5f, 0}, 0.1f), (std::vector<uintptr_t>{}));
	b.add(tag(2), {4.5f, 0.5f, 0}, 0.25f);  // low corner 4.25: column 4, the same cell
	// Item 1 lies in the same cell but 4.75 away, beyond the radius sum of 0.55, so the distance
	// test must drop it.
	EXPECT_EQ(query_tags(b, {4.5f, 0.5f, 0}, 0.3f), (std::vector<uintptr_t>{2}));
}

TEST(Broadphase, queries_agree_with_brute_force_while_items_move_and_leave)
{
	const struct {
		// The counts are hints, not limits: 400 items go into each grid. With 100 expected, 5
		// columns of size 2 cover 10 units while positions span 80, so many distant items share
		// cells.
		int expected;
		float cell_radius;
	} cases[] = {{1, 1.0f}, {100, 1.0f}, {1000, 2.0f}, {5000, 0.5f}};
	for (const auto& c : cases) {
		std::mt19937 rng(7);
		std::uniform_real_distribution<float> pos(-40.0f, 40.0f);
		// Radii stay within half a cell, the largest that add and query accept.
		std::uniform_real_distribution<float> rad(0.0f, c.cell_radius);
		Broadphase b(heap(), c.cell_radius, c.expected);
		struct Ref {
			unsigned id;
			Vector3 p;
			float r;
			// Removed items stay in the list with live cleared, so an index in ref keeps matching
			// the tag given to add.
			bool live;
		};
		std::vector<Ref> ref;
		for (int i = 0; i < 400; ++i) {
			Ref r{0, {pos(rng), pos(rng), pos(rng) * 0.1f}, rad(rng), true};
			r.id = b.add(tag(i), r.p, r.r);
			ref.push_back(r);
		}
		for (int round = 0; round < 30; ++round) {
			for (size_t i = 0; i < ref.size(); ++i) {
				if (!ref[i].live)
					continue;
				// One chance in 40 per round leaves roughly half the items alive after 30 rounds,
				// so queries meet both live and vacated slots.
				if (rng() % 40 == 0) {
					b.remove(ref[i].id);
					ref[i].live = false;
				} else {
					// A step reaches up to 2 units in x and in y, enough to carry items across
					// cell borders, where move has to relink them.
					ref[i].p = ref[i].p + Vector3{pos(rng) * 0.05f, pos(rng) * 0.05f, 0};
					b.move(ref[i].id, ref[i].p);
				}
			}
			const Vector3 q{pos(rng), pos(rng), 0};
			const float qr = rad(rng);
			std::vector<uintptr_t> expected;
			// The reference scans all live items with the same strict rule, under which touching
			// spheres do not match. Ascending i gives the sorted order that query_tags returns.
			for (size_t i = 0; i < ref.size(); ++i)
				if (ref[i].live && qr + ref[i].r > length(q - ref[i].p))
					expected.push_back(i);
			ASSERT_EQ(query_tags(b, q, qr), expected) << "grid " << b.grid_size() << " round " << round;
		}
	}
}

TEST(Broadphase, ids_come_back_last_removed_first)
{
	Broadphase b(heap(), 1.0f, 100);
	for (unsigned i = 0; i < 5; ++i)
		EXPECT_EQ(b.add(tag(i), {float(i), 0, 0}, 0.5f), i);
	b.remove(1);
	EXPECT_EQ(b.add(tag(10), {0, 0, 0}, 0.5f), 1u);
	// Freed ids are reused as a stack: removing 1 and then 3 hands out 3, then 1, and with none
	// left free the next add gets the new id 5.
	b.remove(1);
	b.remove(3);
	EXPECT_EQ(b.add(tag(13), {0, 0, 0}, 0.5f), 3u);
	EXPECT_EQ(b.add(tag(11), {0, 0, 0}, 0.5f), 1u);
	EXPECT_EQ(b.add(tag(5), {0, 0, 0}, 0.5f), 5u);

	// After `all` the free list is sorted: the largest removed id comes back first.
	b.remove(4);
	// Removing 4, 0, 2 would by itself give back 2, 0, 4; the call to all in between changes that
	// to 4, 2, 0.
	b.remove(0);
	b.remove(2);
	// Tags come in id order: slots 1, 3 and 5 hold 11, 13 and 5.
	EXPECT_EQ(all_tags(b), (std::vector<uintptr_t>{11, 13, 5}));
	EXPECT_EQ(b.add(tag(24), {0, 0, 0}, 0.5f), 4u);
	EXPECT_EQ(b.add(tag(22), {0, 0, 0}, 0.5f), 2u);
	EXPECT_EQ(b.add(tag(20), {0, 0, 0}, 0.5f), 0u);
}

TEST(Broadphase, query_and_all_append_to_what_the_vector_holds)
{
	Broadphase b(heap(), 1.0f, 1);
	b.add(tag(1), {0, 0, 0}, 0.5f);
	Vector<Broadphase::GridItem> found(heap());
	found.push_back(Broadphase::GridItem{tag(99), {0, 0, 0}, 0});
	b.query({0, 0, 0}, 1.0f, found);
	b.all(found);
	ASSERT_EQ(found.size(), 3u);
	EXPECT_EQ(found[0].data, tag(99));
	EXPECT_EQ(found[1].data, tag(1));
	EXPECT_EQ(found[2].data, tag(1));
}

TEST(Broadphase, dead_ids_and_non_finite_positions_are_refused)
{
	const float inf = std::numeric_limits<float>::infinity();
	const float nan = std::numeric_limits<float>::quiet_NaN();
	Broadphase b(heap(), 1.0f, 100);
	const unsigned a = b.add(tag(1), {0, 0, 0}, 0.5f);
	b.remove(a);
	b.remove(a);   // a second remove must not free the slot twice
	b.move(a, {1, 1, 0});
	b.remove(1000);
	b.move(1000, {0, 0, 0});
	// Had the second remove put the slot on the free list again, these two adds would receive the
	// same id and one item would overwrite the other.
	const unsigned x = b.add(tag(2), {0, 0, 0}, 0.5f);
	const unsigned y = b.add(tag(3), {0, 0, 0}, 0.5f);
	EXPECT_NE(x, y);
	EXPECT_EQ(query_tags(b, {0, 0, 0}, 1.0f), (std::vector<uintptr_t>{2, 3}));

	// One bad component per axis, so a check that skipped x, y or z would show.
	const Vector3 bad[] = {{nan, 0, 0}, {0, inf, 0}, {0, 0, -inf}};
	for (const Vector3& p : bad) {
		EXPECT_EQ(b.add(tag(4), p, 0.5f), Broadphase::INVALID_ID);
		b.move(x, p);  // ignored: the item stays where it was
		EXPECT_EQ(query_tags(b, p, 1.0f), (std::vector<uintptr_t>{}));
	}
	// A radius that is not a number is refused through the returned id, whereas one that is too
	// large ends the process.
	EXPECT_EQ(b.add(tag(4), {0, 0, 0}, nan), Broadphase::INVALID_ID);
	b.move(Broadphase::INVALID_ID, {0, 0, 0});
	b.remove(Broadphase::INVALID_ID);
	EXPECT_EQ(query_tags(b, {0, 0, 0}, 1.0f), (std::vector<uintptr_t>{2, 3}));
	// Tag 4 is absent, so the refused adds left no item behind.
	EXPECT_EQ(all_tags(b), (std::vector<uintptr_t>{2, 3}));
}

TEST(Broadphase, huge_coordinates_still_place_and_find_items)
{
	Broadphase b(heap(), 1.0f, 1000);
	// With cells of size 2, 1e30 gives a cell number beyond even a 64-bit integer, and 2147483520
	// is the largest float below 2^31.
	const float far[] = {3e9f, -3e9f, 1e30f, -1e30f, 2147483520.0f};
	for (unsigned i = 0; i < 5; ++i)
		b.add(tag(i + 1), {far[i], far[i], 0}, 0.5f);
	for (unsigned i = 0; i < 5; ++i)
		EXPECT_EQ(query_tags(b, {far[i], far[i], 0}, 0.5f), (std::vector<uintptr_t>{i + 1})) << far[i];
	// Id 0 belongs to tag 1, first placed at 3e9. The move must unlink it from that far cell, and
	// the last query checks that nothing remains there.
	b.move(0, {0, 0, 0});
	EXPECT_EQ(query_tags(b, {0, 0, 0}, 0.5f), (std::vector<uintptr_t>{1}));
	EXPECT_EQ(query_tags(b, {3e9f, 3e9f, 0}, 0.5f), (std::vector<uintptr_t>{}));
}

TEST(BroadphaseDeathTest, radii_above_half_a_cell_are_reported)
{
	// The block runs in a child process, so its exit with code 1 does not end the test run. Twice
	// 1.01 is 2.02, just over the cell size of 2.
	EXPECT_EXIT(
	    {
		    Broadphase b(heap(), 1.0f, 100);
		    b.add(tag(1), {0, 0, 0}, 1.01f);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: radius\\*2 <= _cell_size\n\nAdded item too big for broadphase.");
	EXPECT_EXIT(
	    {
		    Broadphase b(heap(), 1.0f, 100);
		    Vector<Broadphase::GridItem> found(heap());
		    b.query({0, 0, 0}, 1.01f, found);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: radius\\*2 <= _cell_size\n\nSearch radius too big for broadphase.");
}
