#include "engine/culling/cullable_objects.h"
#include "engine/renderer/state_reflection_stream.h"
#include "engine/scene/render_scene_graph.h"
#include "engine/scene/scene_graph.h"
#include "tests/engine/scene/scene_test_support.h"
#include "tests/engine/support/state_reflection_applier.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kelvaron;
using test::flagged;
using test::RENDER_WORLD_TYPE;
using test::translated;
using test::translation_matrix;

namespace {

constexpr unsigned RENDER_SCENE_GRAPH_TYPE = 1;
// Render handles of a world's objects are small: cullable sets index their
// tables by them.
constexpr unsigned GRAPH_HANDLE = 4;

// A unit's graph of six nodes (1 and 2 under 0, 3 under 2, 4 and 5 roots)
// reflected into a world whose render side keeps cullable objects on its nodes.
class SceneGraphWorld : public testing::Test {
protected:
	SceneGraphWorld()
	    : allocator("test", memory_globals::default_allocator(), true), srs(allocator), sri{&srs}, graph(6),
	      cullables(allocator)
	{
		RenderSceneGraph::TYPE = RENDER_SCENE_GRAPH_TYPE;
		srs.set_object_allocator(&allocator);
		const int parents[6] = {-1, 0, 0, 2, -1, -1};
		for (int i = 0; i < 6; ++i) {
			graph.data()._parent[i] = parents[i] < 0 ? SceneGraphData::Parent{SceneGraphData::Parent::NONE, 0}
			                                         : SceneGraphData::Parent{SceneGraphData::Parent::INTERNAL,
			                                                                  static_cast<uint16_t>(parents[i])};
			graph.data()._names[i] = IdString32(static_cast<unsigned>(i + 1));
			graph.set_local(i, translated(1, 0, 0));
		}
		graph.transform_with_external(nullptr);
		graph.render_handle = GRAPH_HANDLE;
		graph.sri = &sri;
		copy = srs.object_allocator().make_new<RenderSceneGraph>(srs.object_allocator(), graph);
		test::write_create(srs, RENDER_WORLD_TYPE, GRAPH_HANDLE, copy);
		// The render world hands update packages to the copy, then refreshes the
		// cullable objects bound to its nodes.
		applier.set_handler(
		    RENDER_SCENE_GRAPH_TYPE,
		    [](void* user, RenderObject& object, unsigned, const RenderStatePackageHeader* header) {
			    auto& rsg = static_cast<RenderSceneGraph&>(object);
			    rsg.update(reinterpret_cast<const render_scene_graph::UpdatePackage*>(header));
			    static_cast<culling::CullableObjects*>(user)->update(header->handle, &rsg);
		    },
		    &cullables);
		apply();
	}
	void apply()
	{
		applier.apply(srs);
		srs.reset();
	}
	// One frame: the transform pass, then the reflection of what it recomputed.
	void frame()
	{
		SceneFlags exported;
		graph.transform_with_external(&exported);
		render_scene_graph::update(sri.srs->render_package_stream(0), graph, exported);
		apply();
	}
	culling::Object object_on(uint32_t id) const
	{
		culling::Object o = {};
		set_to_identity_matrix(o.m);
		o.min = vector4i(-1, -1, -1, 1);
		o.max = vector4i(1, 1, 1, 1);
		o.id = id;
		o.visibility_flag = culling::VISIBLE;
		return o;
	}
	float x_of(uint32_t id) const
	{
		for (const culling::Object& o : cullables.objects())
			if (o.id == id)
				return get_x(o.m.t);
		return -1.0f;
	}

	TraceAllocator allocator;
	StateReflectionStream srs;
	StateReflectionInterface sri;
	test::StateReflectionApplier applier{RENDER_WORLD_TYPE};
	SceneGraph graph;
	RenderSceneGraph* copy;
	culling::CullableObjects cullables;
};

}  // namespace

TEST_F(SceneGraphWorld, only_changed_nodes_cross_and_refresh_exactly_their_objects)
{
	// Objects on every node; the one on node 3 hidden.
	for (uint32_t node = 0; node < 6; ++node) {
		RenderSceneGraph::Handle h(static_cast<int>(node), GRAPH_HANDLE);
		cullables.add(object_on(10 + node), h);
	}
	cullables.set_visibility(13, false);

	// Node 2 moves: it and node 3 below it are recomputed and sent, nothing else.
	graph.set_local(2, translated(5, 0, 0));
	frame();
	EXPECT_EQ((std::vector<int>{2, 3}), flagged(copy->dirty_flags()));
	EXPECT_EQ(translation_matrix(6, 0, 0), copy->world_matrices()[2]);
	EXPECT_EQ(translation_matrix(7, 0, 0), copy->world_matrices()[3]);
	EXPECT_EQ((std::vector<float>{0, 0, 6, 0, 0}), (std::vector<float>{x_of(10), x_of(11), x_of(12), x_of(14), x_of(15)}));
	// The hidden object moved with its node and shows where the node is.
	cullables.set_visibility(13, true);
	EXPECT_EQ(7.0f, x_of(13));
	// Until the frame ends the node's last world matrix is the one before the move.
	const RenderSceneGraph::Handle node3(3, copy);
	EXPECT_EQ(3.0f, translation(node3.last_world()).x);
	copy->update_last_world_matrices();
	EXPECT_EQ(7.0f, translation(node3.last_world()).x);

	// A frame in which nothing moved writes nothing.
	frame();
	EXPECT_EQ((std::vector<std::string>{"create 4 type 1", "update 4 type 0"}), applier.log());
}

TEST_F(SceneGraphWorld, update_packages_have_their_layout)
{
	SceneFlags dirty;
	RenderPackageStream& rps = srs.render_package_stream(0);
	render_scene_graph::update(rps, graph, dirty);
	EXPECT_EQ(0u, rps.write_head());
	// Flags at or past the node count are not nodes of this graph.
	dirty.set(6);
	dirty.set(900);
	render_scene_graph::update(rps, graph, dirty);
	EXPECT_EQ(0u, rps.write_head());

	dirty.set(4);
	dirty.set(1);
	render_scene_graph::update(rps, graph, dirty);
	RenderPackageStream::MessageHeader* header;
	void* data;
	ASSERT_TRUE(rps.get_message(&header, &data));
	EXPECT_EQ(0u, header->type);
	EXPECT_EQ(16u, header->data_offset);
	EXPECT_EQ(16u + 16u + 2u * 68u, header->size);
	const auto* up = static_cast<const render_scene_graph::UpdatePackage*>(data);
	EXPECT_EQ(RENDER_SCENE_GRAPH_TYPE, up->header.object_type);
	EXPECT_EQ(GRAPH_HANDLE, up->header.handle);
	EXPECT_EQ(2u, up->n_matrices);
	EXPECT_EQ(16u, up->matrix_offset);
	const render_scene_graph::UpdatePackage::Data* e = render_scene_graph::entries(up);
	EXPECT_EQ(1, e[0].index);
	EXPECT_EQ(4, e[1].index);
	EXPECT_EQ(graph.world(4), e[1].m);
	EXPECT_EQ(0, e[1].filler);
	EXPECT_FALSE(rps.get_message(&header, &data));
}

TEST_F(SceneGraphWorld, a_graph_grown_after_its_copy_keeps_to_the_copys_arrays)
{
	// The main-thread graph grows after its copy was made: the copy grows
	// with it instead of writing past its arrays.
	graph.resize(9);
	for (int i = 0; i < 9; ++i) {
		graph.data()._parent[i] = SceneGraphData::Parent{SceneGraphData::Parent::NONE, 0};
		graph.set_local(i, translated(static_cast<float>(i), 0, 0));
	}
	frame();
	ASSERT_EQ(9u, copy->world_matrices().size());
	ASSERT_EQ(9u, copy->last_world_matrices().size());
	EXPECT_EQ(translation_matrix(8, 0, 0), RenderSceneGraph::Handle(8, copy).last_world());
	EXPECT_EQ(translation_matrix(8, 0, 0), copy->world_matrices()[8]);
}
