/*
 * Checks the set of node flags and the transform passes that turn local transforms into world
 * matrices. Chain starts with zeroed world matrices and no flags, so after a pass a matrix that is
 * still zero belongs to a node that was skipped. Tests mark nodes, run the plain pass, the one
 * that follows external links or the one that takes world matrices from outside, and compare the
 * exported flags with the nodes expected. A pass uses up the graph's dirty flags, so marking has
 * to come before it.
 */
#include "engine/scene/scene_graph.h"
#include "engine/scene/scene_graph_transform.h"
#include "tests/engine/scene/scene_test_support.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kelvaron;
using test::flagged;
using test::matrices_near;
using test::translated;
using test::translation_matrix;
using Parent = SceneGraphData::Parent;

namespace {

// A graph whose nodes hang from the given parents (-1 for a root), each node
// translated by (1, 0, 0) from its parent, world matrices zeroed so that a
// recomputation shows.
struct Chain {
	explicit Chain(const std::vector<int>& parents) : graph(static_cast<unsigned>(parents.size()))
	{
		// With identity turns and a step of 1 each, a recomputed node's world x is the number of
		// nodes from it up to its root: 1, 2, 3 along a chain of three.
		for (unsigned i = 0; i < parents.size(); ++i) {
			SceneGraphData& d = graph.data();
			d._local[i] = translated(1.0f, 0.0f, 0.0f);
			d._world[i] = matrix4x4_zero();
			d._parent[i] = parents[i] < 0 ? Parent{Parent::NONE, 0}
			                              : Parent{Parent::INTERNAL, static_cast<uint16_t>(parents[i])};
			d._names[i] = IdString32(static_cast<unsigned>(i + 1));
		}
		// Leaves the choice of dirty nodes to each test.
		graph.clear_dirty();
	}
	// Runs the plain pass, which does not follow external links. A null export set is allowed.
	void transform(SceneFlags* exported)
	{
		SceneGraphData& d = graph.data();
		scene_graph_transform(&d, d._local, d._parent, d._world, exported);
	}
	SceneGraph graph;
};

}  // namespace

TEST(SceneFlags, set_test_and_clear)
{
	SceneFlags f;
	EXPECT_FALSE(f.is_any_set());
	f.set(0);
	f.set(9);
	f.set(1023);
	EXPECT_TRUE(f.is_any_set());
	EXPECT_EQ((std::vector<int>{0, 9, 1023}), flagged(f));
	// Flags are packed eight to a byte: node 9 is byte 9 / 8 = 1, bit 9 % 8 = 1, hence 0x02.
	EXPECT_EQ(0x02, f.flags[1]);
	f.clear();
	EXPECT_FALSE(f.is_any_set());
	EXPECT_TRUE(flagged(f).empty());
	// Without an index, set() flags all 1024 nodes.
	f.set();
	EXPECT_TRUE(f.is_any_set());
	EXPECT_EQ(1024u, flagged(f).size());
}

TEST(SceneFlags, the_any_marker_is_not_a_node_flag)
{
	// Nodes 1016 to 1023 share byte 127 of the flag block: the marker lives
	// apart, so setting any node leaves them as they were.
	SceneFlags f;
	f.set(3);
	for (int i = 1016; i < 1024; ++i)
		EXPECT_FALSE(f.is_set(i)) << i;
	f.clear();
	f.set(1017);
	EXPECT_EQ(std::vector<int>{1017}, flagged(f));
	EXPECT_TRUE(f.is_any_set());
}

TEST(SceneFlags, merge_carries_flags_and_marker)
{
	SceneFlags a, b;
	a.set(5);
	b.set(700);
	a.merge(b);
	EXPECT_EQ((std::vector<int>{5, 700}), flagged(a));
	// Merging a set into itself must change nothing.
	a.merge(a);
	EXPECT_EQ((std::vector<int>{5, 700}), flagged(a));
	SceneFlags empty, c;
	c.merge(empty);
	EXPECT_FALSE(c.is_any_set());
	empty.merge(a);
	// The marker has to come along with the bits, or the merged nodes would go unnoticed by
	// is_any_set().
	EXPECT_TRUE(empty.is_any_set());
}

TEST(SceneGraphTransform, a_dirty_root_carries_its_subtree)
{
	Chain c({-1, 0, 1, -1});
	// Only the root is marked; nodes 1 and 2 are recomputed because their parents were.
	c.graph.set_dirty(0);
	SceneFlags exported;
	c.transform(&exported);
	EXPECT_EQ((std::vector<int>{0, 1, 2}), flagged(exported));
	EXPECT_FALSE(c.graph.data()._dirty_flags.is_any_set());
	EXPECT_TRUE(matrices_near(translation_matrix(1, 0, 0), c.graph.world(0)));
	EXPECT_TRUE(matrices_near(translation_matrix(2, 0, 0), c.graph.world(1)));
	EXPECT_TRUE(matrices_near(translation_matrix(3, 0, 0), c.graph.world(2)));
	// Node 3 was clean and is not recomputed.
	EXPECT_EQ(matrix4x4_zero(), c.graph.world(3));
}

TEST(SceneGraphTransform, nothing_dirty_recomputes_nothing)
{
	Chain c({-1, 0});
	SceneFlags exported;
	c.transform(&exported);
	EXPECT_FALSE(exported.is_any_set());
	EXPECT_EQ(matrix4x4_zero(), c.graph.world(1));
	// Without an export set the flags are simply cleared.
	c.graph.set_dirty(1);
	c.transform(nullptr);
	EXPECT_FALSE(c.graph.data()._dirty_flags.is_any_set());
}

TEST(SceneGraphTransform, an_empty_graph_only_clears)
{
	SceneGraph g(0);
	// The flag set has a fixed size, so flag 4 can be set although the graph has no such node.
	// With a node count of zero the pass never reads the arrays, which is why they can be null
	// below.
	g.set_dirty(4);
	SceneFlags exported;
	scene_graph_transform(&g.data(), nullptr, nullptr, nullptr, &exported);
	EXPECT_EQ(std::vector<int>{4}, flagged(exported));
	EXPECT_FALSE(g.data()._dirty_flags.is_any_set());
}

TEST(SceneGraphTransform, an_unlinked_node_is_a_root)
{
	Chain c({-1, 0});
	c.graph.data()._parent[1] = Parent{Parent::UNLINKED, 0};
	// Following the kept parent index would show here: node 1 would land at x = 51 instead of 1.
	c.graph.data()._world[0] = translation_matrix(50, 0, 0);
	c.graph.set_dirty(1);
	c.transform(nullptr);
	EXPECT_TRUE(matrices_near(translation_matrix(1, 0, 0), c.graph.world(1)));
}

TEST(SceneGraphTransform, external_nodes_wait_for_the_pass_that_follows_links)
{
	SceneGraph other(2);
	other.data()._world[1] = translation_matrix(0, 10, 0);
	Chain c({-1, -1, 1});
	// Node 1 hangs from a matrix at (0, 10, 0) and adds its own step, which makes (1, 10, 0); its
	// child then lands at (2, 10, 0).
	c.graph.link_external(1, other, 1);
	c.graph.set_dirty(1);
	SceneFlags exported;
	c.transform(&exported);
	// The plain pass leaves the external node (and so its child) alone.
	EXPECT_EQ(matrix4x4_zero(), c.graph.world(1));
	EXPECT_EQ(matrix4x4_zero(), c.graph.world(2));
	// The skipped node's flag is cleared too, so the runs below start with nothing marked.
	EXPECT_FALSE(c.graph.data()._dirty_flags.is_any_set());

	// Following links recomputes the node and its subtree on every run.
	for (int run = 0; run < 2; ++run) {
		SceneFlags again;
		// No flag is needed: the other graph can move without marking anything here, so linked
		// nodes are recomputed each time.
		c.graph.transform_with_external(&again);
		EXPECT_EQ((std::vector<int>{1, 2}), flagged(again));
		EXPECT_TRUE(matrices_near(translation_matrix(1, 10, 0), c.graph.world(1)));
		EXPECT_TRUE(matrices_near(translation_matrix(2, 10, 0), c.graph.world(2)));
	}
}

TEST(SceneGraphTransform, world_transforms_from_outside_derive_locals)
{
	Chain c({-1, 0, 1, 2});
	c.graph.data()._world[0] = matrix4x4_identity();
	c.graph.data()._world[1] = translation_matrix(4, 5, 6);
	SceneFlags given;
	given.set(1);
	SceneFlags exported;
	// Starts at node 1. Its world matrix is taken as given and its local transform derived from
	// it, while nodes 2 and 3 are recomputed from their locals: x = 4 + 1 = 5, then 6.
	c.graph.transform_with_world_transforms(1, &given, &exported);
	EXPECT_EQ((std::vector<int>{1, 2, 3}), flagged(exported));
	// Under an identity parent the local transform is the world matrix's.
	EXPECT_TRUE(matrices_near(translation_matrix(4, 5, 6), matrix4x4(c.graph.local(1))));
	EXPECT_TRUE(matrices_near(translation_matrix(4, 5, 6), c.graph.world(1)));
	EXPECT_TRUE(matrices_near(translation_matrix(5, 5, 6), c.graph.world(2)));
	EXPECT_TRUE(matrices_near(translation_matrix(6, 5, 6), c.graph.world(3)));
}

TEST(SceneGraphTransform, world_transforms_under_a_moved_parent_are_relative)
{
	Chain c({-1, 0});
	c.graph.data()._world[0] = translation_matrix(10, 0, 0);
	c.graph.data()._world[1] = translation_matrix(12, 3, 0);
	SceneFlags given;
	given.set(1);
	c.graph.transform_with_world_transforms(1, &given, nullptr);
	// The parent's x of 10 is taken out of 12, which leaves 2; y stays 3.
	EXPECT_TRUE(matrices_near(translation_matrix(2, 3, 0), matrix4x4(c.graph.local(1))));
}

TEST(SceneGraphTransform, a_root_at_the_node_count_visits_nothing)
{
	Chain c({-1, 0});
	c.graph.set_dirty(0);
	SceneFlags given;
	given.set(0);
	SceneFlags exported;
	// Start index 2 equals the node count, so node 0 keeps its zero matrix even though it is
	// marked. The flags are still exported and cleared.
	c.graph.transform_with_world_transforms(2, &given, &exported);
	EXPECT_EQ(std::vector<int>{0}, flagged(exported));
	EXPECT_EQ(matrix4x4_zero(), c.graph.world(0));
	EXPECT_FALSE(c.graph.data()._dirty_flags.is_any_set());
}
