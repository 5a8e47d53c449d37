// Font resources come from data: what the check lets through is safe to
// place text with, and what it refuses is reported with the font's name.

#include "tests/application/gui/gui_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

using namespace kelvaron;

namespace font_test {

// Runs the check on raw bytes without loading a font. The message starts out empty, so after a
// font that passes, why holds an empty string; callers that need no reason leave it null.
bool valid(const datagen::Bytes& blob, std::string* why = nullptr)
{
	char error[256] = "";
	const bool ok = font_resource::validate(blob.data(), blob.size(), error, sizeof(error));
	if (why)
		*why = error;
	return ok;
}

}  // namespace font_test

using namespace font_test;

TEST(Font, the_check_refuses_fonts_whose_data_cannot_be_trusted)
{
	using Edit = std::function<void(datagen::FontRecord&)>;
	// One way to spoil a good font, with a piece of the message the check must give for it, so
	// that a refusal for some other reason fails the test.
	struct Case {
		const char* what;
		Edit edit;
		const char* reason;
	};
	// The counts are written apart from the records, so an edit can make them disagree in either
	// direction. With 0x7FFFFFFF glyphs the total size no longer fits 32 bits and could wrap to
	// something small. In the swapped pairs 'V' (86) stands before 'A' (65), so the second one,
	// index 1, is reported. A NaN compares false with everything, so it slips past a test that
	// merely asks whether a value is too small or too large.
	const Case cases[] = {
	    {"no glyphs at all", [](datagen::FontRecord& f) { f.glyphs.clear(); }, "no glyphs"},
	    {"more glyphs counted than written", [](datagen::FontRecord& f) { f.num_glyphs = 40; }, "take"},
	    {"a count that overflows 32 bits", [](datagen::FontRecord& f) { f.num_glyphs = 0x7FFFFFFF; }, "take"},
	    {"more pairs counted than written", [](datagen::FontRecord& f) { f.num_kerning_pairs = 3; }, "take"},
	    {"fewer glyphs counted than written", [](datagen::FontRecord& f) { f.num_glyphs = 2; }, "take"},
	    {"glyphs out of order", [](datagen::FontRecord& f) { std::swap(f.glyphs[1], f.glyphs[2]); }, "does not come after"},
	    {"a glyph twice", [](datagen::FontRecord& f) { f.glyphs[2].code = f.glyphs[1].code; }, "does not come after"},
	    {"pairs out of order",
	     [](datagen::FontRecord& f) { f.kerning_pairs = {{'V', 'A', -1}, {'A', 'V', -2}}; },
	     "kerning pair 1"},
	    {"a picture past the texture's edge", [](datagen::FontRecord& f) { f.glyphs[1].x = 250; }, "does not lie"},
	    {"a picture of negative size", [](datagen::FontRecord& f) { f.glyphs[1].width = -1; }, "does not lie"},
	    {"a not-a-number advance", [](datagen::FontRecord& f) { f.glyphs[3].xadvance = NAN; }, "does not lie"},
	    {"a zero size", [](datagen::FontRecord& f) { f.size = 0; }, "not usable"},
	    {"an empty texture", [](datagen::FontRecord& f) { f.width = 0; }, "not usable"},
	    {"an infinite kerning offset",
	     [](datagen::FontRecord& f) { f.kerning_pairs = {{'A', 'V', INFINITY}}; },
	     "moves by"},
	};
	// The font passes before any edit, kerning included, so the refusals below come from the
	// edits.
	EXPECT_TRUE(valid(datagen::font_resource(test::test_font(true))));
	for (const Case& c : cases) {
		// A fresh font for each case keeps the edits from adding up.
		datagen::FontRecord f = test::test_font();
		c.edit(f);
		std::string why;
		EXPECT_FALSE(valid(datagen::font_resource(f), &why)) << c.what;
		EXPECT_NE(std::string::npos, why.find(c.reason)) << c.what << ": " << why;
	}
	std::string why;
	const datagen::Bytes blob = datagen::font_resource(test::test_font());
	// 27 bytes are too few for even the header, which has to be checked before any count in it is
	// read.
	EXPECT_FALSE(valid(datagen::Bytes(blob.begin(), blob.begin() + 27), &why));
	EXPECT_NE(std::string::npos, why.find("header")) << why;
	EXPECT_FALSE(valid(datagen::Bytes(blob.begin(), blob.end() - 1))) << "cut inside the last glyph";
}

TEST(FontDeathTest, a_refused_font_is_reported_by_name_and_a_font_without_glyphs_is_refused)
{
	// The threadsafe style runs the test again in a child process up to the statement that must
	// die, rather than going on from a plain fork.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	datagen::FontRecord empty = test::test_font();
	empty.glyphs.clear();
	// The report names the font by the hex form of its hashed name, not by the word "empty".
	// EXPECT_DEATH reads its text as a regular expression, so the name goes through literally
	// first.
	const std::string name = test::literally(IdString64("empty").to_id_hex());
	EXPECT_DEATH(test::FontResources({{"empty", datagen::font_resource(empty)}}),
	             "Font " + name + " refused: the font has no glyphs");
}

TEST(Font, lookups_find_glyphs_and_pairs_and_answer_null_for_the_rest)
{
	test::FontResources fonts({{"kerned", datagen::font_resource(test::test_font(true))}});
	// Built on a resource that fonts holds, so fonts is declared first and outlives it.
	const Font font(fonts.font("kerned"));
	ASSERT_NE(nullptr, font.lookup('A'));
	EXPECT_EQ(9.0f, font.lookup('A')->xadvance);
	EXPECT_EQ(uint32_t('z'), font.lookup('z')->code);
	// The space sits at index 0, which a lookup must not confuse with finding nothing.
	EXPECT_EQ(uint32_t(' '), font.lookup(' ')->code) << "the first glyph";
	EXPECT_EQ(nullptr, font.lookup('#'));
	EXPECT_EQ(nullptr, font.lookup(0x10FFFFu));
	// Where lookup answers null, this one falls back to the font's first glyph, here the space.
	EXPECT_EQ(uint32_t(' '), font.glyph_or_first('#').code);
	ASSERT_NE(nullptr, font.lookup('A', 'V'));
	EXPECT_EQ(-2.0f, font.lookup('A', 'V')->xoffset);
	// A pair has an order: A before V is kerned, V before A is not.
	EXPECT_EQ(nullptr, font.lookup('V', 'A'));
	EXPECT_TRUE(font.has_glyph('V'));
	EXPECT_FALSE(font.has_glyph('B'));
}

TEST(Font, the_loaded_index_answers_as_the_search_does_for_every_code_and_pair)
{
	// Codes below and above the index's range, its last code, and kerning
	// pairs on both sides of it.
	datagen::FontRecord kerned = test::test_font(true);
	// Pairs must ascend by their left code to pass the check: 65, 97, 300. The codes 200 and 300
	// put one partner of a pair beyond the index, once on the right and once on the left.
	kerned.kerning_pairs = {{'A', 'V', -2}, {'a', 200, -1}, {300, 'A', 1}};
	// Appended in ascending order, as the check demands. 127 and 128 are neighbours with different
	// advances, 3 and 5, so an index that is off by one shows.
	kerned.glyphs.push_back({127, 0, 0, 1, 1, 0, 0, 3});
	kerned.glyphs.push_back({128, 0, 0, 1, 1, 0, 0, 5});
	kerned.glyphs.push_back({200, 0, 0, 1, 1, 0, 0, 3});
	kerned.glyphs.push_back({300, 0, 0, 1, 1, 0, 0, 3});
	datagen::FontRecord sparse = test::test_font();
	// Few glyphs with wide gaps: nearly every code is missing, code 0 is present and is the first
	// glyph, and 1000 lies far past the index.
	sparse.glyphs = {{0, 0, 0, 1, 1, 0, 0, 1}, {'~', 0, 0, 1, 1, 0, 0, 2}, {1000, 0, 0, 1, 1, 0, 0, 3}};
	test::FontResources fonts({{"kerned", datagen::font_resource(kerned)}, {"sparse", datagen::font_resource(sparse)}});
	for (const datagen::FontRecord* record : {&kerned, &sparse}) {
		const Font font(fonts.font(record == &kerned ? "kerned" : "sparse"));
		for (uint32_t code = 0; code < 1100; ++code) {
			const datagen::GlyphRecord* want = nullptr;
			// A plain scan of the written records gives the expected answer without using any of
			// the font's own search.
			for (const datagen::GlyphRecord& g : record->glyphs)
				want = g.code == code ? &g : want;
			const Glyph* got = font.lookup(code);
			// Asserted first, since the comparison of advances below would otherwise read through
			// a null pointer.
			ASSERT_EQ(want != nullptr, got != nullptr) << code;
			if (want)
				EXPECT_EQ(want->xadvance, got->xadvance) << code;
		}
		for (const datagen::KerningPairRecord& p : record->kerning_pairs)
			EXPECT_NE(nullptr, font.lookup(p.left, p.right)) << p.left << " " << p.right;
		EXPECT_EQ(nullptr, font.lookup('V', 'A'));
		// The font has 'a' before 200, so the reverse order must be answered with null beyond the
		// index too.
		EXPECT_EQ(nullptr, font.lookup(200, 'a'));
		// A code of the index's range, the font's or not, holds the picture
		// of the glyph it is drawn with in one record, bit for bit.
		for (uint32_t code = 0; code < FontIndex::CODES; ++code) {
			// For a code the font lacks, this is the index of the glyph drawn in its place, so the
			// loop covers missing codes as well.
			const uint32_t g = font.drawn_index(code);
			const GlyphBox& b = font.box(g);
			const GlyphUv& uv = font.uv(g);
			// The order is that of the record in memory: the box's four floats, then the four
			// texture coordinates. Changing either structure means changing this list.
			const float want[8] = {b.xoffset0, b.bottom, b.width, b.height, uv.u0, uv.v0, uv.u1, uv.v1};
			EXPECT_EQ(0, memcmp(want, &font.code_picture(code), sizeof(want))) << code;
			EXPECT_EQ(0, memcmp(&b, &font.code_box(code), sizeof(b))) << code;
		}
	}
}

TEST(Font, placed_texture_coordinates_are_the_picture_over_the_texture_size_to_the_bit)
{
	// A texture whose size makes the divisions inexact, and glyphs on both
	// sides of the index's range.
	datagen::FontRecord record = test::test_font();
	record.width = 300;
	record.height = 70;
	// The last glyph touches both far edges exactly: 283 + 17 = 300 and 41 + 29 = 70.
	record.glyphs = {{'A', 17, 3, 13, 11, 1, 2, 9}, {'b', 101, 29, 7, 33, 0, 4, 6}, {500, 283, 41, 17, 29, 0, 0, 3}};
	test::FontResources fonts({{"odd", datagen::font_resource(record)}});
	const Font font(fonts.font("odd"));
	// Compares bit patterns, since a float comparison would take 0 and -0 for equal.
	const auto bits = [](float v) {
		uint32_t b;
		memcpy(&b, &v, sizeof(b));
		return b;
	};
	for (const datagen::GlyphRecord& g : record.glyphs) {
		float x = 0.0f;
		Vector3 lo, hi;
		Vector2 lo_uv, hi_uv;
		font.place(0, g.code, x, 0.0f, 16.0f, lo, lo_uv, hi, hi_uv);
		// Floats, so that the divisions below are not whole-number ones.
		const float w = record.width, h = record.height;
		const float u0 = g.x / w, v0 = g.y / h;
		EXPECT_EQ(bits(u0), bits(lo_uv.x)) << g.code;
		EXPECT_EQ(bits(v0), bits(lo_uv.y)) << g.code;
		// The far edge is the sum of two quotients. (x + width) / w is equal on paper but may
		// round to another last bit, so the expectation has to add in this order.
		EXPECT_EQ(bits(u0 + g.width / w), bits(hi_uv.x)) << g.code;
		EXPECT_EQ(bits(v0 + g.height / h), bits(hi_uv.y)) << g.code;
	}
}
