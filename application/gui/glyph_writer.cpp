#include "application/gui/glyph_writer.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelvaron {

namespace glyph_writer_internal {

static_assert(sizeof(GuiVertex) == 36 && offsetof(GuiVertex, n) == 12 && offsetof(GuiVertex, c) == 24 &&
              offsetof(GuiVertex, uv) == 28);

// The glyph a code is drawn with: its box record, and its picture's box
// (xoffset, bottom, width and height) and texture coordinates in `box` and
// `uv`. An ASCII text's bytes are below 128, whose pictures the font's index
// holds in one record each, without a look-up of the glyph.
template <class Code>
[[gnu::always_inline]] inline const GlyphBox& picture(const Font& f, Code c, __m128& box, __m128& uv)
{
	if constexpr (sizeof(Code) == 1) {
		const unsigned i = c & 0x7Fu;
		const CodePicture& p = f.code_picture(i);
		box = _mm_loadu_ps(&p.xoffset0);
		uv = _mm_loadu_ps(&p.u0);
		return f.code_box(i);
	} else {
		const unsigned g = f.drawn_index(c);
		const GlyphBox& b = f.box(g);
		box = _mm_loadu_ps(&b.xoffset0);
		uv = _mm_loadu_ps(&f.uv(g).u0);
		return b;
	}
}

// One character placed from its picture: the corners (lx, ly, hx, hy), and
// the pen moved on. The corners are placed two lanes at a time, the same
// products and sums as Font::place, lane by lane; the pen's x is kept apart
// from its y (lane 1 of pen_y), which is blended in for each character, so
// that no sum touches the y.
template <bool KERNING, bool SPACED>
[[gnu::always_inline]] inline __m128 place_box(const Font& f, unsigned c, const GlyphBox& b, __m128 box, __m128 s,
                                               __m128 pen_y, float scale, float letter_spacing, float& x,
                                               unsigned& previous)
{
	float xadvance = b.xadvance0;
	if constexpr (KERNING) {
		const KerningPair* pair = f.lookup(previous, c);
		const float k = pair ? pair->xoffset : 0.0f;
		box = _mm_move_ss(box, _mm_set_ss(b.xoffset + k));
		xadvance = b.xadvance + k;
		previous = c;
	}
	const __m128 a = _mm_mul_ps(box, s);
	const __m128 lo = _mm_add_ps(_mm_blend_ps(pen_y, _mm_set_ss(x), 1), a);
	const __m128 hi = _mm_add_ps(lo, _mm_movehl_ps(a, a));
	x += xadvance * scale;
	if constexpr (SPACED)
		x += letter_spacing;
	return _mm_movelh_ps(lo, hi);
}

// One character placed from its code: the corners, and the texture
// coordinates (u0, v0, u1, v1) in `uv`.
template <bool KERNING, bool SPACED, class Code>
[[gnu::always_inline]] inline void place(const Font& f, const Code* code, __m128 s, __m128 pen_y, float scale,
                                         float letter_spacing, float& x, unsigned& previous, __m128& corners,
                                         __m128& uv)
{
	__m128 box;
	const GlyphBox& b = picture(f, *code, box, uv);
	corners = place_box<KERNING, SPACED>(f, *code, b, box, s, pen_y, scale, letter_spacing, x, previous);
}

// The text's vertices, six a character: the loop for either kind of codes.
//
// A character's six vertices are 54 words, written as thirteen stores of
// four words and one of two rather than three stores a vertex: the count of
// stores, not of bytes, bounds the loop. A vertex is x, depth, y, the normal
// (0, -1, 0), the colour, u and v; the vertices are lower-left, upper-left,
// lower-right, lower-right, upper-left, upper-right (wound the other way from
// a rectangle). Each word holds the value it would as a vertex written on
// its own, bit for bit.
template <bool KERNING, class Code>
void write_sse41(GuiVertex* v, const Code* codes, unsigned n, const Font& font, float scale,
                 const GlyphWriter::Style& o, const float (*)[8], float pen_x, float pen_base)
{
	// A copy, and values read once: the vertex stores could otherwise be
	// taken to change them.
	const Font f = font;
	const float letter_spacing = o.letter_spacing;
	const __m128 s = _mm_set1_ps(scale);
	const __m128 pen_y = _mm_setr_ps(0.0f, pen_base, 0.0f, 0.0f);
	// (depth, 0) twice: what a vertex's head takes between its x and its y,
	// and the normal's x after them.
	const __m128 depth = _mm_setr_ps(o.z, 0.0f, o.z, 0.0f);
	int colour_bits;
	memcpy(&colour_bits, &o.colour, sizeof(colour_bits));
	const __m128 colour = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, colour_bits));
	const __m128 minus_one = _mm_set1_ps(-1.0f), zero = _mm_setzero_ps();
	// The words that do not change from one character to the next.
	const __m128 normal_colour = _mm_blend_ps(_mm_blend_ps(zero, minus_one, 0x2), colour, 0x8);  // 0 -1 0 c
	const __m128 normal_colour_u = _mm_shuffle_ps(normal_colour, normal_colour, _MM_SHUFFLE(0, 3, 0, 1));  // -1 0 c _
	const __m128 normal_y = _mm_blend_ps(zero, minus_one, 0x4);                                          // 0 0 -1 0
	const __m128 depth_normal = _mm_blend_ps(_mm_blend_ps(zero, depth, 0x1), minus_one, 0x8);              // d _ 0 -1
	const __m128 zero_colour = _mm_shuffle_ps(normal_colour, zero, _MM_SHUFFLE(0, 0, 3, 0));              // 0 c _ _
	float x = pen_x;
	unsigned previous = 0;
	char* q = reinterpret_cast<char*>(v);
	for (const Code* code = codes; code != codes + n; ++code) {
		__m128 corners, uv;
		place<KERNING, true>(f, code, s, pen_y, scale, letter_spacing, x, previous, corners, uv);
		// (lo x, lo y, hi x, hi y), and (lo x, hi y, hi x, lo y).
		const __m128 crossed = _mm_shuffle_ps(corners, corners, _MM_SHUFFLE(1, 2, 3, 0));
		const __m128 lower_left = _mm_unpacklo_ps(corners, depth);   // lx d ly 0
		const __m128 upper_left = _mm_unpacklo_ps(crossed, depth);   // lx d hy 0
		const __m128 upper_right = _mm_unpackhi_ps(corners, depth);  // hx d hy 0
		const __m128 lower_right = _mm_unpackhi_ps(crossed, depth);  // hx d ly 0
		const auto shifted = [](__m128 high, __m128 low) {
			// low's last word, then high's first three.
			return _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(high), _mm_castps_si128(low), 12));
		};
		const __m128 w0 = lower_left;
		const __m128 w4 = _mm_insert_ps(normal_colour_u, uv, 0x30);                           // -1 0 c u0
		const __m128 w8 = shifted(upper_left, uv);                                             // v1 lx d hy
		const __m128 w16 = _mm_shuffle_ps(uv, lower_right, _MM_SHUFFLE(1, 0, 1, 0));          // u0 v0 hx d
		const __m128 w20 = _mm_insert_ps(normal_y, lower_right, 0x80);                        // ly 0 -1 0
		const __m128 w24 = shifted(_mm_shuffle_ps(uv, corners, _MM_SHUFFLE(2, 2, 3, 2)), normal_colour);  // c u1 v1 hx
		const __m128 w28 = _mm_insert_ps(depth_normal, corners, 0x50);                        // d ly 0 -1
		const __m128 w32 = _mm_shuffle_ps(zero_colour, uv, _MM_SHUFFLE(3, 2, 1, 0));          // 0 c u1 v1
		const __m128 w44 = shifted(upper_right, _mm_shuffle_ps(uv, uv, _MM_SHUFFLE(1, 1, 1, 1)));  // v0 hx d hy
		const __m128 tail = _mm_shuffle_ps(uv, uv, _MM_SHUFFLE(1, 2, 1, 2));                  // u1 v0
		float* const w = reinterpret_cast<float*>(q);
		_mm_storeu_ps(w, w0);
		_mm_storeu_ps(w + 4, w4);
		_mm_storeu_ps(w + 8, w8);
		_mm_storeu_ps(w + 12, normal_colour);
		_mm_storeu_ps(w + 16, w16);
		_mm_storeu_ps(w + 20, w20);
		_mm_storeu_ps(w + 24, w24);
		_mm_storeu_ps(w + 28, w28);
		_mm_storeu_ps(w + 32, w32);
		_mm_storeu_ps(w + 36, upper_left);
		_mm_storeu_ps(w + 40, w4);
		_mm_storeu_ps(w + 44, w44);
		_mm_storeu_ps(w + 48, normal_colour);
		_mm_storel_pi(reinterpret_cast<__m64*>(w + 52), tail);
		q += 6 * sizeof(GuiVertex);
	}
}


// The same words in eight-word stores: a character is six of them, one of
// four words and one of two, against fourteen stores. The character's own
// words are its corners and its picture's texture coordinates, eight values
// that one register holds; each store's words are picked from them by one
// permutation, and the words that are the same for every character of the
// style (the depth, the normal's 0 and -1, the colour) blended in.
//
// A letter spacing of 0 (of either sign) changes the pen only where it could
// turn a pen of -0 into 0, and once the first character is placed the pen is
// never -0: the spacing is added after the first character only when it is
// not 0, which takes one sum off the chain of sums the pen's x makes.
namespace avx2 {

// The lanes of the character's register.
enum : int { LX, LY, HX, HY, U0, V0, U1, V1 };

// For each of the six stores, the lane each word is picked from, and the
// words blended over them where the mask's bits are set. Of the blended
// words, 1 stands for the depth, 2 for the colour.
struct Store {
	int lane[8];
	float fixed[8];
	int mask;
};
constexpr Store STORES[6] = {
    {{LX, 0, LY, 0, 0, 0, 0, U0}, {0, 1, 0, 0, -1, 0, 2, 0}, 0x7A},   // lx d ly 0 -1 0 c u0
    {{V1, LX, 0, HY, 0, 0, 0, 0}, {0, 0, 1, 0, 0, -1, 0, 2}, 0xF4},   // v1 lx d hy 0 -1 0 c
    {{U0, V0, HX, 0, LY, 0, 0, 0}, {0, 0, 0, 1, 0, 0, -1, 0}, 0xE8},  // u0 v0 hx d ly 0 -1 0
    {{0, U1, V1, HX, 0, LY, 0, 0}, {2, 0, 0, 0, 1, 0, 0, -1}, 0xD1},  // c u1 v1 hx d ly 0 -1
    {{0, 0, U1, V1, LX, 0, HY, 0}, {0, 2, 0, 0, 0, 1, 0, 0}, 0xA3},   // 0 c u1 v1 lx d hy 0
    {{0, 0, 0, U0, V0, HX, 0, HY}, {-1, 0, 2, 0, 0, 0, 1, 0}, 0x47},  // -1 0 c u0 v0 hx d hy
};

__attribute__((target("avx2"))) void prepare(float (*fixed)[8], const GlyphWriter::Style& style)
{
	float colour;
	memcpy(&colour, &style.colour, sizeof(colour));
	const __m256 depth8 = _mm256_set1_ps(style.z), colour8 = _mm256_set1_ps(colour), one8 = _mm256_set1_ps(1.0f),
	             two8 = _mm256_set1_ps(2.0f);
	for (unsigned i = 0; i < 6; ++i) {
		const __m256 f = _mm256_loadu_ps(STORES[i].fixed);
		const __m256 with_depth = _mm256_blendv_ps(f, depth8, _mm256_cmp_ps(f, one8, _CMP_EQ_OQ));
		_mm256_store_ps(fixed[i], _mm256_blendv_ps(with_depth, colour8, _mm256_cmp_ps(f, two8, _CMP_EQ_OQ)));
	}
}

// What a text's characters share, in registers.
struct Shared {
	__m256i lane[6];
	// Read where they lie, as the blends' second operands: the registers
	// are the lanes' and the character's.
	const float (*fixed)[8];
	// 0 -1 0 c, as the second store's last four words: stored on its own
	// for every character, so it is kept in a register.
	__m128 normal_colour;
	__m128 s;
	__m128 pen_y;
	float scale;
	float letter_spacing;
};

template <bool KERNING, bool SPACED, class Code>
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void put(float*& w, const Code* code, const Font& f,
                                                                     const Shared& t, float& x, unsigned& previous)
{
	__m256 own;
	__m128 uv;
	if constexpr (sizeof(Code) == 1) {
		// The picture's box and texture coordinates in one load, the
		// corners then blended over the box.
		const unsigned i = *code & 0x7Fu;
		const __m256 p = _mm256_loadu_ps(&f.code_picture(i).xoffset0);
		uv = _mm256_extractf128_ps(p, 1);
		const __m128 corners = place_box<KERNING, SPACED>(f, *code, f.code_box(i), _mm256_castps256_ps128(p), t.s,
		                                                  t.pen_y, t.scale, t.letter_spacing, x, previous);
		own = _mm256_blend_ps(p, _mm256_castps128_ps256(corners), 0x0F);
	} else {
		__m128 corners;
		place<KERNING, SPACED>(f, code, t.s, t.pen_y, t.scale, t.letter_spacing, x, previous, corners, uv);
		own = _mm256_insertf128_ps(_mm256_castps128_ps256(corners), uv, 1);
	}
#define KV_GLYPH_STORE(i)                                                                     \
	_mm256_storeu_ps(w + 8 * i, _mm256_blend_ps(_mm256_permutevar8x32_ps(own, t.lane[i]), \
	                                            _mm256_load_ps(t.fixed[i]), STORES[i].mask))
	KV_GLYPH_STORE(0);
	KV_GLYPH_STORE(1);
	KV_GLYPH_STORE(2);
	KV_GLYPH_STORE(3);
	KV_GLYPH_STORE(4);
	KV_GLYPH_STORE(5);
#undef KV_GLYPH_STORE
	_mm_storeu_ps(w + 48, t.normal_colour);
	_mm_storel_pi(reinterpret_cast<__m64*>(w + 52), _mm_shuffle_ps(uv, uv, _MM_SHUFFLE(1, 2, 1, 2)));  // u1 v0
	w += 54;
}

template <bool KERNING, bool SPACED, class Code>
__attribute__((target("avx2"))) void put_all(float* w, const Code* codes, const Code* end, const Font& f,
                                              const Shared& t, float x, unsigned previous)
{
	for (const Code* code = codes; code != end; ++code)
		put<KERNING, SPACED>(w, code, f, t, x, previous);
}

template <bool KERNING, class Code>
__attribute__((target("avx2"))) void write(GuiVertex* v, const Code* codes, unsigned n, const Font& font,
                                            float scale, const GlyphWriter::Style& style, const float (*fixed)[8],
                                            float pen_x, float pen_base)
{
	if (n == 0)
		return;
	// A copy, and values read once: the vertex stores could otherwise be
	// taken to change them.
	const Font f = font;
	Shared t;
	t.scale = scale;
	t.letter_spacing = style.letter_spacing;
	t.s = _mm_set1_ps(scale);
	t.pen_y = _mm_setr_ps(0.0f, pen_base, 0.0f, 0.0f);
	for (unsigned i = 0; i < 6; ++i) {
		t.lane[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(STORES[i].lane));
		// Hidden from the compiler, which would otherwise take the
		// permutation apart into two or three narrower shuffles.
		__asm__("" : "+x"(t.lane[i]));
	}
	t.fixed = fixed;
	t.normal_colour = _mm_load_ps(fixed[1] + 4);
	float* const w = reinterpret_cast<float*>(v);
	if (!(t.letter_spacing == 0.0f)) {
		put_all<KERNING, true>(w, codes, codes + n, f, t, pen_x, 0);
		return;
	}
	// The first character with its spacing, the others without.
	float* rest = w;
	float x = pen_x;
	unsigned previous = 0;
	put<KERNING, true>(rest, codes, f, t, x, previous);
	put_all<KERNING, false>(rest, codes + 1, codes + n, f, t, x, previous);
}

}  // namespace avx2

bool has_avx2()
{
	__builtin_cpu_init();
	return __builtin_cpu_supports("avx2");
}

}  // namespace glyph_writer_internal

bool GlyphWriter::available(Kind k) { return k == SSE41 || glyph_writer_internal::has_avx2(); }

GlyphWriter::Kind GlyphWriter::widest()
{
	// Asked once: the answer does not change while the program runs.
	static const Kind kind = glyph_writer_internal::has_avx2() ? AVX2 : SSE41;
	return kind;
}

GlyphWriter::GlyphWriter(const Font& font, const GuiText& style, Kind kind) : _font(font), _kind(kind)
{
	using namespace glyph_writer_internal;
	const bool kerning = font.has_kerning();
	if (kind == AVX2) {
		_write_ascii = kerning ? &avx2::write<true, unsigned char> : &avx2::write<false, unsigned char>;
		_write_decoded = kerning ? &avx2::write<true, unsigned> : &avx2::write<false, unsigned>;
	} else {
		_write_ascii = kerning ? &write_sse41<true, unsigned char> : &write_sse41<false, unsigned char>;
		_write_decoded = kerning ? &write_sse41<true, unsigned> : &write_sse41<false, unsigned>;
	}
	restyle(style);
}

void GlyphWriter::restyle(const GuiText& o)
{
	_style = Style{o.font_size, o.letter_spacing, o.z, o.color};
	_scale = _font.scale(o.font_size);
	if (_kind == AVX2)
		glyph_writer_internal::avx2::prepare(_fixed, _style);
}

}  // namespace kelvaron
