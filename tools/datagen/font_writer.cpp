/*
 * Writes five floats and two counts, 28 bytes, then the glyph and pair records, so glyph i starts
 * at 28 + 32 * i.
 */
#include "tools/datagen/font_writer.h"

namespace datagen {

Bytes font_resource(const FontRecord& font)
{
	Bytes out;
	put_f32(out, font.size);
	put_f32(out, font.line_height);
	put_f32(out, font.base_line);
	put_f32(out, font.width);
	put_f32(out, font.height);
	// Only the count is replaced: with two glyphs and num_glyphs at 5, the blob says 5 and holds
	// two records.
	put_u32(out, font.num_glyphs < 0 ? uint32_t(font.glyphs.size()) : uint32_t(font.num_glyphs));
	put_u32(out, font.num_kerning_pairs < 0 ? uint32_t(font.kerning_pairs.size()) : uint32_t(font.num_kerning_pairs));
	for (const GlyphRecord& g : font.glyphs) {
		put_u32(out, g.code);
		for (float f : {g.x, g.y, g.width, g.height, g.xoffset, g.yoffset, g.xadvance})
			put_f32(out, f);
	}
	for (const KerningPairRecord& k : font.kerning_pairs) {
		put_u32(out, k.left);
		put_u32(out, k.right);
		put_f32(out, k.xoffset);
	}
	return out;
}

}  // namespace datagen
