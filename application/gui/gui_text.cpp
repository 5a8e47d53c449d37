// Text on a GUI: the vertices of a text object, its extent, its rows for a
// width and whether a font has all its characters. Texts are decoded into
// code points in a temporary allocator whose first 256 bytes are on the
// stack, so short texts allocate nothing.

#include "application/gui/font.h"
#include "application/gui/gui.h"
#include "application/gui/gui_vertices.h"
#include "engine/material/material.h"
#include "foundation/collection/array.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/utility/encoding.h"

#include <cfloat>

namespace kelvaron {

namespace gui_text_internal {

const IdString64 FONT_TYPE("font");

void decode(const char* s, Array<unsigned>& out)
{
	if (s)
		encoding::utf8_decode(s, out);
}

constexpr unsigned NOT_ASCII = ~0u;

// The length of a text whose bytes are all below 0x80, and so are its code
// points as they stand; NOT_ASCII for any other text, which is decoded.
unsigned ascii_length(const char* s)
{
	if (!s)
		return 0;
	const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
	unsigned char seen = 0;
	unsigned n = 0;
	for (; u[n]; ++n)
		seen |= u[n];
	return seen < 0x80 ? n : NOT_ASCII;
}

// The text's vertices, six a character: the loop for either kind of codes.
template <class Code>
void write_glyphs(GuiVertex* v, const Code* codes, unsigned n, const Font& font, const GuiText& o)
{
	float x = o.x;
	unsigned previous = 0;
	// Read once: the vertex stores could otherwise be taken to change them.
	const float y = o.y, letter_spacing = o.letter_spacing;
	const float scale = font.scale(o.font_size);
	const GuiVertexWriter w(o.z, o.color);
	for (unsigned i = 0; i < n; ++i) {
		const unsigned c = codes[i];
		Vector3 lo, hi;
		Vector2 lo_uv, hi_uv;
		font.place_scaled(previous, c, x, y, scale, lo, lo_uv, hi, hi_uv);
		x += letter_spacing;
		// Lower-left, upper-left, lower-right; lower-right, upper-left,
		// upper-right: wound the other way from a rectangle. Each vertex is
		// written from the values, never copied from one just written: a
		// whole-vertex load of bytes stored piecewise a moment before stalls
		// on every glyph.
		GuiVertex* q = v + 6 * i;
		w.put(q[0], lo.x, lo.z, lo_uv.x, hi_uv.y);
		w.put(q[1], lo.x, hi.z, lo_uv.x, lo_uv.y);
		w.put(q[2], hi.x, lo.z, hi_uv.x, hi_uv.y);
		w.put(q[3], hi.x, lo.z, hi_uv.x, hi_uv.y);
		w.put(q[4], lo.x, hi.z, lo_uv.x, lo_uv.y);
		w.put(q[5], hi.x, hi.z, hi_uv.x, lo_uv.y);
		previous = c;
	}
}

template <class Code>
void measure(Gui::TextMetrics& m, const Code* codes, unsigned n, const Font& font, const GuiText& o)
{
	const float scale = font.scale(o.font_size);
	unsigned previous = 0;
	for (unsigned i = 0; i < n; ++i) {
		const unsigned c = codes[i];
		Vector3 lo, hi;
		Vector2 lo_uv, hi_uv;
		font.place_scaled(previous, c, m.caret.x, m.caret.y, scale, lo, lo_uv, hi, hi_uv);
		m.caret.x += o.letter_spacing;
		m.min = vector2(lo.x < m.min.x ? lo.x : m.min.x, lo.z < m.min.y ? lo.z : m.min.y);
		m.max = vector2(hi.x > m.max.x ? hi.x : m.max.x, hi.z > m.max.y ? hi.z : m.max.y);
		previous = c;
	}
}

bool contains(const Array<unsigned>& set, unsigned c)
{
	for (unsigned x : set)
		if (x == c)
			return true;
	return false;
}

// Splits code points into rows that fit a width: a row may end after a soft
// divider or whitespace (whitespace wins), the character that does not fit
// starts the next row, a return character ends its row and is dropped, and
// whitespace after a return is skipped. Every row starts without a previous
// character, so no kerning pair reaches across rows.
class Wrapper {
public:
	Wrapper(const Font& font, const Array<unsigned>& glyphs, const Array<unsigned>& soft, const Array<unsigned>& white,
	        const Array<unsigned>& ret)
	    : _font(font), _glyphs(glyphs), _soft(soft), _white(white), _ret(ret), _x(0.0f), _row_start(0), _row_end(0),
	      _soft_clip(0), _white_clip(0), _last_glyph(0)
	{
	}

	void wrap(Vector<DynamicString>& result, float width, float font_size, float letter_spacing)
	{
		const unsigned n = _glyphs.size();
		while (_row_end < n) {
			const unsigned c = _glyphs[_row_end];
			if (contains(_ret, c)) {
				clip_row(result, false);
				eat_one();
				while (_row_end < n && contains(_white, _glyphs[_row_end]))
					eat_one();
				_last_glyph = 0;
				continue;
			}
			if (contains(_white, c))
				_white_clip = _row_end + 1;
			if (contains(_soft, c))
				_soft_clip = _row_end + 1;
			Vector3 lo, hi;
			Vector2 lo_uv, hi_uv;
			_font.place(_last_glyph, c, _x, 0.0f, font_size, lo, lo_uv, hi, hi_uv);
			if (hi.x > width) {
				// A row holds at least one character.
				if (_row_end == _row_start)
					++_row_end;
				clip_row(result, true);
			} else {
				_x += letter_spacing;
				++_row_end;
				_last_glyph = c;
			}
		}
		if (_row_end != _row_start)
			store_string(result, _row_end - _row_start);
	}

private:
	void clip_row(Vector<DynamicString>& result, bool wrap)
	{
		unsigned clip = _row_end;
		if (wrap) {
			if (_soft_clip != _row_start)
				clip = _soft_clip;
			if (_white_clip != _row_start)
				clip = _white_clip;
		}
		store_string(result, clip - _row_start);
		_x = 0.0f;
		_last_glyph = 0;
		_row_start = _row_end = _soft_clip = _white_clip = clip;
	}

	void eat_one()
	{
		++_row_start;
		++_row_end;
		++_soft_clip;
		++_white_clip;
	}

	void store_string(Vector<DynamicString>& result, unsigned n)
	{
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		Array<char> text(ta);
		encoding::utf8_encode(_glyphs.begin() + _row_start, n, text);
		text.push_back(0);
		result.extend() = text.begin();
	}

	const Font& _font;
	const Array<unsigned>& _glyphs;
	const Array<unsigned>& _soft;
	const Array<unsigned>& _white;
	const Array<unsigned>& _ret;
	float _x;
	unsigned _row_start;
	unsigned _row_end;
	unsigned _soft_clip;
	unsigned _white_clip;
	unsigned _last_glyph;
};

}  // namespace gui_text_internal

using namespace gui_text_internal;

const FontResource& Gui::font_resource(IdString64 name)
{
	if (_font && name == _font_name && _resource_manager.version() == _font_version)
		return *_font;
	const FontResource& f = _resource_manager.get<FontResource>(FONT_TYPE, name);
	// A font that is not online stood in by the missing one is asked for
	// again each time, as is its warning.
	if (_resource_manager.is_online(FONT_TYPE, name)) {
		_font_name = name;
		_font_version = _resource_manager.version();
		_font = &f;
	} else {
		_font = nullptr;
	}
	return f;
}

GuiVertex* Gui::draw_text(unsigned id, const GuiText& o, unsigned& count)
{
	count = 0;
	const auto draw = [&](const auto* codes, unsigned n) -> GuiVertex* {
		KV_ASSERT_TEXT(_init.cloned_materials, "_init.cloned_materials",
		               "Cannot create gui text without material manager.");
		const Material* m = find_material(_init.cloned_materials, o.material);
		KV_ASSERT_TEXT(m || !_init.cloned_materials, "_init.cloned_materials->has(o.material)",
		               "Matrial %s not found in GUI", o.material.to_string());
		const FontResource* resource = n ? &font_resource(o.font) : nullptr;
		GuiVertex* v = prepare_update(id, o.layer, 6 * n, m);
		if (!v || !resource)
			return v;
		write_glyphs(v, codes, n, Font(*resource), o);
		count = 6 * n;
		return v;
	};
	// ASCII texts, nearly all of them, are their own code points.
	const unsigned ascii = ascii_length(o.text);
	if (ascii != NOT_ASCII)
		return draw(reinterpret_cast<const unsigned char*>(o.text), ascii);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<unsigned> codes(ta);
	decode(o.text, codes);
	return draw(codes.begin(), codes.size());
}

Gui::TextMetrics Gui::text_metrics(const GuiText& o)
{
	TextMetrics m{vector2(FLT_MAX, FLT_MAX), vector2(-FLT_MAX, -FLT_MAX), vector2(o.x, o.y)};
	const auto measure_codes = [&](const auto* codes, unsigned n) {
		if (n == 0)
			m.min = m.max = vector2(0.0f, 0.0f);
		else
			measure(m, codes, n, Font(font_resource(o.font)), o);
	};
	const unsigned ascii = ascii_length(o.text);
	if (ascii != NOT_ASCII) {
		measure_codes(reinterpret_cast<const unsigned char*>(o.text), ascii);
		return m;
	}
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<unsigned> codes(ta);
	decode(o.text, codes);
	measure_codes(codes.begin(), codes.size());
	return m;
}

void Gui::word_wrap(Vector<DynamicString>& result, const GuiText& o, float width, const char* soft_dividers,
                    const char* whitespace, const char* return_string)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<unsigned> glyphs(ta), soft(ta), white(ta), ret(ta);
	decode(o.text, glyphs);
	decode(soft_dividers, soft);
	decode(whitespace, white);
	decode(return_string, ret);
	const Font font(font_resource(o.font));
	Wrapper(font, glyphs, soft, white, ret).wrap(result, width, o.font_size, o.letter_spacing);
}

bool Gui::has_all_glyphs(const char* text, IdString64 font_resource)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<unsigned> codes(ta);
	decode(text, codes);
	const Font font(this->font_resource(font_resource));
	for (unsigned c : codes)
		if (!font.has_glyph(c))
			return false;
	return true;
}

}  // namespace kelvaron
