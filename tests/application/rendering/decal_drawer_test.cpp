/*
 * Feeds decal packages to the render side and checks the vertex rings, the draws planned from them
 * and the batches and uploads recorded, then checks the main side that writes such packages.
 * Drawers calls update directly: an added decal goes through a package stream, the other messages
 * are built on the stack. Planning a pass also ages surfaces and pops old ones, so the number and
 * order of passes is part of each test's setup. The drawing fixture wraps Drawers with a material
 * and a render context, while the main-side fixture reads back the packages in the order they were
 * written.
 */
#include "application/rendering/decal_drawer_manager.h"
#include "application/rendering/render_decal_drawer_manager.h"
#include "engine/renderer/device/render_package_stream.h"
#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace kelvaron;

namespace decal_drawer_test {

Allocator& drawer_heap() { return memory_globals::default_allocator(); }

// A render side with drawers of the given pool sizes (sustain 1, release 1)
// and a stream to write its packages in.
struct Drawers {
	// The position of a pool size in the list is the drawer's handle. No drawer gets a material
	// here; the drawing fixture sets one afterwards.
	explicit Drawers(std::vector<unsigned> pools, float sustain = 1.0f, float release = 1.0f) : rps(drawer_heap())
	{
		std::vector<RenderDecalDrawerManager::DrawerSetup> setups;
		for (unsigned p : pools)
			setups.push_back({RenderStateObject::NOT_INITIALIZED, sustain, release, p});
		render = std::make_unique<RenderDecalDrawerManager>(drawer_heap(), setups.data(), unsigned(setups.size()));
	}

	// Adds a decal of n vertices (vertex i holds i + 1000 * handle in p.x).
	void add(unsigned handle, unsigned drawer, unsigned n)
	{
		std::vector<decal::Vertex> v(n);
		for (unsigned i = 0; i < n; ++i)
			v[i].p.x = float(i + 1000 * handle);
		// One stream serves every add. The record p points to lives in it, so update has to run
		// before the next add rewinds the stream.
		rps.reset_write_head();
		// 7 is the plug handle of the header, which nothing looks up because update is called
		// directly. The -1 ends up in sg_handle.index, as it does for a decal the manager creates
		// with a null first argument.
		decal::DecalPackage* p = decal::write_add_decal(rps, 7, handle, drawer, -1, RenderStateObject::NOT_INITIALIZED,
		                                                matrix4x4_identity(), reinterpret_cast<const char*>(v.data()),
		                                                n * unsigned(sizeof(decal::Vertex)));
		render->update(decal::ADD_DECAL, &p->header, nullptr);
	}
	// Fills all three packages with the handle and sends the one that matches the type. An unknown
	// type, such as 99, travels with the custom parameter package, so update still gets a readable
	// header.
	void send(unsigned type, unsigned handle, bool visible = true, Vector3 params = {})
	{
		decal::DecalPackage remove{};
		decal::SetVisibilityPackage vis{};
		decal::CustomParamsPackage custom{};
		remove.decal_handle = vis.decal_handle = custom.decal_handle = handle;
		vis.visibility = visible;
		custom.custom_params = params;
		const RenderStatePackageHeader* h = type == decal::REMOVE_DECAL       ? &remove.header
		                                    : type == decal::SET_VISIBILITY ? &vis.header
		                                                                      : &custom.header;
		render->update(type, h, nullptr);
	}
	// Only sets the step. The ageing happens in the passes, each of which adds the latest step
	// again until another tick replaces it.
	void tick(float dt)
	{
		decal::TickPackage t{{}, dt};
		render->update(decal::TICK, &t.header, nullptr);
	}
	// Ring runs of drawer d as [first, end) pairs, for one pass.
	std::vector<RenderDecalDrawerManager::Draw> pass(unsigned d, float* depth = nullptr)
	{
		// Stands in when the caller does not follow the depth. plan moves the value on with its
		// draws, so a test that checks depth across drawers passes one variable to successive
		// passes.
		float local = 1.0f;
		Vector<Matrix4x4> matrices(drawer_heap());
		Vector<RenderDecalDrawerManager::Draw> draws(drawer_heap());
		render->plan(d, depth ? depth : &local, matrices, draws);
		last_matrices.assign(matrices.begin(), matrices.end());
		return std::vector<RenderDecalDrawerManager::Draw>(draws.begin(), draws.end());
	}
	// Makes a pass of its own, so calling it ages surfaces and may pop some. Two calls in a row
	// are not the same as reading one result twice.
	std::vector<std::pair<unsigned, unsigned>> runs(unsigned d)
	{
		std::vector<std::pair<unsigned, unsigned>> out;
		for (const auto& draw : pass(d))
			out.push_back({draw.vertex_offset, draw.vertex_offset + draw.vertices});
		return out;
	}
	// Reads the surfaces from oldest to newest without making a pass, so it changes nothing.
	std::vector<unsigned> surface_handles(unsigned d)
	{
		std::vector<unsigned> out;
		const auto& s = render->drawer(d).surfaces;
		for (unsigned i = 0; i < s.size(); ++i)
			out.push_back(s[i].decal_handle);
		return out;
	}

	RenderPackageStream rps;
	std::unique_ptr<RenderDecalDrawerManager> render;
	// Matrices of the latest pass only. Check them before the next pass() or runs() replaces them.
	std::vector<Matrix4x4> last_matrices;
};

using Runs = std::vector<std::pair<unsigned, unsigned>>;

}  // namespace decal_drawer_test

using namespace decal_drawer_test;

TEST(DecalDrawerPackages, an_added_decal_carries_its_vertices_behind_a_104_byte_record)
{
	RenderPackageStream rps(drawer_heap());
	std::vector<decal::Vertex> v(3);
	// A vertex is 11 floats, 44 bytes, so the three of them make the 132 bytes passed below.
	for (unsigned i = 0; i < 3; ++i)
		v[i] = decal::Vertex{{float(i), 2, 3}, {4, 5}, {6, 7, 8}, {9, 10, float(11 + i)}};
	Matrix4x4 projector = matrix4x4_identity();
	projector.v[12] = 42;
	// A 4-byte package first, so the record's 8-byte alignment has to be made.
	RenderStatePackageHeader* pad;
	rps.alloc_message(decal::TICK, &pad, 12, 4);
	decal::write_add_decal(rps, 9, 5, 2, 3, 17, projector, reinterpret_cast<const char*>(v.data()), 132);

	rps.reset_read_head();
	RenderPackageStream::MessageHeader* h;
	void* data;
	// The first message read is the small one that shifts the alignment; the second is the decal.
	ASSERT_TRUE(rps.get_message(&h, &data));
	ASSERT_TRUE(rps.get_message(&h, &data));
	EXPECT_EQ(unsigned(decal::ADD_DECAL), h->type);
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(data) % 8);
	// The size counts from the start of the message, so taking off data_offset removes the header
	// and the alignment gap: 236 bytes remain for record and vertices.
	EXPECT_EQ(104u + 132u, h->size - h->data_offset);
	const char* b = static_cast<const char*>(data);
	auto u32 = [&](unsigned off) {
		uint32_t x;
		memcpy(&x, b + off, 4);
		return x;
	};
	// The record is read at fixed byte offsets, so moving or resizing a field fails here even when
	// writer and reader still agree. The value at 8 is the distance from the record to its
	// vertices, the one at 12 their size in bytes.
	EXPECT_EQ(RenderPlugInterface::TYPE, u32(0));
	EXPECT_EQ(9u, u32(4));
	EXPECT_EQ(104u, u32(8));
	EXPECT_EQ(132u, u32(12));
	EXPECT_EQ(3u, u32(16));
	EXPECT_EQ(17u, u32(20));
	EXPECT_EQ(5u, u32(32));
	EXPECT_EQ(2u, u32(36));
	float f;
	// The matrix fills bytes 40 to 104, right up to the vertices. Element 12 therefore lies at 40
	// + 48 = 88.
	memcpy(&f, b + 40 + 12 * 4, 4);
	EXPECT_EQ(42.0f, f);
	EXPECT_EQ(0, memcmp(b + 104, v.data(), 132));
}

TEST(DecalDrawerRing, a_pool_of_4800_bytes_holds_99_vertices_and_drops_101)
{
	Drawers d({4800, 4801});
	// Each vertex takes 48 bytes of the pool, 44 for the vertex and 4 for its instance id: 4800 /
	// 48 = 100.
	EXPECT_EQ(100u, d.render->drawer(0).n_vertices);
	EXPECT_EQ(101u, d.render->drawer(1).n_vertices);  // rounded up
	// One vertex more than the ring has room for. The decal is dropped whole, not cut, and its
	// handle does not become active.
	d.add(0, 0, 101);
	EXPECT_TRUE(d.render->drawer(0).surfaces.empty());
	EXPECT_FALSE(d.render->active(0));
	d.add(1, 0, 99);
	ASSERT_EQ(1u, d.render->drawer(0).surfaces.size());
	EXPECT_EQ((Runs{{0, 99}}), d.runs(0));
	// The vertices and their instance ids are in the ring.
	const RenderDecalDrawerManager::Drawer& dr = d.render->drawer(0);
	ASSERT_EQ(100u * 44, dr.vdata.size());
	ASSERT_EQ(100u * 4, dr.idata.size());
	float x;
	// Vertex 98 is the last of decal 1, and its p.x comes first in the vertex: 98 + 1000 * 1 =
	// 1098.
	memcpy(&x, dr.vdata.begin() + 98 * 44, 4);
	EXPECT_EQ(1098.0f, x);
	// The pass made by runs() leaves both flags set. They are cleared when render() uploads the
	// streams.
	EXPECT_TRUE(dr.vdirty && dr.idirty);
}

TEST(DecalDrawerRing, a_decal_past_the_end_wraps_and_evicts_only_what_it_covers)
{
	Drawers d({4800});
	d.add(0, 0, 60);
	d.add(1, 0, 30);
	EXPECT_EQ((Runs{{0, 90}}), d.runs(0));
	// The next free vertex is 90, and 90 + 30 passes the end at 100. A decal is never split, so
	// this one starts at 0 and covers 0 to 30. That evicts decal 0, which held 0 to 60, while
	// decal 1 at 60 to 90 stays. The runs keep the age order, so the tail comes before the start.
	d.add(2, 0, 30);
	EXPECT_EQ((std::vector<unsigned>{1, 2}), d.surface_handles(0));
	EXPECT_EQ((Runs{{60, 90}, {0, 30}}), d.runs(0));
	float id;
	// Instance ids are stored as floats. Vertex 29 is the last one of the third surface added,
	// which has id 2.
	memcpy(&id, d.render->drawer(0).idata.begin() + 29 * 4, 4);
	EXPECT_EQ(2.0f, id);

	// Table: ring content before, size of the new decal, surfaces after.
	struct Case {
		std::vector<unsigned> sizes;
		unsigned added;
		std::vector<unsigned> left;
	} cases[] = {
	    {{50, 50}, 10, {1, 2}},         // wraps onto the first surface
	    {{50, 50}, 60, {2}},            // covers both old ones' start
	    {{30, 30, 30}, 20, {1, 2, 3}},  // fits the tail
	    {{100}, 100, {1}},              // exactly the ring
	};
	// Handles count up from 0, so the added decal has the handle after the last old one. In the
	// first case 50 + 50 fills the ring, the 10 go to the start and evict only handle 0, leaving 1
	// and 2. In the second the 60 reach into both old surfaces and leave just handle 2.
	for (const Case& c : cases) {
		Drawers e({4800});
		unsigned h = 0;
		for (unsigned s : c.sizes)
			e.add(h++, 0, s);
		e.add(h, 0, c.added);
		EXPECT_EQ(c.left, e.surface_handles(0)) << c.added;
	}
}

TEST(DecalDrawerRing, instance_windows_of_50_split_runs_and_depth_steps_across_drawers)
{
	// Rings of 1000 and 100 vertices. The first takes all 53 decals, 159 vertices, without
	// wrapping, so only the instance windows can split its runs.
	Drawers d({48 * 1000, 4800});
	for (unsigned h = 0; h < 53; ++h)
		d.add(h, 0, 3);
	// Push the front up to instance id 48: the older ones are hidden and pop.
	for (unsigned h = 0; h < 48; ++h)
		d.send(decal::REMOVE_DECAL, h);
	d.add(53, 1, 6);
	float depth = 1.0f;
	const auto first = d.pass(0, &depth);
	// Ids 48 to 52 survive. Window 0 covers ids 0 to 49 and so draws 48 and 49, 6 vertices from
	// 144; window 50 draws 50 to 52, 9 vertices from 150.
	ASSERT_EQ(2u, first.size());
	EXPECT_EQ(48u * 3, first[0].vertex_offset);
	EXPECT_EQ(6u, first[0].vertices);
	EXPECT_EQ(0u, first[0].window);
	EXPECT_EQ(50u * 3, first[1].vertex_offset);
	EXPECT_EQ(9u, first[1].vertices);
	EXPECT_EQ(50u, first[1].window);
	EXPECT_EQ(50u, first[1].first_matrix);
	// Matrix j of a window belongs to instance id window + j.
	EXPECT_EQ(53u, d.last_matrices.size());
	EXPECT_EQ(1.0f, d.last_matrices[52].v[0]);
	EXPECT_EQ(0.0f, d.last_matrices[47].v[0]);
	EXPECT_EQ(1.0f, first[0].depth);
	// Every draw sits one step of 1/65536 nearer than the draw before. The second drawer carries
	// on from the same variable instead of starting at 1 again.
	EXPECT_EQ(1.0f - 1.0f / 65536, first[1].depth);
	const auto second = d.pass(1, &depth);
	ASSERT_EQ(1u, second.size());
	EXPECT_EQ(1.0f - 2.0f / 65536, second[0].depth);
}

TEST(DecalDrawerRing, every_pass_ages_and_old_or_hidden_surfaces_leave_from_the_front)
{
	// The lifetime is sustain plus release, 1.5. With steps of 0.5 the ages are exact floats, so
	// the comparison at the limit is exact too.
	Drawers d({4800}, 1.0f, 0.5f);
	d.add(0, 0, 3);
	d.tick(0.5f);
	d.pass(0);
	d.pass(0);
	EXPECT_EQ(1.0f, d.render->drawer(0).surfaces.front().time);
	EXPECT_EQ(1.0f, d.last_matrices[0].v[15]);
	// No new tick follows, yet the next passes still age both surfaces by 0.5. Decal 1 starts from
	// zero and outlives decal 0.
	d.add(1, 0, 3);
	d.pass(0);
	EXPECT_EQ(1.5f, d.render->drawer(0).surfaces.front().time);  // at the lifetime: still drawn
	EXPECT_EQ((Runs{{3, 6}}), d.runs(0));                           // now past it: popped
	EXPECT_EQ((std::vector<unsigned>{1}), d.surface_handles(0));
}

TEST(DecalDrawerRing, removed_decals_stay_hidden_in_the_ring_until_shown_again)
{
	Drawers d({4800});
	d.add(0, 0, 3);
	d.add(1, 0, 3);
	d.send(decal::SET_CUSTOM_PARAMS, 1, true, Vector3{1, 2, 3});
	// On the render side a remove only hides the surface. It keeps its place in the ring until it
	// reaches the front, and here decal 0 is still shown before it.
	d.send(decal::REMOVE_DECAL, 1);
	// A hidden surface behind a shown one is still drawn, with a zero matrix
	// that collapses it.
	EXPECT_EQ((Runs{{0, 6}}), d.runs(0));
	EXPECT_EQ(1.0f, d.last_matrices[0].v[0]);
	EXPECT_EQ(0.0f, d.last_matrices[1].v[0]);
	// The custom parameters sent earlier are blanked as well, since they travel in elements 3, 7
	// and 11 of the same matrix.
	EXPECT_EQ(0.0f, d.last_matrices[1].v[3]);
	EXPECT_EQ(2u, d.render->drawer(0).surfaces.size());
	d.send(decal::SET_VISIBILITY, 1, true);
	d.send(decal::SET_CUSTOM_PARAMS, 1, true, Vector3{4, 5, 6});
	EXPECT_EQ((Runs{{0, 6}}), d.runs(0));
	EXPECT_EQ(4.0f, d.last_matrices[1].v[3]);
	EXPECT_EQ(5.0f, d.last_matrices[1].v[7]);
	EXPECT_EQ(6.0f, d.last_matrices[1].v[11]);
}

TEST(DecalDrawerRing, packages_for_handles_never_kept_are_ignored)
{
	// Decal 3 is too big for its ring: no later decal grew the arrays to it.
	Drawers d({4800});
	d.add(0, 0, 3);
	d.add(3, 0, 200);
	for (unsigned type : {unsigned(decal::REMOVE_DECAL), unsigned(decal::SET_CUSTOM_PARAMS),
	                      unsigned(decal::SET_VISIBILITY), 99u}) {
		// Visibility is sent as true, so a missing check would make the handle active. The largest
		// handle would index far outside any array sized by the decals kept.
		d.send(type, 3, true, Vector3{1, 1, 1});
		d.send(type, 0xFFFFFFFFu, true, Vector3{1, 1, 1});
		EXPECT_FALSE(d.render->active(3)) << type;
		EXPECT_EQ(nullptr, d.render->custom_params(3)) << type;
	}
	// A drawer handle the main side never made adds nothing.
	d.add(4, 5, 3);
	// Drawer 5 does not exist in a setup with one drawer, so decal 4 is dropped and decal 0 is
	// left as it was.
	EXPECT_FALSE(d.render->active(4));
	EXPECT_TRUE(d.render->active(0));
}

#include "engine/material/render_material.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/layer_configuration.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/scene/render_camera.h"
#include "tests/engine/material/material_test_support.h"
#include "tests/engine/support/test_render_device.h"

namespace decal_drawer_test {

// A render side whose one drawer draws with a reflected material of the "lit"
// template in the default context.
class DecalDrawerDrawing : public test::MaterialFixture {
protected:
	DecalDrawerDrawing()
	    : rc(test::heap()), lc(test::heap()), resource_set(test::heap()), drawers({4800, 4800}),
	      camera(CameraData{0.1f, 100.0f, 1.0f, -1, 1, -1, 1, CameraData::PERSPECTIVE_PROJECTION},
	             matrix4x4_identity())
	{
		(*library.shader_array)[0].passes[0].sort_keys[0] = 1ull << 55;
		rc.setup(lc, resource_set);
		rc.set_shader_context(context("default"));
		MaterialManager* m = load_initialized({test::lit_material("stone")});
		clone = std::make_unique<Material>(test::heap(), *m->material(IdString32("stone")));
		attach(*clone);
		apply();
		rrc = device.new_resource_context();
		drawers.render->alloc_resources(rrc);
		// Assigned directly because the setup carried no material handle. Drawer 1 is left without
		// a material on purpose of the upload test.
		drawers.render->drawer(0).material = twin(*clone);
		camera.update(1280.0f, 720.0f, -1.0f);
	}
	~DecalDrawerDrawing() override
	{
		// The streams are given back through the resource context, so this has to come before the
		// context itself is released.
		drawers.render->dealloc_resources(rrc);
		device.release_resource_context(rrc);
		rc.reset();
	}

	void draw()
	{
		RenderPlugInterface::RenderParameters p;
		p.rc = &rc;
		p.camera = &camera;
		p.device = &device;
		p.rrs = &resource_set;
		drawers.render->render(&p);
	}
	// The batches drawn and the vertex streams uploaded, in recording order.
	void recorded(std::vector<BatchInfo>* batches, unsigned* updates)
	{
		// The update count starts again from zero but batches are appended, so a caller that
		// reuses its vector clears it first. Every message other than RENDER counts as an upload.
		RenderPackageStream& rps = rc.render_package_stream();
		rps.reset_read_head();
		RenderPackageStream::MessageHeader* h;
		void* data;
		*updates = 0;
		while (rps.get_message(&h, &data)) {
			if (h->type == RenderContext::RENDER)
				batches->push_back(static_cast<const RenderJobPackage*>(data)->batch_info);
			else
				++*updates;
		}
	}

	RenderContext rc;
	LayerConfiguration lc;
	RenderResourceSet resource_set;
	// Created and released by the device, never deleted directly.
	RenderResourceContext* rrc;
	Drawers drawers;
	RenderCamera camera;
	std::unique_ptr<Material> clone;
};

}  // namespace decal_drawer_test

TEST_F(DecalDrawerDrawing, a_wrapped_ring_is_uploaded_once_and_drawn_in_two_runs)
{
	const RenderDecalDrawerManager::Drawer& d = drawers.render->drawer(0);
	// The order of the job's resources is fixed: vertex stream, instance id stream, vertex
	// declaration.
	ASSERT_EQ(3u, d.job.resources.size());
	EXPECT_EQ(d.vstream.render_resource_handle, d.job.resources[0].render_resource_handle);
	EXPECT_EQ(d.istream.render_resource_handle, d.job.resources[1].render_resource_handle);
	EXPECT_EQ(drawers.render->vertex_declaration().render_resource_handle, d.job.resources[2].render_resource_handle);
	EXPECT_EQ(5u, drawers.render->vertex_declaration().n_channels);

	drawers.add(0, 0, 60);
	drawers.add(1, 0, 30);
	drawers.add(2, 0, 30);
	// The second drawer has no material: it ages, draws nothing and still
	// uploads what it was given.
	drawers.add(3, 1, 3);
	draw();
	std::vector<BatchInfo> batches;
	unsigned updates;
	recorded(&batches, &updates);
	ASSERT_EQ(2u, batches.size());
	// Decal 2 wrapped and evicted decal 0, so the older run at 60 is drawn first and the one at 0
	// second. 30 vertices make 10 triangles.
	EXPECT_EQ(60u, batches[0].vertex_offset);
	EXPECT_EQ(30u, batches[0].vertices);
	EXPECT_EQ(10u, batches[0].primitives);
	EXPECT_EQ(0u, batches[1].vertex_offset);
	EXPECT_EQ(30u, batches[1].vertices);
	// A vertex and an instance id stream for each of the two drawers.
	EXPECT_EQ(4u, updates);
	// The stream covers the whole ring, not just the vertices in use.
	EXPECT_EQ(100u, d.vstream.vertices);
	EXPECT_FALSE(d.vdirty || d.idirty);

	// Nothing changed: the next pass draws without uploading.
	rc.reset();
	// Empties the recorded stream, so the counts below belong to the second draw alone. The
	// context needs its setup and shader context again after a reset.
	rc.setup(lc, resource_set);
	rc.set_shader_context(context("default"));
	draw();
	batches.clear();
	recorded(&batches, &updates);
	EXPECT_EQ(2u, batches.size());
	EXPECT_EQ(0u, updates);
}

#include "application/rendering/decal_database.h"
#include "application/world/world_render_interface.h"
#include "engine/scene/renderable.h"

namespace decal_drawer_test {

// The main side over a disabled world render interface that still writes to
// the fixture's stream: handles are given, nothing is built on the render side.
class DecalDrawerMain : public test::MaterialFixture {
protected:
	DecalDrawerMain() : db(test::heap()), wri(test::heap(), false)
	{
		// The manager writes its packages through this interface, so the stream has to be set
		// before a test makes a manager.
		wri.set_srs(&srs);
		materials = load_initialized({test::lit_material("stone"), test::lit_material("moss")});
		// Database order differs from the order of the names' ids.
		const char* kinds[][2] = {{"zeta", "stone"}, {"alpha", "moss"}, {"mid", "stone"}};
		for (auto& k : kinds) {
			DecalDatabase::Decal d;
			d.name = IdString32(k[0]);
			d.material_name = IdString32(k[1]);
			d.pool_size = 4800;
			d.sustain = 2;
			d.release = 3;
			db.decals.push_back(d);
		}
	}

	DecalDatabase db;
	WorldRenderInterface wri;
	MaterialManager* materials;
};

}  // namespace decal_drawer_test

TEST_F(DecalDrawerMain, drawers_follow_name_ids_and_handles_are_never_reused)
{
	DecalDrawerManager m(test::heap(), db, wri, *materials);
	// Drops what the constructor wrote, so the first package read back below belongs to the first
	// create.
	srs.reset();
	// Drawer handles in the ascending order of the kinds' name ids.
	std::vector<IdString32> names;
	for (unsigned i = 0; i < m.drawers().size(); ++i) {
		EXPECT_EQ(i, m.drawers().begin()[i].second.drawer_handle);
		names.push_back(m.drawers().begin()[i].first);
	}
	ASSERT_EQ(3u, names.size());
	EXPECT_TRUE(names[0].id() < names[1].id() && names[1].id() < names[2].id());
	EXPECT_EQ(4u, wri.num_registered());  // three material clones and the plug

	Array<char> three(test::heap());
	// Three vertices of 44 bytes.
	three.resize(132);
	Array<char> none(test::heap());
	EXPECT_EQ(0u, m.create(nullptr, matrix4x4_identity(), IdString32("mid"), &three));
	// Empty geometry still takes a handle and still writes a package.
	EXPECT_EQ(1u, m.create(nullptr, matrix4x4_identity(), IdString32("zeta"), &none));
	m.destroy(0);
	// Handle 0 was just destroyed, yet the next one is 2.
	EXPECT_EQ(2u, m.create(nullptr, matrix4x4_identity(), IdString32("alpha"), &three));
	m.set_visibility(2, false);
	m.set_custom_params(2, Vector3{1, 2, 3});
	m.update(0.25f);

	const std::vector<test::StreamPackage> p = test::packages_of(srs.create_package_stream());
	// One package for each call above: three creates, a destroy, a visibility change, a parameter
	// change and an update.
	ASSERT_EQ(7u, p.size());
	const unsigned types[] = {decal::ADD_DECAL, decal::ADD_DECAL,      decal::REMOVE_DECAL, decal::ADD_DECAL,
	                          decal::SET_VISIBILITY, decal::SET_CUSTOM_PARAMS, decal::TICK};
	for (unsigned i = 0; i < 7; ++i) {
		EXPECT_EQ(types[i], p[i].type) << i;
		const auto h = p[i].as<RenderStatePackageHeader>();
		EXPECT_EQ(RenderPlugInterface::TYPE, h.object_type) << i;
		EXPECT_EQ(m.plug().render_handle, h.handle) << i;
	}
	const auto first = p[0].as<decal::DecalPackage>();
	EXPECT_EQ(104u + 132u, p[0].payload.size());
	EXPECT_EQ(m.drawers().find(IdString32("mid"))->second.drawer_handle, first.drawer_handle);
	EXPECT_EQ(-1, first.sg_handle.index);
	const auto empty = p[1].as<decal::DecalPackage>();
	// Just the record, with no vertices behind it.
	EXPECT_EQ(104u, p[1].payload.size());
	EXPECT_EQ(0u, empty.geometry_size);
	EXPECT_EQ(m.drawers().find(IdString32("zeta"))->second.drawer_handle, empty.drawer_handle);
	EXPECT_EQ(0u, p[2].as<decal::DecalPackage>().decal_handle);
	EXPECT_EQ(m.drawers().find(IdString32("alpha"))->second.drawer_handle, p[3].as<decal::DecalPackage>().drawer_handle);
	EXPECT_EQ(2u, p[3].as<decal::DecalPackage>().decal_handle);
	EXPECT_FALSE(p[4].as<decal::SetVisibilityPackage>().visibility);
	EXPECT_EQ(2.0f, p[5].as<decal::CustomParamsPackage>().custom_params.y);
	EXPECT_EQ(0.25f, p[6].as<decal::TickPackage>().dt);
}

TEST_F(DecalDrawerMain, the_plug_builds_a_render_side_with_each_drawer_at_its_handle)
{
	DecalDrawerManager m(test::heap(), db, wri, *materials);
	RenderPlugInterface table = m.plug();
	// The test plays the part of the render side here: it calls the plug's functions itself and
	// passes the manager in as the source of the drawers.
	RenderPlugInterface::CreateParameters cp{&test::heap(), nullptr, &m};
	void* render = table.create(&cp);
	RenderDecalDrawerManager& r = *static_cast<RenderDecalDrawerManager*>(render);
	ASSERT_EQ(3u, r.num_drawers());
	for (unsigned i = 0; i < 3; ++i) {
		const DecalDrawerManager::DecalDrawer& d = m.drawers().begin()[i].second;
		// Matching by drawer handle shows that the setups were laid out in handle order, not in
		// the order of the database.
		EXPECT_EQ(d.material->render_handle, r.drawer(d.drawer_handle).material_handle);
		EXPECT_EQ(100u, r.drawer(i).n_vertices);
		EXPECT_EQ(2.0f, r.drawer(i).sustain);
	}
	// Zeroed first, so the flag checked below must come from the call.
	RenderPlugInterface::CullingProperties culling{};
	table.culling(render, &culling);
	EXPECT_EQ(unsigned(renderable::CULLING_ALWAYS_VISIBLE), culling.flags);
	// Takes the same heap that create was given.
	table.destroy(render, &test::heap());
}
