// The render side of GUIs as a world drives it: GUIs made by a GUI world over
// a world render interface, their packages applied by the render world, the
// render-side batches read back, drawn once with a camera and flushed.

#include "application/gui/gui.h"
#include "application/gui/gui_world.h"
#include "application/gui/render_gui.h"
#include "engine/material/material.h"
#include "engine/material/material_manager.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/resources/shader_manager.h"
#include "engine/renderer/resources/vertex_stream.h"
#include "engine/scene/camera_data.h"
#include "engine/scene/render_camera.h"
#include "tests/application/gui/gui_test_support.h"
#include "tests/application/gui/moving_batches.h"
#include "tests/application/world/render_world_pair.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace kelvaron;

namespace render_gui_test {

GuiRect rect_at(float x, float y, float w, float h, int32_t layer)
{
	GuiRect r;
	r.x = x;
	r.y = y;
	r.width = w;
	r.height = h;
	r.layer = layer;
	return r;
}

// A GUI world over a booted renderer's render world, with no material managers.
struct GuiScene {
	GuiScene()
	    : pair(booted), gui_world(pair.wri, *booted.app->resource_manager(), *booted.app->job_manager()),
	      no_managers(pair.allocator)
	{
	}
	~GuiScene()
	{
		while (!gui_world.guis().empty())
			gui_world.destroy_gui(*gui_world.guis()[0]);
		pair.apply();
	}

	Gui& make(Gui::Init init = Gui::Init()) { return *gui_world.create_gui(init, no_managers); }
	RenderGui& render_side(const Gui& g) { return *static_cast<RenderGui*>(pair.rw.lookup_object(g.render_handle)); }

	// One draw of the GUI through a camera of that size, as a view's kernel draws it.
	void render(RenderGui& rg, float width, float height)
	{
		CameraData data{};
		RenderCamera camera(data, matrix4x4_identity());
		camera.update(width, height, -1.0f);
		RenderDevice& device = *pair.ri.device();
		RenderContext* rc = device.new_context();
		rc->set_shader_context(pair.ri.shader_manager().context_id(IdString32("default"), true));
		RenderResourceContext* rrc = device.new_resource_context();
		rg.render(rc, rrc, &camera, nullptr, &device, &pair.ri.global_resource_set(), 0, nullptr);
		pair.dispatch(1, &rrc);
		device.release_resource_context(rrc);
		device.release_context(rc);
	}

	test::BootedRenderer booted;
	test::RenderWorldPair pair;
	GuiWorld gui_world;
	Vector<MaterialManager*> no_managers;
};

uint32_t offset_of(const RenderGui& rg, uint32_t id) { return rg.object(id) ? rg.object(id)->offset : ~0u; }

}  // namespace render_gui_test

using namespace render_gui_test;

TEST(RenderGui, objects_of_one_layer_share_a_batch_and_removal_moves_the_later_ones_down)
{
	GuiScene s;
	Gui& g = s.make();
	const unsigned first = g.rect(rect_at(0, 0, 10, 10, 3));
	const unsigned second = g.rect(rect_at(20, 0, 10, 10, 3));
	const unsigned third = g.rect(rect_at(40, 0, 10, 10, 3));
	s.pair.apply();
	RenderGui& rg = s.render_side(g);
	ASSERT_EQ(1u, rg.batches().size());
	const RenderGui::Batch& b = *rg.batches()[0];
	EXPECT_EQ(18u, b.render_job.batch_info.vertices);
	EXPECT_EQ(6u, b.render_job.batch_info.primitives);
	EXPECT_EQ(18u, b.vertices->vertices);
	EXPECT_EQ(216u, offset_of(rg, second));
	EXPECT_EQ(432u, offset_of(rg, third));
	EXPECT_EQ(3, b.layer);
	EXPECT_EQ(nullptr, b.material);

	g.destroy_rect(first);
	s.pair.apply();
	EXPECT_EQ(nullptr, rg.object(first));
	EXPECT_EQ(0u, offset_of(rg, second)) << "216 moves down to 0";
	EXPECT_EQ(216u, offset_of(rg, third));
	EXPECT_EQ(12u, b.render_job.batch_info.vertices);
	EXPECT_EQ(4u, b.render_job.batch_info.primitives);
	ASSERT_EQ(12u * sizeof(GuiVertex), b.vertex_data.size());
	GuiVertex v;
	memcpy(&v, b.vertex_data.begin(), sizeof(v));
	EXPECT_EQ(20.0f, v.p.x) << "the second rectangle's vertices lie first now";

	// Same size, layer and material: in place, nothing else moves.
	g.update_rect(third, rect_at(60, 0, 10, 10, 3));
	s.pair.apply();
	EXPECT_EQ(216u, offset_of(rg, third));
	EXPECT_EQ(12u, b.render_job.batch_info.vertices);
	memcpy(&v, b.vertex_data.begin() + 216, sizeof(v));
	EXPECT_EQ(60.0f, v.p.x);

	// Another layer: another batch; the old one keeps its sort depth.
	const float old_depth = b.sort_depth;
	g.update_rect(second, rect_at(0, 0, 10, 10, 5));
	g.update_rect(third, rect_at(0, 0, 10, 10, 5));
	g.destroy_rect(12345);  // never added: ignored
	s.pair.apply();
	ASSERT_EQ(2u, rg.batches().size());
	EXPECT_EQ(0u, b.render_job.batch_info.primitives) << "emptied, kept, drawn no more";
	EXPECT_EQ(old_depth, b.sort_depth);
	EXPECT_EQ(rg.batches()[1], rg.object(second)->batch);
	EXPECT_EQ(4u, rg.batches()[1]->render_job.batch_info.primitives);
}

TEST(RenderGui, removals_of_one_frame_close_their_holes_in_one_pass_before_anything_is_drawn)
{
	GuiScene s;
	Gui& g = s.make();
	// Sizes 6, 3, 6, 3 and 6 vertices: a rectangle, a triangle, ...
	unsigned ids[5];
	for (unsigned i = 0; i < 5; ++i) {
		if (i % 2) {
			GuiTriangle t;
			t.layer = 2;
			t.p0 = {float(i), 0, 0};
			ids[i] = g.triangle(t);
		} else {
			ids[i] = g.rect(rect_at(float(i), 0, 1, 1, 2));
		}
	}
	s.pair.apply();
	RenderGui& rg = s.render_side(g);
	g.destroy_rect(ids[0]);
	g.destroy_rect(ids[2]);
	g.destroy_triangle(ids[3]);
	g.rect(rect_at(9, 0, 1, 1, 2));  // added behind the holes, in the same frame
	s.pair.apply();
	const RenderGui::Batch& b = *rg.batches()[0];
	EXPECT_EQ(0u, b.removed_bytes);
	EXPECT_EQ(0u, offset_of(rg, ids[1]));
	EXPECT_EQ(108u, offset_of(rg, ids[4]));
	EXPECT_EQ(324u, offset_of(rg, 5));
	ASSERT_EQ(540u, b.vertex_data.size());
	EXPECT_EQ(15u, b.render_job.batch_info.vertices);
	EXPECT_EQ(5u, b.render_job.batch_info.primitives);
	// Every live object's first vertex is its own.
	const float firsts[3][2] = {{0, 1}, {108, 4}, {324, 9}};
	for (const auto& f : firsts) {
		GuiVertex v;
		memcpy(&v, b.vertex_data.begin() + unsigned(f[0]), sizeof(v));
		EXPECT_EQ(f[1], v.p.x) << "at " << f[0];
	}
	// A later frame's removal closes its hole at that frame's update.
	g.destroy_triangle(ids[1]);
	s.pair.apply();
	EXPECT_EQ(0u, offset_of(rg, ids[4]));
	s.render(rg, 1280, 720);
	EXPECT_EQ(432u, b.vertex_data.size());
}

TEST(RenderGui, sort_depth_falls_with_the_layer_screen_guis_in_front_of_world_guis)
{
	GuiScene s;
	Gui& screen = s.make();
	Gui::Init world_init;
	world_init.screen = false;
	Gui& world = s.make(world_init);
	const int32_t layers[] = {1000, 0, -1000, 500};
	for (int32_t l : layers) {
		screen.rect(rect_at(0, 0, 1, 1, l));
		world.rect(rect_at(0, 0, 1, 1, l));
	}
	s.pair.apply();
	struct Expected {
		const Gui* gui;
		float depths[4];
	};
	const Expected expected[] = {{&screen, {0.0f, 0.1f, 0.2f, 0.05f}}, {&world, {0.1f, 0.2f, 0.3f, 0.15f}}};
	for (const Expected& e : expected) {
		const RenderGui& rg = s.render_side(*e.gui);
		ASSERT_EQ(4u, rg.batches().size());
		for (unsigned i = 0; i < 4; ++i)
			EXPECT_FLOAT_EQ(e.depths[i], rg.batches()[i]->sort_depth) << "layer " << layers[i];
	}
}

TEST(RenderGui, a_docked_gui_keeps_its_distance_to_the_right_and_top_edges)
{
	GuiScene s;
	Gui::Init docked;
	docked.screen_width = 1280;
	docked.screen_height = 720;
	docked.x = 100;
	docked.y = 50;
	docked.dock_right = true;
	docked.dock_top = true;
	Gui::Init plain = docked;
	plain.dock_right = plain.dock_top = false;
	Gui& a = s.make(docked);
	Gui& b = s.make(plain);
	s.pair.apply();
	RenderGui& ra = s.render_side(a);
	RenderGui& rb = s.render_side(b);
	s.render(ra, 1920, 1080);
	s.render(rb, 1920, 1080);
	EXPECT_EQ(740.0f, ra.init().x) << "gains 640 at width 1920";
	EXPECT_EQ(1920.0f, ra.init().screen_width);
	EXPECT_EQ(410.0f, ra.init().y);
	EXPECT_EQ(1080.0f, ra.init().screen_height);
	EXPECT_EQ(100.0f, rb.init().x) << "without the flag nothing changes";
	EXPECT_EQ(1280.0f, rb.init().screen_width);
	s.render(ra, 1920, 1080);
	EXPECT_EQ(740.0f, ra.init().x) << "once per change of size";
	// A move reaches the render side whole.
	a.move(matrix4x4_identity(), 5, 6);
	s.pair.apply();
	EXPECT_EQ(5.0f, ra.init().x);
	EXPECT_EQ(1280.0f, ra.init().screen_width);
}

TEST(RenderGui, flush_empties_only_immediate_guis_and_keeps_their_batches)
{
	GuiScene s;
	Gui::Init immediate;
	immediate.immediate = true;
	Gui& frame = s.make(immediate);
	Gui& kept = s.make();
	frame.rect(rect_at(0, 0, 1, 1, 2));
	frame.rect(rect_at(0, 0, 1, 1, 7));
	kept.rect(rect_at(0, 0, 1, 1, 2));
	s.pair.apply();
	RenderGui& rf = s.render_side(frame);
	RenderGui& rk = s.render_side(kept);
	s.render(rf, 1280, 720);
	s.pair.rw.flush_guis();
	ASSERT_EQ(2u, rf.batches().size());
	for (const RenderGui::Batch* b : rf.batches()) {
		EXPECT_EQ(0u, b->render_job.batch_info.primitives);
		EXPECT_EQ(0u, b->render_job.batch_info.vertices);
		EXPECT_EQ(0u, b->vertices->vertices);
		EXPECT_EQ(0u, b->vertex_data.size());
		EXPECT_TRUE(b->objects.empty());
		EXPECT_NE(RenderResource::NOT_INITIALIZED, b->vertices->render_resource_handle) << "device stream kept";
	}
	EXPECT_EQ(nullptr, rf.object(0));
	EXPECT_EQ(2u, rk.batches()[0]->render_job.batch_info.primitives) << "a retained GUI keeps its objects";
	ASSERT_NE(nullptr, rk.object(0));
	// The next frame reuses the batches.
	frame.rect(rect_at(0, 0, 1, 1, 7));
	s.pair.apply();
	EXPECT_EQ(2u, rf.batches().size());
	EXPECT_EQ(2u, rf.batches()[1]->render_job.batch_info.primitives);
}

TEST(RenderGui, a_hidden_gui_creates_nothing_on_the_device_until_shown)
{
	GuiScene s;
	Gui& g = s.make();
	g.rect(rect_at(0, 0, 1, 1, 0));
	g.set_visibility(Gui::HIDDEN);
	s.pair.apply();
	RenderGui& rg = s.render_side(g);
	EXPECT_EQ(Gui::HIDDEN, rg.visibility());
	s.render(rg, 1280, 720);
	EXPECT_EQ(nullptr, rg.declaration());
	ASSERT_EQ(1u, rg.batches().size());
	EXPECT_EQ(RenderResource::NOT_INITIALIZED, rg.batches()[0]->vertices->render_resource_handle);
	EXPECT_TRUE(rg.batches()[0]->render_job.resources.empty());
	g.set_visibility(Gui::VISIBLE);
	s.pair.apply();
	s.render(rg, 1280, 720);
	ASSERT_NE(nullptr, rg.declaration());
	EXPECT_NE(RenderResource::NOT_INITIALIZED, rg.batches()[0]->vertices->render_resource_handle);
	EXPECT_EQ(2u, rg.batches()[0]->render_job.resources.size()) << "the stream, then the declaration";
	EXPECT_EQ(1u, rg.batches()[0]->render_job.batch_info.instances);
}

TEST(RenderGui, a_shadow_casting_gui_joins_the_shadow_casters_and_leaves_them_with_its_destruction)
{
	GuiScene s;
	const size_t before = s.pair.rw.non_cullable_shadow_casters().size();
	Gui::Init init;
	init.screen = false;
	init.shadow_caster = true;
	Gui& caster = s.make(init);
	s.make();
	s.pair.apply();
	EXPECT_EQ(before + 1, s.pair.rw.non_cullable_shadow_casters().size());
	EXPECT_EQ(2u, s.pair.rw.guis().size());
	s.gui_world.destroy_gui(caster);
	s.pair.apply();
	EXPECT_EQ(before, s.pair.rw.non_cullable_shadow_casters().size());
	EXPECT_EQ(1u, s.pair.rw.guis().size());
}

// Every batch goes to the GPU each frame and moves to larger memory as it
// grows: what all GUIs hold together is bounded, and what would pass it is
// not drawn, with one warning a frame for each GUI.
TEST(RenderGui, objects_past_what_all_guis_may_hold_are_not_drawn_with_one_warning_a_frame)
{
	auto warnings = [] {
		unsigned n = 0;
		for (const std::string& m : test::ConsoleRecorder::messages)
			n += m.find("GUI objects would hold more than 32 MiB of vertices") != std::string::npos ? 1 : 0;
		return n;
	};
	const uint64_t before = RenderGui::all_vertex_bytes();
	{
		GuiScene s;
		// After the booted renderer, whose console would take the lines.
		test::ScopedConsole console;
		Gui& a = s.make();
		Gui& b = s.make();
		s.pair.apply();
		RenderGui& ra = s.render_side(a);
		RenderGui& rb = s.render_side(b);
		const uint64_t quad = 6 * sizeof(GuiVertex);
		// All but two quads' room.
		const uint32_t most = uint32_t((RenderGui::MAX_VERTEX_BYTES - before) / quad * 6) - 12;
		std::vector<GuiVertex> vertices(most);
		ra.update_gui_object(1, 0, most, vertices.data(), nullptr);
		rb.update_gui_object(1, 0, 6, vertices.data(), nullptr);
		rb.update_gui_object(2, 0, 6, vertices.data(), nullptr);
		EXPECT_NE(nullptr, rb.object(2));
		EXPECT_EQ(0u, warnings());
		rb.update_gui_object(3, 0, 6, vertices.data(), nullptr);
		rb.update_gui_object(4, 1, 6, vertices.data(), nullptr);
		EXPECT_EQ(nullptr, rb.object(3));
		EXPECT_EQ(nullptr, rb.object(4));
		EXPECT_EQ(1u, warnings());
		// An object that grows past it goes, and leaves its room to others.
		rb.update_gui_object(2, 0, 12, vertices.data(), nullptr);
		EXPECT_EQ(nullptr, rb.object(2));
		rb.update_gui_object(3, 0, 6, vertices.data(), nullptr);
		EXPECT_NE(nullptr, rb.object(3));
		EXPECT_EQ(1u, warnings());
		EXPECT_EQ(12u, rb.batches()[0]->render_job.batch_info.vertices);
		// The next frame reports again; a smaller object makes room.
		s.pair.rw.flush_guis();
		rb.update_gui_object(5, 0, 12, vertices.data(), nullptr);
		EXPECT_EQ(2u, warnings());
		ra.update_gui_object(1, 0, 6, vertices.data(), nullptr);
		rb.update_gui_object(5, 0, 12, vertices.data(), nullptr);
		EXPECT_NE(nullptr, rb.object(5));
	}
	EXPECT_EQ(before, RenderGui::all_vertex_bytes()) << "a GUI that goes gives its room back";
}

TEST(RenderGui, objects_added_replaced_and_removed_at_random_keep_their_own_vertices_packed_in_their_batches)
{
	// A table of what each id last drew, against the render side after every
	// frame's compaction: each batch lists exactly its live objects, packed in
	// the order they lie, each with the vertices it was last given; ids that
	// were removed (or never added) hold nothing.
	test::FontResources fonts{{}};
	Gui gui(memory_globals::default_allocator(), fonts.rm, Gui::Init());
	RenderGui rg(memory_globals::default_allocator(), gui, nullptr);
	struct Drawn {
		int32_t layer;
		std::vector<GuiVertex> vertices;
	};
	std::map<uint32_t, Drawn> live;
	std::mt19937 random(5);
	float stamp = 0.0f;
	const auto draw = [&](uint32_t id, int32_t layer, uint32_t n) {
		std::vector<GuiVertex> v(n);
		for (GuiVertex& x : v) {
			x = GuiVertex{};
			x.p.x = stamp += 1.0f;
		}
		rg.update_gui_object(id, layer, n, n ? v.data() : nullptr, nullptr);
		if (n)
			live[id] = {layer, v};
		else
			live.erase(id);
	};
	for (unsigned frame = 0; frame < 60; ++frame) {
		for (unsigned op = 0; op < 40; ++op) {
			const uint32_t id = random() % 50;
			const auto it = live.find(id);
			const int32_t layer = int32_t(random() % 3);
			switch (random() % 4) {
			case 0:  // another size or layer, or new
				draw(id, layer, 3 * (1 + random() % 4));
				break;
			case 1:  // the same size and layer: in place
				if (it != live.end())
					draw(id, it->second.layer, unsigned(it->second.vertices.size()));
				break;
			default:
				draw(id, layer, 0);
				break;
			}
		}
		rg.compact();
		for (const RenderGui::Batch* b : rg.batches()) {
			uint32_t end = 0, vertices = 0;
			std::vector<uint32_t> in_batch;
			for (const auto& [id, d] : live) {
				const RenderGui::Object* o = rg.object(id);
				ASSERT_NE(nullptr, o) << id;
				if (o->batch != b)
					continue;
				in_batch.push_back(id);
				ASSERT_EQ(d.layer, b->layer);
				ASSERT_EQ(d.vertices.size() * sizeof(GuiVertex), o->size);
				ASSERT_EQ(0, memcmp(b->vertex_data.begin() + o->offset, d.vertices.data(), o->size))
				    << "frame " << frame << ", id " << id;
				vertices += o->size / sizeof(GuiVertex);
			}
			ASSERT_EQ(in_batch.size(), b->objects.size()) << "frame " << frame;
			// Packed: the offsets, sorted, run back to back from 0.
			std::vector<std::pair<uint32_t, uint32_t>> spans;
			for (uint32_t id : in_batch)
				spans.push_back({rg.object(id)->offset, rg.object(id)->size});
			std::sort(spans.begin(), spans.end());
			for (const auto& s : spans) {
				ASSERT_EQ(end, s.first) << "frame " << frame;
				end += s.second;
			}
			ASSERT_EQ(end, b->vertex_data.size());
			ASSERT_EQ(vertices, b->render_job.batch_info.vertices);
			ASSERT_EQ(vertices / 3, b->render_job.batch_info.primitives);
			ASSERT_EQ(0u, b->removed_bytes);
		}
		for (uint32_t id = 0; id < 50; ++id)
			if (!live.count(id))
				ASSERT_EQ(nullptr, rg.object(id)) << "frame " << frame << ", id " << id;
	}
}

TEST(RenderGui, batches_after_each_frame_hold_the_bytes_that_moving_at_every_removal_would_give)
{
	// What each batch uploads is its vertex data and counts: after every
	// frame's compaction they are, byte for byte, what the plain way (the
	// bytes behind an object moved down at its removal) leaves, for retained
	// GUIs and for immediate ones emptied at every frame's end.
	for (const bool immediate : {false, true}) {
		SCOPED_TRACE(immediate ? "immediate" : "retained");
		test::FontResources fonts{{}};
		Gui::Init init;
		init.immediate = immediate;
		Gui gui(memory_globals::default_allocator(), fonts.rm, init);
		RenderGui rg(memory_globals::default_allocator(), gui, nullptr);
		test::MovingBatches plain(memory_globals::default_allocator());
		// Two materials besides none; only their addresses are looked at.
		RenderMaterial* const materials[3] = {nullptr, reinterpret_cast<RenderMaterial*>(uintptr_t(64)),
		                                      reinterpret_cast<RenderMaterial*>(uintptr_t(128))};
		std::mt19937 random(immediate ? 11 : 7);
		float stamp = 0.0f;
		std::map<uint32_t, std::pair<int32_t, uint32_t>> drawn;  // id: layer, vertices
		for (unsigned frame = 0; frame < 80; ++frame) {
			for (unsigned op = 0; op < 60; ++op) {
				const uint32_t id = random() % 64;
				int32_t layer = int32_t(random() % 3);
				RenderMaterial* material = materials[random() % 3];
				uint32_t n = 0;
				switch (random() % 5) {
				case 0:
				case 1:  // new, or another size, layer or material
					n = 3 * (1 + random() % 5);
					break;
				case 2:  // the same size, layer and material: in place
					if (!drawn.count(id))
						continue;
					layer = drawn[id].first;
					n = drawn[id].second;
					material = rg.object(id) ? rg.object(id)->material : nullptr;
					break;
				default:  // removed, or nothing when it holds nothing
					break;
				}
				std::vector<GuiVertex> v(n);
				for (GuiVertex& x : v) {
					x = GuiVertex{};
					x.p = {stamp += 1.0f, float(id), float(frame)};
				}
				rg.update_gui_object(id, layer, n, n ? v.data() : nullptr, material);
				plain.update(id, layer, n, n ? v.data() : nullptr, material);
				if (n)
					drawn[id] = {layer, n};
				else
					drawn.erase(id);
			}
			rg.compact();
			ASSERT_EQ(plain.batches().size(), rg.batches().size()) << "frame " << frame;
			for (unsigned i = 0; i < rg.batches().size(); ++i) {
				const RenderGui::Batch& b = *rg.batches()[i];
				const test::MovingBatches::Batch& p = *plain.batches()[i];
				ASSERT_EQ(p.layer, b.layer);
				ASSERT_EQ(p.material, b.material);
				ASSERT_EQ(p.vertex_data.size(), b.vertex_data.size()) << "frame " << frame << ", batch " << i;
				ASSERT_EQ(0, memcmp(p.vertex_data.begin(), b.vertex_data.begin(), b.vertex_data.size()))
				    << "frame " << frame << ", batch " << i;
				ASSERT_EQ(p.vertices, b.render_job.batch_info.vertices);
				ASSERT_EQ(p.primitives, b.render_job.batch_info.primitives);
				ASSERT_EQ(p.vertices, b.vertices->vertices);
			}
			for (uint32_t id = 0; id < 64; ++id) {
				const RenderGui::Object* o = rg.object(id);
				const test::MovingBatches::Object* q = plain.object(id);
				ASSERT_EQ(q != nullptr, o != nullptr) << "frame " << frame << ", id " << id;
				if (!o)
					continue;
				ASSERT_EQ(q->offset, o->offset) << "frame " << frame << ", id " << id;
				ASSERT_EQ(plain.batches()[q->batch]->layer, o->batch->layer);
			}
			rg.flush();
			if (immediate) {
				plain.flush();
				drawn.clear();
			}
		}
	}
}
