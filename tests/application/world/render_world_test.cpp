// The render world's records and culling lists: handles, the order of a
// frame's packages, the lists flags and visibility decide, and the inspector
// camera.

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
#include "foundation/profiler/profile.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "platform/kernel/kernel.h"
#include "tests/application/world/render_world_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>
#include "tests/application/world/render_world_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

using namespace kelvaron;
using namespace kelvaron::test::render_world_support;
using test::LoggedPlug;
using test::RenderWorldPair;

// Fresh handles count up from 0. Released ones are taken again before the count goes on, last in
// first out. The test feeds the released list by hand, so it sees that order without destroying
// anything.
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
	// Neither 5 nor 9 was handed out here, since the count has only reached 3. Going in as 5 then
	// 9, they come out as 9 then 5, so objects[3] gets 9 and not the next fresh handle, 3.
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

// Reads the raw bytes of the first creation record, then the decoded packages. Nothing is applied
// in between, so the records are seen exactly as queued.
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
	// A package carries two kinds. The one in its header says who receives the record, here the
	// render world, while the outer type says what was built. They must not be swapped: the header
	// kind is the same for graph and camera, the outer one differs.
	EXPECT_EQ(RenderWorld::TYPE, c[0].header.object_type);
	EXPECT_EQ(graph.render_handle, c[0].header.handle);
	EXPECT_EQ(RenderSceneGraph::TYPE, c[0].type);
	EXPECT_NE(nullptr, c[0].user_data);
	EXPECT_EQ(camera.render_handle, c[1].header.handle);
	EXPECT_EQ(RenderCamera::TYPE, c[1].type);

	pair.wri.destroy(camera);
	// Destructions go to a stream of their own, so this one holds a single record although two
	// creations are still queued in the other.
	std::vector<WorldRenderInterface::ObjectManagementPackage> d = records(pair.wri.srs()->destroy_package_stream());
	ASSERT_EQ(1u, d.size());
	EXPECT_EQ(RenderWorld::TYPE, d[0].header.object_type);
	EXPECT_EQ(camera.render_handle, d[0].header.handle);
	// A destruction record names its object by handle alone. The kind is all ones and the pointer
	// null, so the receiving side has to find both in its own tables.
	EXPECT_EQ(0xFFFFFFFFu, d[0].type);
	EXPECT_EQ(nullptr, d[0].user_data);
	pair.wri.destroy(graph);
}

TEST(WorldRenderInterface, a_disabled_interface_gives_handles_and_queues_nothing)
{
	test::BootedRenderer booted;
	// The second argument turns the interface off. Objects still get handles and an interface
	// pointer, so main-side code that reads them works the same, but there is no render side to
	// fill.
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

// Handle order and record order differ on purpose here: the mesh takes 1, then its materials 2 and
// 3, yet the records run 2, 3, 1. The test follows both orders through creation, the object table,
// destruction and reuse.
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
	// The repeated call must change nothing. If it registered the mesh or its materials again, the
	// handles below would move on and the stream would hold more than three records.
	pair.wri.create(mesh);
	EXPECT_EQ(1u, mesh.render_handle) << "after the graph's";
	EXPECT_EQ(2u, first->render_handle);
	EXPECT_EQ(3u, second->render_handle);
	// The graph's own record is absent because PairWithGraph applied it while being built. The
	// stream holds only what the mesh queued.
	std::vector<WorldRenderInterface::ObjectManagementPackage> c = records(pair.wri.srs()->create_package_stream());
	EXPECT_EQ((std::vector<uint32_t>{RenderMaterial::TYPE, RenderMaterial::TYPE, RenderMeshObject::TYPE}), types_of(c));
	EXPECT_EQ((std::vector<uint32_t>{2, 3, 1}), handles_of(c));

	pair.apply();
	// Slots follow the order of the records and not the handles. The graph is in slot 0, the
	// materials are in 1 and 2 and the mesh is in 3, although its handle is 1. Code that indexes
	// the table by handle would get a material here.
	EXPECT_EQ((std::vector<uint32_t>{RenderSceneGraph::TYPE, RenderMaterial::TYPE, RenderMaterial::TYPE,
	                                 RenderMeshObject::TYPE}),
	          std::vector<uint32_t>(pair.rw.object_types().begin(), pair.rw.object_types().end()));
	const auto* material = static_cast<const RenderMaterial*>(pair.rw.lookup_object(second->render_handle));
	EXPECT_EQ(IdString32("bookkeeping_shader"), material->shader_name());

	pair.wri.destroy(mesh);
	// Destruction is queued in the same order as creation, materials before the mesh, and covers
	// the materials without a call for each.
	EXPECT_EQ((std::vector<uint32_t>{2, 3, 1}), handles_of(records(pair.wri.srs()->destroy_package_stream())));
	pair.apply();
	// Slots 1 to 3 are the two materials and the mesh. They are emptied in place and the table is
	// not shortened. Slot 0 still holds the graph.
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

// Unlike a mesh, a light is registered here after its material has been registered by its own
// call, and it adds just one record. The order matters because the render light looks its material
// up when it is built.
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
	// Unregistering comes before the material is deleted, because the interface is handed the
	// object itself and needs it alive for that call.
	pair.wri.destroy(light);
	pair.wri.destroy(*material);
	pair.wri.destroy(graph);
	pair.allocator.make_delete(material);
}

// A plug's whole life is queued before a single apply. Creations, updates and destructions sit in
// separate streams that are applied in that order, so the update still reaches the plug although
// its destruction is already queued.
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
	// A hand-made update. The kind and handle written into its header are what route it to the
	// plug, whose update function then shows up in the log.
	pair.wri.srs()->render_package_stream(0).alloc_message(7, &package);
	package->object_type = RenderPlugInterface::TYPE;
	package->handle = plug.render_handle;
	pair.wri.destroy(plug);
	EXPECT_EQ((std::vector<std::string>{"create"}), log) << "create runs on the registering thread";
	pair.apply();
	// Resource allocation, object lookup and culling all belong to applying the creation, so they
	// come before the update. Resources are given back before the plug itself is destroyed.
	EXPECT_EQ((std::vector<std::string>{"create", "alloc_resources", "lookup_render_objects", "culling", "update",
	                                    "dealloc_resources", "destroy"}),
	          log);
	// The table keeps its one slot after the destruction, with a null object and a kind of all
	// ones.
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

// Each round registers one plug, checks its lists, then destroys it and checks that its records
// are gone. The plug's culling function reports the flags and node that decide the lists.
TEST(RenderWorld, flags_decide_the_culling_lists_a_plug_joins_and_leaves)
{
	struct Row {
		uint32_t flags;
		bool cullable, shadow, occluder, non_cullable;
	};
	// The three plain flags each pick one list and combine freely. Always visible overrides them
	// and moves the plug to the non-cullable list alone. Culling disabled overrides even that, so
	// the sixth row joins nothing despite its other two flags.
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
		// Node 0 of the graph, named by the graph's handle. The plug data only points at this
		// local, so the plug is created, destroyed and applied within the same round.
		RenderSceneGraph::Handle node(0, world.graph.render_handle);
		plug_data.node = &node;
		RenderPlugInterface plug = LoggedPlug::table(true);
		pair.wri.create(plug, &plug_data);
		pair.apply();
		// Culling records are identified by slot, not by handle. The slot has to be looked up
		// afresh every round: the graph has slot 0, the first plug 1, the second 2, even though
		// the handle is recycled.
		const uint32_t slot = pair.rw.lookup_id(plug.render_handle);
		EXPECT_EQ(row.cullable, listed(pair.rw.cullable_objects().objects(), slot));
		EXPECT_EQ(row.shadow, listed(pair.rw.cullable_shadow_casters().objects(), slot));
		EXPECT_EQ(row.occluder, listed(pair.rw.occluders().objects(), slot));
		EXPECT_EQ(row.non_cullable, listed(pair.rw.non_cullable_objects(), slot));
		// Reading entry 0 is enough because the plug of this round is the only one registered.
		if (row.non_cullable)
			EXPECT_EQ(7, pair.rw.non_cullable_objects()[0].visibility_flag);
		pair.wri.destroy(plug);
		pair.apply();
		EXPECT_TRUE(no_culling_records(pair.rw));
	}
}

// The same check for meshes, which differ from plugs in one rule: an always visible mesh stays in
// the lists its other flags pick and does not move to the non-cullable list, which stays empty in
// every round.
TEST(RenderWorld, flags_decide_the_culling_lists_a_mesh_joins_and_leaves)
{
	struct Row {
		uint32_t flags;
		bool cullable, shadow, occluder;
		uint8_t visibility_flag;
	};
	// The visibility flag is compared only in rows that join the cullable list. In the other rows
	// its value is not checked.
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
		// A new mesh each round, because its flags come from the template when it is made. It is
		// deleted at the end of the round, after its destruction has been applied.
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
			// The box runs from (-1, -2, -3) to (1, 2, 3). Its sides differ on each axis, so a
			// mixed-up axis would show as a wrong number here.
			EXPECT_EQ(-2.0f, get_y(o.min));
			EXPECT_EQ(3.0f, get_z(o.max));
			EXPECT_EQ(1.0f, get_w(o.max));
		}
		pair.wri.destroy(*box.mesh);
		pair.apply();
		EXPECT_TRUE(no_culling_records(pair.rw));
	}
}

// Follows one mesh and one light through changes made after registration. Hiding a mesh removes
// its records from the lists concerned and showing it puts them back. A light keeps its record,
// whose box is resized.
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
	// An omni light's box reaches as far as its falloff end. With the light at x = 0, a range of 2
	// gives a maximum x of 2, and the later range of 5 gives 5.
	ld.falloff_end = 2.0f;
	light.set_light_data(ld);
	light.set_scene_graph(graph);
	pair.wri.create(light);
	pair.apply();
	// Slots can be looked up only once the creations are applied. They stay valid through the
	// changes below, since hiding an object takes away its culling records but not its slot.
	const uint32_t mesh_slot = pair.rw.lookup_id(box.mesh->render_handle);
	const uint32_t light_slot = pair.rw.lookup_id(light.render_handle);
	ASSERT_TRUE(listed(pair.rw.cullable_lights().objects(), light_slot));
	EXPECT_EQ(2.0f, get_x(pair.rw.cullable_lights().objects()[0].max));

	// Hidden in the viewport only: the shadow caster's record stays visible.
	box.mesh->set_visibility_contexts(false, renderable::DEFAULT_CONTEXT);
	// Changed before the same apply as the mesh's visibility, so one frame carries both updates.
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
	// All contexts are switched off this time, so the shadow caster's record goes as well, unlike
	// when only the default context was hidden.
	box.mesh->set_visibility_contexts(false, renderable::ALL_CONTEXTS);
	pair.apply();
	EXPECT_FALSE(listed(pair.rw.cullable_objects().objects(), mesh_slot));
	EXPECT_FALSE(listed(pair.rw.cullable_shadow_casters().objects(), mesh_slot));
	EXPECT_TRUE(pair.rw.occluders().objects().empty());

	pair.wri.destroy(light);
	// The mesh is destroyed while hidden, with its records already out of the lists. Destruction
	// has to cope with records that are not there.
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
	// Joining no culling list does not keep a plug out of the object table: both have a slot.
	EXPECT_EQ(2u, pair.rw.objects().size());
	EXPECT_TRUE(pair.rw.cullable_objects().objects().empty());
	EXPECT_TRUE(pair.rw.cullable_shadow_casters().objects().empty());
	EXPECT_TRUE(pair.rw.non_cullable_objects().empty());
	pair.wri.destroy(no_culling);
	pair.wri.destroy(unset_node);
	// Applied here because the plugs' destroy functions use the plug data, which are locals that
	// end before the pair does.
	pair.apply();
}

// A handle is recycled but a slot is not. Graph a has handle 0 and slot 0. After it is gone, graph
// b gets handle 0 again but slot 1, so the same handle leads to a different object over time.
TEST(RenderWorld, slots_are_never_reused_and_handles_name_the_newest)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted);
	SceneGraph a(1), b(1);
	pair.wri.create(a);
	pair.apply();
	pair.wri.destroy(a);
	// The destruction is applied before b is created, so that the handle is free to be taken
	// again.
	pair.apply();
	pair.wri.create(b);
	pair.apply();
	// The comparison relies on a keeping its old handle value after being destroyed.
	EXPECT_EQ(a.render_handle, b.render_handle) << "the released handle is taken again";
	ASSERT_EQ(2u, pair.rw.objects().size());
	EXPECT_EQ(nullptr, pair.rw.objects()[0]);
	EXPECT_EQ(1u, pair.rw.lookup_id(b.render_handle));
	EXPECT_EQ(pair.rw.objects()[1], pair.rw.lookup_object(b.render_handle));
	pair.wri.destroy(b);
}

// The list of updated graphs takes one entry per update package and does not merge repeats. Two
// updates of a and one of b give slots 0, 0, 1.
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
	// Destroyed in the same frame as its update. The update is applied first, so b is listed and
	// its slot is empty by the time the list is walked.
	pair.wri.destroy(b);
	pair.apply();
	const uint32_t slot_a = pair.rw.lookup_id(a.render_handle);
	// Written as a number because b is already destroyed and its handle can no longer be looked
	// up. It was created second, so its slot is 1.
	const uint32_t slot_b = 1;
	EXPECT_EQ((std::vector<uint32_t>{slot_a, slot_a, slot_b}),
	          std::vector<uint32_t>(pair.rw.updated_scene_graphs().begin(), pair.rw.updated_scene_graphs().end()));
	// The destroyed graph's slot is skipped.
	pair.rw.update_last_world_matrices();
	// Walking the list also empties it, so the next frame starts without old entries.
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
	// The second stream was handed out twice, so it is released twice in all. Each release matches
	// one call that handed it out.
	pair.rw.release_srs(second);
}

// Each statement runs in a child process that is expected to exit, so the pair here is left as it
// was. All ones stands for a handle that was not set. Handle 0 would be a proper first handle, but
// nothing is registered yet.
TEST(RenderWorldDeathTest, slow_handles_outside_the_table_are_reported)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted);
	EXPECT_EXIT(pair.rw.lookup_object(0xFFFFFFFFu), testing::ExitedWithCode(1), "Handle not initialized");
	EXPECT_EXIT(pair.rw.lookup_object(0), testing::ExitedWithCode(1), "Invalid handle 0");
}

// A plug that notes the cameras it was drawn through.
struct CameraPlug : LoggedPlug {
	// Both pointers stay null until the plug is drawn, and the test resets them before each pass.
	const RenderCamera* camera = nullptr;
	const RenderCamera* cull_camera = nullptr;
};

// Two plugs, one ahead of the requested camera and one behind it, show which camera culls, and the
// pointers they note show which one views. The inspector faces the other way, so culling by it
// would draw the wrong plug.
TEST(RenderWorld, an_inspector_camera_views_the_pass_while_the_requested_camera_culls_and_shows_its_frustum)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted);
	// The requested camera looks along +y from the origin: node 0 ahead of it,
	// node 1 behind it. The inspector stands at the origin turned round.
	SceneGraph graph(2);
	// The nodes are placed before the graph is registered. No update package is queued for them
	// later, so the positions have to be there when the render side is built.
	ahead_and_behind(graph);
	pair.wri.create(graph);
	CameraPlug plugs[2];
	RenderSceneGraph::Handle nodes[2] = {{0, graph.render_handle}, {1, graph.render_handle}};
	RenderPlugInterface tables[2] = {LoggedPlug::table(true), LoggedPlug::table(true)};
	for (int i = 0; i < 2; ++i) {
		plugs[i].flags = renderable::VIEWPORT_VISIBLE;
		plugs[i].node = &nodes[i];
		tables[i].render = [](void* u, RenderPlugInterface::RenderParameters* rp) {
			// The user pointer was registered as a LoggedPlug pointer, so it is cast back to that
			// first and only then to CameraPlug. The cast in the create call below must stay in
			// step with this one.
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
	// Negating x and y together is a half turn about the z axis, so a camera looking along +y now
	// looks along -y. Negating just one of them would mirror the view instead of turning it.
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
	// The last round repeats the first, to show that clearing the inspector restores the requested
	// camera and that no lines are left from the round before. The 12 lines are the edges of a
	// frustum: two rectangles of four and four edges joining them.
	for (const Row& row : rows) {
		SCOPED_TRACE(row.inspector ? "with an inspector" : "without an inspector");
		pair.rw.set_frustum_inspector_camera(row.inspector);
		// This also wipes each plug's flags and node. The plugs are still culled correctly because
		// those were read when the creation was applied, not during the pass.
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

// Renders one view with the profiler on and checks the order of two named scopes. A manual clock
// makes the result independent of how fast the machine is.
TEST(RenderWorld, a_view_makes_room_for_its_records_in_the_update_culling_scope)
{
	test::BootedRenderer booted;
	RenderWorldPair pair(booted);
	test::DebugView view(pair);
	pair.apply();
	Allocator& debug = memory_globals::debug_allocator();
	Profiler& profiler = *booted.app->profiler();
	profiler::make_thread_profiler(debug, profiler);
	// A microsecond a reading on this thread: no scope is too short to keep.
	platform::kernel::set_manual_tsc(true);
	platform::kernel::set_manual_tsc_step(1000);
	pair.rw.render(view.params);
	// Switched off straight after the pass, so that later code reads the real clock again.
	platform::kernel::set_manual_tsc(false);
	profiler::delete_thread_profiler(debug);

	std::vector<std::string> scopes;
	{
		// The profiler's events are shared between threads, so its lock is held while they are
		// read. The braces release it before the comparison.
		CriticalSectionHolder hold(profiler.events_cs());
		for (const ProfilerEvent& e : profiler.events())
			if (std::string(e.name) == "update_culling" || std::string(e.name) == "wait_for_light_culling")
				scopes.push_back(std::string(e.type == ProfilerEvent::START ? "+" : "-") + e.name);
	}
	// The order is part of the check: update_culling has to close before the wait for light
	// culling opens, so the two follow each other and do not nest.
	const std::vector<std::string> expected = {"+update_culling", "-update_culling", "+wait_for_light_culling",
	                                           "-wait_for_light_culling"};
	EXPECT_EQ(expected, scopes);
}
