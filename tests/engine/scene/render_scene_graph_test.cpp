/*
 * Checks the render-side copy of a scene graph: how it starts out from a main graph, how update
 * packages change its matrices and dirty flags, and how handles read from it. The two sources of
 * matrices are told apart by axis: Copy moves main-graph node i to y = i, while Package moves node
 * n to x = n. Packages go straight to update(), and update_last_world_matrices() is called where a
 * frame would end.
 */
#include "engine/scene/render_scene_graph.h"
#include "engine/scene/scene_graph.h"
#include "tests/engine/scene/scene_test_support.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kelvaron;
using test::flagged;
using test::translation_matrix;

namespace {

// An update package with entries for the given nodes, each moved to x = its index.
struct Package {
	explicit Package(const std::vector<int>& nodes)
	    : bytes(sizeof(render_scene_graph::UpdatePackage) + nodes.size() * sizeof(render_scene_graph::UpdatePackage::Data))
	{
		up()->header = RenderStatePackageHeader{1, 0};
		up()->n_matrices = static_cast<uint32_t>(nodes.size());
		// This offset and the entry pointer below must name the same place, so they have to change
		// together.
		up()->matrix_offset = 16;
		auto* d = reinterpret_cast<render_scene_graph::UpdatePackage::Data*>(bytes.data() + 16);
		for (size_t k = 0; k < nodes.size(); ++k)
			d[k] = {translation_matrix(static_cast<float>(nodes[k]), 0, 0), static_cast<int16_t>(nodes[k]), 0};
	}
	// Points into bytes, so the package must stay alive while update() reads it.
	render_scene_graph::UpdatePackage* up() { return reinterpret_cast<render_scene_graph::UpdatePackage*>(bytes.data()); }
	std::vector<uint8_t> bytes;
};

struct Copy {
	explicit Copy(unsigned n) : main(n)
	{
		for (unsigned i = 0; i < n; ++i)
			main.data()._world[i] = translation_matrix(0, static_cast<float>(i), 0);
	}
	SceneGraph main;
};

}  // namespace

TEST(RenderSceneGraph, a_new_copy_has_every_node_dirty_and_no_motion)
{
	Copy c(6);
	RenderSceneGraph copy(memory_globals::default_allocator(), c.main);
	EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5}), flagged(copy.dirty_flags()));
	ASSERT_EQ(6u, copy.world_matrices().size());
	EXPECT_EQ(c.main.world(4), copy.world_matrices()[4]);
	ASSERT_EQ(6u, copy.last_world_matrices().size());
	EXPECT_EQ(copy.world_matrices()[5], copy.last_world_matrices()[5]);
}

TEST(RenderSceneGraph, packages_replace_the_named_nodes)
{
	Copy c(6);
	RenderSceneGraph copy(memory_globals::default_allocator(), c.main);
	Package p({5, 2});
	copy.update(p.up());
	// The entries came in the order 5, 2; flagged() lists nodes in increasing order.
	EXPECT_EQ((std::vector<int>{2, 5}), flagged(copy.dirty_flags()));
	EXPECT_EQ(translation_matrix(5, 0, 0), copy.world_matrices()[5]);
	EXPECT_EQ(translation_matrix(2, 0, 0), copy.world_matrices()[2]);
	EXPECT_EQ(c.main.world(3), copy.world_matrices()[3]);

	// Until the frame ends, the last world matrix is the previous frame's.
	RenderSceneGraph::Handle node(5, &copy);
	EXPECT_EQ(translation_matrix(5, 0, 0), node.world());
	EXPECT_EQ(c.main.world(5), node.last_world());
	copy.update_last_world_matrices();
	EXPECT_EQ(translation_matrix(5, 0, 0), node.last_world());

	Package none({});
	// Flags do not pile up over updates: an empty package leaves nodes 2 and 5 unmarked again.
	copy.update(none.up());
	EXPECT_FALSE(copy.dirty_flags().is_any_set());
}

TEST(RenderSceneGraph, nodes_past_the_copy_grow_both_arrays)
{
	// The main-thread graph grew after its copy was made.
	Copy c(2);
	RenderSceneGraph copy(memory_globals::default_allocator(), c.main);
	Package p({1, 4});
	copy.update(p.up());
	// The highest node named is 4, so the arrays grow from 2 to 4 + 1 = 5.
	ASSERT_EQ(5u, copy.world_matrices().size());
	ASSERT_EQ(5u, copy.last_world_matrices().size());
	EXPECT_EQ(translation_matrix(4, 0, 0), copy.world_matrices()[4]);
	// A new node shows no motion; an old one keeps its previous frame.
	RenderSceneGraph::Handle grown(4, &copy), old(1, &copy);
	EXPECT_EQ(translation_matrix(4, 0, 0), grown.last_world());
	EXPECT_EQ(c.main.world(1), old.last_world());
	EXPECT_EQ((std::vector<int>{1, 4}), flagged(copy.dirty_flags()));

	// More entries than matrices grow the array to the entry count.
	Package many({0, 1, 2, 3, 4, 5, 6});
	copy.update(many.up());
	EXPECT_EQ(7u, copy.world_matrices().size());
	EXPECT_EQ(7u, copy.last_world_matrices().size());
}

TEST(RenderSceneGraph, handles)
{
	RenderSceneGraph::Handle none;
	EXPECT_EQ(-1, none.index());
	EXPECT_EQ(nullptr, none.scene_graph());
	// Built from an index and a graph handle value, this handle has no graph to read matrices from
	// until set_scene_graph() supplies one.
	RenderSceneGraph::Handle named(3, 0x01000005u);
	EXPECT_EQ(3, named.index());
	EXPECT_EQ(0x01000005u, named.scene_graph_handle());
	Copy c(4);
	RenderSceneGraph copy(memory_globals::default_allocator(), c.main);
	named.set_scene_graph(&copy);
	EXPECT_EQ(&copy, named.scene_graph());
	EXPECT_EQ(c.main.world(3), named.world());
}
