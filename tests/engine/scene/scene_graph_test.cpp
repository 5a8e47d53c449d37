/*
 * Takes a scene graph from record to pose: reading generated records, linking and unlinking nodes,
 * placing and recomputing them, measuring velocities, copying, and refusing bad input. A transform
 * pass recomputes marked nodes, so tests call set_dirty() or fill_dirty() before
 * transform_with_external() and compare world matrices from before and after. Where no record is
 * needed, build_chain() supplies a chain whose world matrices already match its local transforms.
 * Death tests run the refused call in a child process, so the graph in the parent process stays as
 * it was.
 */
#include "engine/scene/line_object.h"
#include "engine/scene/scene_graph.h"
#include "foundation/error/error.h"
#include "tests/engine/scene/scene_test_support.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/scene_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>

using namespace kelvaron;
using test::matrices_near;
using test::PI;
using test::rotated_z;
using test::translated;
using test::translation_matrix;
using test::vectors_near;
using Parent = SceneGraphData::Parent;

namespace {

// Five nodes: 0 root at (1, 2, 3); 1 and 2 under 0; 3 under 1; 4 a second root.
datagen::Bytes five_node_record()
{
	using datagen::scene_node;
	// Each node gives its local position, world position, link type, parent index and name. World
	// positions are sums along the links: "hand" is (1, 2, 3) + (0, 1, 0) + (2, 0, 0) = (3, 3, 3).
	// A node added here needs its parent listed before it and a world position that agrees with
	// its locals.
	return datagen::scene_graph_record({
	    scene_node({1, 2, 3}, {1, 2, 3}, datagen::LINK_NONE, 0, IdString32("root").id()),
	    scene_node({0, 1, 0}, {1, 3, 3}, datagen::LINK_INTERNAL, 0, IdString32("arm").id()),
	    scene_node({0, 0, 1}, {1, 2, 4}, datagen::LINK_INTERNAL, 0, IdString32("head").id()),
	    scene_node({2, 0, 0}, {3, 3, 3}, datagen::LINK_INTERNAL, 1, IdString32("hand").id()),
	    scene_node({5, 5, 5}, {5, 5, 5}, datagen::LINK_NONE, 0, IdString32("arm").id()),
	});
}

// The bytes come by value so that a temporary can be passed; the copy outlives the archive, which
// is built over its memory.
void read(SceneGraph& g, datagen::Bytes bytes)
{
	test::RecordArchive r(bytes);
	g.serialize(r.archive);
}

// A chain 0 <- 1 <- 2 <- 3 with turns and offsets, passed once.
void build_chain(SceneGraph& g)
{
	// Node 0 is written without a check, so the graph must have at least one node.
	g.data()._parent[0] = Parent{Parent::NONE, 0};
	for (uint16_t i = 1; i < g.num_nodes(); ++i)
		g.data()._parent[i] = Parent{Parent::INTERNAL, static_cast<uint16_t>(i - 1)};
	// Node i turns by 0.3 * (i + 1) radians and sits at (1, i / 2, 0); node 2 gets 0.9 and (1, 1,
	// 0). With turns and offsets mixed, a matrix product taken in the wrong order gives a
	// different pose.
	for (int i = 0; i < static_cast<int>(g.num_nodes()); ++i) {
		g.data()._names[i] = IdString32(static_cast<unsigned>(i + 1));
		g.set_local(i, rotated_z(0.3f * static_cast<float>(i + 1), {1.0f, 0.5f * static_cast<float>(i), 0.0f}));
	}
	// The pass also clears the marks left by set_local(), so callers start with nothing dirty.
	g.transform_with_external(nullptr);
}

}  // namespace

TEST(SceneGraph, records_of_zero_and_five_nodes_read_back)
{
	// Starting from three nodes shows that a record replaces the node count, even with zero.
	SceneGraph empty(3);
	read(empty, datagen::scene_graph_record({}));
	EXPECT_EQ(0u, empty.num_nodes());

	SceneGraph g(0);
	read(g, five_node_record());
	ASSERT_EQ(5u, g.num_nodes());
	EXPECT_TRUE(vectors_near({1, 2, 3}, g.local(0).pos));
	EXPECT_TRUE(vectors_near({1, 1, 1}, g.local(3).scale));
	EXPECT_EQ(0.0f, g.local(3).dummy);
	EXPECT_TRUE(matrices_near(translation_matrix(3, 3, 3), g.world(3)));
	EXPECT_EQ(Parent::INTERNAL, g.parent(3).type);
	EXPECT_EQ(1, g.parent(3).index);
	EXPECT_TRUE(g.parent(4).is_root());
	// Names are searched from the first node: "arm" is node 1, not node 4.
	EXPECT_EQ(1, g.find(IdString32("arm")));
	EXPECT_EQ(3, g.find(IdString32("hand")));
	EXPECT_EQ(SceneGraph::NOT_FOUND, g.find(IdString32("tail")));
	EXPECT_EQ(3, g.handle(IdString32("hand")).index());

	// The record's world matrices agree with a pass over its locals.
	g.fill_dirty();
	// Without the marks the pass would skip the nodes, and the checks below would only see the
	// record's own matrices again.
	g.transform_with_external(nullptr);
	EXPECT_TRUE(matrices_near(translation_matrix(3, 3, 3), g.world(3)));
	EXPECT_TRUE(matrices_near(translation_matrix(1, 2, 4), g.world(2)));
}

TEST(SceneGraph, resize_keeps_or_drops_the_arrays)
{
	SceneGraph g(4);
	build_chain(g);
	g.set_remembers_last_world_transform(true);
	const Matrix4x4 w = g.world(2);
	// Resizing to the current count keeps the arrays, the last world matrices among them.
	g.resize(4);
	EXPECT_EQ(w, g.world(2));
	ASSERT_NE(nullptr, g.data()._last_world);
	// A different count drops the last world matrices. With no previous pose to measure from,
	// velocity() gives zero.
	g.resize(5);
	EXPECT_EQ(nullptr, g.data()._last_world);
	const SceneGraph::Velocity v = g.velocity(1, 0.5f);
	EXPECT_EQ(0.0f, length(v.velocity));

	SceneGraph none(0);
	// A graph without nodes gets no array even when asked to remember, so the pointer stays null.
	none.set_remembers_last_world_transform(true);
	EXPECT_EQ(nullptr, none.data()._last_world);
}

TEST(SceneGraph, velocity_from_the_last_world_matrices)
{
	SceneGraph g(1);
	g.data()._parent[0] = Parent{Parent::NONE, 0};
	g.set_local(0, translated(0, 0, 0));
	g.transform_with_external(nullptr);
	// The pose at the origin becomes the previous one, from which the next pass is measured.
	g.set_remembers_last_world_transform(true);

	// A turn of 3/2 pi about z is a quarter turn the other way.
	g.set_local(0, rotated_z(1.5f * PI, {2.0f, 0.0f, 1.0f}));
	g.transform_with_external(nullptr);
	const float dt = 0.25f;
	SceneGraph::Velocity v = g.velocity(0, dt);
	// From the origin to (2, 0, 1) in 0.25 s is (8, 0, 4) per second. The turn is measured the
	// short way round: -pi/2 / 0.25, about -6.28 radians per second, not three times that in the
	// other direction.
	EXPECT_TRUE(vectors_near({8.0f, 0.0f, 4.0f}, v.velocity, 1e-4f));
	EXPECT_TRUE(vectors_near({0.0f, 0.0f, -PI / 2.0f / dt}, v.angular_velocity, 1e-4f));

	// A quarter turn the short way, and no time at all.
	g.set_local(0, rotated_z(1.5f * PI + PI / 2.0f, {2.0f, 0.0f, 1.0f}));
	g.transform_with_external(nullptr);
	// The pass has made the 3/2 pi pose the previous one, so the turn from there to 2 pi is +pi/2,
	// not a full turn from the start.
	v = g.velocity(0, dt);
	EXPECT_TRUE(vectors_near({0.0f, 0.0f, PI / 2.0f / dt}, v.angular_velocity, 1e-3f));
	// A zero time step gives zero velocities instead of a division by zero.
	v = g.velocity(0, 0.0f);
	EXPECT_EQ(0.0f, length(v.velocity));
	EXPECT_EQ(0.0f, length(v.angular_velocity));
}

TEST(SceneGraph, link_internal_keeps_the_chain_pose)
{
	SceneGraph g(4);
	build_chain(g);
	// Node 1 hangs under node 0; node 3 moves from node 2 to node 1.
	auto chain = [&](int i) {
		// Multiplies local matrices from node i up to its root, child on the left. It reads no
		// world matrix, so it shows the effect of a new link before any pass has run.
		Matrix4x4 m = matrix4x4(g.local(i));
		for (Parent p = g.parent(i); p.is_internal(); p = g.parent(p.index))
			m = m * matrix4x4(g.local(p.index));
		return m;
	};
	const Matrix4x4 before = chain(3);
	// Node 3 no longer passes through node 2, so its local transform has to take node 2's in: the
	// old local(3) * local(2) becomes the new local(3).
	g.link_internal(3, 1);
	EXPECT_EQ(Parent::INTERNAL, g.parent(3).type);
	EXPECT_EQ(1, g.parent(3).index);
	EXPECT_TRUE(matrices_near(before, chain(3), 1e-4f));
	// Linking marks nothing, as the node's pose in the world has not changed.
	EXPECT_FALSE(g.data()._dirty_flags.is_any_set());
	// A pass then puts the node where it was.
	const Matrix4x4 world_before = g.world(3);
	// Linking left the node unmarked, so without this the pass would skip it and the comparison
	// would prove nothing.
	g.set_dirty(3);
	g.transform_with_external(nullptr);
	EXPECT_TRUE(matrices_near(world_before, g.world(3), 1e-4f));
}

TEST(SceneGraph, unlink_and_relink_internal)
{
	SceneGraph g(4);
	build_chain(g);
	const Matrix4x4 world = g.world(2);
	const LocalTransform root_local = g.local(0);
	// Node 0 has no parent to leave: its type stays NONE rather than UNLINKED, and its local
	// transform is unchanged to a tolerance of zero.
	g.unlink_internal(0);
	EXPECT_EQ(Parent::NONE, g.parent(0).type);
	EXPECT_TRUE(matrices_near(matrix4x4(root_local), matrix4x4(g.local(0)), 0.0f));

	g.unlink_internal(2);
	EXPECT_EQ(Parent::UNLINKED, g.parent(2).type);
	// The old parent index is kept while unlinked; relink_internal() is given only the node, so
	// this is where its parent is still named.
	EXPECT_EQ(1, g.parent(2).index);
	// Unlinked, the node is a root that keeps its pose relative to the chain's top.
	g.set_dirty(2);
	g.transform_with_external(nullptr);
	EXPECT_TRUE(matrices_near(world, g.world(2), 1e-4f));

	// Node 3 was not unlinked, so relinking it leaves it internal.
	g.relink_internal(3);
	EXPECT_EQ(Parent::INTERNAL, g.parent(3).type);
	// Relinking makes the local transform relative to node 1 again, which is why the pass below
	// still lands on the same world matrix.
	g.relink_internal(2);
	EXPECT_EQ(Parent::INTERNAL, g.parent(2).type);
	g.set_dirty(2);
	g.transform_with_external(nullptr);
	EXPECT_TRUE(matrices_near(world, g.world(2), 1e-4f));
}

TEST(SceneGraph, external_links_go_to_one_graph_at_a_time)
{
	SceneGraph a(2), b(2), g(3);
	build_chain(a);
	build_chain(g);
	// Several nodes may link outwards, but the graph holds a single pointer to external world
	// matrices, so they must share one target graph.
	g.link_external(0, a, 1);
	g.link_external(2, a, 0);
	// The pointer goes to the other graph's own array, not to a copy, so that graph has to outlive
	// the link.
	EXPECT_EQ(a.data()._world, g.data()._external_world);
	const Matrix4x4 world = g.world(0);
	// Node 0 becomes a root whose local transform is its current world matrix, so it stays where
	// it is. Its index of 1 remains, but means nothing for a root.
	g.unlink_external();
	EXPECT_EQ(nullptr, g.data()._external_world);
	EXPECT_EQ(Parent::NONE, g.parent(0).type);
	EXPECT_EQ(1, g.parent(0).index);
	EXPECT_TRUE(matrices_near(world, matrix4x4(g.local(0)), 1e-5f));
	// Accepted only because unlink_external() cleared the pointer to the first graph.
	g.link_external(1, b, 0);
	EXPECT_EQ(b.data()._world, g.data()._external_world);
}

TEST(SceneGraph, place_moves_without_marking)
{
	SceneGraph g(3);
	build_chain(g);
	g.set_remembers_last_world_transform(true);
	const Matrix4x4 m = matrix4x4(rotated_z(0.7f, {10.0f, -4.0f, 2.0f}));
	const Matrix4x4 w0 = g.world(0), w2 = g.world(2);
	// Multiplies the stored world matrices by m on the right. The last world matrices get the same
	// factor, so the placement does not show up as motion.
	g.place(m);
	EXPECT_FALSE(g.data()._dirty_flags.is_any_set());
	EXPECT_TRUE(matrices_near(w0 * m, g.world(0)));
	EXPECT_TRUE(matrices_near(w2 * m, g.world(2)));
	EXPECT_TRUE(matrices_near(w2 * m, g.data()._last_world[2]));
	// Recomputed, the root and its children land on the moved matrices again.
	g.fill_dirty();
	// For the recomputed matrices to match, the root's local transform must have taken in m as
	// well; the children follow through their parents.
	g.transform_with_external(nullptr);
	EXPECT_TRUE(matrices_near(w0 * m, g.world(0), 1e-4f));
	EXPECT_TRUE(matrices_near(w2 * m, g.world(2), 1e-4f));
}

TEST(SceneGraph, set_world_and_local_relative_to_the_parent)
{
	SceneGraph g(2);
	build_chain(g);
	const Matrix4x4 m = translation_matrix(3, 4, 5);
	g.clear_dirty();
	g.set_world_and_local(1, m);
	EXPECT_TRUE(g.data()._dirty_flags.is_set(1));
	// The local transform is m with the parent's world matrix taken out, so multiplying the parent
	// back in gives m again.
	EXPECT_TRUE(matrices_near(m, matrix4x4(g.local(1)) * g.world(0), 1e-5f));
	// A root has no parent to take out, so m itself is the local transform.
	g.set_world_and_local(0, m);
	EXPECT_TRUE(matrices_near(m, matrix4x4(g.local(0))));

	// Under a collapsed parent the local transform stays, and the node is still marked.
	g.data()._world[0] = matrix4x4_zero();
	// A zero matrix has no inverse, so no local transform can be derived from it.
	const LocalTransform kept = g.local(1);
	g.clear_dirty();
	g.set_world_and_local(1, translation_matrix(9, 9, 9));
	EXPECT_TRUE(matrices_near(matrix4x4(kept), matrix4x4(g.local(1)), 0.0f));
	EXPECT_TRUE(g.data()._dirty_flags.is_set(1));
}

TEST(SceneGraph, a_parent_without_a_determinant_warns_and_makes_a_root)
{
	// A NaN, an infinity among zeros (infinity times zero), or a full matrix
	// whose determinant overflows either way.
	auto diagonal = [](float x, float y, float rest, float off) {
		// The diagonal of the 16 values sits at indices 0, 5, 10 and 15, the multiples of 5. The
		// first two are then overwritten with x and y, while 10 and 15 keep rest.
		Matrix4x4 m;
		for (unsigned i = 0; i < 16; ++i)
			m.v[i] = i % 5 == 0 ? rest : off;
		m.v[0] = x;
		m.v[5] = y;
		return m;
	};
	// In the last two cases all four diagonal values are 1e10 in size, so their product is 1e40,
	// past the float range of about 3.4e38. The negative one is reported as "#inf" too, without
	// its sign.
	const struct {
		Matrix4x4 parent;
		const char* kind;
	} cases[] = {{diagonal(NAN, 1, 1, 0), "#NaN"},
	             {diagonal(INFINITY, 1, 1, 0), "#NaN"},
	             {diagonal(1e10f, 1e10f, 1e10f, 1), "#inf"},
	             {diagonal(-1e10f, 1e10f, 1e10f, 1), "#inf"}};
	for (const auto& c : cases) {
		test::ScopedConsole console;
		SceneGraph g(2);
		build_chain(g);
		g.data()._world[0] = c.parent;
		const Matrix4x4 m = translation_matrix(1, 2, 3);
		// The call still takes effect: m is stored as the local transform, as it would be for a
		// root.
		g.set_world_and_local(1, m);
		EXPECT_TRUE(matrices_near(m, matrix4x4(g.local(1))));
		ASSERT_EQ(1u, test::ConsoleRecorder::messages.size());
		EXPECT_EQ(std::string("warning|SceneGraph|#NaN or #inf error when calculating determinant (") + c.kind + ")",
		          test::ConsoleRecorder::messages[0]);
	}
}

TEST(SceneGraph, assignment_copies_the_nodes_only)
{
	SceneGraph a(3);
	build_chain(a);
	// This array, the external link and the dirty flag set below are the state that the copy must
	// not receive.
	a.set_remembers_last_world_transform(true);
	SceneGraph other(1);
	a.link_external(2, other, 0);
	a.set_dirty(1);
	SceneGraph b(0);
	b = a;
	ASSERT_EQ(3u, b.num_nodes());
	EXPECT_EQ(a.world(2), b.world(2));
	EXPECT_EQ(a.parent(2).type, b.parent(2).type);
	EXPECT_EQ(a.data()._names[1], b.data()._names[1]);
	EXPECT_EQ(nullptr, b.data()._last_world);
	// Node 2 keeps its link type in the copy, but the pointer to the other graph's matrices is
	// null there.
	EXPECT_EQ(nullptr, b.data()._external_world);
	EXPECT_FALSE(b.data()._dirty_flags.is_any_set());
}

TEST(SceneGraph, draw_tree_joins_children_to_parents)
{
	LineObject lines(memory_globals::default_allocator(), 1);
	SceneGraph roots(0);
	read(roots, datagen::scene_graph_record(
	                {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, 1),
	                 datagen::scene_node({1, 0, 0}, {1, 0, 0}, datagen::LINK_NONE, 0, 2)}));
	roots.draw_tree(lines);
	EXPECT_EQ(0u, lines.line_segments().size());

	SceneGraph g(0);
	read(g, five_node_record());
	g.draw_tree(lines);
	// Three of the five nodes have a parent, and the two roots drawn earlier added nothing.
	// Segments follow node order, so the last one runs from node 3 to its parent, node 1.
	ASSERT_EQ(3u, lines.line_segments().size());
	const LineSegment& s = lines.line_segments()[2];
	EXPECT_TRUE(vectors_near({3, 3, 3}, s.p0));
	EXPECT_TRUE(vectors_near({1, 3, 3}, s.p1));
	EXPECT_EQ(0xFFFFFFFFu, s.c);
}

TEST(SceneGraphHandle, names_a_node_of_a_graph)
{
	SceneGraphHandle none;
	EXPECT_FALSE(none.valid());
	// An unbound handle also has index 0, so only valid() tells it from a handle to the first
	// node.
	EXPECT_EQ(0, none.index());

	SceneGraph g(3), copy(3);
	build_chain(g);
	copy = g;
	datagen::Bytes bytes;
	// The record of a handle is the node index alone; the graph is bound afterwards.
	datagen::put_u32(bytes, 2);
	test::RecordArchive r(bytes);
	SceneGraphHandle h;
	h.serialize(r.archive);
	EXPECT_EQ(2, h.index());
	h.set_scene_graph(g);
	EXPECT_TRUE(h.valid());
	// Addresses are compared: world() refers to the matrix inside the graph, not to a copy.
	EXPECT_EQ(&g.world(2), &h.world());
	EXPECT_TRUE(h == g.handle(2));
	h.set_scene_graph(copy);
	// Equality covers the graph as well: both handles name node 2 and the graphs have equal nodes,
	// yet the handles differ.
	EXPECT_FALSE(h == g.handle(2));
	h.set_local(translated(7, 0, 0));
	EXPECT_TRUE(copy.data()._dirty_flags.is_set(2));
	EXPECT_EQ(7.0f, h.local().pos.x);
}

TEST(SceneGraphDeathTest, misuse_is_reported)
{
	SceneGraph g(4);
	build_chain(g);
	EXPECT_EXIT(g.handle(IdString32("missing")), testing::ExitedWithCode(1),
	            "Assertion failed: i != NOT_FOUND\n\nNo such node");
	// A parent must have a smaller index than its child, so that it can be computed first in one
	// forward pass. Here 1 under 1 and 1 under 2 break that rule, and -1 breaks the lower bound.
	EXPECT_EXIT(g.link_internal(1, 1), testing::ExitedWithCode(1),
	            "Assertion failed: index > parent && parent >= 0\n\nBad link.");
	EXPECT_EXIT(g.link_internal(1, 2), testing::ExitedWithCode(1),
	            "Assertion failed: index > parent && parent >= 0\n\nBad link.");
	EXPECT_EXIT(g.link_internal(2, -1), testing::ExitedWithCode(1), "Bad link.");
	SceneGraph a(1), b(1);
	g.link_external(0, a, 0);
	g.link_external(1, a, 0);
	// The two links to the first graph are fine; this one is refused since those are still in
	// place. The pattern is a regular expression, hence the escaped bars.
	EXPECT_EXIT(g.link_external(2, b, 0), testing::ExitedWithCode(1),
	            "Assertion failed: _data._external_world == 0 \\|\\| _data._external_world == em\n\nCannot link to "
	            "multiple different external graphs.");
	// The comparison is strict, so the limit itself is not an allowed count.
	EXPECT_EXIT(g.resize(1024), testing::ExitedWithCode(1), "Assertion failed: n < MAX_SCENE_GRAPH_OBJECTS\n\n");
	EXPECT_EXIT(SceneGraph big(2000), testing::ExitedWithCode(1), "Assertion failed: n < MAX_SCENE_GRAPH_OBJECTS\n\n");
}

TEST(SceneGraphDeathTest, records_with_impossible_links_or_counts_are_refused)
{
	using datagen::scene_node;
	// Nodes 0 and 1 are well formed, so a refusal comes from node 2, which carries the type and
	// index under test.
	auto record_with = [](uint16_t type, uint16_t index) {
		return datagen::scene_graph_record({scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, 1),
		                                    scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_INTERNAL, 0, 2),
		                                    scene_node({0, 0, 0}, {0, 0, 0}, type, index, 3)});
	};
	SceneGraph g(0);
	// A parent at or after its child, past the count, or in another graph.
	EXPECT_EXIT(read(g, record_with(datagen::LINK_INTERNAL, 2)), testing::ExitedWithCode(1),
	            "Assertion failed: p.type == NONE \\|\\| p.index < i\n\nNode 2 of a scene graph record has parent 2");
	EXPECT_EXIT(read(g, record_with(datagen::LINK_INTERNAL, 40)), testing::ExitedWithCode(1),
	            "Node 2 of a scene graph record has parent 40");
	// An unlinked node still names a parent for later relinking, so its index is checked like an
	// internal one.
	EXPECT_EXIT(read(g, record_with(datagen::LINK_UNLINKED, 3)), testing::ExitedWithCode(1),
	            "Node 2 of a scene graph record has parent 3");
	// Index 0 would be a valid parent for node 2, so the type alone causes this refusal.
	EXPECT_EXIT(read(g, record_with(datagen::LINK_EXTERNAL, 0)), testing::ExitedWithCode(1),
	            "Assertion failed: !p.is_external\\(\\)\n\nNode 2 of a scene graph record links to another graph");
	// The record holds a count and no nodes, so the limit is checked before any node data is read.
	datagen::Bytes huge;
	datagen::put_u32(huge, 1024);
	EXPECT_EXIT(read(g, huge), testing::ExitedWithCode(1), "Assertion failed: n < MAX_SCENE_GRAPH_OBJECTS\n\n");
	datagen::Bytes cut = five_node_record();
	// The count takes 4 of the 200 bytes, which leaves the 196 in the message.
	cut.resize(200);
	EXPECT_EXIT(read(g, cut), testing::ExitedWithCode(1), "Element count 5 larger than the 196 bytes left");

	// A node index from a resource must name a node of the graph it is bound to.
	SceneGraph three(3);
	SceneGraphHandle h;
	// Setting an index checks nothing, as no graph is known yet; binding does. The last node of
	// this graph is 2.
	h.set_index(3);
	EXPECT_EXIT(h.set_scene_graph(three), testing::ExitedWithCode(1),
	            "Assertion failed: _index >= 0 && static_cast<unsigned>\\(_index\\) < g.num_nodes\\(\\)\n\nNode 3 is "
	            "not in a scene graph of 3 nodes");
}

// Under a strategy that returns from reports, refused data leaves a graph that
// the passes can run over without reading outside its arrays.
void read_refused_records()
{
	test::ScopedConsole console;
	// Execution now goes on after a failed check, so the code behind each one runs too. The
	// setting stays in the child process that runs this function.
	error_internal::set_error_strategy(error_internal::REPORT);
	using datagen::scene_node;
	SceneGraph g(0);
	// Node 1 names itself, node 2 a parent past the count and node 3 another graph. All three come
	// back with type 0, and node 3's x is 1, its own offset with no parent's added.
	read(g, datagen::scene_graph_record({scene_node({1, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, 1),
	                                     scene_node({1, 0, 0}, {0, 0, 0}, datagen::LINK_INTERNAL, 1, 2),
	                                     scene_node({1, 0, 0}, {0, 0, 0}, datagen::LINK_INTERNAL, 900, 3),
	                                     scene_node({1, 0, 0}, {0, 0, 0}, datagen::LINK_EXTERNAL, 0, 4)}));
	g.fill_dirty();
	g.transform_with_external(nullptr);
	fprintf(stderr, "links %u %u %u x %.0f\n", g.parent(1).type, g.parent(2).type, g.parent(3).type,
	        translation(g.world(3)).x);
	datagen::Bytes huge;
	datagen::put_u32(huge, 5000);
	read(g, huge);
	datagen::Bytes cut = five_node_record();
	cut.resize(100);
	// Starting with two nodes, the graph ends with none: a refused record does not leave the old
	// nodes in place.
	SceneGraph h(2);
	read(h, cut);
	SceneGraphHandle handle;
	// Index 7 is outside a graph of two nodes; binding reports it and falls back to node 0.
	handle.set_index(7);
	SceneGraph two(2);
	handle.set_scene_graph(two);
	const bool bound = handle.valid() && handle.index() == 0;
	// An empty graph has no node 0 to fall back to, so the handle ends unbound although it was
	// bound before.
	SceneGraph none(0);
	handle.set_index(-1);
	handle.set_scene_graph(none);
	fprintf(stderr, "counts %u %u bound %d unbound %d\n", g.num_nodes(), h.num_nodes(), bound ? 1 : 0,
	        handle.valid() ? 0 : 1);
	// _exit() skips stdio cleanup and destructors, so pending output is flushed first.
	fflush(stderr);
	_exit(0);
}

TEST(SceneGraphDeathTest, slow_refused_records_leave_safe_graphs)
{
	// The middle of the pattern accepts any text, line breaks included, between the two printed
	// lines.
	EXPECT_EXIT(read_refused_records(), testing::ExitedWithCode(0),
	            "links 0 0 0 x 1\n(.|\n)*counts 0 0 bound 1 unbound 1\n");
}
