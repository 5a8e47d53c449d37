// Text on a GUI over a small font of known glyphs: where characters land,
// kerning, the extent of a text, its rows for a width, and which fonts are
// refused at load.

#include "application/gui/font.h"
#include "application/gui/glyph_writer.h"
#include "tests/application/gui/gui_test_support.h"

#include <gtest/gtest.h>

#include "foundation/collection/array.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/utility/encoding.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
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

namespace gui_text_test {

// The layout rules as plainly as they read, over the font's own records:
// the text operations must give these results to the bit, whichever faster
// path a text takes.
struct Reference {
	const datagen::FontRecord& font;

	const datagen::GlyphRecord& glyph(unsigned code) const
	{
		for (const datagen::GlyphRecord& g : font.glyphs)
			if (g.code == code)
				return g;
		return font.glyphs[0];
	}
	float kerning(unsigned left, unsigned right) const
	{
		for (const datagen::KerningPairRecord& p : font.kerning_pairs)
			if (p.left == left && p.right == right)
				return p.xoffset;
		return 0.0f;
	}
	// lo and hi as (x, z), and the pen moved.
	void place(unsigned previous, unsigned code, float& x, float y, float size, float lo[2], float hi[2]) const
	{
		const float scale = size / font.size;
		const datagen::GlyphRecord& g = glyph(code);
		const float k = kerning(previous, code);
		lo[0] = x + (g.xoffset + k) * scale;
		hi[0] = lo[0] + g.width * scale;
		lo[1] = y + (font.base_line - g.yoffset - g.height) * scale;
		hi[1] = lo[1] + g.height * scale;
		x += (g.xadvance + k) * scale;
	}
	static std::vector<unsigned> decode(const char* s)
	{
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		Array<unsigned> codes(ta);
		encoding::utf8_decode(s, codes);
		return std::vector<unsigned>(codes.begin(), codes.end());
	}
	Gui::TextMetrics metrics(const GuiText& o) const
	{
		Gui::TextMetrics m{vector2(FLT_MAX, FLT_MAX), vector2(-FLT_MAX, -FLT_MAX), vector2(o.x, o.y)};
		const std::vector<unsigned> codes = decode(o.text);
		if (codes.empty()) {
			m.min = m.max = vector2(0.0f, 0.0f);
			return m;
		}
		unsigned previous = 0;
		for (unsigned c : codes) {
			float lo[2], hi[2];
			place(previous, c, m.caret.x, m.caret.y, o.font_size, lo, hi);
			m.caret.x += o.letter_spacing;
			m.min = vector2(lo[0] < m.min.x ? lo[0] : m.min.x, lo[1] < m.min.y ? lo[1] : m.min.y);
			m.max = vector2(hi[0] > m.max.x ? hi[0] : m.max.x, hi[1] > m.max.y ? hi[1] : m.max.y);
			previous = c;
		}
		return m;
	}
	// Each character's six vertices, as the table of the rules lays them out.
	std::vector<GuiVertex> vertices(const GuiText& o) const
	{
		std::vector<GuiVertex> out;
		float x = o.x;
		unsigned previous = 0;
		for (unsigned c : decode(o.text)) {
			float lo[2], hi[2];
			place(previous, c, x, o.y, o.font_size, lo, hi);
			x += o.letter_spacing;
			const datagen::GlyphRecord& g = glyph(c);
			const float u0 = g.x / font.width, v0 = g.y / font.height;
			const float u1 = u0 + g.width / font.width, v1 = v0 + g.height / font.height;
			const float corners[6][4] = {{lo[0], lo[1], u0, v1}, {lo[0], hi[1], u0, v0}, {hi[0], lo[1], u1, v1},
			                             {hi[0], lo[1], u1, v1}, {lo[0], hi[1], u0, v0}, {hi[0], hi[1], u1, v0}};
			for (const auto& k : corners) {
				GuiVertex v;
				memset(&v, 0, sizeof(v));
				v.p = {k[0], o.z, k[1]};
				v.n = {0.0f, -1.0f, 0.0f};
				v.c = o.color;
				v.uv = vector2(k[2], k[3]);
				out.push_back(v);
			}
			previous = c;
		}
		return out;
	}
	std::vector<std::string> wrap(const GuiText& o, float width, const char* soft, const char* white,
	                              const char* ret) const
	{
		const std::vector<unsigned> g = decode(o.text), s = decode(soft), w = decode(white), r = decode(ret);
		const auto in = [](const std::vector<unsigned>& set, unsigned c) {
			return std::find(set.begin(), set.end(), c) != set.end();
		};
		std::vector<std::string> rows;
		unsigned row_start = 0, row_end = 0, soft_clip = 0, white_clip = 0, last = 0;
		float x = 0.0f;
		const auto store = [&](unsigned n) {
			TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
			Array<char> text(ta);
			encoding::utf8_encode(g.data() + row_start, n, text);
			rows.emplace_back(text.begin(), text.size());
		};
		const auto clip_row = [&](bool wrap) {
			unsigned clip = row_end;
			if (wrap) {
				if (soft_clip != row_start)
					clip = soft_clip;
				if (white_clip != row_start)
					clip = white_clip;
			}
			store(clip - row_start);
			x = 0.0f;
			last = 0;
			row_start = row_end = soft_clip = white_clip = clip;
		};
		const auto eat_one = [&] { ++row_start, ++row_end, ++soft_clip, ++white_clip; };
		while (row_end < g.size()) {
			const unsigned c = g[row_end];
			if (in(r, c)) {
				clip_row(false);
				eat_one();
				while (row_end < g.size() && in(w, g[row_end]))
					eat_one();
				last = 0;
				continue;
			}
			if (in(w, c))
				white_clip = row_end + 1;
			if (in(s, c))
				soft_clip = row_end + 1;
			float lo[2], hi[2];
			place(last, c, x, 0.0f, o.font_size, lo, hi);
			if (hi[0] > width) {
				if (row_end == row_start)
					++row_end;
				clip_row(true);
			} else {
				x += o.letter_spacing;
				++row_end;
				last = c;
			}
		}
		if (row_end != row_start)
			store(row_end - row_start);
		return rows;
	}
};

uint32_t bits(float v)
{
	uint32_t b;
	memcpy(&b, &v, sizeof(b));
	return b;
}

}  // namespace gui_text_test

TEST(GuiText, measuring_drawing_and_wrapping_give_what_the_plain_rules_give_to_the_bit)
{
	// Offsets and advances of -0 and of fractions, a picture lower than the
	// base line, kerning on both sides of the index's range, and a stand-in
	// glyph with an offset; texts of ASCII, of other code points and of both,
	// long enough for any loop's remainder, at positions, sizes and letter
	// spacings whose signs of zero the rules keep ('A' sits on the base line,
	// 'q' moves the pen by 0).
	datagen::FontRecord plain = test::test_font();
	plain.glyphs[0].xoffset = -1.5f;
	plain.glyphs.push_back({0xE9, 40, 20, 5, 11, -0.0f, 1, -0.0f});
	plain.glyphs.push_back({0x4E2D, 60, 20, 9, 9, 0.25f, 6, 9.75f});
	for (datagen::GlyphRecord& g : plain.glyphs)
		if (g.code == 'q')
			g.yoffset = 7.5f, g.xoffset = -0.0f, g.xadvance = 0.0f;
	datagen::FontRecord kerned = plain;
	kerned.kerning_pairs = {{'A', 'V', -2}, {'e', 0xE9, 0.5f}, {0xE9, 'b', -0.75f}, {0x4E2D, 0x4E2D, 1}};
	GuiFixture f({{"plain", datagen::font_resource(plain)}, {"kerned", datagen::font_resource(kerned)}});
	auto gui = f.make_with_materials({"font"});
	const char* texts[] = {"",
	                       "q",
	                       "qqA",
	                       "AVq e",
	                       "quick brown fox jumps over the lazy dog AV and ~ something missing",
	                       "caf\xC3\xA9 \xE4\xB8\xAD\xE4\xB8\xAD b\xC3\xA9 AV",
	                       "\xC3\xA9" "b",
	                       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 mixed at the end \xE4\xB8\xAD"};
	const float spacings[] = {0.0f, -0.0f, 1.5f, -0.25f};
	const float places[] = {0.0f, -0.0f, 3.25f};
	// A negative size turns the zeros of placement into -0.
	const float sizes[] = {16.0f, 13.0f, -8.0f};
	for (const datagen::FontRecord* record : {&plain, &kerned}) {
		const Reference ref{*record};
		const char* font = record == &plain ? "plain" : "kerned";
		for (const char* s : texts)
			for (float spacing : spacings)
				for (float at : places)
					for (float size : sizes) {
						GuiText t = text_of(s, font, size);
						t.letter_spacing = spacing;
						t.x = at;
						t.y = at;
						const std::string where = std::string(font) + " \"" + s + "\" spacing " +
						                          std::to_string(spacing) + (std::signbit(spacing) ? "(-)" : "(+)") +
						                          " at " + std::to_string(at) + (std::signbit(at) ? "(-)" : "(+)") +
						                          " size " + std::to_string(size);
						const Gui::TextMetrics got = gui->text_metrics(t), want = ref.metrics(t);
						const float g[6] = {got.min.x, got.min.y, got.max.x, got.max.y, got.caret.x, got.caret.y};
						const float w[6] = {want.min.x, want.min.y, want.max.x, want.max.y, want.caret.x, want.caret.y};
						for (unsigned i = 0; i < 6; ++i)
							ASSERT_EQ(bits(w[i]), bits(g[i])) << where << ", metric " << i;
						for (float width : {30.0f, 77.5f, 1000.0f})
							ASSERT_EQ(ref.wrap(t, width, "-", " ", "\n"), rows(*gui, t, width, "-", " ", "\n"))
							    << where << ", width " << width;
						// Every byte of every vertex.
						f.clear();
						t.z = -0.0f;
						t.color = 0x80C0FFEEu;
						gui->text(t);
						const auto o = f.objects();
						ASSERT_EQ(1u, o.size());
						const std::vector<GuiVertex> vertices = ref.vertices(t);
						ASSERT_EQ(vertices.size(), o[0].vertices.size()) << where;
						for (size_t i = 0; i < vertices.size(); ++i)
							ASSERT_EQ(0, memcmp(&vertices[i], &o[0].vertices[i], sizeof(GuiVertex)))
							    << where << ", vertex " << i;
					}
	}
}

TEST(GuiText, every_glyph_writer_writes_what_the_plain_rules_give_to_the_bit)
{
	// Both fonts, ASCII texts and decoded ones, long enough for every store
	// of a character to meet other characters' words, on styles whose
	// zeros' signs the rules keep, and one writer restyled from text to text
	// as a run's is.
	datagen::FontRecord plain = test::test_font();
	plain.glyphs[0].xoffset = -1.5f;
	plain.glyphs.push_back({0xE9, 40, 20, 5, 11, -0.0f, 1, -0.0f});
	for (datagen::GlyphRecord& g : plain.glyphs)
		if (g.code == 'q')
			g.yoffset = 7.5f, g.xoffset = -0.0f, g.xadvance = 0.0f;
	datagen::FontRecord kerned = plain;
	kerned.kerning_pairs = {{'A', 'V', -2}, {'e', 0xE9, 0.5f}, {0xE9, 'b', -0.75f}};
	test::FontResources fonts({{"plain", datagen::font_resource(plain)}, {"kerned", datagen::font_resource(kerned)}});
	const char* texts[] = {"q", "qqA", "AVq e", "quick brown fox jumps over the lazy dog AV ~",
	                       "caf\xC3\xA9 b\xC3\xA9 AV"};
	struct Style {
		float spacing, at, size, z;
		Color8 colour;
	};
	const Style styles[] = {{0.0f, 0.0f, 16.0f, 0.0f, 0xFFFFFFFFu},   {-0.0f, -0.0f, 13.0f, -0.0f, 0x80C0FFEEu},
	                        {1.5f, 3.25f, -8.0f, 2.5f, 0x00000000u},  {-0.25f, -0.0f, 16.0f, -1.0f, 0x7FC00001u},
	                        {0.0f, -0.0f, -8.0f, 0.0f, 0xFF800000u}};
	for (GlyphWriter::Kind kind : {GlyphWriter::SSE41, GlyphWriter::AVX2}) {
		if (!GlyphWriter::available(kind))
			continue;
		for (const datagen::FontRecord* record : {&plain, &kerned}) {
			const gui_text_test::Reference ref{*record};
			const Font font(fonts.font(record == &plain ? "plain" : "kerned"));
			std::optional<GlyphWriter> run;
			for (const char* s : texts)
				for (const Style& style : styles) {
					GuiText t;
					t.text = s;
					t.letter_spacing = style.spacing;
					t.x = style.at;
					t.y = -style.at;
					t.z = style.z;
					t.font_size = style.size;
					t.color = style.colour;
					const std::vector<GuiVertex> want = ref.vertices(t);
					const std::vector<unsigned> codes = gui_text_test::Reference::decode(s);
					const bool ascii = codes.size() == strlen(s);
					if (!run)
						run.emplace(font, t, kind);
					else if (!run->fits(t))
						run->restyle(t);
					for (bool restyled : {false, true}) {
						const GlyphWriter own(font, t, kind);
						const GlyphWriter& w = restyled ? *run : own;
						ASSERT_TRUE(w.fits(t));
						// A vertex past the text's, which no writer may touch.
						std::vector<GuiVertex> got(want.size() + 1);
						memset(static_cast<void*>(got.data()), 0xA5, got.size() * sizeof(GuiVertex));
						if (ascii)
							w.write(got.data(), reinterpret_cast<const unsigned char*>(s), unsigned(codes.size()), t.x,
							        t.y);
						else
							w.write(got.data(), codes.data(), unsigned(codes.size()), t.x, t.y);
						const std::string where = std::string(kind == GlyphWriter::AVX2 ? "wide " : "narrow ") +
						                          (record == &plain ? "plain" : "kerned") + " \"" + s + "\" style " +
						                          std::to_string(&style - styles) + (restyled ? " restyled" : "");
						for (size_t i = 0; i < want.size(); ++i)
							ASSERT_EQ(0, memcmp(&want[i], &got[i], sizeof(GuiVertex))) << where << ", vertex " << i;
						const std::vector<unsigned char> untouched(sizeof(GuiVertex), 0xA5);
						EXPECT_EQ(0, memcmp(untouched.data(), &got.back(), sizeof(GuiVertex))) << where;
					}
				}
		}
	}
	GuiText other;
	other.font_size = 16.0f;
	const GlyphWriter w(Font(fonts.font("plain")), other);
	for (auto change : {+[](GuiText& t) { t.letter_spacing = -0.0f; }, +[](GuiText& t) { t.z = -0.0f; },
	                    +[](GuiText& t) { t.font_size = 16.5f; }, +[](GuiText& t) { t.color ^= 1u; }}) {
		GuiText t = other;
		change(t);
		EXPECT_FALSE(w.fits(t));
	}
	EXPECT_TRUE(w.fits(other));
}

TEST(GuiText, word_wrap_of_long_words_runs_of_blanks_returns_and_multi_byte_characters)
{
	GuiFixture f;
	auto gui = f.make();
	const datagen::FontRecord test_font = test::test_font(), kerned_font = test::test_font(true);
	using Rows = std::vector<std::string>;
	struct Case {
		const char* text;
		float width;
		const char* soft;
		const char* white;
		const char* ret;
		Rows expected;
		const char* font;
	};
	// As above: lower-case pictures are 5 wide on a pen of 6, the space has
	// none and moves 4, and a character the font lacks ('-' and every
	// multi-byte one) is drawn as the space. Kerned: 'A' is 8 wide from 1 on
	// a pen of 9, 'V' 8 wide on 8, and a V after an A moves 2 left.
	const Case cases[] = {
	    // A word longer than the width after one that fits.
	    {"ab cdefghij", 20, "", " ", "\n", {"ab ", "cde", "fgh", "ij"}, "test"},
	    // A right edge on the width fits; past it does not.
	    {"abc", 17, "", " ", "\n", {"abc"}, "test"},
	    {"abc", 16.5f, "", " ", "\n", {"ab", "c"}, "test"},
	    // Runs of spaces stay in the row they start in, up to the one that
	    // does not fit; the rest start the next row.
	    {"ab   cd", 20, "", " ", "\n", {"ab   ", "cd"}, "test"},
	    {"ab      cd", 20, "", " ", "\n", {"ab    ", "  cd"}, "test"},
	    {"   ab", 100, "", " ", "\n", {"   ab"}, "test"},
	    // Whitespace wins over a later soft divider.
	    {"a b-cdef", 30, "-", " ", "\n", {"a ", "b-", "cdef"}, "test"},
	    // Returns: at the start, at the end, twice, alone, after a wrap.
	    {"ab\ncd\n\n  ef\n", 100, "", " ", "\n", {"ab", "cd", "", "ef"}, "test"},
	    {"\nab", 100, "", " ", "\n", {"", "ab"}, "test"},
	    {"\n", 100, "", " ", "\n", {""}, "test"},
	    {"ab\n", 100, "", " ", "\n", {"ab"}, "test"},
	    {"abcd\nef", 12, "", " ", "\n", {"ab", "cd", "ef"}, "test"},
	    // Multi-byte characters in the text.
	    {"a\xC3\xA9 b", 100, "", " ", "\n", {"a\xC3\xA9 b"}, "test"},
	    {"a\xC3\xA9 b", 8, "", " ", "\n", {"a\xC3\xA9 ", "b"}, "test"},
	    {"\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD", 10, "", " ", "\n",
	     {"\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD", "\xE4\xB8\xAD\xE4\xB8\xAD"}, "test"},
	    {"a\xF0\x9F\x98\x80" "b", 100, "", " ", "\n", {"a\xF0\x9F\x98\x80" "b"}, "test"},
	    // Multi-byte characters in the sets, for texts of both kinds; an ASCII
	    // character of such a set keeps its class, before or after them.
	    {"ab\xC2\xA0" "cd", 20, "", " \xC2\xA0", "\n", {"ab\xC2\xA0", "cd"}, "test"},
	    {"ab cd", 20, "", " \xC2\xA0", "\n", {"ab ", "cd"}, "test"},
	    {"ab cd", 20, "", "\xC2\xA0 ", "\n", {"ab ", "cd"}, "test"},
	    {"ab\xE2\x80\xA8" "cd", 100, "", " ", "\xE2\x80\xA8", {"ab", "cd"}, "test"},
	    {"ab\ncd", 100, "", " ", "\xE2\x80\xA8\n", {"ab", "cd"}, "test"},
	    {"ab\xC2\xAD" "cdef", 30, "\xC2\xAD", " ", "\n", {"ab\xC2\xAD", "cdef"}, "test"},
	    {"ab-cdef", 30, "\xC2\xAD-", " ", "\n", {"ab-", "cdef"}, "test"},
	    // Empty texts and sets.
	    {"", 100, "", " ", "\n", {}, "test"},
	    {"abc de", 14, "", "", "", {"ab", "c ", "de"}, "test"},
	    // No width: a character a row, a space fitting at a row's start
	    // unless the width is below 0.
	    {"ab", 0, "", " ", "\n", {"a", "b"}, "test"},
	    {" a", 0, "", " ", "\n", {" ", "a"}, "test"},
	    {" a", -1, "", " ", "\n", {" ", "a"}, "test"},
	    // A kerning pair inside a row, and none across a break.
	    {"AVAV", 100, "", " ", "\n", {"AVAV"}, "kerned"},
	    {"AVAV", 20, "", " ", "\n", {"AV", "AV"}, "kerned"},
	};
	for (const Case& c : cases) {
		const GuiText t = text_of(c.text, c.font);
		const std::string where = std::string("\"") + c.text + "\" at " + std::to_string(c.width);
		EXPECT_EQ(c.expected, rows(*gui, t, c.width, c.soft, c.white, c.ret)) << where;
		const Reference ref{strcmp(c.font, "kerned") == 0 ? kerned_font : test_font};
		EXPECT_EQ(c.expected, ref.wrap(t, c.width, c.soft, c.white, c.ret)) << where << " by the plain rules";
	}
	// No text and no sets.
	EXPECT_EQ(Rows(), rows(*gui, text_of(nullptr), 100, "", " ", "\n"));
	EXPECT_EQ(Rows({"ab\ncd"}), rows(*gui, text_of("ab\ncd"), 100, nullptr, nullptr, nullptr));

	// Texts made of these, at these widths and spacings, with these sets, in
	// both fonts, wrap as the plain rules wrap them.
	const char* pieces[] = {"a", "m", "z", "A", "V", " ", "  ", "-", "\n", "\xC3\xA9", "\xE4\xB8\xAD", "\xC2\xA0"};
	const float widths[] = {-1.0f, 0.0f, 5.0f, 17.0f, 29.5f, 1000.0f};
	const float spacings[] = {0.0f, 1.5f};
	struct Sets {
		const char *soft, *white, *ret;
	};
	const Sets sets[] = {{"-", " ", "\n"}, {"", " \xC2\xA0", "\n"}, {"\xC2\xA0-", "", " \n"}};
	std::mt19937 rng(7);
	std::uniform_int_distribution<size_t> piece(0, sizeof(pieces) / sizeof(pieces[0]) - 1), length(0, 30);
	for (unsigned k = 0; k < 200; ++k) {
		std::string s;
		for (size_t n = length(rng); n; --n)
			s += pieces[piece(rng)];
		for (const char* font : {"test", "kerned"}) {
			const Reference ref{strcmp(font, "kerned") == 0 ? kerned_font : test_font};
			for (float spacing : spacings)
				for (float width : widths)
					for (const Sets& set : sets) {
						GuiText t = text_of(s.c_str(), font);
						t.letter_spacing = spacing;
						ASSERT_EQ(ref.wrap(t, width, set.soft, set.white, set.ret),
						          rows(*gui, t, width, set.soft, set.white, set.ret))
						    << font << " \"" << s << "\" at " << width << " spacing " << spacing << " sets "
						    << (&set - sets);
					}
		}
	}
}
