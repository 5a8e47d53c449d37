#pragma once
// Bitmap fonts: the "font" resource (where each character's picture lies in
// the font texture, how far the pen moves after it, kerning pairs) and the
// Font view over a loaded one that places characters for text layout. The
// texture itself is bound through a text's material.
//
// The resource is one little-endian blob:
//
//   0   size          the size the font was made at (font_size = size draws 1:1)
//   4   line_height   distance between rows (carried, not used here)
//   8   base_line     distance from the top of a row to the base line
//   12  width         font texture width in pixels
//   16  height        font texture height in pixels
//   20  num_glyphs    at least 1
//   24  num_kerning_pairs
//   28  Glyph[num_glyphs], sorted by code
//       KerningPair[num_kerning_pairs], sorted by left, then right
//
// The loader appends an index of the first 128 codes, every glyph's texture
// rectangle in texture space and the parts of its placement that do not
// depend on the pen (font_resource::write_index), so that the common
// characters are found without a search, no character divides and a text's
// loop reads one record a character.

#include "foundation/collection/id_string.h"
#include "foundation/math/vector2.h"
#include "foundation/math/vector3.h"

#include <cstddef>
#include <cstdint>

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderResourceContext;

struct FontResource {
	float size;
	float line_height;
	float base_line;
	float width;
	float height;
	uint32_t num_glyphs;
	uint32_t num_kerning_pairs;
};
static_assert(sizeof(FontResource) == 28);

struct Glyph {
	uint32_t code;
	float x;  // left edge of the picture in the texture, pixels
	float y;  // top edge
	float width;
	float height;
	float xoffset;  // of the picture from the pen
	float yoffset;  // from the top of the row to the top of the picture
	float xadvance;
};
static_assert(sizeof(Glyph) == 32);

// xoffset is added to the picture offset and the advance of `right` when it
// follows `left`.
struct KerningPair {
	uint32_t left;
	uint32_t right;
	float xoffset;

	bool operator<(const KerningPair& o) const { return left < o.left || (left == o.left && right < o.right); }
};
static_assert(sizeof(KerningPair) == 12);

// Built on the stack over a loaded resource for each text operation.
class Font {
public:
	explicit Font(const FontResource& f);

	// Null when absent. The first codes come from the index, the others and
	// the kerning pairs of the indexed codes that start one from searches.
	const Glyph* lookup(uint32_t code) const;
	const KerningPair* lookup(uint32_t left, uint32_t right) const;
	bool has_glyph(uint32_t code) const { return lookup(code) != nullptr; }
	// The glyph drawn for a code: its own, or the font's first.
	const Glyph& glyph_or_first(uint32_t code) const;
	// Its place in the glyph table, and the placement record of that glyph.
	uint32_t drawn_index(uint32_t code) const;
	const struct GlyphBox& box(uint32_t glyph_index) const;
	const struct GlyphUv& uv(uint32_t glyph_index) const;
	// The box a code below 128 is drawn with, without looking up its glyph.
	const struct GlyphBox& code_box(uint32_t code) const;
	// That glyph's picture and texture coordinates, in one record.
	const struct CodePicture& code_picture(uint32_t code) const;
	bool has_kerning() const { return _font.num_kerning_pairs != 0; }

	// Places one character with the pen at (x, y), y the base line, and moves
	// the pen: bot_left and top_right are the picture's corners as vertex
	// positions (x, 0, GUI y), the uvs its upper-left and lower-right corners
	// in texture space (v grows downward).
	void place(uint32_t previous_code, uint32_t code, float& x, float y, float size, Vector3& bot_left,
	           Vector2& bot_left_uv, Vector3& top_right, Vector2& top_right_uv) const
	{
		place_scaled(previous_code, code, x, y, scale(size), bot_left, bot_left_uv, top_right, top_right_uv);
	}
	// What place multiplies the font's pixels by for a font size: a text
	// computes it once for all its characters.
	float scale(float size) const { return size / _font.size; }
	// Inlined, so that a text's loop keeps its pen and corners in registers.
	[[gnu::always_inline]] void place_scaled(uint32_t previous_code, uint32_t code, float& x, float y, float scale, Vector3& bot_left,
	                  Vector2& bot_left_uv, Vector3& top_right, Vector2& top_right_uv) const;

	const FontResource& resource() const { return _font; }

private:
	const Glyph* search(uint32_t code) const;
	const KerningPair* search(uint32_t left, uint32_t right) const;

	const FontResource& _font;
	const Glyph* _glyphs;
	const KerningPair* _kerning_pairs;
	const struct FontIndex* _index;
	const struct GlyphUv* _uvs;
	const struct GlyphBox* _boxes;
};

// A glyph's picture in texture space, its upper-left and lower-right
// corners: the same divisions place would make for it, made once at load.
struct GlyphUv {
	float u0, v0, u1, v1;
};
static_assert(sizeof(GlyphUv) == 16);

// What placing a glyph adds to the pen, before the text's scale: the same
// sums place would make, made once at load. `xoffset0` and `xadvance0` are
// the offset and advance with no kerning pair added (a pair's 0 turns -0
// into 0). The first four lie as a text's loop takes them in one load.
struct GlyphBox {
	float xoffset0;
	float bottom;  // base_line - yoffset - height: the picture's bottom above the base line
	float width;
	float height;
	float xadvance0;
	float xoffset;
	float xadvance;
	float unused;
};
static_assert(sizeof(GlyphBox) == 32);

// The picture a code below 128 is drawn with, as its GlyphBox and GlyphUv
// hold it, next to each other: the text writers' loop takes both in one
// load, with no look-up of the glyph first.
struct CodePicture {
	float xoffset0;
	float bottom;
	float width;
	float height;
	float u0, v0, u1, v1;
};
static_assert(sizeof(CodePicture) == 32);

// Where the first codes' glyphs are, which of them start a kerning pair, and
// the box each of them is drawn with. It lies after the kerning pairs of a
// loaded font, at the next multiple of 16 bytes, followed by one GlyphUv and
// then one GlyphBox for each glyph, in the glyphs' order.
struct FontIndex {
	static constexpr uint32_t CODES = 128;
	// The box of the glyph each code is drawn with: its own or the first.
	GlyphBox box[CODES];
	// Glyph index + 1; 0 when the font lacks the code.
	uint32_t glyph[CODES];
	// The index of the glyph the code is drawn with: its own or the first.
	uint32_t drawn[CODES];
	// Non-zero when some pair has the code on its left.
	uint8_t kerned_left[CODES];
	// The picture of the glyph each code is drawn with.
	CodePicture picture[CODES];
};
static_assert(sizeof(FontIndex) % 16 == 0);

inline const Glyph* Font::lookup(uint32_t code) const
{
	if (code < FontIndex::CODES) {
		const uint32_t i = _index->glyph[code];
		return i ? _glyphs + (i - 1) : nullptr;
	}
	return search(code);
}

inline const KerningPair* Font::lookup(uint32_t left, uint32_t right) const
{
	if (_font.num_kerning_pairs == 0 || (left < FontIndex::CODES && !_index->kerned_left[left]))
		return nullptr;
	return search(left, right);
}

inline const Glyph& Font::glyph_or_first(uint32_t code) const
{
	const Glyph* g = lookup(code);
	return g ? *g : _glyphs[0];
}

inline uint32_t Font::drawn_index(uint32_t code) const
{
	if (code < FontIndex::CODES)
		return _index->drawn[code];
	const Glyph* g = search(code);
	return g ? uint32_t(g - _glyphs) : 0;
}

inline const GlyphBox& Font::box(uint32_t glyph_index) const { return _boxes[glyph_index]; }

inline const GlyphUv& Font::uv(uint32_t glyph_index) const { return _uvs[glyph_index]; }

inline const GlyphBox& Font::code_box(uint32_t code) const { return _index->box[code]; }

inline const CodePicture& Font::code_picture(uint32_t code) const { return _index->picture[code]; }

inline void Font::place_scaled(uint32_t previous_code, uint32_t code, float& x, float y, float scale,
                               Vector3& bot_left, Vector2& bot_left_uv, Vector3& top_right,
                               Vector2& top_right_uv) const
{
	const uint32_t i = drawn_index(code);
	const GlyphBox& b = _boxes[i];
	const GlyphUv& uv = _uvs[i];
	const KerningPair* pair = lookup(previous_code, code);
	const float k = pair ? pair->xoffset : 0.0f;
	bot_left.x = x + (b.xoffset + k) * scale;
	top_right.x = bot_left.x + b.width * scale;
	bot_left.y = top_right.y = 0.0f;
	bot_left.z = y + b.bottom * scale;
	top_right.z = bot_left.z + b.height * scale;
	bot_left_uv = vector2(uv.u0, uv.v0);
	top_right_uv = vector2(uv.u1, uv.v1);
	x += (b.xadvance + k) * scale;
}

namespace font_resource {

// Whether the blob is a font the text operations can use: the counts fit the
// blob exactly, glyphs and pairs are sorted, sizes positive and finite,
// pictures inside the texture. Otherwise false with the reason in `error`.
bool validate(const void* blob, size_t size, char* error, size_t error_size);
// The room the index takes past a validated font of `size` bytes (an upper
// bound for any blob of that size, so it can be reserved before the check).
size_t index_room(size_t size);
// Writes the index after the kerning pairs of a validated font, whose block
// must have index_room bytes of room past the font's own.
void write_index(void* blob);
// The resource type's functions. A font the check refuses is reported with
// its name and replaced by one empty glyph of size 1, so that text drawn
// with it shows nothing rather than reading past the data.
void* load(void* user_data, const IdString64& name, InputArchive& archive, Allocator& allocator,
           RenderResourceContext* rrc);
void destroy(void* user_data, void* resource, Allocator& allocator, RenderResourceContext* rrc);

}  // namespace font_resource

}  // namespace kelvaron
