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
// below 128. A set of ASCII bytes is its own code points, all of them in the
// table, and is not decoded: only the other sets keep their code points for
// the codes past the table.
class CharacterClasses {
public:
	CharacterClasses(const char* soft, const char* white, const char* ret, Allocator& a)
	    : _soft(a), _white(a), _ret(a)
	{
		memset(_ascii, 0, sizeof(_ascii));
		add(soft, SOFT, _soft);
		add(white, WHITE, _white);
		add(ret, RETURN, _ret);
	}
	// For a code below 128.
	uint8_t ascii(unsigned c) const { return _ascii[c & 0x7Fu]; }
	uint8_t of(unsigned c) const
	{
		if (c < 128)
			return _ascii[c];
		return uint8_t((contains(_ret, c) ? RETURN : 0) | (contains(_white, c) ? WHITE : 0) |
		               (contains(_soft, c) ? SOFT : 0));
	}
	template <class Code>
	uint8_t of_code(Code c) const
	{
		if constexpr (sizeof(Code) == 1)
			return ascii(c);
		else
			return of(c);
	}

private:
	void add(const char* s, uint8_t bit, Array<unsigned>& codes)
	{
		if (!s)
			return;
		// The ASCII bytes before a multi-byte sequence decode as themselves,
		// so marking them before the decoding marks nothing it would not.
		const char* p = s;
		for (; *p; ++p) {
			const unsigned char b = static_cast<unsigned char>(*p);
			if (b >= 0x80)
				break;
			_ascii[b] |= bit;
		}
		if (!*p)
			return;
		decode(s, codes);
		for (unsigned c : codes)
			if (c < 128)
				_ascii[c] |= bit;
	}

	Array<unsigned> _soft;
	Array<unsigned> _white;
	Array<unsigned> _ret;
	uint8_t _ascii[128];
};

// Splits codes into rows that fit a width: a row may end after a soft
// divider or whitespace (whitespace wins), the character that does not fit
// starts the next row, a return character ends its row and is dropped, and
// whitespace after a return is skipped. Every row starts without a previous
// character, so no kerning pair reaches across rows. `Rows` makes the row
// strings from a range of the codes.
//
// The pen, the row's start and its break points are locals for the whole
// loop, so a character that fits costs a class and a box read, the edge
// test and the pen's move. Without letter spacing the pen does not add it:
// a row's pen starts at +0 and a sum is -0 only when both terms are, so the
// pen is never -0 and adding a spacing of 0 of either sign leaves it as it is.
template <bool KERNING, bool SPACED, class Code, class Rows>
void wrap_with(const Code* codes, unsigned n, const Font& font, const CharacterClasses& classes, float width,
               float scale, float letter_spacing, Rows& rows)
{
	unsigned start = 0, i = 0, soft_clip = 0, white_clip = 0, previous = 0;
	float x = 0.0f;
	// An ASCII text's boxes from a pointer held for the loop: the row stores
	// are calls the compiler cannot see into, so through the font it would
	// read the index's address again for every character.
	const GlyphBox* const code_boxes = sizeof(Code) == 1 ? &font.code_box(0) : nullptr;
	const auto box = [&](Code c) -> const GlyphBox& {
		if constexpr (sizeof(Code) == 1)
			return code_boxes[c & 0x7Fu];
		else
			return box_of(font, c);
	};
	while (i < n) {
		const Code c = codes[i];
		const uint8_t k = classes.of_code(c);
		if (k & RETURN) [[unlikely]] {
			rows.store(codes + start, i - start);
			++i;
			while (i < n && (classes.of_code(codes[i]) & WHITE))
				++i;
			start = soft_clip = white_clip = i;
			x = 0.0f;
			previous = 0;
			continue;
		}
		white_clip = (k & WHITE) ? i + 1 : white_clip;
		soft_clip = (k & SOFT) ? i + 1 : soft_clip;
		// The right edge of the character's picture, as place finds it.
		const GlyphBox& b = box(c);
		float xoffset = b.xoffset0, xadvance = b.xadvance0;
		if constexpr (KERNING) {
			const KerningPair* pair = font.lookup(previous, unsigned(c));
			const float kern = pair ? pair->xoffset : 0.0f;
			xoffset = b.xoffset + kern;
			xadvance = b.xadvance + kern;
		}
		const float right = (x + xoffset * scale) + b.width * scale;
		if (right > width) [[unlikely]] {
			// A row holds at least one character.
			unsigned clip = i == start ? i + 1 : i;
			if (soft_clip != start)
				clip = soft_clip;
			if (white_clip != start)
				clip = white_clip;
			rows.store(codes + start, clip - start);
			start = i = soft_clip = white_clip = clip;
			x = 0.0f;
			previous = 0;
			continue;
		}
		x += xadvance * scale;
		if constexpr (SPACED)
			x += letter_spacing;
		++i;
		if constexpr (KERNING)
			previous = unsigned(c);
	}
	if (i != start)
		rows.store(codes + start, i - start);
}

template <class Code, class Rows>
void wrap_rows(const Code* codes, unsigned n, const Font& font, const CharacterClasses& classes, float width,
               const GuiText& o, Rows& rows)
{
	const float scale = font.scale(o.font_size), letter_spacing = o.letter_spacing;
	if (font.has_kerning()) {
		if (spaced(letter_spacing))
			wrap_with<true, true>(codes, n, font, classes, width, scale, letter_spacing, rows);
		else
			wrap_with<true, false>(codes, n, font, classes, width, scale, letter_spacing, rows);
	} else {
		if (spaced(letter_spacing))
			wrap_with<false, true>(codes, n, font, classes, width, scale, letter_spacing, rows);
		else
			wrap_with<false, false>(codes, n, font, classes, width, scale, letter_spacing, rows);
	}
}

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
	const unsigned ascii = ascii_length(o.text);
	Array<unsigned> glyphs(ta);
	if (ascii == NOT_ASCII)
		decode(o.text, glyphs);
	const CharacterClasses classes(soft_dividers, whitespace, return_string, ta);
	const Font font(font_resource(o.font));
	if (ascii != NOT_ASCII) {
		AsciiRows rows{result};
		wrap_rows(reinterpret_cast<const unsigned char*>(o.text), ascii, font, classes, width, o, rows);
	} else {
		EncodedRows rows{result};
		wrap_rows(glyphs.begin(), glyphs.size(), font, classes, width, o, rows);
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
