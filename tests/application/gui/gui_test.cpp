// What a Gui queues: one object package per primitive, with its vertices
// laid out as the render side reads them, and the packages of visibility and
// moves.

#include "tests/application/gui/gui_test_support.h"

#include "application/gui/gui_rect_run.h"
#include "application/gui/gui_text_run.h"

#include "engine/material/material.h"
#include "engine/renderer/resources/texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kelvaron;
using test::GuiFixture;

namespace gui_test {

// Takes the coordinates in the vertex's own order. For rectangles the caller therefore passes x,
// depth, GUI y.
void expect_position(const GuiVertex& v, float x, float y, float z, const char* what)
{
	EXPECT_FLOAT_EQ(x, v.p.x) << what;
	EXPECT_FLOAT_EQ(y, v.p.y) << what;
	EXPECT_FLOAT_EQ(z, v.p.z) << what;
}

// Fills in place and size; layer and colour keep their defaults until a test sets them.
GuiRect rect_at(float x, float y, float w, float h, float z = 0.0f)
{
	GuiRect r;
	r.x = x;
	r.y = y;
	r.width = w;
	r.height = h;
	r.z = z;
	return r;
}

// Channels are compared by hashed name. A channel the material lacks gives null, which differs
// from the address of any texture a test expects.
const Texture* texture_of(const Material& m, const char* channel)
{
	for (const Material::TextureChannel& c : m.textures())
		if (c.channel == IdString32(channel))
			return c.texture;
	return nullptr;
}

}  // namespace gui_test

using namespace gui_test;

TEST(Gui, a_rectangle_is_six_vertices_with_gui_y_in_the_vertex_z)
{
	GuiFixture f;
	auto gui = f.make();
	// The depth of 2 differs from every corner coordinate, so exchanged axes cannot go unnoticed.
	GuiRect r = rect_at(10, 20, 30, 40, 2);
	r.color = 0x80112233u;
	r.layer = 7;
	EXPECT_EQ(0u, gui->rect(r));
	const auto objects = f.objects();
	// Asserted before indexing: a missing package should fail the test, not read past the vector's
	// end.
	ASSERT_EQ(1u, objects.size());
	const auto& o = objects[0];
	EXPECT_EQ(test::RENDER_GUI_TYPE, o.head.object_type);
	EXPECT_EQ(test::GUI_HANDLE, o.head.handle);
	EXPECT_EQ(0u, o.head.id);
	EXPECT_EQ(7, o.head.layer);
	EXPECT_EQ(28u, o.head.vertices_offset);
	EXPECT_EQ(0xFFFFFFFFu, o.head.material) << "rectangles never use a material";
	ASSERT_EQ(6u, o.vertices.size());
	// Lower-left, lower-right, upper-left; upper-left, lower-right, upper-right.
	const float corners[6][2] = {{10, 20}, {40, 20}, {10, 60}, {10, 60}, {40, 20}, {40, 60}};
	// With x 10, y 20, width 30 and height 40 the far corner is (40, 60). The GUI's y ends up in
	// the vertex's z and the depth of 2 in its y. The two triangles share the diagonal from lower
	// right to upper left.
	for (unsigned i = 0; i < 6; ++i) {
		expect_position(o.vertices[i], corners[i][0], 2, corners[i][1], "corner");
		EXPECT_EQ(0x80112233u, o.vertices[i].c);
		EXPECT_EQ(0.0f, o.vertices[i].n.x);
		EXPECT_EQ(-1.0f, o.vertices[i].n.y);
		EXPECT_EQ(0.0f, o.vertices[i].n.z);
		EXPECT_EQ(0.0f, o.vertices[i].uv.x);
		EXPECT_EQ(0.0f, o.vertices[i].uv.y);
	}
	expect_position(o.vertices[0], 10, 2, 20, "vertex 0");
	expect_position(o.vertices[5], 40, 2, 60, "vertex 5");
}

TEST(Gui, ids_count_up_and_are_never_reused_removing_sends_an_empty_object)
{
	GuiFixture f;
	auto gui = f.make();
	EXPECT_EQ(0u, gui->rect(rect_at(0, 0, 1, 1)));
	EXPECT_EQ(1u, gui->rect(rect_at(0, 0, 1, 1)));
	gui->destroy_rect(0);
	// Id 0 is free again by now, yet the next rectangle gets 2.
	EXPECT_EQ(2u, gui->rect(rect_at(0, 0, 1, 1)));
	gui->destroy_text(77);  // never added: still queued, the render side ignores it
	gui->update_rect(1, rect_at(5, 5, 1, 1));
	const auto o = f.objects();
	// One package per call, in the order of the calls: two rectangles, the removal of 0, rectangle
	// 2, the removal of 77, the update of 1.
	ASSERT_EQ(6u, o.size());
	EXPECT_EQ(0u, o[2].head.id);
	// A removal is an object package with the old id, no vertices and no material.
	EXPECT_EQ(0u, o[2].head.n_vertices);
	EXPECT_EQ(0xFFFFFFFFu, o[2].head.material);
	EXPECT_EQ(2u, o[3].head.id);
	EXPECT_EQ(77u, o[4].head.id);
	EXPECT_EQ(0u, o[4].head.n_vertices);
	EXPECT_EQ(1u, o[5].head.id);
	// An update sends the whole rectangle again under its old id instead of a difference.
	EXPECT_EQ(6u, o[5].head.n_vertices);
}

TEST(Gui, a_bitmap_takes_v_of_uv11_at_its_bottom_and_its_materials_handle)
{
	GuiFixture f;
	// Two materials, so the handle found below must come from the one that is named.
	auto gui = f.make_with_materials({"icons", "font"});
	GuiBitmap b;
	// Assigns just the part a bitmap shares with a rectangle, place and size, and leaves the
	// material and texture coordinates to the lines below.
	static_cast<GuiObject&>(b) = rect_at(0, 0, 8, 4);
	b.material = IdString32("icons");
	b.uv00 = vector2(0.25f, 0.0f);
	b.uv11 = vector2(0.75f, 1.0f);
	gui->bitmap(b);
	const auto o = f.objects();
	ASSERT_EQ(1u, o.size());
	// The handle expected is that of the GUI's own copy of the material.
	const Gui::Materials& m = *gui->init().cloned_materials;
	EXPECT_EQ(m.find(IdString32("icons"))->second->render_handle, o[0].head.material);
	ASSERT_EQ(6u, o[0].vertices.size());
	// uv00 gives u on the left and v at the top, uv11 u on the right and v at the bottom: the
	// lower-left vertex takes 0.25 from uv00 and 1 from uv11.
	const float uv[6][2] = {{0.25f, 1}, {0.75f, 1}, {0.25f, 0}, {0.25f, 0}, {0.75f, 1}, {0.75f, 0}};
	for (unsigned i = 0; i < 6; ++i) {
		EXPECT_EQ(uv[i][0], o[0].vertices[i].uv.x) << i;
		EXPECT_EQ(uv[i][1], o[0].vertices[i].uv.y) << i;
		// The bottom edge (GUI y 0) has v = 1.
		EXPECT_EQ(o[0].vertices[i].p.z == 0.0f ? 1.0f : 0.0f, o[0].vertices[i].uv.y) << i;
	}
}

TEST(Gui, a_triangle_keeps_its_corners_as_given)
{
	GuiFixture f;
	auto gui = f.make();
	GuiTriangle t;
	t.p0 = {1, 2, 3};
	t.p1 = {4, 5, 6};
	t.p2 = {7, 8, 9};
	t.uv1 = vector2(0.5f, 0.25f);
	t.layer = -5;
	t.color = 0xFF00FF00u;
	gui->triangle(t);
	const auto o = f.objects();
	ASSERT_EQ(1u, o.size());
	EXPECT_EQ(-5, o[0].head.layer);
	EXPECT_EQ(0xFFFFFFFFu, o[0].head.material) << "no material named, none needed";
	ASSERT_EQ(3u, o[0].vertices.size());
	// Unlike a rectangle's, these points are already in vertex order: y stays in y and z in z.
	expect_position(o[0].vertices[0], 1, 2, 3, "p0, not exchanged");
	expect_position(o[0].vertices[2], 7, 8, 9, "p2");
	// The second corner alone was given texture coordinates, so a value here proves they stay with
	// their corner.
	EXPECT_EQ(0.5f, o[0].vertices[1].uv.x);
	EXPECT_EQ(0.25f, o[0].vertices[1].uv.y);
	EXPECT_EQ(0xFF00FF00u, o[0].vertices[2].c);
}

TEST(Gui, a_3d_rectangle_is_the_flat_one_moved_by_its_transform)
{
	GuiFixture f;
	auto gui = f.make();
	GuiRect3D r;
	static_cast<GuiRect&>(r) = rect_at(10, 20, 30, 40, 2);
	// Queued before r.tm is touched, so the transform is still the default identity, and the flat
	// rectangle beside it must match byte for byte.
	gui->rect_3d(r);
	gui->rect(rect_at(10, 20, 30, 40, 2));
	// A quarter turn about z and a move: rows are the images of the axes.
	set_translation(r.tm, Vector3{100, 200, 300});
	// Points are row vectors: x' = 0 * x - 1 * y + 100 and y' = 1 * x + 0 * y + 200. The y here is
	// the vertex's y, which holds the rectangle's depth.
	element(r.tm, 0, 0) = 0;
	element(r.tm, 0, 1) = 1;
	element(r.tm, 1, 0) = -1;
	element(r.tm, 1, 1) = 0;
	gui->rect_3d(r);
	const auto o = f.objects();
	ASSERT_EQ(3u, o.size());
	for (unsigned i = 0; i < 6; ++i) {
		EXPECT_EQ(0, memcmp(&o[0].vertices[i], &o[1].vertices[i], sizeof(GuiVertex))) << "identity: vertex " << i;
		const Vector3 p = o[1].vertices[i].p;
		// Vertex 0, (10, 2, 20), goes to (98, 210, 320).
		expect_position(o[2].vertices[i], 100 - p.y, 200 + p.x, 300 + p.z, "turned and moved");
		// The normal (0, -1, 0) turns with the rows alone.
		EXPECT_FLOAT_EQ(1.0f, o[2].vertices[i].n.x);
		EXPECT_FLOAT_EQ(0.0f, o[2].vertices[i].n.y);
	}
}

TEST(Gui, visibility_and_moves_reach_the_render_side_as_their_own_packages)
{
	GuiFixture f;
	Gui::Init init;
	// A field that the move does not touch, to show further down that the package carries all of
	// the init record.
	init.screen_width = 1280;
	auto gui = f.make(init);
	gui->set_visibility(Gui::VISIBLE);
	// A GUI starts out visible, and setting the state it already has costs no package.
	EXPECT_TRUE(f.packages().empty()) << "already visible: nothing queued";
	gui->set_visibility(Gui::HIDDEN);
	EXPECT_EQ(Gui::HIDDEN, gui->visibility());
	Matrix4x4 tm = matrix4x4_identity();
	set_translation(tm, Vector3{1, 2, 3});
	gui->move(tm, 15, 25);
	// The move changes the GUI's own record as well as queueing it.
	EXPECT_EQ(15.0f, gui->init().x);
	const auto p = f.packages();
	// The hiding and the move, in the order they were called.
	ASSERT_EQ(2u, p.size());
	EXPECT_EQ(unsigned(gui_packages::SET_VISIBILITY), p[0].type);
	const auto vis = p[0].as<gui_packages::SetVisibilityPackage>();
	EXPECT_EQ(test::RENDER_GUI_TYPE, vis.header.object_type);
	EXPECT_EQ(test::GUI_HANDLE, vis.header.handle);
	EXPECT_EQ(unsigned(Gui::HIDDEN), vis.visibility);
	EXPECT_EQ(unsigned(gui_packages::UPDATE_INIT), p[1].type);
	const auto moved = p[1].as<gui_packages::UpdateInitPackage>();
	EXPECT_EQ(15.0f, moved.init.x);
	EXPECT_EQ(25.0f, moved.init.y);
	EXPECT_EQ(1280.0f, moved.init.screen_width) << "the whole record travels";
	EXPECT_EQ(3.0f, translation(moved.init.tm).z);
}

TEST(Gui, a_video_sets_its_textures_on_the_guis_material_copy_by_layout)
{
	GuiFixture f;
	auto gui = f.make_with_materials({"video"});
	Material& m = *gui->init().cloned_materials->find(IdString32("video"))->second;
	// The textures serve as distinct addresses; the test compares pointers and looks at nothing
	// inside them.
	static Texture y{}, u{}, b{}, r{};
	GuiVideo v;
	v.material = IdString32("video");
	v.texture_layout = GuiVideo::YUV2;
	v.y_texture = &y;
	v.uv_texture = &u;
	gui->video(v);
	// The layout decides which channels are set: with two planes the luma goes to diffuse_map and
	// the joint chroma plane to normal_map.
	EXPECT_EQ(&y, texture_of(m, "diffuse_map"));
	EXPECT_EQ(&u, texture_of(m, "normal_map"));
	GuiVideo3D three;
	three.material = IdString32("video");
	three.texture_layout = GuiVideo::YCBCR3;
	three.y_texture = &y;
	three.b_texture = &b;
	three.r_texture = &r;
	gui->video_3d(three);
	// Both videos use the same copy, so the second one replaces what the first had put into
	// normal_map. With three planes the last goes to material_map.
	EXPECT_EQ(&b, texture_of(m, "normal_map"));
	EXPECT_EQ(&r, texture_of(m, "material_map"));
	const auto o = f.objects();
	ASSERT_EQ(2u, o.size());
	// The handle belongs to the copy whose channels were just set.
	EXPECT_EQ(m.render_handle, o[1].head.material);
	EXPECT_EQ(6u, o[1].head.n_vertices);
}

TEST(GuiDeathTest, layers_above_1000_and_missing_materials_are_fatal_with_their_messages)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	GuiFixture f;
	auto plain = f.make();
	GuiRect r = rect_at(0, 0, 1, 1);
	r.layer = 1000;
	plain->rect(r);
	r.layer = -1000;
	plain->rect(r);
	// Both ends of the range that must pass are queued for real, before the first layer that must
	// not.
	EXPECT_EQ(2u, f.objects().size()) << "layers 1000 and -1000 pass";
	r.layer = 1001;
	// The dying call runs in a child process, so the GUI and its stream are unchanged here and can
	// be used again below.
	EXPECT_DEATH(plain->rect(r), "Assertion failed: layer <= 1000\n\nGUI: Number of layers may not exceed 1000");

	GuiTriangle t;
	// What makes this fatal is naming a material on a GUI that has none; a triangle without a
	// material passes.
	t.material = IdString32("paint");
	EXPECT_DEATH(plain->triangle(t),
	             "Cannot create gui triangle without material manager if it specifies a material\\.");
	GuiBitmap b;
	b.material = IdString32("paint");
	EXPECT_DEATH(plain->bitmap(b), "Cannot create gui bitmap without material manager\\.");
	GuiText text;
	text.text = "A";
	text.font = IdString64("test");
	text.material = IdString32("paint");
	EXPECT_DEATH(plain->text(text), "Cannot create gui text without material manager\\.");

	// This GUI has materials but not "paint", which leads to the lookup's message instead of the
	// one about a missing manager.
	auto with = f.make_with_materials({"font"});
	const std::string paint = test::literally(IdString32("paint").to_string());
	EXPECT_DEATH(with->triangle(t), "Material " + paint + " not found in material manager");
	EXPECT_DEATH(with->bitmap(b), "Material " + paint + " not found in material manager");
	GuiVideo v;
	v.material = IdString32("paint");
	EXPECT_DEATH(with->video(v), "Material " + paint + " not found in material manager");
	// A text's lookup has a message of its own, unlike the three before it.
	EXPECT_DEATH(with->text(text), "Matrial " + paint + " not found in GUI");
}

TEST(Gui, a_run_of_rectangles_queues_the_bytes_and_ids_that_one_rect_after_another_queues)
{
	// Two GUIs with the same handle on streams whose bytes start the same and
	// not zero, so that a word either writer leaves alone must match too.
	GuiFixture f;
	StateReflectionStream other(memory_globals::default_allocator());
	StateReflectionInterface other_sri{&other};
	auto one = f.make();
	auto run = f.make();
	// Sends the second GUI's packages to its own stream. It must happen before anything is queued,
	// or the streams would not hold the same calls.
	run->sri = &other_sri;
	test::prime_streams(f.srs, other);
	one->rect(rect_at(1, 2, 3, 4));
	run->rect(rect_at(1, 2, 3, 4));
	// The fields in which the bars differ from one another.
	struct Bar {
		float x, y, w, h, z;
		int32_t layer;
		Color8 c;
	};
	// Values that a shortcut in the run's writer might turn into others: negative zero, an empty
	// and a negative width, very large and very small numbers, the highest layer allowed.
	const Bar bars[] = {{0, 0, 1, 50, 0, 0, 0xFF00FF00u},   {1.5f, -3, 1, 0.25f, 2, 1000, 0x40000000u},
	                    {-0.0f, 7, 0, 0, -1, -5, 0u},      {1e6f, 1e-6f, -2, 3, 0.5f, 17, 0x80FFFFFFu}};
	std::vector<unsigned> ids_one, ids_run;
	for (const Bar& b : bars) {
		GuiRect r = rect_at(b.x, b.y, b.w, b.h);
		r.z = b.z;
		r.layer = b.layer;
		r.color = b.c;
		ids_one.push_back(one->rect(r));
	}
	{
		// Room for five although four follow, so the part left over must not show in the stream.
		// The block ends the run before the next single rectangle is queued.
		Gui::RectRun r(*run, 5);
		for (const Bar& b : bars) {
			GuiRect x = rect_at(b.x, b.y, b.w, b.h);
			x.z = b.z;
			x.layer = b.layer;
			x.color = b.c;
			ids_run.push_back(r.rect(x));
		}
	}
	// What follows a run lands where it would after single rectangles.
	one->rect(rect_at(9, 9, 9, 9));
	run->rect(rect_at(9, 9, 9, 9));
	EXPECT_EQ(ids_one, ids_run);
	// One rectangle, four bars and one more have used ids 0 to 5.
	EXPECT_EQ(6u, one->rect(rect_at(0, 0, 1, 1))) << "ids go on after the run";
	EXPECT_EQ(6u, run->rect(rect_at(0, 0, 1, 1)));
	test::expect_same_packages(f.srs, other);
	EXPECT_EQ(7u, f.objects().size());
}

TEST(Gui, a_text_run_queues_the_bytes_and_ids_that_one_rect_and_text_after_another_queue)
{
	// As for rectangles: two GUIs of one handle, streams that start the same
	// and not zero.
	GuiFixture f;
	// As the streams are compared byte by byte, each GUI needs one for itself.
	StateReflectionStream other(memory_globals::default_allocator());
	StateReflectionInterface other_sri{&other};
	auto one = f.make_with_materials({"font", "icons"});
	auto run = f.make_with_materials({"font", "icons"});
	run->sri = &other_sri;
	test::prime_streams(f.srs, other);
	struct Item {
		bool is_text;
		const char* text;
		float x, y, z, size, spacing;
		int32_t layer;
		Color8 c;
	};
	// Empty and one-character texts, spacing of either sign, sizes the font
	// scales up and down, layers up to the limit.
	const Item items[] = {{false, "", 0, 0, 0, 0, 0, 0, 0xFF00FF00u},
	                      {true, "Frame time", 10, 200, 0, 16, 0, 1, 0xFFFFFFFFu},
	                      {true, "", 50, 200, 0, 16, 0, 1, 0xFF010203u},
	                      {false, "", 1.5f, -3, 2, 0, 0, 1000, 0x40000000u},
	                      {true, "AV a~ 0.125 ms", -7.5f, 1e-3f, -1, 9.5f, -0.0f, 1000, 0x80FFFFFFu},
	                      {true, "x", 1e6f, -0.0f, 0.5f, 40, 1.25f, -3, 0u},
	                      {true, "VA VA", 3, 4, 0, 12, -2, 2, 0xFF123456u}};
	// Once with a font without kerning pairs and once with one that has them; the texts with A
	// next to V are there for the second.
	for (const char* font : {"test", "kerned"}) {
		GuiText first;
		first.text = "kept";
		first.font = IdString64(font);
		first.material = IdString32("icons");
		// The font as the last text found it is what a run needs.
		one->text(first);
		run->text(first);
		std::vector<unsigned> ids_one, ids_run;
		const auto text_of = [font](const Item& i) {
			GuiText t;
			t.text = i.text;
			t.font = IdString64(font);
			t.material = IdString32("icons");
			t.x = i.x;
			t.y = i.y;
			t.z = i.z;
			t.font_size = i.size;
			t.letter_spacing = i.spacing;
			t.layer = i.layer;
			t.color = i.c;
			return t;
		};
		const auto rect_of = [](const Item& i) {
			GuiRect r = rect_at(i.x, i.y, 3, 4, i.z);
			r.layer = i.layer;
			r.color = i.c;
			return r;
		};
		// The room a run needs is worked out beforehand: a fixed part for each text and each
		// rectangle, plus a part for each character. The items come to two rectangles, five text
		// heads and 10 + 0 + 14 + 1 + 5 = 30 glyphs; the empty text costs its head alone.
		uint64_t bytes = 0;
		for (const Item& i : items) {
			ids_one.push_back(i.is_text ? one->text(text_of(i)) : one->rect(rect_of(i)));
			bytes += i.is_text ? Gui::TextRun::TEXT_HEAD_BYTES + Gui::TextRun::GLYPH_BYTES * strlen(i.text)
			                   : Gui::TextRun::RECT_BYTES;
		}
		{
			Gui::TextRun r(*run, IdString64(font), IdString32("icons"), bytes);
			// Nothing may be written through a run that did not open, so the test stops here if it
			// is shut.
			ASSERT_TRUE(r.open()) << font;
			for (const Item& i : items)
				ids_run.push_back(i.is_text ? r.text(text_of(i), unsigned(strlen(i.text))) : r.rect(rect_of(i)));
		}
		EXPECT_EQ(ids_one, ids_run) << font;
	}
	// What follows a run lands where it would after single objects.
	one->rect(rect_at(9, 9, 9, 9));
	// Each font takes eight ids, its first text and seven items, so two fonts use 0 to 15.
	EXPECT_EQ(16u, run->rect(rect_at(9, 9, 9, 9)));
	test::expect_same_packages(f.srs, other);
	EXPECT_EQ(17u, f.objects().size());
}

TEST(Gui, a_text_run_stays_shut_where_a_text_would_look_anything_up)
{
	GuiFixture f;
	GuiText t;
	t.text = "kept";
	t.font = IdString64("test");
	t.material = IdString32("font");
	auto gui = f.make_with_materials({"font"});
	// A temporary like this one is gone at the end of its statement, so no run is alive when the
	// next line queues a text.
	EXPECT_FALSE(Gui::TextRun(*gui, t.font, t.material, 1024).open()) << "no text has found the font yet";
	gui->text(t);
	// The same arguments as before the text was queued; the font that text found is what makes the
	// difference. Each refusal below changes one thing against this line.
	EXPECT_TRUE(Gui::TextRun(*gui, t.font, t.material, 1024).open());
	EXPECT_FALSE(Gui::TextRun(*gui, IdString64("kerned"), t.material, 1024).open()) << "another font";
	EXPECT_FALSE(Gui::TextRun(*gui, t.font, IdString32("paint"), 1024).open()) << "a material the GUI lacks";
	auto plain = f.make();
	EXPECT_FALSE(Gui::TextRun(*plain, t.font, t.material, 1024).open()) << "no materials at all";
	gui->sri = nullptr;
	EXPECT_FALSE(Gui::TextRun(*gui, t.font, t.material, 1024).open()) << "no stream";
	// Puts the stream back, since the runs below need one.
	gui->sri = &f.sri;
	// The write position tells whether anything was queued. The run below asks for 1024 bytes and
	// writes none, so the position has to be back where it was once the run ends.
	const unsigned before = f.srs.render_package_stream(0).write_head();
	{
		Gui::TextRun r(*gui, t.font, t.material, 1024);
	}
	EXPECT_EQ(before, f.srs.render_package_stream(0).write_head()) << "a run queues what it was given, not its room";
	// Objects queued one by one while a shut run is alive keep their ids.
	unsigned id = 0;
	{
		// Shut because of the other font, and kept alive while a text is queued the ordinary way.
		Gui::TextRun shut(*gui, IdString64("kerned"), t.material, 1024);
		ASSERT_FALSE(shut.open());
		id = gui->text(t);
	}
	// A shut run that stored the id count it had seen at its start would undo the text above, and
	// the same id would be given out twice.
	EXPECT_EQ(id + 1, gui->text(t));
}
