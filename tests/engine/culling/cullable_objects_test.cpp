/*
 * Checks the list of objects kept for culling, the counters gathered about it and the drawing of
 * its boxes. Objects are found by id, while their order in the list shifts as others leave or are
 * hidden, so the tests compare whole id sequences. Hidden objects wait in a second list, where
 * they still take new boxes and node poses. Poses come from a render-side graph copy, whose update
 * marks the moved nodes that the set then reads.
 */
#include "engine/culling/cullable_objects.h"
#include "engine/culling/culling_debug_draw.h"
#include "engine/culling/culling_statistics.h"
#include "engine/scene/line_object.h"
#include "engine/scene/scene_graph.h"
#include "tests/engine/culling/culling_test_support.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace kelvaron;
using namespace kelvaron::culling;
using test::box;
using test::I;

namespace {

Matrix4x4 moved(float x) { return test::pose(0.0f, {x, 0, 0}); }

// Keeps the list's own order, which shows where a removal put the last object.
std::vector<uint32_t> ids(const Objects& objects)
{
	std::vector<uint32_t> out;
	for (const Object& o : objects)
		out.push_back(o.id);
	return out;
}

// A render-side copy of a graph of four nodes at the origin.
struct Graph {
	// The comma operator runs init() once main exists but before copy is built from it. In the
	// constructor's body the world poses would be set too late for the copy. This relies on main
	// being declared first.
	Graph() : main(4), copy((init(), memory_globals::default_allocator()), main) {}
	void init()
	{
		for (int i = 0; i < 4; ++i)
			main.data()._world[i] = I;
	}
	// Node `node` moves to x; the copy's update marks exactly it.
	void move(int node, float x)
	{
		// The header and its single record lie together in one object, because update is handed
		// the header's address alone and has to find the record from there. Both live only until
		// the call returns.
		struct {
			render_scene_graph::UpdatePackage up;
			render_scene_graph::UpdatePackage::Data d;
		} p = {{{0, 0}, 1, 16}, {moved(x), static_cast<int16_t>(node), 0}};
		copy.update(&p.up);
	}
	SceneGraph main;
	RenderSceneGraph copy;
};

}  // namespace

TEST(CullableObjects, add_and_remove_keep_the_lookup_in_step)
{
	CullableObjects set(memory_globals::default_allocator());
	// A handle is a node index and a graph handle: node 2 of graph 5.
	RenderSceneGraph::Handle node(2, 5u);
	for (uint32_t id : {4u, 9u, 1u, 7u})
		set.add(box(I, {}, {}, id), node);
	EXPECT_EQ((std::vector<uint32_t>{4, 9, 1, 7}), ids(set.objects()));
	// The last object leaves without moving any other.
	set.remove(7);
	EXPECT_EQ((std::vector<uint32_t>{4, 9, 1}), ids(set.objects()));
	// An earlier one's place goes to the last, whose lookup follows.
	set.remove(4);
	EXPECT_EQ((std::vector<uint32_t>{1, 9}), ids(set.objects()));
	// Object 1 moved from index 2 to index 0 when 4 left. A lookup that still said 2 would now
	// point past the list.
	set.set_bounding_box(1, vector4i(-1, -2, -3, 1), vector4i(1, 2, 3, 1));
	EXPECT_EQ(3.0f, get_z(set.objects()[0].max));
	set.remove(1);
	EXPECT_EQ((std::vector<uint32_t>{9}), ids(set.objects()));
	// An id can come back after its removal.
	set.add(box(I, {}, {}, 4), node);
	EXPECT_EQ((std::vector<uint32_t>{9, 4}), ids(set.objects()));
}

TEST(CullableObjects, visibility_moves_objects_between_the_lists)
{
	CullableObjects set(memory_globals::default_allocator());
	RenderSceneGraph::Handle node(0, 1u);
	set.add(box(I, {}, {}, 1, VISIBLE | PASSED_CULLING), node);
	set.add(box(I, {}, {}, 2), node);
	set.add(box(I, {}, {}, 3), node);
	// Showing a shown object copies nothing and keeps its flag.
	set.set_visibility(2, true);
	EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), ids(set.objects()));
	// Hiding works like a removal from the shown list: the last object, 3, takes the place of 1.
	set.set_visibility(1, false);
	EXPECT_EQ((std::vector<uint32_t>{3, 2}), ids(set.objects()));
	set.set_visibility(1, false);
	// 1 is hidden at this point; its new box has to be there when it is shown again.
	set.set_bounding_box(1, vector4i(0, 0, 0, 1), vector4i(5, 5, 5, 1));
	set.set_visibility(1, true);
	// Objects that are shown again go to the end, not back to their old place.
	ASSERT_EQ((std::vector<uint32_t>{3, 2, 1}), ids(set.objects()));
	// The flags that 1 was added with survive the time in the hidden list.
	EXPECT_EQ(VISIBLE | PASSED_CULLING, set.objects()[2].visibility_flag);
	EXPECT_EQ(5.0f, get_x(set.objects()[2].max));
	// Hiding 3 turns {3, 2, 1} into {1, 2}. Removing 3 then has to take it from the hidden list,
	// and removing 2 from the shown one.
	set.set_visibility(3, false);
	set.remove(3);
	set.remove(2);
	EXPECT_EQ((std::vector<uint32_t>{1}), ids(set.objects()));
}

TEST(CullableObjects, moved_nodes_refresh_their_objects)
{
	Graph g;
	CullableObjects set(memory_globals::default_allocator());
	// other has the same node index as node1 but belongs to graph 3, so an update of graph 7 must
	// leave its object alone.
	RenderSceneGraph::Handle node1(1, 7u), node2(2, 7u), other(1, 3u);
	set.add(box(I, {}, {}, 10), node1);
	set.add(box(I, {}, {}, 11), node2);
	set.add(box(I, {}, {}, 12), other);
	set.add(box(I, {}, {}, 13), node1);
	set.set_visibility(13, false);

	// A graph handle nobody used, and a graph without dirty nodes, change nothing.
	g.move(1, 5.0f);
	set.update(9, &g.copy);
	set.update(200, &g.copy);
	for (const Object& o : set.objects())
		EXPECT_EQ(0.0f, get_x(o.m.t));

	// Node 1 of graph 7 moved to x = 5. Of the shown objects that moves 10; 11 sits on node 2 and
	// 12 in another graph.
	set.update(7, &g.copy);
	EXPECT_EQ(5.0f, get_x(set.objects()[0].m.t));
	EXPECT_EQ(0.0f, get_x(set.objects()[1].m.t));
	EXPECT_EQ(0.0f, get_x(set.objects()[2].m.t));
	// The hidden object moved too and comes back where its node is.
	set.set_visibility(13, true);
	EXPECT_EQ(13u, set.objects().back().id);
	EXPECT_EQ(5.0f, get_x(set.objects().back().m.t));
}

TEST(CullingStatistics, counters_in_the_order_they_came)
{
	CullingStatistics stats(memory_globals::default_allocator());
	stats.add_counter("objects", 10);
	stats.add_counter("visible", 4);
	// A repeated name is not merged with the earlier counter: it becomes a third entry with its
	// own value.
	stats.add_counter("objects", 3);
	CullingStatistics::Counters out(memory_globals::default_allocator());
	stats.retrieve_counters(&out);
	ASSERT_EQ(3u, out.size());
	EXPECT_STREQ("objects", out[2].name);
	EXPECT_EQ(3u, out[2].value);
	EXPECT_EQ(4u, out[1].value);
	stats.reset();
	// out still holds the three entries from before, so it must be replaced, not added to.
	stats.retrieve_counters(&out);
	EXPECT_EQ(0u, out.size());
}

TEST(CullingStatisticsThreaded, counters_from_many_threads)
{
	CullingStatistics stats(memory_globals::default_allocator());
	std::vector<std::thread> threads;
	// Each thread takes its own copy of t, because the loop variable changes; stats is shared by
	// reference and has to outlive the joins.
	for (unsigned t = 0; t < 4; ++t)
		threads.emplace_back([&stats, t] {
			for (unsigned i = 0; i < 500; ++i)
				stats.add_counter("chunk", t);
		});
	CullingStatistics::Counters out(memory_globals::default_allocator());
	// Reads while the threads may still be adding. How many have arrived is a matter of timing, so
	// this result is not checked.
	stats.retrieve_counters(&out);
	for (std::thread& t : threads)
		t.join();
	// After the joins the count is fixed at 4 * 500 = 2000. It also shows that the earlier call
	// neither took counters out nor left its copies in out.
	stats.retrieve_counters(&out);
	EXPECT_EQ(2000u, out.size());
	unsigned sum = 0;
	for (const CullingStatistics::Counter& c : out)
		sum += c.value;
	EXPECT_EQ(500u * (0 + 1 + 2 + 3), sum);
}

TEST(CullingDebugDraw, boxes_as_twelve_edges)
{
	LineObject lines(memory_globals::default_allocator(), 1);
	Objects none(memory_globals::default_allocator());
	debug_draw(none, lines, 0xFF00FF00u);
	EXPECT_EQ(0u, lines.line_segments().size());

	Objects objects(memory_globals::default_allocator());
	// The box is given in the object's own space and drawn in the world: x from -1 to 1 at a pose
	// of 10 becomes 9 to 11.
	objects.push_back(box(test::pose(0.0f, {10, 0, 0}), {-1, -2, -3}, {1, 2, 3}, 1));
	objects.push_back(box(I, {4, 4, 4}, {4, 4, 4}, 2));
	debug_draw(objects, lines, 0xFF0000FFu);
	const LineSegments& s = lines.line_segments();
	// Twelve edges for each of two boxes. p0 to p3 go round the side at z = -3, starting from the
	// smallest corner, and p4 to p7 repeat that round at z = 3.
	ASSERT_EQ(24u, s.size());
	// p0-p1, p1-p2, p2-p3, p3-p0, p4-p5, p5-p6, p6-p7, p7-p4, p0-p4, p1-p5, p2-p6, p3-p7.
	EXPECT_EQ((Vector3{9, -2, -3}), s[0].p0);
	EXPECT_EQ((Vector3{11, -2, -3}), s[0].p1);
	EXPECT_EQ((Vector3{11, 2, -3}), s[1].p1);
	EXPECT_EQ((Vector3{9, -2, -3}), s[3].p1);
	EXPECT_EQ((Vector3{9, -2, 3}), s[4].p0);
	EXPECT_EQ((Vector3{9, 2, 3}), s[11].p1);
	EXPECT_EQ(0xFF0000FFu, s[11].c);
	// A box of no size: twelve lines of no length at one point.
	for (unsigned i = 12; i < 24; ++i) {
		EXPECT_EQ((Vector3{4, 4, 4}), s[i].p0);
		EXPECT_EQ((Vector3{4, 4, 4}), s[i].p1);
	}
}
