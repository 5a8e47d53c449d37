#pragma once
// Writer of "font" resources, little-endian: size, line height, base line,
// texture width and height (f32 each), the glyph and kerning pair counts
// (u32 each), then 32 bytes per glyph {code, x, y, width, height, xoffset,
// yoffset, xadvance} and 12 per kerning pair {left, right, xoffset}. The
// glyphs and pairs are written in the order given (a font keeps them sorted;
// a test may not).

#include "tools/datagen/bytes.h"

#include <vector>

namespace datagen {

struct GlyphRecord {
	uint32_t code = 0;
	float x = 0, y = 0, width = 0, height = 0;
	float xoffset = 0, yoffset = 0, xadvance = 0;
};

struct KerningPairRecord {
	uint32_t left = 0;
	uint32_t right = 0;
	float xoffset = 0;
};

struct FontRecord {
	float size = 16;
	float line_height = 16;
	float base_line = 12;
	float width = 64;
	float height = 64;
	std::vector<GlyphRecord> glyphs;
	std::vector<KerningPairRecord> kerning_pairs;
	// Fault knobs: counts written instead of the real ones (-1: the real one).
	int64_t num_glyphs = -1;
	int64_t num_kerning_pairs = -1;
};

Bytes font_resource(const FontRecord& font);

}  // namespace datagen
