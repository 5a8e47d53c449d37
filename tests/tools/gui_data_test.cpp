// The font resource's bytes, and the sample font's texture against its own
// pictures: the masks the drawing tests compute from the font data are only
// as good as that agreement.

#include "tools/datagen/gui_data.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

using namespace datagen;

// Hand-checked bytes, little-endian, by offset.
TEST(FontWriter, golden_three_glyph_font_with_a_kerning_pair)
{
	FontRecord f;
	f.size = 16;
	f.line_height = 18;
	f.base_line = 12;
	f.width = 64;
	f.height = 32;
	f.glyphs = {{'A', 0, 0, 8, 10, 1, 2, 9}, {'B', 8, 0, 8, 10, 0, 2, 9}, {'V', 16, 0, 8, 10, 0, 2, 8}};
	f.kerning_pairs = {{'A', 'V', -2}};
	EXPECT_EQ("00008041"  // 0: size 16
	          "00009041"  // 4: line height 18
	          "00004041"  // 8: base line 12
	          "00008042"  // 12: texture width 64
	          "00000042"  // 16: texture height 32
	          "03000000"  // 20: three glyphs
	          "01000000"  // 24: one kerning pair
	          // 28: 'A' at (0, 0), 8 x 10, offsets 1 and 2, advance 9
	          "41000000" "00000000" "00000000" "00000041" "00002041" "0000803f" "00000040" "00001041"
	          // 60: 'B' at (8, 0), 8 x 10, offsets 0 and 2, advance 9
	          "42000000" "00000041" "00000000" "00000041" "00002041" "00000000" "00000040" "00001041"
	          // 92: 'V' at (16, 0), 8 x 10, offsets 0 and 2, advance 8
	          "56000000" "00008041" "00000000" "00000041" "00002041" "00000000" "00000040" "00000041"
	          // 124: 'A' then 'V' moves by -2
	          "41000000" "56000000" "000000c0",
	          hex(font_resource(f)));
	f.num_glyphs = 7;
	f.num_kerning_pairs = 0;
	const Bytes broken = font_resource(f);
	EXPECT_EQ("0700000000000000", hex(Bytes(broken.begin() + 20, broken.begin() + 28))) << "the counts as asked";
	EXPECT_EQ(136u, broken.size()) << "the records stay as they are";
}

TEST(GuiData, the_font_texture_holds_exactly_the_pictures_its_glyphs_name)
{
	const FontRecord f = gui_font();
	ASSERT_EQ(size_t(GUI_FONT_LAST - GUI_FONT_FIRST + 1), f.glyphs.size());
	const Bytes texture = gui_font_texture();
	const uint32_t w = GUI_FONT_TEXTURE_WIDTH, h = GUI_FONT_TEXTURE_HEIGHT;
	// The pixel data ends the container, blue, green, red and alpha a texel;
	// the category's 4 bytes follow it.
	ASSERT_GT(texture.size(), size_t(w) * h * 4 + 4);
	const uint8_t* pixels = texture.data() + texture.size() - 4 - size_t(w) * h * 4;
	std::set<std::pair<uint32_t, uint32_t>> inside;
	uint32_t previous = 0;
	for (const GlyphRecord& g : f.glyphs) {
		EXPECT_GT(g.code, previous) << "sorted by code";
		previous = g.code;
		ASSERT_LE(g.x + g.width, float(w)) << g.code;
		ASSERT_LE(g.y + g.height, float(h)) << g.code;
		EXPECT_EQ(GUI_FONT_ADVANCE, g.xadvance);
		for (uint32_t y = 0; y < GUI_FONT_GLYPH_HEIGHT; ++y)
			for (uint32_t x = 0; x < GUI_FONT_GLYPH_WIDTH; ++x) {
				const uint32_t tx = uint32_t(g.x) + x, ty = uint32_t(g.y) + y;
				EXPECT_TRUE(inside.insert({tx, ty}).second) << "pictures overlap at " << tx << ", " << ty;
				const uint8_t* p = pixels + (size_t(ty) * w + tx) * 4;
				EXPECT_EQ(gui_font_texel(g.code, x, y) ? 255 : 0, p[3]) << char(g.code) << " " << x << ", " << y;
				EXPECT_EQ(255, p[0] & p[1] & p[2]);
			}
	}
	for (uint32_t ty = 0; ty < h; ++ty)
		for (uint32_t tx = 0; tx < w; ++tx)
			if (!inside.count({tx, ty}))
				ASSERT_EQ(0, pixels[(size_t(ty) * w + tx) * 4 + 3]) << "outside every picture at " << tx << ", " << ty;
	// A few pictures as they should look.
	const char* const g_rows[7] = {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"};
	for (uint32_t y = 0; y < 7; ++y)
		for (uint32_t x = 0; x < 5; ++x)
			EXPECT_EQ(g_rows[y][x] == '#', gui_font_texel('G', x, y)) << x << ", " << y;
	for (uint32_t y = 0; y < 7; ++y)
		for (uint32_t x = 0; x < 5; ++x)
			EXPECT_FALSE(gui_font_texel(' ', x, y));
	EXPECT_FALSE(gui_font_texel(127, 0, 0));
}
