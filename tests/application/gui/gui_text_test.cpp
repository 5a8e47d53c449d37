// Text on a GUI over a small font of known glyphs: where characters land,
// kerning, the extent of a text, its rows for a width, and which fonts are
// refused at load.

#include "tests/application/gui/gui_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kelvaron;
using test::GuiFixture;

namespace gui_text_test {

GuiText text_of(const char* s, const char* font = "test", float size = 16.0f)
{
	GuiText t;
	t.text = s;
	t.font = IdString64(font);
	t.font_size = size;
	t.material = IdString32("font");
	return t;
}

std::vector<std::string> rows(Gui& gui, const GuiText& t, float width, const char* soft, const char* white,
                              const char* ret)
{
	Vector<DynamicString> result(memory_globals::default_allocator());
	gui.word_wrap(result, t, width, soft, white, ret);
	std::vector<std::string> out;
	for (const DynamicString& s : result)
		out.push_back(s.c_str());
	return out;
}

}  // namespace gui_text_test

using namespace gui_text_test;

TEST(GuiText, a_glyph_is_placed_from_the_base_line_with_its_picture_in_texture_space)
{
	GuiFixture f;
	auto gui = f.make_with_materials({"font"});
	GuiText t = text_of("A");
	t.x = 10;
	t.y = 20;
	t.z = 1;
	t.color = 0xFF102030u;
	gui->text(t);
	const auto o = f.objects();
	ASSERT_EQ(1u, o.size());
	EXPECT_EQ(gui->init().cloned_materials->find(IdString32("font"))->second->render_handle, o[0].head.material);
	ASSERT_EQ(6u, o[0].vertices.size());
	// 'A': 8 x 10 from (0, 0) of the 256 x 64 texture, 1 right of the pen, its
	// top 2 below the row's top, whose base line is 12 down: its bottom sits
	// on the base line.
	struct Corner {
		float x, z, u, v;
	};
	const float u1 = 8.0f / 256.0f, v1 = 10.0f / 64.0f;
	// Lower-left, upper-left, lower-right; lower-right, upper-left, upper-right.
	const Corner expected[6] = {{11, 20, 0, v1}, {11, 30, 0, 0}, {19, 20, u1, v1},
	                            {19, 20, u1, v1}, {11, 30, 0, 0}, {19, 30, u1, 0}};
	for (unsigned i = 0; i < 6; ++i) {
		const GuiVertex& v = o[0].vertices[i];
		EXPECT_FLOAT_EQ(expected[i].x, v.p.x) << i;
		EXPECT_FLOAT_EQ(1.0f, v.p.y) << i;
		EXPECT_FLOAT_EQ(expected[i].z, v.p.z) << i;
		EXPECT_FLOAT_EQ(expected[i].u, v.uv.x) << i;
		EXPECT_FLOAT_EQ(expected[i].v, v.uv.y) << i;
		EXPECT_EQ(0xFF102030u, v.c);
		EXPECT_EQ(-1.0f, v.n.y);
	}
	// Text winds the other way from a rectangle: the cross product of its
	// first triangle's edges points the opposite way.
	const Vector3 a = o[0].vertices[0].p, b = o[0].vertices[1].p, c = o[0].vertices[2].p;
	EXPECT_LT((b.x - a.x) * (c.z - a.z) - (b.z - a.z) * (c.x - a.x), 0.0f);
}

TEST(GuiText, kerning_moves_the_picture_and_the_pen_of_the_right_character)
{
	GuiFixture f;
	auto gui = f.make_with_materials({"font"});
	const Gui::TextMetrics plain = gui->text_metrics(text_of("AV"));
	const Gui::TextMetrics kerned = gui->text_metrics(text_of("AV", "kerned"));
	EXPECT_FLOAT_EQ(17.0f, plain.caret.x) << "advances 9 and 8";
	EXPECT_FLOAT_EQ(15.0f, kerned.caret.x) << "the pair's -2 shortens the advance";
	EXPECT_FLOAT_EQ(plain.max.x - 2.0f, kerned.max.x);
	gui->text(text_of("AV"));
	gui->text(text_of("AV", "kerned"));
	const auto o = f.objects();
	ASSERT_EQ(2u, o.size());
	ASSERT_EQ(12u, o[0].vertices.size());
	EXPECT_FLOAT_EQ(9.0f, o[0].vertices[6].p.x) << "V's picture at the pen";
	EXPECT_FLOAT_EQ(7.0f, o[1].vertices[6].p.x) << "V's picture 2 further left";
	EXPECT_FLOAT_EQ(1.0f, o[1].vertices[0].p.x) << "no pair before the first character";
}

TEST(GuiText, metrics_scale_with_the_font_size_and_count_letter_spacing_and_the_fallback)
{
	GuiFixture f;
	auto gui = f.make();
	struct Case {
		const char* text;
		float size, spacing, x, y;
		float min_x, min_y, max_x, max_y, caret_x;
	};
	const Case cases[] = {
	    // 'A' at size 32 on a size-16 font: offsets, sizes and advance doubled.
	    {"A", 32, 0, 0, 0, 2, 0, 18, 20, 18},
	    // Two lower-case letters with spacing 3: x + 6 + 6 + 2 x 3.
	    {"ab", 16, 3, 5, 7, 5, 7, 5 + 9 + 5, 15, 5 + 18},
	    // '#' is missing: the first glyph, the space (no picture, advance 4),
	    // stands in; its empty picture sits at the base line (12 - 0 - 0).
	    {"a#", 16, 0, 0, 0, 0, 0, 6, 12, 10},
	    {"", 16, 0, 4, 9, 0, 0, 0, 0, 4},
	};
	for (const Case& c : cases) {
		GuiText t = text_of(c.text, "test", c.size);
		t.letter_spacing = c.spacing;
		t.x = c.x;
		t.y = c.y;
		const Gui::TextMetrics m = gui->text_metrics(t);
		EXPECT_FLOAT_EQ(c.min_x, m.min.x) << c.text;
		EXPECT_FLOAT_EQ(c.min_y, m.min.y) << c.text;
		EXPECT_FLOAT_EQ(c.max_x, m.max.x) << c.text;
		EXPECT_FLOAT_EQ(c.max_y, m.max.y) << c.text;
		EXPECT_FLOAT_EQ(c.caret_x, m.caret.x) << c.text;
		EXPECT_FLOAT_EQ(c.y, m.caret.y) << c.text << ": the caret never leaves its row";
	}
	// An empty text looks no font up: one that does not exist is fine.
	const Gui::TextMetrics none = gui->text_metrics(text_of("", "no_such_font"));
	EXPECT_EQ(0.0f, none.max.x);
}

TEST(GuiText, every_code_point_is_drawn_returns_and_missing_ones_included)
{
	GuiFixture f;
	auto gui = f.make_with_materials({"font"});
	GuiText3D t;
	static_cast<GuiText&>(t) = text_of("a\n\xc3\xa9");  // a, line feed, e acute: two the font lacks
	set_translation(t.tm, Vector3{0, 0, 100});
	gui->text_3d(t);
	const auto o = f.objects();
	ASSERT_EQ(1u, o.size());
	ASSERT_EQ(18u, o[0].vertices.size()) << "three code points, six vertices each";
	for (const GuiVertex& v : o[0].vertices)
		EXPECT_GE(v.p.z, 100.0f) << "every vertex moved by the transform";
	// The missing characters take the space's place in the texture.
	EXPECT_FLOAT_EQ(0.0f, o[0].vertices[6].uv.x);
	EXPECT_FLOAT_EQ(0.0f, o[0].vertices[17].uv.x);
}

TEST(GuiText, word_wrap_breaks_rows_where_the_rules_say)
{
	GuiFixture f;
	auto gui = f.make();
	using Rows = std::vector<std::string>;
	struct Case {
		const char* text;
		float width;
		const char* soft;
		const char* white;
		const char* ret;
		Rows expected;
	};
	// Lower-case pictures are 5 wide on a pen of 6, the space has none and
	// moves 4: "hello" ends at 29, "world" spans 34 to 63.
	const Case cases[] = {
	    {"hello world", 100, "", " ", "\n", {"hello world"}},
	    {"hello world", 50, "", " ", "\n", {"hello ", "world"}},
	    // The space is taken into the row even where it does not fit.
	    {"hello world", 29, "", " ", "\n", {"hello ", "world"}},
	    // Narrower than any character: one a row; the space fits at a row start.
	    {"hello world", 3, "", " ", "\n", {"h", "e", "l", "l", "o", " ", "w", "o", "r", "l", "d"}},
	    // One word wider than the width breaks between characters.
	    {"abcdefgh", 20, "", " ", "\n", {"abc", "def", "gh"}},
	    // A soft divider is a break point, kept at its row's end; whitespace wins over it.
    {"ab-cdef", 30, "-", " ", "\n", {"ab-", "cdef"}},
	    {"a-b cdef", 40, "-", " ", "\n", {"a-b ", "cdef"}},
	    // Two returns give an empty row between them; a return is dropped.
	    {"a\n\nb", 100, "", " ", "\n", {"a", "", "b"}},
	    // Whitespace after a return is skipped.
	    {"a\n  b", 100, "", " ", "\n", {"a", "b"}},
	    // A return that is whitespace too is skipped as leading whitespace.
	    {"a\n\nb", 100, "", " \n", "\n", {"a", "b"}},
	    {"", 100, "", " ", "\n", {}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(c.expected, rows(*gui, text_of(c.text), c.width, c.soft, c.white, c.ret))
		    << "\"" << c.text << "\" at " << c.width;
	// Kerning does not reach across rows: "AV" split between the two.
	EXPECT_EQ(Rows({"A", "V"}), rows(*gui, text_of("AV", "kerned"), 10, "", " ", "\n"));
}

TEST(GuiText, has_all_glyphs_asks_the_named_font)
{
	GuiFixture f;
	auto gui = f.make();
	EXPECT_TRUE(gui->has_all_glyphs("", IdString64("test")));
	EXPECT_TRUE(gui->has_all_glyphs("AV av", IdString64("test")));
	EXPECT_FALSE(gui->has_all_glyphs("a#", IdString64("test")));
	EXPECT_FALSE(gui->has_all_glyphs("B", IdString64("kerned")));
}

TEST(GuiText, a_text_after_its_font_is_unloaded_asks_the_manager_again_and_takes_the_stand_in)
{
	GuiFixture f;
	auto gui = f.make_with_materials({"font"});
	gui->text(text_of("AV"));
	EXPECT_FLOAT_EQ(9.0f, f.objects()[0].vertices[6].p.x) << "V's picture at the pen";
	// With "test" gone, "kerned" stands in for it: its pair moves V 2 left.
	f.fonts.rm.set_missing_resource(test::FontResources::FONT, IdString64("kerned"));
	f.fonts.rm.unload(test::FontResources::FONT, IdString64("test"), nullptr);
	f.clear();
	gui->text(text_of("AV"));
	EXPECT_FLOAT_EQ(7.0f, f.objects()[0].vertices[6].p.x) << "the stand-in's pair";
	// Loaded again, it is the font the texts read.
	f.fonts.rm.load(IdString32(), test::FontResources::FONT, IdString64("test"), nullptr);
	f.fonts.rm.flush();
	f.clear();
	gui->text(text_of("AV"));
	gui->text(text_of("AV", "kerned"));
	gui->text(text_of("AV"));
	const auto o = f.objects();
	ASSERT_EQ(3u, o.size());
	EXPECT_FLOAT_EQ(9.0f, o[0].vertices[6].p.x);
	EXPECT_FLOAT_EQ(7.0f, o[1].vertices[6].p.x);
	EXPECT_FLOAT_EQ(9.0f, o[2].vertices[6].p.x);
}
