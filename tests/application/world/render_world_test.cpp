#include "application/world/render_world.h"

#include "application/world/render_world_jobs.h"
#include "application/world/render_world_lights.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/device/render_package_stream.h"
#include "engine/renderer/render_globals.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/material/material.h"
#include "engine/material/render_material.h"
#include "engine/renderer/viewport.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/render_light.h"
#include "engine/scene/render_mesh_object.h"
#include "engine/scene/renderable.h"
#include "engine/scene/camera.h"
#include "engine/scene/line_object.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/render_scene_graph.h"
#include "engine/scene/scene_graph.h"
#include "engine/culling/culling_statistics.h"
#include "foundation/thread/job_manager.h"
#include "tests/application/world/render_world_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

using namespace kelvaron;
using test::LoggedPlug;
using test::RenderWorldPair;

namespace render_world_test_internal {

// The CREATE and DESTROY records of one package stream, in order.
std::vector<WorldRenderInterface::ObjectManagementPackage> records(RenderPackageStream& rps)
{
	std::vector<WorldRenderInterface::ObjectManagementPackage> out;
	rps.reset_read_head();
	RenderPackageStream::MessageHeader* h;
	void* data;
	while (rps.get_message(&h, &data)) {
		WorldRenderInterface::ObjectManagementPackage p;
		memcpy(&p, data, sizeof(p));
		out.push_back(p);
	}
	rps.reset_read_head();
	return out;
}

bool listed(const culling::Objects& list, uint32_t slot)
{
	for (const culling::Object& o : list)
		if (o.id == slot)
			return true;
	return false;
}

std::vector<uint32_t> types_of(const std::vector<WorldRenderInterface::ObjectManagementPackage>& records)
{
	std::vector<uint32_t> out;
	for (const WorldRenderInterface::ObjectManagementPackage& r : records)
		out.push_back(r.type);
	return out;
}

std::vector<uint32_t> handles_of(const std::vector<WorldRenderInterface::ObjectManagementPackage>& records)
{
	std::vector<uint32_t> out;
	for (const WorldRenderInterface::ObjectManagementPackage& r : records)
		out.push_back(r.header.handle);
	return out;
}

// A material naming a shader the manager does not hold: its render side
// binds the fallback, which is all the bookkeeping tests need.
Material* unbound_material(Allocator& a)
{
	Material* m = a.make_new<Material>(a);
	m->set_shader(IdString32("bookkeeping_shader"));
	return m;
}

// A mesh on node 0 of the graph with the given flags and a box of +-1, made
// as units spawn theirs from a template.
struct BoxMesh {
	BoxMesh(Allocator& a, SceneGraph& graph, unsigned flags) : geometry(a), templ(a)
	{
		geometry.bounding_volume = BoundingVolume{{-1, -2, -3}, {1, 2, 3}, 4};
		templ.set_flags(flags);
		mesh = a.make_new<MeshObject>(a, templ, &geometry, nullptr, IdString64("units/box"));
		mesh->set_scene_graph(graph);
		allocator = &a;
	}
	~BoxMesh() { allocator->make_delete(mesh); }

	MeshGeometry geometry;
	MeshObject templ;
	MeshObject* mesh;
	Allocator* allocator;
};

LightData light_data(LightData::Type type, Vector3 color = {1, 0.5f, 0}, float intensity = 2.0f)
{
	LightData ld;
	init(ld);
	ld.type = type;
	ld.color = color;
	ld.intensity = intensity;
	ld.falloff_start = 1.0f;
	ld.falloff_end = 5.0f;
	ld.falloff_exponent = 2.0f;
	ld.spot_angle_start = 1.0f;
	ld.spot_angle_end = 2.0f;
	ld.flags = 0;
	return ld;
}

// No record of any object is left in the world's culling lists.
testing::AssertionResult no_culling_records(const RenderWorld& rw)
{
	if (!rw.cullable_objects().objects().empty() || !rw.cullable_shadow_casters().objects().empty() ||
	    !rw.occluders().objects().empty() || !rw.non_cullable_objects().empty())
		return testing::AssertionFailure() << "records are left in the culling lists";
	return testing::AssertionSuccess();
}

// A render world pair over a booted renderer with a scene graph of `nodes`
// registered and applied; the graph goes with it.
struct PairWithGraph {
	explicit PairWithGraph(int nodes) : pair(booted), graph(nodes)
	{
		pair.wri.create(graph);
		pair.apply();
	}
	~PairWithGraph() { pair.wri.destroy(graph); }

	test::BootedRenderer booted;
	RenderWorldPair pair;
	SceneGraph graph;
};

// Node 0 of the graph 10 ahead of a camera at the origin looking along +y,
// node 1 10 behind it.
void ahead_and_behind(SceneGraph& graph)
{
	for (int i = 0; i < 2; ++i) {
		Matrix4x4 m = matrix4x4_identity();
		set_translation(m, Vector3{0, i == 0 ? 10.0f : -10.0f, 0});
		graph.set_world_and_local(i, m);
	}
}

// A view of the pair's world through a camera of 1024 x 512, whose render job
// runs as the pass runs it: over an empty culled list and the world's
// non-cullable records.
struct NonCullableView {
	NonCullableView(test::BootedRenderer& booted, RenderWorldPair& pair)
	    : pair(pair), jobs(*booted.app->job_manager()),
	      camera(CameraData{0.1f, 100.0f, 1.0f, 0, 0, 0, 0, CameraData::PERSPECTIVE_PROJECTION}, matrix4x4_identity()),
	      stats(pair.allocator), non_cullable(pair.allocator), effects(pair.allocator),
	      input{&camera, &camera, nullptr, pair.ri.device(), nullptr, &jobs, nullptr, nullptr, &pair.rw, 0, nullptr, &stats}
	{
		camera.update(1024, 512, -1);
		for (const culling::Object& o : pair.rw.non_cullable_objects())
			non_cullable.push_back(o);
	}

	void render(Array<RenderContext*>& rcs, Array<RenderResourceContext*>& rrcs)
	{
		culling::Objects visible(pair.allocator);
		Job job("render_job");
		job.set_kernel(&render_world_internal::render_culled_scene);
		job.set_inline_constant(0, &visible);
		job.set_inline_constant(1, &non_cullable);
		job.set_inline_constant(2, &input);
		job.set_inline_constant(3, const_cast<void**>(pair.rw.objects().begin()));
		job.set_inline_constant(4, &rcs);
		job.set_inline_constant(5, &rrcs);
		job.set_inline_constant(6, &effects);
		job.set_count(1);
		jobs.wait(jobs.run_job(job, slice_settings(1, 1, 1)));
	}

	RenderWorldPair& pair;
	JobManager& jobs;
	RenderCamera camera;
	culling::CullingStatistics stats;
	culling::Objects non_cullable, effects;
	render_world_internal::RenderInput input;
};

}  // namespace render_world_test_internal

using namespace render_world_test_internal;

TEST(WorldRenderInterface, handles_count_up_and_come_back_last_released_first)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted);
	RenderStateObject objects[5];
	for (unsigned i = 0; i < 3; ++i) {
		pair.wri.create(objects[i]);
		EXPECT_EQ(i, objects[i].render_handle);
		EXPECT_EQ(pair.wri.srs(), objects[i].sri->srs) << "objects point at the interface, not a stream";
	}
	pair.wri.release_rso_handle(5);
	pair.wri.release_rso_handle(9);
	pair.wri.create(objects[3]);
	pair.wri.create(objects[4]);
	EXPECT_EQ(9u, objects[3].render_handle);
	EXPECT_EQ(5u, objects[4].render_handle);
	// A second registration takes no handle and queues nothing.
	const unsigned queued = records(pair.wri.srs()->create_package_stream()).size();
	pair.wri.create(objects[0]);
	EXPECT_EQ(0u, objects[0].render_handle);
	EXPECT_EQ(queued, records(pair.wri.srs()->create_package_stream()).size());
	for (RenderStateObject& o : objects)
		pair.wri.destroy(o);
}

TEST(WorldRenderInterface, records_carry_the_handle_the_kind_and_the_render_side_object)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted);
	SceneGraph graph(2);
	Camera camera(pair.allocator);
	pair.wri.create(graph);
	pair.wri.create(camera);
	RenderPackageStream& creates = pair.wri.srs()->create_package_stream();
	// The first record sits right behind its 16-byte header, which is 8-aligned.
	const auto* header = reinterpret_cast<const RenderPackageStream::MessageHeader*>(creates.data());
	EXPECT_EQ(WorldRenderInterface::CREATE, header->type);
	EXPECT_EQ(40u, header->size);
	EXPECT_EQ(16u, header->data_offset);
	std::vector<WorldRenderInterface::ObjectManagementPackage> c = records(creates);
	ASSERT_EQ(2u, c.size());
	EXPECT_EQ(RenderWorld::TYPE, c[0].header.object_type);
	EXPECT_EQ(graph.render_handle, c[0].header.handle);
	EXPECT_EQ(RenderSceneGraph::TYPE, c[0].type);
	EXPECT_NE(nullptr, c[0].user_data);
	EXPECT_EQ(camera.render_handle, c[1].header.handle);
	EXPECT_EQ(RenderCamera::TYPE, c[1].type);

	pair.wri.destroy(camera);
	std::vector<WorldRenderInterface::ObjectManagementPackage> d = records(pair.wri.srs()->destroy_package_stream());
	ASSERT_EQ(1u, d.size());
	EXPECT_EQ(RenderWorld::TYPE, d[0].header.object_type);
	EXPECT_EQ(camera.render_handle, d[0].header.handle);
	EXPECT_EQ(0xFFFFFFFFu, d[0].type);
	EXPECT_EQ(nullptr, d[0].user_data);
	pair.wri.destroy(graph);
}

TEST(WorldRenderInterface, a_disabled_interface_gives_handles_and_queues_nothing)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted, false);
	std::vector<std::string> log;
	LoggedPlug plug_data{&log};
	RenderPlugInterface plug = LoggedPlug::table(true);
	SceneGraph graph(1);
	pair.wri.create(graph);
	pair.wri.create(plug, &plug_data);
	EXPECT_EQ(0u, graph.render_handle);
	EXPECT_EQ(1u, plug.render_handle);
	EXPECT_NE(nullptr, graph.sri);
	EXPECT_TRUE(log.empty()) << "no render-side object is built";
	pair.wri.destroy(graph);
	pair.wri.destroy(plug);
	EXPECT_TRUE(records(pair.wri.srs()->create_package_stream()).empty());
	EXPECT_TRUE(records(pair.wri.srs()->destroy_package_stream()).empty());
}

TEST(WorldRenderInterface, a_mesh_takes_its_handle_first_and_queues_its_materials_before_itself)
{
	PairWithGraph world(1);
	RenderWorldPair& pair = world.pair;
	MeshObject mesh(pair.allocator);
	mesh.set_scene_graph(world.graph);
	Material* first = unbound_material(pair.allocator);
	Material* second = unbound_material(pair.allocator);
	mesh.materials().push_back(first);
	mesh.materials().push_back(second);
	pair.wri.create(mesh);
	pair.wri.create(mesh);
	EXPECT_EQ(1u, mesh.render_handle) << "after the graph's";
	EXPECT_EQ(2u, first->render_handle);
	EXPECT_EQ(3u, second->render_handle);
	std::vector<WorldRenderInterface::ObjectManagementPackage> c = records(pair.wri.srs()->create_package_stream());
	EXPECT_EQ((std::vector<uint32_t>{RenderMaterial::TYPE, RenderMaterial::TYPE, RenderMeshObject::TYPE}), types_of(c));
	EXPECT_EQ((std::vector<uint32_t>{2, 3, 1}), handles_of(c));

	pair.apply();
	EXPECT_EQ((std::vector<uint32_t>{RenderSceneGraph::TYPE, RenderMaterial::TYPE, RenderMaterial::TYPE,
	                                 RenderMeshObject::TYPE}),
	          std::vector<uint32_t>(pair.rw.object_types().begin(), pair.rw.object_types().end()));
	const auto* material = static_cast<const RenderMaterial*>(pair.rw.lookup_object(second->render_handle));
	EXPECT_EQ(IdString32("bookkeeping_shader"), material->shader_name());

	pair.wri.destroy(mesh);
	EXPECT_EQ((std::vector<uint32_t>{2, 3, 1}), handles_of(records(pair.wri.srs()->destroy_package_stream())));
	pair.apply();
	for (unsigned slot = 1; slot < 4; ++slot)
		EXPECT_EQ(nullptr, pair.rw.objects()[slot]);
	EXPECT_EQ(1u, pair.wri.num_registered()) << "the graph";
	// Given back material, material, mesh: taken again mesh first.
	RenderStateObject again[3];
	for (RenderStateObject& o : again)
		pair.wri.create(o);
	EXPECT_EQ(1u, again[0].render_handle);
	EXPECT_EQ(3u, again[1].render_handle);
	EXPECT_EQ(2u, again[2].render_handle);
	for (RenderStateObject& o : again)
		pair.wri.destroy(o);
}

TEST(WorldRenderInterface, lights_and_materials_are_built_as_their_own_kinds)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted);
	SceneGraph graph(1);
	Material* material = unbound_material(pair.allocator);
	Light light(pair.allocator);
	light.set_scene_graph(graph);
	light.set_material(material);
	pair.wri.create(graph);
	pair.wri.create(*material);
	pair.wri.create(light);
	EXPECT_EQ((std::vector<uint32_t>{RenderSceneGraph::TYPE, RenderMaterial::TYPE, RenderLight::TYPE}),
	          types_of(records(pair.wri.srs()->create_package_stream())));
	pair.apply();
	auto* render_light = static_cast<RenderLight*>(pair.rw.lookup_object(light.render_handle));
	EXPECT_EQ(pair.rw.lookup_object(material->render_handle), render_light->material())
	    << "the light finds its material, created before it";
	pair.wri.destroy(light);
	pair.wri.destroy(*material);
	pair.wri.destroy(graph);
	pair.allocator.make_delete(material);
}

TEST(RenderWorld, create_update_and_destroy_of_one_frame_apply_in_that_order)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted);
	std::vector<std::string> log;
	LoggedPlug plug_data{&log};
	plug_data.flags = renderable::CULLING_ALWAYS_VISIBLE;
	RenderPlugInterface plug = LoggedPlug::table(true);
	// Queued in the reverse order: the destruction first, the creation last.
	pair.wri.create(plug, &plug_data);
	RenderStatePackageHeader* package;
	pair.wri.srs()->render_package_stream(0).alloc_message(7, &package);
	package->object_type = RenderPlugInterface::TYPE;
	package->handle = plug.render_handle;
	pair.wri.destroy(plug);
	EXPECT_EQ((std::vector<std::string>{"create"}), log) << "create runs on the registering thread";
	pair.apply();
	EXPECT_EQ((std::vector<std::string>{"create", "alloc_resources", "lookup_render_objects", "culling", "update",
	                                    "dealloc_resources", "destroy"}),
	          log);
	ASSERT_EQ(1u, pair.rw.objects().size());
	EXPECT_EQ(nullptr, pair.rw.objects()[0]);
	EXPECT_EQ(0xFFFFFFFFu, pair.rw.object_types()[0]);
	EXPECT_TRUE(pair.rw.non_cullable_objects().empty());
	// The handle came back to the world render interface.
	RenderStateObject next;
	pair.wri.create(next);
	EXPECT_EQ(plug.render_handle, next.render_handle);
	pair.wri.destroy(next);
}

TEST(RenderWorld, flags_decide_the_culling_lists_a_plug_joins_and_leaves)
{
	struct Row {
		uint32_t flags;
		bool cullable, shadow, occluder, non_cullable;
	};
	const Row rows[] = {
	    {renderable::VIEWPORT_VISIBLE, true, false, false, false},
	    {renderable::SHADOW_CASTER, false, true, false, false},
	    {renderable::OCCLUDER, false, false, true, false},
	    {renderable::VIEWPORT_VISIBLE | renderable::SHADOW_CASTER | renderable::OCCLUDER, true, true, true, false},
	    {renderable::CULLING_ALWAYS_VISIBLE | renderable::VIEWPORT_VISIBLE, false, false, false, true},
	    {renderable::CULLING_DISABLED | renderable::VIEWPORT_VISIBLE | renderable::CULLING_ALWAYS_VISIBLE, false, false,
	     false, false},
	    {0, false, false, false, false},
	};
	PairWithGraph world(1);
	RenderWorldPair& pair = world.pair;
	for (const Row& row : rows) {
		SCOPED_TRACE(row.flags);
		LoggedPlug plug_data;
		plug_data.flags = row.flags;
		RenderSceneGraph::Handle node(0, world.graph.render_handle);
		plug_data.node = &node;
		RenderPlugInterface plug = LoggedPlug::table(true);
		pair.wri.create(plug, &plug_data);
		pair.apply();
		const uint32_t slot = pair.rw.lookup_id(plug.render_handle);
		EXPECT_EQ(row.cullable, listed(pair.rw.cullable_objects().objects(), slot));
		EXPECT_EQ(row.shadow, listed(pair.rw.cullable_shadow_casters().objects(), slot));
		EXPECT_EQ(row.occluder, listed(pair.rw.occluders().objects(), slot));
		EXPECT_EQ(row.non_cullable, listed(pair.rw.non_cullable_objects(), slot));
		if (row.non_cullable)
			EXPECT_EQ(7, pair.rw.non_cullable_objects()[0].visibility_flag);
		pair.wri.destroy(plug);
		pair.apply();
		EXPECT_TRUE(no_culling_records(pair.rw));
	}
}

TEST(RenderWorld, flags_decide_the_culling_lists_a_mesh_joins_and_leaves)
{
	struct Row {
		uint32_t flags;
		bool cullable, shadow, occluder;
		uint8_t visibility_flag;
	};
	const Row rows[] = {
	    {renderable::VIEWPORT_VISIBLE, true, false, false, 1},
	    {renderable::SHADOW_CASTER, false, true, false, 1},
	    {renderable::OCCLUDER, false, false, true, 1},
	    {renderable::VIEWPORT_VISIBLE | renderable::SHADOW_CASTER | renderable::OCCLUDER, true, true, true, 1},
	    // Always visible meshes stay in the lists, their records passing every test.
	    {renderable::CULLING_ALWAYS_VISIBLE | renderable::VIEWPORT_VISIBLE, true, false, false, 7},
	    {renderable::CULLING_DISABLED, false, false, false, 0},
	    {renderable::CULLING_DISABLED | renderable::VIEWPORT_VISIBLE | renderable::SHADOW_CASTER, false, false, false, 0},
	    {0, false, false, false, 0},
	};
	PairWithGraph world(1);
	RenderWorldPair& pair = world.pair;
	for (const Row& row : rows) {
		SCOPED_TRACE(row.flags);
		BoxMesh box(pair.allocator, world.graph, row.flags);
		pair.wri.create(*box.mesh);
		pair.apply();
		const uint32_t slot = pair.rw.lookup_id(box.mesh->render_handle);
		EXPECT_EQ(RenderMeshObject::TYPE, pair.rw.object_types()[slot]) << "in the object table whatever its flags";
		EXPECT_EQ(row.cullable, listed(pair.rw.cullable_objects().objects(), slot));
		EXPECT_EQ(row.shadow, listed(pair.rw.cullable_shadow_casters().objects(), slot));
		EXPECT_EQ(row.occluder, listed(pair.rw.occluders().objects(), slot));
		EXPECT_TRUE(pair.rw.non_cullable_objects().empty());
		if (row.cullable) {
			const culling::Object& o = pair.rw.cullable_objects().objects()[0];
			EXPECT_EQ(row.visibility_flag, o.visibility_flag);
			EXPECT_EQ(RenderMeshObject::TYPE, o.type);
			EXPECT_EQ(-2.0f, get_y(o.min));
			EXPECT_EQ(3.0f, get_z(o.max));
			EXPECT_EQ(1.0f, get_w(o.max));
		}
		pair.wri.destroy(*box.mesh);
		pair.apply();
		EXPECT_TRUE(no_culling_records(pair.rw));
	}
}

TEST(RenderWorld, mesh_visibility_moves_its_records_and_lights_follow_their_range)
{
	PairWithGraph world(1);
	RenderWorldPair& pair = world.pair;
	SceneGraph& graph = world.graph;
	BoxMesh box(pair.allocator, graph, renderable::VIEWPORT_VISIBLE | renderable::SHADOW_CASTER);
	pair.wri.create(*box.mesh);
	Light light(pair.allocator);
	LightData ld = light.light_data();
	ld.type = LightData::OMNI;
	ld.falloff_end = 2.0f;
	light.set_light_data(ld);
	light.set_scene_graph(graph);
	pair.wri.create(light);
	pair.apply();
	const uint32_t mesh_slot = pair.rw.lookup_id(box.mesh->render_handle);
	const uint32_t light_slot = pair.rw.lookup_id(light.render_handle);
	ASSERT_TRUE(listed(pair.rw.cullable_lights().objects(), light_slot));
	EXPECT_EQ(2.0f, get_x(pair.rw.cullable_lights().objects()[0].max));

	// Hidden in the viewport only: the shadow caster's record stays visible.
	box.mesh->set_visibility_contexts(false, renderable::DEFAULT_CONTEXT);
	ld.falloff_end = 5.0f;
	light.set_light_data(ld);
	pair.apply();
	EXPECT_FALSE(listed(pair.rw.cullable_objects().objects(), mesh_slot));
	EXPECT_TRUE(listed(pair.rw.cullable_shadow_casters().objects(), mesh_slot));
	EXPECT_EQ(renderable::ALL_CONTEXTS & ~renderable::DEFAULT_CONTEXT,
	          static_cast<RenderMeshObject*>(pair.rw.lookup_object(box.mesh->render_handle))->visibility_contexts());
	EXPECT_EQ(5.0f, get_x(pair.rw.cullable_lights().objects()[0].max));
	box.mesh->set_visibility_contexts(true, renderable::DEFAULT_CONTEXT);
	pair.apply();
	EXPECT_TRUE(listed(pair.rw.cullable_objects().objects(), mesh_slot));
	// Flags changed on the main thread after registration name a list the
	// render side never joined: only the lists it joined are touched.
	box.mesh->set_flags(renderable::VIEWPORT_VISIBLE | renderable::SHADOW_CASTER | renderable::OCCLUDER);
	box.mesh->set_visibility_contexts(false, renderable::ALL_CONTEXTS);
	pair.apply();
	EXPECT_FALSE(listed(pair.rw.cullable_objects().objects(), mesh_slot));
	EXPECT_FALSE(listed(pair.rw.cullable_shadow_casters().objects(), mesh_slot));
	EXPECT_TRUE(pair.rw.occluders().objects().empty());

	pair.wri.destroy(light);
	pair.wri.destroy(*box.mesh);
	pair.apply();
	EXPECT_TRUE(pair.rw.cullable_lights().objects().empty());
	EXPECT_TRUE(no_culling_records(pair.rw));
}

TEST(RenderWorld, plugs_without_culling_or_a_node_join_no_list)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted);
	// No culling function at all.
	LoggedPlug quiet;
	RenderPlugInterface no_culling = LoggedPlug::table(false);
	pair.wri.create(no_culling, &quiet);
	// A culling function that asks for lists and leaves the node unset: the
	// properties are handed in zeroed, so it is refused rather than followed.
	LoggedPlug nodeless;
	nodeless.flags = renderable::VIEWPORT_VISIBLE | renderable::SHADOW_CASTER;
	RenderPlugInterface unset_node = LoggedPlug::table(true);
	pair.wri.create(unset_node, &nodeless);
	pair.apply();
	EXPECT_EQ(2u, pair.rw.objects().size());
	EXPECT_TRUE(pair.rw.cullable_objects().objects().empty());
	EXPECT_TRUE(pair.rw.cullable_shadow_casters().objects().empty());
	EXPECT_TRUE(pair.rw.non_cullable_objects().empty());
	pair.wri.destroy(no_culling);
	pair.wri.destroy(unset_node);
	pair.apply();
}

TEST(RenderWorld, slots_are_never_reused_and_handles_name_the_newest)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted);
	SceneGraph a(1), b(1);
	pair.wri.create(a);
	pair.apply();
	pair.wri.destroy(a);
	pair.apply();
	pair.wri.create(b);
	pair.apply();
	EXPECT_EQ(a.render_handle, b.render_handle) << "the released handle is taken again";
	ASSERT_EQ(2u, pair.rw.objects().size());
	EXPECT_EQ(nullptr, pair.rw.objects()[0]);
	EXPECT_EQ(1u, pair.rw.lookup_id(b.render_handle));
	EXPECT_EQ(pair.rw.objects()[1], pair.rw.lookup_object(b.render_handle));
	pair.wri.destroy(b);
}

TEST(RenderWorld, scene_graph_updates_are_listed_once_per_package_until_the_frame_ends)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted);
	SceneGraph a(2), b(1);
	pair.wri.create(a);
	pair.wri.create(b);
	pair.apply();
	SceneFlags dirty;
	dirty.set(0);
	dirty.set(1);
	for (SceneGraph* g : {&a, &a, &b})
		render_scene_graph::update(pair.wri.srs()->render_package_stream(0), *g, dirty);
	pair.wri.destroy(b);
	pair.apply();
	const uint32_t slot_a = pair.rw.lookup_id(a.render_handle);
	const uint32_t slot_b = 1;
	EXPECT_EQ((std::vector<uint32_t>{slot_a, slot_a, slot_b}),
	          std::vector<uint32_t>(pair.rw.updated_scene_graphs().begin(), pair.rw.updated_scene_graphs().end()));
	// The destroyed graph's slot is skipped.
	pair.rw.update_last_world_matrices();
	EXPECT_TRUE(pair.rw.updated_scene_graphs().empty());
	pair.wri.destroy(a);
}

TEST(RenderWorld, the_stream_pool_hands_back_released_streams)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted);
	StateReflectionStream* first = pair.rw.new_srs();
	StateReflectionStream* second = pair.rw.new_srs();
	EXPECT_NE(first, second);
	EXPECT_EQ(pair.allocator.total_allocated() > 0, true);
	pair.rw.release_srs(second);
	EXPECT_EQ(second, pair.rw.new_srs());
	pair.rw.release_srs(first);
	pair.rw.release_srs(second);
}

TEST(RenderWorldDeathTest, slow_handles_outside_the_table_are_reported)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted);
	EXPECT_EXIT(pair.rw.lookup_object(0xFFFFFFFFu), testing::ExitedWithCode(1), "Handle not initialized");
	EXPECT_EXIT(pair.rw.lookup_object(0), testing::ExitedWithCode(1), "Invalid handle 0");
}

// --- the render jobs ---------------------------------------------------------------

TEST(RenderWorldJobs, objects_of_at_most_four_pixels_each_way_are_not_drawn)
{
	struct Row {
		float min_x, min_y, max_x, max_y;  // pixels of a 1024 x 512 view
		uint8_t flag;
		bool skipped;
	};
	const Row rows[] = {
	    {100, 100, 104, 103, 3, true},      // 4 x 3
	    {100, 100, 104.5f, 101, 3, false},  // 4.5 x 1
	    {100, 100, 101, 105, 3, false},     // 1 x 5
	    {100, 100, 104, 104, 3, true},      // 4 x 4
	    {100, 100, 101, 101, 7, false},     // always visible
	    // Mostly off screen: measured by the 2 x 2 pixels in view.
	    {-300, -300, 2, 2, 3, true},
	    {1022, 510, 1500, 900, 3, true},
	    {1019, 510, 1500, 900, 3, false},
	};
	for (const Row& r : rows) {
		culling::Object o{};
		auto ndc = [](float p, float size) { return p / size * 2.0f - 1.0f; };
		o.screen_extents_ndc =
		    vector4i(ndc(r.min_x, 1024), ndc(r.min_y, 512), ndc(r.max_x, 1024), ndc(r.max_y, 512));
		o.visibility_flag = r.flag;
		EXPECT_EQ(r.skipped, render_world_internal::too_small_on_screen(o, 1024.0f, 512.0f))
		    << r.min_x << " " << r.min_y << " " << r.max_x << " " << r.max_y;
	}
}

TEST(RenderWorldJobs, light_colours_are_scaled_to_full_and_lights_without_colour_are_black)
{
	struct Row {
		float r, g, b;
		uint32_t color;
	};
	const Row rows[] = {
	    {1.0f, 0.5f, 0.0f, 0xFFFF7F00u},
	    {2.0f, 2.0f, 2.0f, 0xFFFFFFFFu},
	    {0.0f, 0.0f, 0.25f, 0xFF0000FFu},
	    {0.0f, 0.0f, 0.0f, 0xFF000000u},
	    {-1.0f, -2.0f, 0.0f, 0xFF000000u},
	    {1.0f, -1.0f, 0.0f, 0xFFFF0000u},
	    // Colours scripts can set: nothing undefined reaches the conversion.
	    {std::nanf(""), 1.0f, 0.0f, 0xFF000000u},
	    {1.0f, std::nanf(""), 0.0f, 0xFFFF0000u},
	    {INFINITY, 1.0f, 0.0f, 0xFF000000u},
	    {1.0f, -INFINITY, 0.5f, 0xFFFF007Fu},
	};
	for (const Row& r : rows)
		EXPECT_EQ(r.color, render_world_internal::debug_light_color(r.r, r.g, r.b)) << r.r << " " << r.g << " " << r.b;
}

TEST(RenderWorldLights, only_lights_that_can_light_anything_are_packed_for_the_shaders)
{
	struct Row {
		const char* what;
		LightData ld;
		bool packed;
	};
	auto with = [](LightData ld, auto change) {
		change(ld);
		return ld;
	};
	const Row rows[] = {
	    {"omni", light_data(LightData::OMNI), true},
	    {"spot", light_data(LightData::SPOT), true},
	    {"directional", light_data(LightData::DIRECTIONAL), false},
	    {"disabled", with(light_data(LightData::OMNI), [](LightData& l) { l.flags = LightData::DISABLED; }), false},
	    {"casting shadows", with(light_data(LightData::OMNI), [](LightData& l) { l.flags = LightData::CAST_SHADOWS; }),
	     true},
	    {"no intensity", light_data(LightData::OMNI, {1, 1, 1}, 0.0f), false},
	    {"colour summing to 0", light_data(LightData::OMNI, {1, -1, 0}), false},
	    {"no range", with(light_data(LightData::OMNI), [](LightData& l) { l.falloff_end = 0.0f; }), false},
	    {"fading out before it starts",
	     with(light_data(LightData::SPOT), [](LightData& l) { l.falloff_start = 6.0f; }), false},
	};
	TraceAllocator a("lights", memory_globals::default_allocator(), true);
	Matrix4x4 world = matrix4x4_identity();
	set_translation(world, Vector3{1, 2, 3});
	for (const Row& row : rows) {
		SCOPED_TRACE(row.what);
		RenderLight light(row.ld, world);
		Array<RenderLight*> lights(a);
		lights.push_back(&light);
		Vector<Matrix4x4> out(a);
		render_world_internal::fill_frustum_light_data(&out, lights);
		ASSERT_EQ(row.packed ? 1u : 0u, out.size());
		if (!row.packed)
			continue;
		render_world_internal::ShaderRawLight raw;
		memcpy(&raw, out[0].v, sizeof(raw));
		const bool spot = row.ld.type == LightData::SPOT;
		EXPECT_EQ(3.0f, raw.position[2]);
		EXPECT_EQ(spot ? 1.0f : 0.0f, raw.type);
		EXPECT_EQ(1.0f, raw.direction[1]) << "the light's y axis";
		EXPECT_FLOAT_EQ(spot ? 1.0f - std::cos(0.5f) : 0.0f, raw.spot_start);
		EXPECT_EQ(1.0f, raw.falloff_start);
		EXPECT_FLOAT_EQ(0.25f, raw.falloff_inv_fade);
		EXPECT_EQ(2.0f, raw.falloff_exponent);
		EXPECT_FLOAT_EQ(spot ? 1.0f - 1.0f / (std::cos(1.0f) - std::cos(0.5f)) : 0.0f, raw.spot_inv_fade);
		EXPECT_EQ(2.0f, raw.color[0]);
		EXPECT_EQ(1.0f, raw.color[1]);
	}
}

// How the lit shaders read a spot's cone from its packed record: 1 inside the
// inner cone, 0 past the outer one.
float spot_factor(const render_world_internal::ShaderRawLight& raw, float angle_off_axis)
{
	const float off_axis = 1.0f - std::cos(angle_off_axis);
	return std::clamp(1.0f - (raw.spot_start - off_axis) * (1.0f - raw.spot_inv_fade), 0.0f, 1.0f);
}

TEST(RenderWorldLights, a_spot_without_a_fade_band_has_a_hard_edge_at_its_inner_cone)
{
	struct Row {
		const char* what;
		float start, end;
	};
	const Row rows[] = {
	    {"equal angles", 1.0f, 1.0f},
	    {"outer angle inside the inner one", 1.0f, 0.5f},
	};
	TraceAllocator a("lights", memory_globals::default_allocator(), true);
	for (const Row& row : rows) {
		SCOPED_TRACE(row.what);
		LightData ld = light_data(LightData::SPOT);
		ld.spot_angle_start = row.start;
		ld.spot_angle_end = row.end;
		RenderLight light(ld, matrix4x4_identity());
		Array<RenderLight*> lights(a);
		lights.push_back(&light);
		Vector<Matrix4x4> out(a);
		render_world_internal::fill_frustum_light_data(&out, lights);
		ASSERT_EQ(1u, out.size());
		render_world_internal::ShaderRawLight raw;
		memcpy(&raw, out[0].v, sizeof(raw));
		EXPECT_TRUE(std::isfinite(raw.spot_inv_fade));
		EXPECT_EQ(1.0f, spot_factor(raw, 0.0f)) << "on the axis";
		EXPECT_EQ(1.0f, spot_factor(raw, row.start * 0.5f - 0.01f)) << "just inside";
		EXPECT_EQ(0.0f, spot_factor(raw, row.start * 0.5f + 0.01f)) << "just outside";
		EXPECT_EQ(0.0f, spot_factor(raw, 1.5f)) << "far outside";
	}
}

TEST(RenderWorldLights, a_view_keeps_the_lights_it_sees_and_draws_them_when_asked)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted);
	// The default camera looks along +y from the origin: node 0 in front, node 1 behind.
	SceneGraph graph(2);
	ahead_and_behind(graph);
	pair.wri.create(graph);
	Light lights[3] = {Light(pair.allocator), Light(pair.allocator), Light(pair.allocator)};
	const LightData::Type types[3] = {LightData::OMNI, LightData::OMNI, LightData::SPOT};
	const int nodes[3] = {0, 1, 0};
	for (int i = 0; i < 3; ++i) {
		lights[i].set_light_data(light_data(types[i]));
		lights[i].node() = graph.handle(nodes[i]);
		pair.wri.create(lights[i]);
	}
	test::DebugView debug_view(pair);
	pair.apply();
	RenderWorld::RenderParams& params = debug_view.params;
	// Three axes each, and an omni light's sphere or a spot light's cone;
	// only "true" switches drawing on.
	for (const char* words : {"true", "on"}) {
		SCOPED_TRACE(words);
		EXPECT_TRUE(pair.ri.command("set", "debug_draw_lights", words));
		pair.rw.render(params);
		ASSERT_EQ(2u, pair.rw.visible_lights().size()) << "the one behind the camera is culled";
		for (const RenderLight* l : pair.rw.visible_lights())
			EXPECT_EQ(10.0f, translation(l->world()).y);
		const size_t drawn = pair.rw.frame_lines()->line_segments().size();
		if (std::string(words) == "true") {
			EXPECT_GT(drawn, 6u);
			const uint32_t orange = render_world_internal::debug_light_color(1, 0.5f, 0);
			for (const LineSegment& segment : pair.rw.frame_lines()->line_segments())
				EXPECT_EQ(orange, segment.c);
		} else {
			EXPECT_EQ(0u, drawn);
		}
	}
	pair.ri.command("set", "debug_draw_lights", "false");
	for (Light& l : lights)
		pair.wri.destroy(l);
	pair.wri.destroy(graph);
}

// A plug that notes the cameras it was drawn through.
struct CameraPlug : LoggedPlug {
	const RenderCamera* camera = nullptr;
	const RenderCamera* cull_camera = nullptr;
};

TEST(RenderWorld, an_inspector_camera_views_the_pass_while_the_requested_camera_culls_and_shows_its_frustum)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted);
	// The requested camera looks along +y from the origin: node 0 ahead of it,
	// node 1 behind it. The inspector stands at the origin turned round.
	SceneGraph graph(2);
	ahead_and_behind(graph);
	pair.wri.create(graph);
	CameraPlug plugs[2];
	RenderSceneGraph::Handle nodes[2] = {{0, graph.render_handle}, {1, graph.render_handle}};
	RenderPlugInterface tables[2] = {LoggedPlug::table(true), LoggedPlug::table(true)};
	for (int i = 0; i < 2; ++i) {
		plugs[i].flags = renderable::VIEWPORT_VISIBLE;
		plugs[i].node = &nodes[i];
		tables[i].render = [](void* u, RenderPlugInterface::RenderParameters* rp) {
			CameraPlug& plug = *static_cast<CameraPlug*>(static_cast<LoggedPlug*>(u));
			++plug.renders;
			plug.camera = rp->camera;
			plug.cull_camera = rp->cull_camera;
		};
		pair.wri.create(tables[i], static_cast<LoggedPlug*>(&plugs[i]));
	}
	test::DebugView debug_view(pair);
	pair.apply();

	const CameraData data{0.1f, 100.0f, 1.0f, 0, 0, 0, 0, CameraData::PERSPECTIVE_PROJECTION};
	RenderCamera requested(data, matrix4x4_identity());
	Matrix4x4 turned = matrix4x4_identity();
	turned.v[0] = -1.0f;
	turned.v[5] = -1.0f;
	RenderCamera inspector(data, turned);
	RenderWorld::RenderParams& params = debug_view.params;
	params.optional_camera = &requested;

	struct Row {
		RenderCamera* inspector;
		RenderCamera* view;
		size_t lines;
	};
	// Set, then cleared again.
	const Row rows[] = {{nullptr, &requested, 0}, {&inspector, &inspector, 12}, {nullptr, &requested, 0}};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.inspector ? "with an inspector" : "without an inspector");
		pair.rw.set_frustum_inspector_camera(row.inspector);
		for (CameraPlug& p : plugs)
			p = CameraPlug{};
		pair.rw.render(params);
		EXPECT_EQ(1u, plugs[0].renders) << "what the requested camera sees is drawn";
		EXPECT_EQ(0u, plugs[1].renders) << "what it does not see is culled";
		EXPECT_EQ(row.view, plugs[0].camera);
		EXPECT_EQ(&requested, plugs[0].cull_camera);
		if (row.inspector)
			EXPECT_EQ(requested.width(), inspector.width()) << "the inspector is sized as the view";
		const auto& lines = pair.rw.frame_lines()->line_segments();
		ASSERT_EQ(row.lines, lines.size());
		for (const LineSegment& segment : lines)
			EXPECT_EQ(0xFFFF0000u, segment.c);
		if (row.lines) {
			// The far rectangle's first edge lies at the requested camera's far range.
			EXPECT_NEAR(100.1f, lines[4].p1.y, 0.01f);
		}
	}
	for (RenderPlugInterface& t : tables)
		pair.wri.destroy(t);
	pair.wri.destroy(graph);
	// The plugs' destroy functions run when this is applied: while they live.
	pair.apply();
}

TEST(RenderWorldJobs, two_hundred_and_fifty_records_draw_in_three_chunks_with_contexts_of_their_own)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted);
	std::vector<LoggedPlug> plugs(250);
	std::vector<RenderPlugInterface> tables(250, LoggedPlug::table(true));
	for (unsigned i = 0; i < 250; ++i) {
		plugs[i].flags = renderable::CULLING_ALWAYS_VISIBLE;
		pair.wri.create(tables[i], &plugs[i]);
	}
	pair.apply();
	ASSERT_EQ(250u, pair.rw.non_cullable_objects().size());

	NonCullableView view(booted, pair);
	Array<RenderContext*> rcs(pair.allocator);
	Array<RenderResourceContext*> rrcs(pair.allocator);
	RenderContext* first = pair.ri.device()->new_context();
	rcs.push_back(first);
	view.render(rcs, rrcs);

	EXPECT_EQ(4u, rcs.size()) << "the pass's own context and one per chunk";
	EXPECT_EQ(3u, rrcs.size());
	EXPECT_EQ(first, rcs[0]);
	unsigned drawn = 0;
	for (const LoggedPlug& p : plugs)
		drawn += p.renders;
	EXPECT_EQ(250u, drawn);
	Array<culling::CullingStatistics::Counter> counters(pair.allocator);
	view.stats.retrieve_counters(&counters);
	unsigned chunks = 0;
	for (const culling::CullingStatistics::Counter& c : counters) {
		if (strcmp(c.name, "Visible Objects") == 0) {
			EXPECT_EQ(0u, c.value) << "objects drawn without culling are not counted as visible";
		}
		if (strcmp(c.name, "Contribution Culled Objects") == 0)
			++chunks;
	}
	EXPECT_EQ(3u, chunks);
	for (RenderContext* rc : rcs)
		pair.ri.device()->release_context(rc);
	for (RenderResourceContext* rrc : rrcs)
		pair.ri.device()->release_resource_context(rrc);
	for (RenderPlugInterface& t : tables)
		pair.wri.destroy(t);
	pair.apply();
}

namespace render_world_test_internal {

// Each record writes a package of 2000 bytes and notes the context it drew
// into and where that context's stream lay.
struct StreamPlug : LoggedPlug {
	RenderContext* rc = nullptr;
	const char* stream = nullptr;
	static RenderPlugInterface table()
	{
		RenderPlugInterface p = LoggedPlug::table(true);
		p.render = [](void* u, RenderPlugInterface::RenderParameters* rp) {
			StreamPlug& plug = static_cast<StreamPlug&>(LoggedPlug::of(u));
			void* data;
			rp->rc->render_package_stream().alloc_message(0, &data, 2000, 0, 16);
			plug.rc = rp->rc;
			plug.stream = rp->rc->render_package_stream().data();
		};
		return p;
	}
};

// Each plug with its own table, drawn without culling, in the world's list of
// non-cullable records in this order.
template <class Plug>
void create_drawn_without_culling(RenderWorldPair& pair, std::vector<Plug>& plugs,
                                  std::vector<RenderPlugInterface>& tables)
{
	for (size_t i = 0; i < plugs.size(); ++i) {
		plugs[i].flags = renderable::CULLING_ALWAYS_VISIBLE;
		pair.wri.create(tables[i], static_cast<LoggedPlug*>(&plugs[i]));
	}
	pair.apply();
}

}  // namespace render_world_test_internal

TEST(RenderWorldJobs, recording_chunks_take_room_for_their_packages_at_the_size_the_last_view_s_records_took)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted);
	std::vector<StreamPlug> plugs(250);
	std::vector<RenderPlugInterface> tables(250, StreamPlug::table());
	create_drawn_without_culling(pair, plugs, tables);
	ASSERT_EQ(250u, pair.rw.non_cullable_objects().size());
	EXPECT_EQ(0u, pair.rw.package_bytes_per_record()) << "nothing recorded yet";

	NonCullableView view(booted, pair);
	// The contexts of both views are kept until the end, so that the second
	// view does not get the first view's back, grown already.
	Array<RenderContext*> rcs(pair.allocator);
	Array<RenderResourceContext*> rrcs(pair.allocator);
	for (unsigned pass = 0; pass < 2; ++pass) {
		SCOPED_TRACE(pass);
		view.render(rcs, rrcs);
		ASSERT_EQ(3u * (pass + 1), rcs.size());
		uint64_t written = 0;
		for (unsigned i = 3 * pass; i < rcs.size(); ++i)
			written += rcs[i]->render_package_stream().write_head();
		EXPECT_EQ(written / 250, pair.rw.package_bytes_per_record());
		EXPECT_LE(2000u, pair.rw.package_bytes_per_record());

		// Records whose stream lay elsewhere than where the first record of
		// their context found it: the stream grew while they drew.
		std::map<RenderContext*, const char*> first_seen;
		unsigned moved = 0;
		for (const StreamPlug& p : plugs) {
			ASSERT_TRUE(std::find(rcs.begin() + 3 * pass, rcs.end(), p.rc) != rcs.end());
			moved += first_seen.emplace(p.rc, p.stream).first->second != p.stream;
		}
		EXPECT_EQ(3u, first_seen.size());
		if (pass == 1)
			EXPECT_EQ(0u, moved) << "the room was taken before the first record drew";
		else
			EXPECT_LT(0u, moved) << "with no size known, 100 records of 2000 bytes outgrow a context's stream";
	}
	for (RenderContext* rc : rcs)
		pair.ri.device()->release_context(rc);
	for (RenderResourceContext* rrc : rrcs)
		pair.ri.device()->release_resource_context(rrc);
	for (RenderPlugInterface& t : tables)
		pair.wri.destroy(t);
	pair.apply();
}

TEST(RenderWorldJobs, the_fan_out_is_cut_into_chunks_of_enough_measured_work_for_a_worker)
{
	using render_world_internal::fan_out_chunks;
	const float chunk = static_cast<float>(render_world_internal::MIN_FAN_OUT_CHUNK_SECONDS);
	struct Case {
		unsigned contexts, records;
		float seconds_per_record;
		unsigned chunks;
	};
	const Case cases[] = {
	    {78, 7800, 0.0f, 78},               // not measured yet: a chunk a context
	    {78, 7800, 3e-6f, 78},              // 23 ms of meshes: more work than contexts
	    {4, 400, 2.4f * chunk / 400, 2},    // 2.4 chunks' work: two chunks of two contexts
	    {4, 400, 0.9f * chunk / 400, 1},    // less than one chunk's work: no worker
	    {1, 50, 1.0f, 1},                   // one context is one chunk however slow
	    {3, 250, -1.0f, 3},                 // a nonsense measure counts as none
	};
	for (const Case& c : cases)
		EXPECT_EQ(c.chunks, fan_out_chunks(c.contexts, c.records, c.seconds_per_record))
		    << c.contexts << " contexts, " << c.records << " records at " << c.seconds_per_record << " s";
}

namespace render_world_test_internal {

// Each record draws one command keyed by its number and notes the context it
// drew into.
struct NumberedPlug : LoggedPlug {
	unsigned number = 0;
	static RenderPlugInterface table()
	{
		RenderPlugInterface p = LoggedPlug::table(true);
		p.render = [](void* u, RenderPlugInterface::RenderParameters* rp) {
			NumberedPlug& plug = static_cast<NumberedPlug&>(LoggedPlug::of(u));
			++plug.renders;
			rp->rc->render_inject(nullptr, plug.number, nullptr, nullptr);
		};
		return p;
	}
};

}  // namespace render_world_test_internal

TEST(RenderWorldJobs, a_view_recorded_alone_or_in_runs_fills_each_context_as_its_own_chunk_of_a_hundred_would)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted);
	std::vector<NumberedPlug> plugs(250);
	std::vector<RenderPlugInterface> tables(250, NumberedPlug::table());
	for (unsigned i = 0; i < 250; ++i)
		plugs[i].number = i;
	create_drawn_without_culling(pair, plugs, tables);
	ASSERT_EQ(250u, pair.rw.non_cullable_objects().size());

	NonCullableView view(booted, pair);
	const float chunk = static_cast<float>(render_world_internal::MIN_FAN_OUT_CHUNK_SECONDS);
	struct Mode {
		const char* name;
		float seconds_per_record;
		unsigned job_chunks;
	};
	const Mode modes[] = {
	    {"not measured yet: the job has a chunk a context", 0.0f, 3},
	    {"two chunks' work: the job has two chunks, of runs of 200 and 50 records", 2.5f * chunk / 250, 2},
	    {"too little work for a worker: the render job's thread records all", 0.5f * chunk / 250, 1},
	};
	unsigned views = 0;
	for (const Mode& mode : modes) {
		SCOPED_TRACE(mode.name);
		ASSERT_EQ(mode.job_chunks, render_world_internal::fan_out_chunks(3, 250, mode.seconds_per_record));
		pair.rw.set_recording_seconds_per_record(mode.seconds_per_record);
		Array<RenderContext*> rcs(pair.allocator);
		Array<RenderResourceContext*> rrcs(pair.allocator);
		view.render(rcs, rrcs);
		++views;
		ASSERT_EQ(3u, rcs.size());
		EXPECT_EQ(3u, rrcs.size());
		for (unsigned c = 0; c < 3; ++c) {
			std::vector<uint64_t> keys, expected;
			for (const RenderContext::Command& command : rcs[c]->commands())
				keys.push_back(command.sort_key);
			for (unsigned i = 100 * c; i < std::min(250u, 100 * c + 100); ++i)
				expected.push_back(i);
			EXPECT_EQ(expected, keys) << "context " << c;
		}
		EXPECT_LT(0.0f, pair.rw.recording_seconds_per_record()) << "each view times its records for the next";
		Array<culling::CullingStatistics::Counter> counters(pair.allocator);
		view.stats.retrieve_counters(&counters);
		unsigned runs = 0;
		for (const culling::CullingStatistics::Counter& c : counters)
			runs += strcmp(c.name, "Contribution Culled Objects") == 0;
		EXPECT_EQ(3u * views, runs) << "one count a context, as one a chunk";
		for (RenderContext* rc : rcs)
			pair.ri.device()->release_context(rc);
		for (RenderResourceContext* rrc : rrcs)
			pair.ri.device()->release_resource_context(rrc);
	}
	for (const NumberedPlug& p : plugs)
		EXPECT_EQ(3u, p.renders);
	for (RenderPlugInterface& t : tables)
		pair.wri.destroy(t);
	pair.apply();
}
