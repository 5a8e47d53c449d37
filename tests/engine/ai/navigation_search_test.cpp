// Path search over a strip of four squares 0-1-2-3 along x.

#include "engine/ai/navigation_mesh.h"

#include "engine/scene/line_object.h"
#include "tests/support/default_allocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace kelvaron;
using navigation::NO_INDEX;

namespace {

// Square i spans x in [i, i + 1]; vertices 2i, 2i+1 at its low x (y 0, 1).
// Edge 1 of square i (slots 1 to 2) leads to i + 1 and edge 3 to i - 1.
struct Strip {
	Strip()
	{
		const uint32_t P = 4, V = 10, B = 7;
		// Header, then 24 bytes a polygon, 12 a vertex and 20 a node: 12 + 96 + 120 + 140 = 368
		// bytes, or 92 words. The pointers below step through them in that order, so the three
		// counts must be right first.
		words.resize((12 + 24 * P + 12 * V + 20 * B) / 4);
		uint32_t* w = words.data();
		w[0] = P;
		w[1] = V;
		w[2] = B;
		auto* polys = reinterpret_cast<navigation::Polygon*>(w + 3);
		for (uint16_t i = 0; i < P; ++i) {
			// Counter-clockwise from the low corner. Square 1 is 2, 4, 5, 3 and shares vertices 2
			// and 3 with square 0, so unlike separate squares the strip has 10 vertices, not 16.
			const uint16_t v[6] = {uint16_t(2 * i), uint16_t(2 * i + 2), uint16_t(2 * i + 3), uint16_t(2 * i + 1),
			                       NO_INDEX, NO_INDEX};
			const uint16_t n[6] = {NO_INDEX, uint16_t(i + 1 < P ? i + 1 : NO_INDEX), NO_INDEX,
			                       uint16_t(i > 0 ? i - 1 : NO_INDEX), NO_INDEX, NO_INDEX};
			memcpy(polys[i].vertices, v, sizeof(v));
			memcpy(polys[i].neighbors, n, sizeof(n));
		}
		auto* verts = reinterpret_cast<Vector3*>(polys + P);
		for (unsigned i = 0; i < V; ++i)
			verts[i] = {float(i / 2), float(i % 2), 0};
		auto* nodes = reinterpret_cast<navigation::BVNode*>(verts + V);
		auto box = [&](int k, float x0, float x1, int32_t s) {
			nodes[k] = navigation::BVNode();
			nodes[k].bv.bmin[0] = x0;
			nodes[k].bv.bmax[0] = x1;
			nodes[k].bv.bmax[1] = 1;
			nodes[k].skip_or_poly = s;
		};
		// The tree in walk order: node 1 covers squares 0 and 1, node 4 covers squares 2 and 3,
		// and each is followed by its two leaves. A point that misses node 1 follows its -4 to
		// node 4, past leaves 2 and 3.
		box(0, 0, 4, navigation::ESCAPE_TO_END);
		box(1, 0, 2, -4);
		box(2, 0, 1, 0);
		box(3, 1, 2, 1);
		box(4, 2, 4, navigation::ESCAPE_TO_END);
		box(5, 2, 3, 2);
		box(6, 3, 4, 3);
		EXPECT_TRUE(navigation::validate_resource(w, words.size() * 4));
	}
	const navigation::MeshResource& resource() const { return *reinterpret_cast<const navigation::MeshResource*>(words.data()); }
	std::vector<uint32_t> words;
};

std::vector<int> as_vector(const Array<int>& a) { return std::vector<int>(a.begin(), a.end()); }

}  // namespace

TEST(NavigationSearch, budgets_obstructions_and_limits)
{
	const Strip strip;
	const float nan = NAN;
	// The path ends on an expanded polygon: a budget of 2 expands squares 0 and 1 and stops there.
	// A max distance of 0 keeps the search at the start, yet a goal next to it is still found. An
	// end of -1 steers by position alone and reports false even when the path runs the whole
	// strip. Where nothing can be expanded, the path is the start by itself.
	const struct {
		const char* name;
		unsigned budget;
		float max_distance;
		int obstructed;
		int end;
		Vector3 end_pos;
		bool found;
		std::vector<int> path;
	} cases[] = {
	    {"whole strip", 100, FLT_MAX, -1, 3, {3.5f, 0.5f, 0}, true, {0, 1, 2, 3}},
	    {"budget 2", 2, FLT_MAX, -1, 3, {3.5f, 0.5f, 0}, false, {0, 1}},
	    {"polygon 2 obstructed", 100, FLT_MAX, 2, 3, {3.5f, 0.5f, 0}, false, {0, 1}},
	    {"max distance 0, end not a neighbour", 100, 0.0f, -1, 3, {3.5f, 0.5f, 0}, false, {0}},
	    {"max distance 0, end a neighbour", 100, 0.0f, -1, 1, {1.5f, 0.5f, 0}, true, {0, 1}},
	    {"no end, position beyond the mesh", 100, FLT_MAX, -1, -1, {9, 0.5f, 0}, false, {0, 1, 2, 3}},
	    {"start is the end", 100, FLT_MAX, -1, 0, {0.5f, 0.5f, 0}, true, {0}},
	    {"end position not a number", 100, FLT_MAX, -1, -1, {nan, 0, 0}, false, {0}},
	    {"budget 0", 0, FLT_MAX, -1, 3, {3.5f, 0.5f, 0}, false, {0}},
	    {"negative max distance", 100, -1.0f, -1, 3, {3.5f, 0.5f, 0}, false, {0}},
	};
	for (const auto& c : cases) {
		navigation::Mesh m(A(), matrix4x4_identity(), &strip.resource());
		if (c.obstructed >= 0)
			m.set_obstructed(unsigned(c.obstructed), true);
		navigation::Mesh::SearchOptions o;
		o.max_search_nodes = c.budget;
		o.max_distance = c.max_distance;
		Array<int> path(A());
		EXPECT_EQ(m.search(0, {0.5f, 0.5f, 0}, c.end, c.end_pos, o, path), c.found) << c.name;
		EXPECT_EQ(as_vector(path), c.path) << c.name;
		// Holds for failed searches too: the recorded end is always the last polygon of the path.
		EXPECT_EQ(m.last_search_end_node(), c.path.back()) << c.name;
	}
}

TEST(NavigationSearch, a_second_search_ignores_the_records_of_the_first)
{
	const Strip strip;
	navigation::Mesh m(A(), matrix4x4_identity(), &strip.resource());
	navigation::Mesh::SearchOptions o;
	Array<int> path(A());
	EXPECT_TRUE(m.search(3, 0, o, path));
	EXPECT_EQ(as_vector(path), (std::vector<int>{3, 2, 1, 0}));
	path.clear();
	o.focus = 7.0f;
	// The records of the first search are still in the mesh, and it ran the other way with another
	// focus. Were they taken as current, squares would seem visited already or lead back towards
	// 3. The search id, now 2, tells the two searches apart.
	EXPECT_TRUE(m.search(1, 3, o, path));
	EXPECT_EQ(as_vector(path), (std::vector<int>{1, 2, 3}));
	EXPECT_EQ(m.search_id(), 2u);
}

TEST(NavigationSearch, funnel_lists_the_shared_edges)
{
	const Strip strip;
	navigation::Mesh m(A(), matrix4x4_identity(), &strip.resource());
	const uint16_t path[3] = {0, 1, 2};
	// Room for two portals, one fewer than the path's three polygons.
	uint16_t left[2] = {0, 0}, right[2] = {0, 0};
	EXPECT_EQ(navigation::funnel(m, 3, path, left, right), 2u);
	// Leaving square 1 across edge 1 (slot 1 to slot 2): vertex 4 at (2, 0) on
	// the right, vertex 5 at (2, 1) on the left.
	EXPECT_EQ(right[1], 4);
	EXPECT_EQ(left[1], 5);
	EXPECT_EQ(navigation::funnel(m, 1, path, left, right), 0u);
	// An empty path gives the error value, while a path of one polygon is valid and has 0 portals.
	EXPECT_EQ(navigation::funnel(m, 0, path, left, right), 0xFFFFFFFFu);
	// Squares 0 and 2 are not neighbours, so there is no shared edge to list and the whole call
	// fails.
	const uint16_t broken[2] = {0, 2};
	EXPECT_EQ(navigation::funnel(m, 2, broken, left, right), 0xFFFFFFFFu);
}

TEST(NavigationSearch, the_last_search_is_drawn_over_every_outline)
{
	const Strip strip;
	navigation::Mesh m(A(), matrix4x4_identity(), &strip.resource());
	LineObject lines(A(), 0);
	// Before the first search there is nothing to draw, not even the outlines.
	m.visualize_last_search(lines);
	EXPECT_EQ(lines.line_segments().size(), 0u);

	// Square 2 blocked: the search reaches square 1 and the link from 0 to 1
	// is the path, drawn after square 1's outline.
	m.set_obstructed(2, true);
	Array<int> path(A());
	EXPECT_FALSE(m.search(0, {0.5f, 0.5f, 0}, 3, {3.5f, 0.5f, 0}, navigation::Mesh::SearchOptions(), path));
	m.visualize_last_search(lines);
	const LineSegments& s = lines.line_segments();
	// Four outlines of four segments and one link make 17. Squares 0 and 1 take segments 0 to 7
	// and the link takes 8, which is why the loop below steps over that index.
	ASSERT_EQ(s.size(), 17u);
	for (unsigned i = 0; i < 16; ++i)
		EXPECT_EQ(s[i < 8 ? i : i + 1].c, 0x77000000u) << i;
	// Square 0's outline closes from its last vertex back to its first.
	EXPECT_EQ(s[3].p0, (Vector3{0, 1, 0}));
	EXPECT_EQ(s[3].p1, (Vector3{0, 0, 0}));
	EXPECT_EQ(s[8].c, 0xFFFFFF00u);
	EXPECT_EQ(s[8].p0, (Vector3{0.5f, 0.5f, 0}));
	// The link ends in the middle of the shared edge, not at the centre of square 1, which is
	// (1.5, 0.5).
	EXPECT_EQ(s[8].p1, (Vector3{1, 0.5f, 0}));

	// Ending short of the goal by budget leaves an expanded link off the path.
	lines.reset();
	m.set_obstructed(2, false);
	path.clear();
	navigation::Mesh::SearchOptions o;
	// One expansion is spent on the start. Its neighbours are reached but not expanded, so neither
	// can become the end of the path.
	o.max_search_nodes = 1;
	EXPECT_FALSE(m.search(1, {1.5f, 0.5f, 0}, 3, {3.5f, 0.5f, 0}, o, path));
	m.visualize_last_search(lines);
	unsigned blue = 0, yellow = 0;
	for (const LineSegment& l : lines.line_segments()) {
		blue += l.c == 0xFF0000FFu;
		yellow += l.c == 0xFFFFFF00u;
	}
	// Square 1 expanded both neighbours; the path is square 1 alone.
	EXPECT_EQ(blue, 2u);
	EXPECT_EQ(yellow, 0u);
}
