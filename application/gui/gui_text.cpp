// Text on a GUI: the vertices of a text object, its extent, its rows for a
// width and whether a font has all its characters. Texts are decoded into
// code points in a temporary allocator whose first 256 bytes are on the
// stack, so short texts allocate nothing.

#include "application/gui/font.h"
#include "application/gui/glyph_writer.h"
#include "application/gui/gui.h"
#include "application/gui/gui_text_run.h"
#include "engine/material/material.h"
#include "foundation/collection/array.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/utility/encoding.h"

#include <smmintrin.h>

#include <cfloat>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstring>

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
// points as they stand; NOT_ASCII for any other text, which is decoded. The
// bytes are looked at sixteen at a time.
unsigned ascii_length(const char* s)
{
	if (!s)
		return 0;
	const size_t n = strlen(s);
	if (n > UINT32_MAX - 1)
		return NOT_ASCII;
	__m128i seen = _mm_setzero_si128();
	if (n >= 16) {
		for (size_t i = 0; i + 16 <= n; i += 16)
			seen = _mm_or_si128(seen, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
		// The last 16 bytes, overlapping what was looked at.
		seen = _mm_or_si128(seen, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16)));
	} else {
		char last[16] = {};
		memcpy(last, s, n);
		seen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last));
	}
	return _mm_movemask_epi8(seen) == 0 ? unsigned(n) : NOT_ASCII;
}

// The box a code is drawn with. An ASCII text's bytes are below 128, which
// the font's index answers without a search.
template <class Code>
const GlyphBox& box_of(const Font& font, Code c)
{
	if constexpr (sizeof(Code) == 1)
		return font.code_box(c & 0x7Fu);
	else
		return font.box(font.drawn_index(c));
}

// A letter spacing of 0 (of either sign) changes the pen only where it could
// turn a pen of -0 into 0, and once the first character is placed the pen is
// never -0: adding it after the first character changes nothing.
bool spaced(float letter_spacing) { return !(letter_spacing == 0.0f); }

// A text being measured: the pen, the extent so far and the code before the
// pen, carried from an ASCII start to the decoded rest.
struct Extent {
	float x, y;
	float min_x, min_y, max_x, max_y;
	unsigned previous;
};

// The pen and the extent kept in registers for the whole loop.
template <bool KERNING, bool SPACED, class Code>
void measure_with(Extent& e, const Code* codes, unsigned n, const Font& font, float scale, float letter_spacing)
{
	float x = e.x, min_x = e.min_x, min_y = e.min_y, max_x = e.max_x, max_y = e.max_y;
	const float y = e.y;
	unsigned previous = e.previous;
	for (unsigned i = 0; i < n; ++i) {
		const GlyphBox& b = box_of(font, codes[i]);
		float xoffset = b.xoffset0, xadvance = b.xadvance0;
		if constexpr (KERNING) {
			const unsigned c = codes[i];
			const KerningPair* pair = font.lookup(previous, c);
			const float k = pair ? pair->xoffset : 0.0f;
			xoffset = b.xoffset + k;
			xadvance = b.xadvance + k;
			previous = c;
		}
		const float lo_x = x + xoffset * scale;
		const float hi_x = lo_x + b.width * scale;
		const float lo_z = y + b.bottom * scale;
		const float hi_z = lo_z + b.height * scale;
		x += xadvance * scale;
		if constexpr (SPACED)
			x += letter_spacing;
		min_x = lo_x < min_x ? lo_x : min_x;
		min_y = lo_z < min_y ? lo_z : min_y;
		max_x = hi_x > max_x ? hi_x : max_x;
		max_y = hi_z > max_y ? hi_z : max_y;
	}
	e.x = x;
	e.min_x = min_x;
	e.min_y = min_y;
	e.max_x = max_x;
	e.max_y = max_y;
	e.previous = previous;
}

// The common case, no kerning and no spacing, two lanes at a time: the pen
// (x, y), the picture's lower-left and upper-right corners from one load of
// the glyph's box, the same products and sums as above, lane by lane. The pen
// moves by (advance, 0), which leaves its y as it is unless y is -0 (the
// caller measures such texts one lane at a time).
template <class Code>
void measure_plain(Extent& e, const Code* codes, unsigned n, const Font& font, float scale)
{
	const __m128 s = _mm_set1_ps(scale);
	__m128 pen = _mm_setr_ps(e.x, e.y, 0.0f, 0.0f);
	__m128 lo_min = _mm_setr_ps(e.min_x, e.min_y, 0.0f, 0.0f);
	__m128 hi_max = _mm_setr_ps(e.max_x, e.max_y, 0.0f, 0.0f);
	for (const Code* c = codes; c != codes + n; ++c) {
		const GlyphBox& b = box_of(font, *c);
		// xoffset, bottom, width and height, scaled.
		const __m128 a = _mm_mul_ps(_mm_loadu_ps(&b.xoffset0), s);
		const __m128 lo = _mm_add_ps(pen, a);
		const __m128 hi = _mm_add_ps(lo, _mm_movehl_ps(a, a));
		lo_min = _mm_min_ps(lo, lo_min);
		hi_max = _mm_max_ps(hi, hi_max);
		pen = _mm_add_ps(pen, _mm_mul_ss(_mm_load_ss(&b.xadvance0), s));
	}
	e.x = _mm_cvtss_f32(pen);
	e.min_x = _mm_cvtss_f32(lo_min);
	e.min_y = _mm_cvtss_f32(_mm_shuffle_ps(lo_min, lo_min, 1));
	e.max_x = _mm_cvtss_f32(hi_max);
	e.max_y = _mm_cvtss_f32(_mm_shuffle_ps(hi_max, hi_max, 1));
}

template <bool KERNING, class Code>
void measure_spaced(Extent& e, const Code* codes, unsigned n, const Font& font, const GuiText& o)
{
	const float scale = font.scale(o.font_size), letter_spacing = o.letter_spacing;
	if (spaced(letter_spacing) || n == 0) {
		measure_with<KERNING, true>(e, codes, n, font, scale, letter_spacing);
		return;
	}
	measure_with<KERNING, true>(e, codes, 1, font, scale, letter_spacing);
	if (KERNING || (e.y == 0.0f && std::signbit(e.y)))
		measure_with<KERNING, false>(e, codes + 1, n - 1, font, scale, letter_spacing);
	else
		measure_plain(e, codes + 1, n - 1, font, scale);
}

template <class Code>
void measure(Extent& e, const Code* codes, unsigned n, const Font& font, const GuiText& o)
{
	if (font.has_kerning())
		measure_spaced<true>(e, codes, n, font, o);
	else
		measure_spaced<false>(e, codes, n, font, o);
}

bool contains(const Array<unsigned>& set, unsigned c)
{
	for (unsigned x : set)
		if (x == c)
			return true;
	return false;
}

// The word wrapper's character classes.
enum : uint8_t { RETURN = 1, WHITE = 2, SOFT = 4 };

// The classes of a wrap's three character sets, with a table for the codes
// below 128.
class CharacterClasses {
public:
	CharacterClasses(const Array<unsigned>& soft, const Array<unsigned>& white, const Array<unsigned>& ret)
	    : _soft(soft), _white(white), _ret(ret)
	{
		memset(_ascii, 0, sizeof(_ascii));
		const auto mark = [this](const Array<unsigned>& set, uint8_t bit) {
			for (unsigned c : set)
				if (c < 128)
					_ascii[c] |= bit;
		};
		mark(ret, RETURN);
		mark(white, WHITE);
		mark(soft, SOFT);
	}
	uint8_t of(unsigned c) const
	{
		if (c < 128)
			return _ascii[c];
		return uint8_t((contains(_ret, c) ? RETURN : 0) | (contains(_white, c) ? WHITE : 0) |
		               (contains(_soft, c) ? SOFT : 0));
	}

private:
	const Array<unsigned>& _soft;
	const Array<unsigned>& _white;
	const Array<unsigned>& _ret;
	uint8_t _ascii[128];
};

// Splits code points into rows that fit a width: a row may end after a soft
// divider or whitespace (whitespace wins), the character that does not fit
// starts the next row, a return character ends its row and is dropped, and
// whitespace after a return is skipped. Every row starts without a previous
// character, so no kerning pair reaches across rows. `Rows` makes the row
// strings from a range of the codes.
template <class Code, class Rows>
class Wrapper {
public:
	Wrapper(const Font& font, const Code* glyphs, unsigned n, const CharacterClasses& classes, Rows& rows)
	    : _font(font), _glyphs(glyphs), _n(n), _classes(classes), _rows(rows), _x(0.0f), _row_start(0), _row_end(0),
	      _soft_clip(0), _white_clip(0), _last_glyph(0)
	{
	}

	void wrap(float width, float font_size, float letter_spacing)
	{
		const unsigned n = _n;
		const float scale = _font.scale(font_size);
		const bool kerning = _font.has_kerning();
		while (_row_end < n) {
			const unsigned c = _glyphs[_row_end];
			const uint8_t classes = _classes.of(c);
			if (classes & RETURN) {
				clip_row(false);
				eat_one();
				while (_row_end < n && (_classes.of(_glyphs[_row_end]) & WHITE))
					eat_one();
				_last_glyph = 0;
				continue;
			}
			if (classes & WHITE)
				_white_clip = _row_end + 1;
			if (classes & SOFT)
				_soft_clip = _row_end + 1;
			// The right edge of the character's picture, as place finds it.
			const GlyphBox& b = box_of(_font, _glyphs[_row_end]);
			float xoffset = b.xoffset0, xadvance = b.xadvance0;
			if (kerning) {
				const KerningPair* pair = _font.lookup(_last_glyph, c);
				const float k = pair ? pair->xoffset : 0.0f;
				xoffset = b.xoffset + k;
				xadvance = b.xadvance + k;
			}
			const float right = (_x + xoffset * scale) + b.width * scale;
			_x += xadvance * scale;
			if (right > width) {
				// A row holds at least one character.
				if (_row_end == _row_start)
					++_row_end;
				clip_row(true);
			} else {
				_x += letter_spacing;
				++_row_end;
				_last_glyph = c;
			}
		}
		if (_row_end != _row_start)
			_rows.store(_glyphs + _row_start, _row_end - _row_start);
	}

private:
	void clip_row(bool wrap)
	{
		unsigned clip = _row_end;
		if (wrap) {
			if (_soft_clip != _row_start)
				clip = _soft_clip;
			if (_white_clip != _row_start)
				clip = _white_clip;
		}
		_rows.store(_glyphs + _row_start, clip - _row_start);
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

	const Font& _font;
	const Code* _glyphs;
	unsigned _n;
	const CharacterClasses& _classes;
	Rows& _rows;
	float _x;
	unsigned _row_start;
	unsigned _row_end;
	unsigned _soft_clip;
	unsigned _white_clip;
	unsigned _last_glyph;
};

// Rows of an ASCII text are its own bytes.
struct AsciiRows {
	Vector<DynamicString>& result;
	void store(const unsigned char* codes, unsigned n)
	{
		result.emplace_back(reinterpret_cast<const char*>(codes), n);
	}
};

// Rows of decoded code points, encoded again.
struct EncodedRows {
	Vector<DynamicString>& result;
	void store(const unsigned* codes, unsigned n)
	{
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		Array<char> text(ta);
		encoding::utf8_encode(codes, n, text);
		result.emplace_back(text.begin(), text.size());
	}
};

}  // namespace gui_text_internal

using namespace gui_text_internal;

const FontResource* Gui::kept_font(IdString64 name) const
{
	return _font && name == _font_name && _resource_manager.version() == _font_version ? _font : nullptr;
}

const FontResource& Gui::font_resource(IdString64 name)
{
	if (const FontResource* kept = kept_font(name))
		return *kept;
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
		GlyphWriter(Font(*resource), o).write(v, codes, n, o.x, o.y);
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
	Extent e{o.x, o.y, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, 0};
	const auto measure_codes = [&](const auto* codes, unsigned n) {
		if (n == 0)
			e.min_x = e.min_y = e.max_x = e.max_y = 0.0f;
		else
			measure(e, codes, n, Font(font_resource(o.font)), o);
	};
	const unsigned ascii = ascii_length(o.text);
	if (ascii != NOT_ASCII) {
		measure_codes(reinterpret_cast<const unsigned char*>(o.text), ascii);
	} else {
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		Array<unsigned> codes(ta);
		decode(o.text, codes);
		measure_codes(codes.begin(), codes.size());
	}
	return TextMetrics{vector2(e.min_x, e.min_y), vector2(e.max_x, e.max_y), vector2(e.x, e.y)};
}

void Gui::word_wrap(Vector<DynamicString>& result, const GuiText& o, float width, const char* soft_dividers,
                    const char* whitespace, const char* return_string)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<unsigned> soft(ta), white(ta), ret(ta);
	const unsigned ascii = ascii_length(o.text);
	Array<unsigned> glyphs(ta);
	if (ascii == NOT_ASCII)
		decode(o.text, glyphs);
	decode(soft_dividers, soft);
	decode(whitespace, white);
	decode(return_string, ret);
	const CharacterClasses classes(soft, white, ret);
	const Font font(font_resource(o.font));
	if (ascii != NOT_ASCII) {
		AsciiRows rows{result};
		Wrapper<unsigned char, AsciiRows>(font, reinterpret_cast<const unsigned char*>(o.text), ascii, classes, rows)
		    .wrap(width, o.font_size, o.letter_spacing);
	} else {
		EncodedRows rows{result};
		Wrapper<unsigned, EncodedRows>(font, glyphs.begin(), glyphs.size(), classes, rows)
		    .wrap(width, o.font_size, o.letter_spacing);
	}
}

Gui::TextRun::TextRun(Gui& gui, IdString64 font, IdString32 material, uint64_t bytes)
    : _gui(gui), _font_name(font), _material_name(material)
{
	if (!gui.sri || !gui.sri->srs)
		return;
	// What draw_text would find for each text, or the run stays shut and the
	// texts go through it (and its checks and warnings) one by one.
	const Material* m = find_material(gui._init.cloned_materials, material);
	const FontResource* f = gui.kept_font(font);
	if (!m || !f)
		return;
	_material = m->render_handle;
	_handle = gui.render_handle;
	_id = gui._id;
	// Restyled by the first text.
	_glyphs.emplace(Font(*f), GuiText());
	_stream = &gui.sri->srs->render_package_stream(0);
	_at = _start = _stream->reserve(bytes);
	_end = _start + bytes;
}

Gui::TextRun::~TextRun()
{
	if (_stream) {
		_gui._id = _id;
		_stream->advance_write_head(unsigned(_at - _start));
	}
}

bool Gui::TextRun::takes(const GuiText& t, unsigned length) const
{
	return t.font == _font_name && t.material == _material_name && ascii_length(t.text) == length;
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
