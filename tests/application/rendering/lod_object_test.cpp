/*
 * Takes LOD objects from serialized record bytes to the mesh slots that get drawn. Record bytes
 * are read into LODObjectData, a LODObject is made from that, and a RenderLODObject built from
 * both has its handles patched to slots before select() picks a step by projected height. The
 * fixture tests do without a render world: they set handles by hand and pass packages straight to
 * update(). The tests with a RenderWorldPair send everything through its interface, where
 * creations, changes and removals are checked only after apply().
 */
#include "application/rendering/lod_object.h"

#include "application/rendering/render_lod_object.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/renderable.h"
#include "engine/scene/render_scene_graph.h"
#include "engine/scene/scene_graph.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "tests/application/world/render_world_pair.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/lod_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace kelvaron;

namespace lod_object_test_internal {

// Mesh render handles (10, 11, 12) become slots 100 above them (110, 111, 112); scene-graph handle 5 is `graph`.
class SlotLookup : public RenderObjectLookup {
public:
	void* lookup_object(Handle handle) override { return handle == 5 ? graph : nullptr; }
	// The offset keeps index, handle and slot apart: mesh index 2 has handle 12 and slot 112, so a
	// selection that returned an index or an unpatched handle would not match the expected lists.
	unsigned lookup_id(Handle handle) override { return handle + 100; }
	// Null until build() has made the render-side graph; it has to be set before
	// patch_render_handles() runs, or handle 5 resolves to nothing.
	RenderSceneGraph* graph = nullptr;
};

// The first number of a step is its upper bound, the second its lower. The upper bound belongs to
// the step and the lower does not, so a height of exactly 0.5 falls to the second step alone and a
// height of 0 to neither.
datagen::LODObjectRecord two_steps()
{
	datagen::LODObjectRecord r;
	r.name = datagen::id32("lod0");
	r.node = 0;
	r.steps = {{1.0f, 0.5f, {0, 1}}, {0.5f, 0.0f, {2}}};
	r.radius = 1.0f;
	r.flags = renderable::VIEWPORT_VISIBLE;
	return r;
}

// The bytes are taken by value, so the memory the buffer was given stays alive until the archive
// has finished. The same LODObjectData may be read into repeatedly, which the fixture and the
// refused-data test both do.
void read(LODObjectData& d, datagen::Bytes bytes)
{
	Allocator& a = memory_globals::default_allocator();
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	d.serialize(archive);
}

// A projection under which a cube of half-size r at the origin measures r / 2:
// w is 4096 everywhere, so the small epsilon added to it vanishes in rounding,
// and y is scaled by 2048.
Matrix4x4I half_radius_projection()
{
	// For r = 1 the cube's corners land at y = 2048 / 4096 = 0.5 and -0.5, and the expected height
	// is 0.5. Because w does not depend on position, moving a node sideways or in depth leaves the
	// height alone.
	Matrix4x4I m;
	m.x = vector4i(1, 0, 0, 0);
	m.y = vector4i(0, 2048, 0, 0);
	m.z = vector4i(0, 0, 1, 0);
	m.t = vector4i(0, 0, 0, 4096);
	return m;
}

// Three registered meshes, a one-node graph on the render side and the LOD
// object of a record, built and patched as the render world does.
class LODFixture : public testing::Test {
protected:
	LODFixture()
	    : allocator("lod test", memory_globals::default_allocator(), true), data(allocator), graph(1),
	      meshes(allocator)
	{
		// No render world hands out handles here, so they are set by hand. They must be in place
		// before build() creates the render-side objects from these meshes and the graph.
		for (unsigned i = 0; i < 3; ++i) {
			mesh_objects.push_back(std::make_unique<MeshObject>(allocator));
			mesh_objects.back()->render_handle = 10 + i;
			meshes.push_back(mesh_objects.back().get());
		}
		graph.render_handle = 5;
	}
	// The render graph is a raw pointer from the fixture's allocator and has to go back while that
	// allocator still lives. A test's own RenderLODObject is a local of the test body, so it is
	// already gone by now.
	~LODFixture() override
	{
		if (rsg)
			allocator.make_delete(rsg);
	}

	// Callers must drop the object from an earlier call before calling again: its node points at
	// the render graph that is deleted here. The loop over rows does so by keeping the result
	// local to each pass.
	std::unique_ptr<RenderLODObject> build(const datagen::LODObjectRecord& r, const Matrix4x4& node_world)
	{
		read(data, datagen::lod_object_record(r));
		lod = std::make_unique<LODObject>(data);
		// The matrix is written before the render graph is constructed from this graph, so that
		// the render side starts with the node's scale.
		graph.data()._world[0] = node_world;
		lod->set_scene_graph(graph);
		auto render = std::make_unique<RenderLODObject>(*lod, meshes, allocator);
		if (rsg)
			allocator.make_delete(rsg);
		rsg = allocator.make_new<RenderSceneGraph>(allocator, graph);
		lookup.graph = rsg;
		render->patch_render_handles(&lookup);
		return render;
	}

	// Declared first, so it is constructed before and destroyed after the members that allocate
	// from it.
	TraceAllocator allocator;
	LODObjectData data;
	SceneGraph graph;
	// Owned by the fixture: replaced in build() and released in the destructor.
	RenderSceneGraph* rsg = nullptr;
	std::vector<std::unique_ptr<MeshObject>> mesh_objects;
	Vector<MeshObject*> meshes;
	// Kept beside the render object so that a test can check that render-side packages leave the
	// main-thread object unchanged.
	std::unique_ptr<LODObject> lod;
	SlotLookup lookup;
};

// Returns the selected slots in the order select() wrote them. They are copied to a std::vector
// because the array and its allocator end with this call.
std::vector<unsigned> selected(const RenderLODObject& r, float lod_scale)
{
	TraceAllocator a("selection", memory_globals::default_allocator(), true);
	Array<unsigned> out(a);
	const Matrix4x4I vp = half_radius_projection();
	r.select(&vp, out, lod_scale);
	return std::vector<unsigned>(out.begin(), out.end());
}

Matrix4x4 scaled(float s)
{
	Matrix4x4 m = matrix4x4_identity();
	set_to_scale_matrix(m, {s, s, s});
	return m;
}

}  // namespace lod_object_test_internal

using namespace lod_object_test_internal;

TEST(LODObjectData, the_record_reads_in_file_order_and_matches_its_golden)
{
	datagen::LODObjectRecord r;
	// Four different bytes, so a wrong byte order would show in the golden, where the name appears
	// as 44332211.
	r.name = 0x11223344;
	r.node = 2;
	r.steps = {{1.0f, 0.5f, {7}}};
	r.min[0] = r.min[1] = r.min[2] = -1.0f;
	r.max[0] = r.max[1] = r.max[2] = 2.0f;
	r.radius = 0.5f;
	r.flags = 9;
	const datagen::Bytes bytes = datagen::lod_object_record(r);
	// name, node, 1 step {1.0, 0.5, 1 mesh: 7}, min, max, radius, flags.
	EXPECT_EQ("44332211"
	          "02000000"
	          "01000000"
	          "0000803f"
	          "0000003f"
	          "01000000"
	          "07000000"
	          "000080bf000080bf000080bf"
	          "000000400000004000000040"
	          "0000003f"
	          "09000000",
	          datagen::hex(bytes));
	TraceAllocator a("lod data", memory_globals::default_allocator(), true);
	LODObjectData d(a);
	read(d, bytes);
	EXPECT_EQ(IdString32(0x11223344u), d.name);
	EXPECT_EQ(2, d.node.index());
	ASSERT_EQ(1u, d.steps.size());
	EXPECT_EQ(1.0f, d.steps[0].visible_height_range[0]);
	EXPECT_EQ(0.5f, d.steps[0].visible_height_range[1]);
	ASSERT_EQ(1u, d.steps[0].meshes.size());
	EXPECT_EQ(7u, d.steps[0].meshes[0]);
	EXPECT_EQ(-1.0f, d.bounding_volume.min.y);
	EXPECT_EQ(2.0f, d.bounding_volume.max.z);
	EXPECT_EQ(0.5f, d.bounding_volume.radius);
	EXPECT_EQ(9u, d.flags);
	// Index 7 is the last one a unit with 8 meshes has.
	EXPECT_TRUE(lod_object::check_meshes(d, 8));
}

TEST(LODObjectDataDeathTest, counts_past_the_data_and_meshes_the_unit_lacks_are_refused)
{
	TraceAllocator a("lod data", memory_globals::default_allocator(), true);
	LODObjectData d(a);
	datagen::LODObjectRecord r = two_steps();
	// The highest mesh index is 2, in step 1, so three meshes are just enough and two are one too
	// few.
	read(d, datagen::lod_object_record(r));
	EXPECT_TRUE(lod_object::check_meshes(d, 3));
	EXPECT_EXIT(lod_object::check_meshes(d, 2), testing::ExitedWithCode(1),
	            "Assertion failed: lod_step.meshes\\[m\\] < meshes.size\\(\\)\n\nStep 1 of LOD object [0-9a-f]+ names "
	            "mesh 2 of a unit with 2 meshes");
	datagen::Bytes huge = datagen::lod_object_record(r);
	// Name and node fill bytes 0 to 7, so this is the low byte of a little-endian count and turns
	// 2 into 255. Only 72 bytes follow the count, which makes it larger than what is left.
	huge[8] = 0xFF;  // the step count
	EXPECT_EXIT(read(d, huge), testing::ExitedWithCode(1), "Element count [0-9]+ larger than the [0-9]+ bytes left");
}

TEST(LODObjectData, under_returning_reports_refused_data_reads_nothing_it_does_not_hold)
{
	// Reports return instead of ending the process here, so the code after a failed check runs on
	// and must itself keep away from the bad data.
	test::ScopedReturningReports reports;
	TraceAllocator a("lod data", memory_globals::default_allocator(), true);
	LODObjectData d(a);
	datagen::LODObjectRecord r = two_steps();
	datagen::Bytes bytes = datagen::lod_object_record(r);
	bytes[8] = 0xFF;
	read(d, bytes);
	EXPECT_TRUE(d.steps.empty());
	// The object that refused the damaged bytes is read into again, now with good ones. With a
	// single mesh, index 1 in the first step is already out of range.
	read(d, datagen::lod_object_record(r));
	EXPECT_FALSE(lod_object::check_meshes(d, 1));
}

TEST_F(LODFixture, the_step_whose_range_holds_the_projected_height_is_drawn)
{
	struct Row {
		const char* what;
		float radius, node_scale, lod_scale;
		std::vector<unsigned> slots;
	};
	// The expected height is radius * node scale / 2, clamped to 1.0 and only then multiplied by
	// the LOD scale. A radius of 1.6 gives 0.8, and a scale of 2 makes that 1.6, above every
	// step's range. Clamping after the scale would give 1.0 and draw the first step instead.
	const Row rows[] = {
	    {"height exactly 0.5: only the second step", 1.0f, 1.0f, 1.0f, {112}},
	    {"height 1.0: the first step", 2.0f, 1.0f, 1.0f, {110, 111}},
	    {"height 2.0 clamps to 1.0: the first step", 4.0f, 1.0f, 1.0f, {110, 111}},
	    {"scale 2 turns 0.8 into 1.6: nothing", 1.6f, 1.0f, 2.0f, {}},
	    {"height 0.25 in the second step", 0.5f, 1.0f, 1.0f, {112}},
	    {"height 0: in no range", 0.0f, 1.0f, 1.0f, {}},
	    {"a node scaled by 2 measures a cube twice the size", 1.0f, 2.0f, 1.0f, {110, 111}},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.what);
		datagen::LODObjectRecord r = two_steps();
		r.radius = row.radius;
		std::unique_ptr<RenderLODObject> render = build(r, scaled(row.node_scale));
		EXPECT_EQ(row.slots, selected(*render, row.lod_scale));
	}
}

TEST_F(LODFixture, a_static_selection_draws_its_step_whatever_the_height_until_it_is_lifted)
{
	datagen::LODObjectRecord r = two_steps();
	std::unique_ptr<RenderLODObject> render = build(r, scaled(1.0f));
	// Step 0 is chosen because the height of 0.5 would pick step 1 by itself, so the two ways of
	// selecting give different slots.
	LODObject::SetStaticSelectPackage p{{RenderLODObject::TYPE, 0}, 0};
	render->update(LODObject::SET_STATIC_SELECT, &p.header, &lookup);
	EXPECT_TRUE(render->has_static_select());
	EXPECT_EQ((std::vector<unsigned>{110, 111}), selected(*render, 1.0f));
	// A scale of 0 brings the height to 0, which lies in no range, yet the static step is still
	// drawn.
	EXPECT_EQ((std::vector<unsigned>{110, 111}), selected(*render, 0.0f));
	p.selected_step = RenderLODObject::NO_STATIC_SELECT;
	render->update(LODObject::SET_STATIC_SELECT, &p.header, &lookup);
	EXPECT_FALSE(render->has_static_select());
	EXPECT_EQ((std::vector<unsigned>{112}), selected(*render, 1.0f));
	// A step the object lacks (no main thread sends it) selects nothing.
	p.selected_step = 7;
	render->update(LODObject::SET_STATIC_SELECT, &p.header, &lookup);
	EXPECT_TRUE(selected(*render, 1.0f).empty());
}

TEST_F(LODFixture, packages_move_the_node_and_the_radius_of_the_render_side_only)
{
	datagen::LODObjectRecord r = two_steps();
	std::unique_ptr<RenderLODObject> render = build(r, scaled(1.0f));
	// The new radius of 2 raises the height from 0.5 to 1.0, which moves the selection from the
	// second step to the first.
	LODObject::SetBoundingVolumePackage bv{{RenderLODObject::TYPE, 0}, {{-3, -3, -3}, {3, 3, 3}, 2.0f}};
	render->update(LODObject::SET_BOUNDING_VOLUME, &bv.header, &lookup);
	EXPECT_EQ(2.0f, render->radius());
	EXPECT_EQ(3.0f, get_x(render->bv_max()));
	// A w of 1 makes the corner a point, so a matrix's translation applies to it.
	EXPECT_EQ(1.0f, get_w(render->bv_max()));
	EXPECT_EQ((std::vector<unsigned>{110, 111}), selected(*render, 1.0f));
	EXPECT_EQ(1.0f, lod->bounding_volume().radius) << "the main thread keeps the record's volume";

	LODObject::SetNodePackage node{{RenderLODObject::TYPE, 0}, 5, 0};
	render->update(LODObject::SET_NODE, &node.header, &lookup);
	EXPECT_EQ(rsg, render->node().scene_graph());
	// Any other message changes nothing; neither does a node without a graph select anything.
	render->update(LODObject::SET_VISIBILITY, &node.header, &lookup);
	EXPECT_EQ(2.0f, render->radius());
	// This handle stands for no graph. There is then no world matrix to measure with, and the
	// selection has to stay empty.
	node.scene_graph_handle = RenderStateObject::NOT_INITIALIZED;
	render->update(LODObject::SET_NODE, &node.header, &lookup);
	EXPECT_TRUE(selected(*render, 1.0f).empty());
}

TEST_F(LODFixture, a_lod_object_without_steps_selects_nothing)
{
	datagen::LODObjectRecord r = two_steps();
	// At radius 1 the second step would be drawn, so the empty result comes from the missing steps
	// alone.
	r.steps.clear();
	std::unique_ptr<RenderLODObject> render = build(r, scaled(1.0f));
	EXPECT_TRUE(selected(*render, 1.0f).empty());
}

TEST(LODScreenHeight, the_cube_is_measured_around_the_node_origin_in_the_node_transform)
{
	const Matrix4x4I vp = half_radius_projection();
	Matrix4x4I tm;
	set_to_identity_matrix(tm);
	EXPECT_EQ(0.5f, lod_object::screen_height(vp, tm, 1.0f));
	// Moving the node sideways changes nothing; a corner behind the camera is not clipped.
	tm.t = vector4i(100, 0, -50, 1);
	EXPECT_EQ(0.5f, lod_object::screen_height(vp, tm, 1.0f));
	tm.t = vector4i(0, 0, 0, 1);
	// Halving the node's y axis halves the height, from 0.5 to 0.25. With radius 100 the unclamped
	// value would be 25, which is held at 1.0.
	tm.y = vector4i(0, 0.5f, 0, 0);
	EXPECT_EQ(0.25f, lod_object::screen_height(vp, tm, 1.0f));
	EXPECT_EQ(1.0f, lod_object::screen_height(vp, tm, 100.0f));
}

TEST_F(LODFixture, the_setters_queue_their_packages_with_the_sizes_and_streams_they_travel_in)
{
	StateReflectionStream srs(allocator);
	StateReflectionInterface sri{&srs};
	datagen::LODObjectRecord r = two_steps();
	read(data, datagen::lod_object_record(r));
	LODObject o(data);
	// The node needs its graph before set_node() is called below, since that package carries the
	// graph's render handle.
	o.set_scene_graph(graph);
	o.render_handle = 4;
	o.sri = &sri;
	o.set_visibility(false);
	o.set_static_select(1);
	o.set_static_select(RenderLODObject::NO_STATIC_SELECT);
	o.set_bounding_volume({{0, 0, 0}, {1, 1, 1}, 3.0f});
	o.set_node(o.node());

	struct Seen {
		unsigned type, size;
		std::vector<unsigned> words;
	};
	// Reads a stream from its start and copies each payload out as 32-bit words. The size in a
	// message includes 16 bytes ahead of the payload, so a size of 28 leaves 3 words: two of
	// package header, with the render handle second, and one of data.
	auto messages = [](RenderPackageStream& rps) {
		std::vector<Seen> out;
		rps.reset_read_head();
		RenderPackageStream::MessageHeader* h;
		void* p;
		while (rps.get_message(&h, &p)) {
			Seen s{h->type, h->size, {}};
			s.words.resize((h->size - 16) / 4);
			memcpy(s.words.data(), p, s.words.size() * 4);
			out.push_back(s);
		}
		return out;
	};
	// The visibility change travels in the creation stream, while the other four packages are in
	// the update stream in the order of the calls.
	std::vector<Seen> created = messages(srs.create_package_stream());
	ASSERT_EQ(1u, created.size());
	EXPECT_EQ(unsigned(LODObject::SET_VISIBILITY), created[0].type);
	EXPECT_EQ(32u, created[0].size);
	EXPECT_EQ(4u, created[0].words[1]);
	EXPECT_EQ(unsigned(renderable::VIEWPORT_VISIBLE), created[0].words[2]);
	// Only the low byte is compared, as the visibility is a single true or false and the rest of
	// the word carries no checked value.
	EXPECT_EQ(0u, created[0].words[3] & 0xFF);
	std::vector<Seen> updates = messages(srs.render_package_stream(0));
	ASSERT_EQ(4u, updates.size());
	EXPECT_EQ(unsigned(LODObject::SET_STATIC_SELECT), updates[0].type);
	EXPECT_EQ(28u, updates[0].size);
	EXPECT_EQ(1u, updates[0].words[2]);
	EXPECT_EQ(0xFFFFFFFFu, updates[1].words[2]);
	EXPECT_EQ(unsigned(LODObject::SET_BOUNDING_VOLUME), updates[2].type);
	EXPECT_EQ(52u, updates[2].size);
	EXPECT_EQ(unsigned(LODObject::SET_NODE), updates[3].type);
	EXPECT_EQ(32u, updates[3].size);
	EXPECT_EQ(5u, updates[3].words[2]) << "the render handle of the node's graph";
	EXPECT_EQ(0u, updates[3].words[3]);
	// A radius of 3 was sent, but the main-thread object still reports the record's 1.
	EXPECT_EQ(1.0f, o.bounding_volume().radius);
}

using LODObjectDeathTest = LODFixture;

TEST_F(LODObjectDeathTest, a_static_step_the_object_lacks_is_refused_before_anything_is_queued)
{
	StateReflectionStream srs(allocator);
	StateReflectionInterface sri{&srs};
	datagen::LODObjectRecord r = two_steps();
	read(data, datagen::lod_object_record(r));
	LODObject o(data);
	o.render_handle = 4;
	o.sri = &sri;
	// Steps 0 and 1 exist, so 2 is the first index refused. NO_STATIC_SELECT is larger still, but
	// the condition lets it through by name.
	EXPECT_EXIT(o.set_static_select(2), testing::ExitedWithCode(1),
	            "Assertion failed: selected_step < _data.steps.size\\(\\) \\|\\| selected_step == "
	            "RenderLODObject::NO_STATIC_SELECT\n\n");
}

TEST(LODObjectInRenderWorld, joins_the_lists_of_its_flags_follows_visibility_and_selects_mesh_slots)
{
	test::BootedRenderer booted;
	test::RenderWorldPair pair(booted);
	TraceAllocator a("lod world", memory_globals::default_allocator(), true);
	SceneGraph graph(1);
	graph.data()._world[0] = matrix4x4_identity();
	pair.wri.create(graph);
	std::vector<std::unique_ptr<MeshObject>> owned;
	Vector<MeshObject*> meshes(a);
	for (int i = 0; i < 3; ++i) {
		owned.push_back(std::make_unique<MeshObject>(a));
		meshes.push_back(owned.back().get());
		// Registered as the unit registers its meshes; their kind is not what is tested here.
		pair.wri.create(static_cast<RenderStateObject&>(*owned.back()));
	}
	datagen::LODObjectRecord r = two_steps();
	// Drawn only through its steps' meshes, the LOD object itself still joins its lists.
	r.flags = renderable::VIEWPORT_VISIBLE | renderable::SHADOW_CASTER | renderable::CULLING_DISABLED;
	LODObjectData data(a);
	read(data, datagen::lod_object_record(r));
	LODObject lod(data);
	lod.set_scene_graph(graph);
	// Created after the graph and the meshes, so that the handles it refers to have already been
	// given out.
	pair.wri.create(lod, meshes);
	pair.apply();

	// The render handle maps to one slot that indexes both the type array and the object array.
	const uint32_t slot = pair.rw.lookup_id(lod.render_handle);
	ASSERT_EQ(RenderLODObject::TYPE, pair.rw.object_types()[slot]);
	auto* render = static_cast<RenderLODObject*>(pair.rw.objects()[slot]);
	EXPECT_EQ(1u, pair.rw.cullable_objects().objects().size());
	EXPECT_EQ(1u, pair.rw.cullable_shadow_casters().objects().size());
	EXPECT_TRUE(pair.rw.occluders().objects().empty());
	const std::vector<unsigned> mesh_slots = {pair.rw.lookup_id(owned[0]->render_handle),
	                                          pair.rw.lookup_id(owned[1]->render_handle)};
	Array<unsigned> out(a);
	Matrix4x4I vp = half_radius_projection();
	// The height of 0.5 doubled by the scale is 1.0, which selects the first step and so the slots
	// of meshes 0 and 1.
	render->select(&vp, out, 2.0f);
	EXPECT_EQ(mesh_slots, std::vector<unsigned>(out.begin(), out.end()));

	lod.set_visibility(false);
	lod.set_static_select(1);
	pair.apply();
	EXPECT_TRUE(pair.rw.cullable_objects().objects().empty()) << "hidden, so not in the list culling runs over";
	EXPECT_TRUE(pair.rw.cullable_shadow_casters().objects().empty());
	EXPECT_TRUE(render->has_static_select());
	lod.set_visibility(true);
	pair.apply();
	EXPECT_EQ(1u, pair.rw.cullable_objects().objects().size());

	// The LOD object goes before the meshes and the graph it refers to. After apply() its slot
	// must hold null and both lists must be empty.
	pair.wri.destroy(lod);
	for (auto& m : owned)
		pair.wri.destroy(*m);
	pair.apply();
	EXPECT_TRUE(pair.rw.cullable_objects().objects().empty());
	EXPECT_TRUE(pair.rw.cullable_shadow_casters().objects().empty());
	EXPECT_EQ(nullptr, pair.rw.objects()[slot]);
	pair.wri.destroy(graph);
}

TEST(LODObjectInRenderWorld, a_lod_object_whose_node_has_no_graph_joins_no_list)
{
	test::ScopedConsole console;
	test::BootedRenderer booted;
	test::RenderWorldPair pair(booted);
	TraceAllocator a("lod world", memory_globals::default_allocator(), true);
	Vector<MeshObject*> meshes(a);
	datagen::LODObjectRecord r = two_steps();
	r.steps.clear();
	LODObjectData data(a);
	read(data, datagen::lod_object_record(r));
	LODObject lod(data);
	pair.wri.create(lod, meshes);
	// Hiding an object that never joined a list has to work as well, with nothing there to take
	// out.
	lod.set_visibility(false);
	pair.apply();
	EXPECT_TRUE(pair.rw.cullable_objects().objects().empty());
	pair.wri.destroy(lod);
	pair.apply();
}

TEST(LODObjectInRenderWorld, its_records_start_visible_and_pass_culling_at_once_when_always_visible)
{
	struct Row {
		uint32_t flags;
		unsigned record_flag;
	};
	const Row rows[] = {
	    {renderable::VIEWPORT_VISIBLE | renderable::SHADOW_CASTER, culling::VISIBLE},
	    {renderable::VIEWPORT_VISIBLE | renderable::SHADOW_CASTER | renderable::CULLING_ALWAYS_VISIBLE,
	     culling::VISIBLE | culling::PASSED_CULLING | culling::ALWAYS_VISIBLE},
	};
	test::BootedRenderer booted;
	test::RenderWorldPair pair(booted);
	TraceAllocator a("lod world", memory_globals::default_allocator(), true);
	SceneGraph graph(1);
	graph.data()._world[0] = matrix4x4_identity();
	pair.wri.create(graph);
	Vector<MeshObject*> meshes(a);
	for (const Row& row : rows) {
		SCOPED_TRACE(row.flags);
		datagen::LODObjectRecord r = two_steps();
		// The mesh list is empty, so the steps with their mesh indices have to go too.
		r.steps.clear();
		r.flags = row.flags;
		LODObjectData data(a);
		read(data, datagen::lod_object_record(r));
		LODObject lod(data);
		lod.set_scene_graph(graph);
		pair.wri.create(lod, meshes);
		pair.apply();
		ASSERT_EQ(1u, pair.rw.cullable_objects().objects().size());
		ASSERT_EQ(1u, pair.rw.cullable_shadow_casters().objects().size());
		// The flags are compared as a whole, so an extra bit fails as well as a missing one: the
		// first row must not start with PASSED_CULLING set.
		EXPECT_EQ(row.record_flag, pair.rw.cullable_objects().objects()[0].visibility_flag);
		EXPECT_EQ(row.record_flag, pair.rw.cullable_shadow_casters().objects()[0].visibility_flag);
		// Removed and applied within each pass, so that the next row again finds exactly one
		// record, at index 0 of each list.
		pair.wri.destroy(lod);
		pair.apply();
	}
	pair.wri.destroy(graph);
	pair.apply();
}
