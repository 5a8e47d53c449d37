/*
 * Reads a font as one block of memory: header, glyphs sorted by code, sorted kerning pairs, and
 * behind them an index computed at load time. Loading checks the raw bytes first, because writing
 * the index and searching rely on the order and ranges the check establishes. A refused font is
 * replaced by an empty one in the same block and indexed the same way. Font objects then only
 * point into that block, which has to outlive them.
 */
#include "application/gui/font.h"

#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/allocator.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace font_internal {

constexpr size_t HEADER_SIZE = sizeof(FontResource);

// What a refused font becomes: one empty glyph, so that every character
// draws nothing and measures nothing.
struct EmptyFont {
	// Laid out like a resource with one glyph and no pairs, so glyphs_of works on it unchanged.
	FontResource header;
	Glyph glyph;
};

const Glyph* glyphs_of(const FontResource& f)
{
	return reinterpret_cast<const Glyph*>(reinterpret_cast<const char*>(&f) + HEADER_SIZE);
}

// Where the index starts: 16-aligned past the kerning pairs, so that a box is
// one aligned load.
size_t index_offset(const FontResource& f)
{
	// An end of 100 gives 112, and 96 stays 96. The address is aligned only if the block is, which
	// load asks for.
	const size_t end = HEADER_SIZE + size_t(f.num_glyphs) * sizeof(Glyph) + size_t(f.num_kerning_pairs) * sizeof(KerningPair);
	return (end + 15) & ~size_t(15);
}

bool finite(float v) { return std::isfinite(v); }

bool positive(float v) { return finite(v) && v > 0.0f; }

}  // namespace font_internal

using namespace font_internal;

// Expects the index that write_index puts behind the font, in its order: FontIndex, one GlyphUv
// per glyph, one GlyphBox per glyph. Later initialisers use earlier members, so the members must
// be declared in this order.
Font::Font(const FontResource& f)
    : _font(f), _glyphs(glyphs_of(f)), _kerning_pairs(reinterpret_cast<const KerningPair*>(_glyphs + f.num_glyphs)),
      _index(reinterpret_cast<const FontIndex*>(reinterpret_cast<const char*>(&f) + index_offset(f))),
      _uvs(reinterpret_cast<const GlyphUv*>(_index + 1)),
      _boxes(reinterpret_cast<const GlyphBox*>(_uvs + f.num_glyphs))
{
}

const Glyph* Font::search(uint32_t code) const
{
	// A binary search whose steps are selects rather than branches: the text's
	// code points are no pattern a branch predictor can follow.
	const Glyph* first = _glyphs;
	// A code that is present stays within the n glyphs from first. Looking for 66 in 32, 65, 66,
	// 97: half is 2 and 65 < 66, so first moves to 66; then 66 < 66 fails, n becomes 1 and the
	// code matches.
	uint32_t n = _font.num_glyphs;
	while (n > 1) {
		const uint32_t half = n / 2;
		first = first[half - 1].code < code ? first + half : first;
		n -= half;
	}
	return n == 1 && first->code == code ? first : nullptr;
}

const KerningPair* Font::search(uint32_t left, uint32_t right) const
{
	const KerningPair key{left, right, 0.0f};
	uint32_t lo = 0, hi = _font.num_kerning_pairs;
	while (lo < hi) {
		const uint32_t mid = lo + (hi - lo) / 2;
		if (_kerning_pairs[mid] < key)
			lo = mid + 1;
		else
			hi = mid;
	}
	// lo is the first pair not below the key, which may be past the end or a different pair.
	if (lo < _font.num_kerning_pairs && _kerning_pairs[lo].left == left && _kerning_pairs[lo].right == right)
		return &_kerning_pairs[lo];
	return nullptr;
}

bool font_resource::validate(const void* blob, size_t size, char* error, size_t error_size)
{
	if (size < HEADER_SIZE) {
		snprintf(error, error_size, "%zu bytes, shorter than the %zu-byte header", size, HEADER_SIZE);
		return false;
	}
	FontResource f;
	memcpy(&f, blob, sizeof(f));
	if (f.num_glyphs == 0) {
		snprintf(error, error_size, "the font has no glyphs, not even the one that stands in for missing characters");
		return false;
	}
	// Summed in 64 bits, where two 32-bit counts cannot overflow. The match is exact, so trailing
	// bytes are refused as well.
	const uint64_t needed = HEADER_SIZE + uint64_t(f.num_glyphs) * sizeof(Glyph) +
	                        uint64_t(f.num_kerning_pairs) * sizeof(KerningPair);
	if (needed != size) {
		snprintf(error, error_size, "%u glyphs and %u kerning pairs take %" PRIu64 " bytes, the resource has %zu",
		         f.num_glyphs, f.num_kerning_pairs, needed, size);
		return false;
	}
	if (!positive(f.size) || !positive(f.width) || !positive(f.height) || !finite(f.line_height) ||
	    !finite(f.base_line)) {
		snprintf(error, error_size, "size %g, texture %g x %g, line height %g, base line %g: not usable", f.size,
		         f.width, f.height, f.line_height, f.base_line);
		return false;
	}
	const char* bytes = static_cast<const char*>(blob);
	Glyph previous{};
	for (uint32_t i = 0; i < f.num_glyphs; ++i) {
		Glyph g;
		memcpy(&g, bytes + HEADER_SIZE + size_t(i) * sizeof(Glyph), sizeof(g));
		// Strictly rising codes are what the binary search needs, and rule out duplicates. The
		// first glyph is exempt, as its code may be 0.
		if (i > 0 && g.code <= previous.code) {
			snprintf(error, error_size, "glyph %u (code %u) does not come after code %u", i, g.code, previous.code);
			return false;
		}
		// Finiteness is tested explicitly because NaN would pass all the range comparisons.
		if (!finite(g.xoffset) || !finite(g.yoffset) || !finite(g.xadvance) || !finite(g.x) || !finite(g.y) ||
		    !finite(g.width) || !finite(g.height) || g.width < 0.0f || g.height < 0.0f || g.x < 0.0f || g.y < 0.0f ||
		    g.x + g.width > f.width || g.y + g.height > f.height) {
			snprintf(error, error_size, "glyph %u (code %u) at %g, %g of %g x %g does not lie in the %g x %g texture", i,
			         g.code, g.x, g.y, g.width, g.height, f.width, f.height);
			return false;
		}
		previous = g;
	}
	const char* pairs = bytes + HEADER_SIZE + size_t(f.num_glyphs) * sizeof(Glyph);
	KerningPair last{};
	for (uint32_t i = 0; i < f.num_kerning_pairs; ++i) {
		KerningPair p;
		memcpy(&p, pairs + size_t(i) * sizeof(KerningPair), sizeof(p));
		if (i > 0 && !(last < p)) {
			snprintf(error, error_size, "kerning pair %u (%u, %u) does not come after (%u, %u)", i, p.left, p.right,
			         last.left, last.right);
			return false;
		}
		if (!finite(p.xoffset)) {
			snprintf(error, error_size, "kerning pair %u (%u, %u) moves by %g", i, p.left, p.right, p.xoffset);
			return false;
		}
		last = p;
	}
	return true;
}

// Works from the byte size because load allocates before it knows the glyph count. The 15 covers
// the worst alignment gap.
size_t font_resource::index_room(size_t size)
{
	// A font that passes the check holds at most size / sizeof(Glyph) glyphs.
	return 15 + sizeof(FontIndex) + (size / sizeof(Glyph)) * (sizeof(GlyphUv) + sizeof(GlyphBox));
}

void font_resource::write_index(void* blob)
{
	const FontResource& f = *static_cast<const FontResource*>(blob);
	const Glyph* glyphs = glyphs_of(f);
	const KerningPair* pairs = reinterpret_cast<const KerningPair*>(glyphs + f.num_glyphs);
	// The additions and products place used to make for every character; the
	// same operations in the same order, so the results are the same to the
	// bit. The pair's 0 is a variable, so that the sum is made as it was.
	const float no_pair = 0.0f;
	const auto box_of = [&](const Glyph& g) {
		GlyphBox b;
		b.xoffset0 = g.xoffset + no_pair;
		b.bottom = f.base_line - g.yoffset - g.height;
		b.width = g.width;
		b.height = g.height;
		b.xadvance0 = g.xadvance + no_pair;
		b.xoffset = g.xoffset;
		b.xadvance = g.xadvance;
		b.unused = 0.0f;
		return b;
	};
	const auto uv_of = [&](const Glyph& g) {
		GlyphUv uv;
		// A glyph at x 64, 32 wide, in a 256-wide texture gets u0 0.25 and u1 0.375. The check has
		// ruled out a zero width or height.
		uv.u0 = g.x / f.width;
		uv.v0 = g.y / f.height;
		uv.u1 = uv.u0 + g.width / f.width;
		uv.v1 = uv.v0 + g.height / f.height;
		return uv;
	};
	FontIndex index;
	memset(&index, 0, sizeof(index));
	// Codes are sorted: the indexed ones come first.
	for (uint32_t i = 0; i < f.num_glyphs && glyphs[i].code < FontIndex::CODES; ++i)
		index.glyph[glyphs[i].code] = i + 1;
	for (uint32_t c = 0; c < FontIndex::CODES; ++c) {
		index.drawn[c] = index.glyph[c] ? index.glyph[c] - 1 : 0;
		index.box[c] = box_of(glyphs[index.drawn[c]]);
		const GlyphUv uv = uv_of(glyphs[index.drawn[c]]);
		index.picture[c] = CodePicture{index.box[c].xoffset0, index.box[c].bottom, index.box[c].width,
		                               index.box[c].height, uv.u0, uv.v0, uv.u1, uv.v1};
	}
	for (uint32_t i = 0; i < f.num_kerning_pairs; ++i)
		if (pairs[i].left < FontIndex::CODES)
			index.kerned_left[pairs[i].left] = 1;
	// The same offset and order as in Font's constructor; the two must change together.
	char* at = static_cast<char*>(blob) + index_offset(f);
	memcpy(at, &index, sizeof(index));
	at += sizeof(index);
	for (uint32_t i = 0; i < f.num_glyphs; ++i) {
		const GlyphUv uv = uv_of(glyphs[i]);
		memcpy(at + size_t(i) * sizeof(uv), &uv, sizeof(uv));
	}
	at += size_t(f.num_glyphs) * sizeof(GlyphUv);
	for (uint32_t i = 0; i < f.num_glyphs; ++i) {
		const GlyphBox b = box_of(glyphs[i]);
		memcpy(at + size_t(i) * sizeof(b), &b, sizeof(b));
	}
}

void* font_resource::load(void*, const IdString64& name, InputArchive& archive, Allocator& allocator,
                          RenderResourceContext*)
{
	ErrorContext ec("Loading font", name);
	const int64_t n = archive.size();
	// An empty, failed or over-long size becomes 0, which skips the read and then fails the header
	// check.
	const size_t size = n > 0 && n <= int64_t(UINT32_MAX) ? size_t(n) : 0;
	// Never smaller than the empty font, so that the fallback fits whatever was read.
	const size_t font = size > sizeof(EmptyFont) ? size : sizeof(EmptyFont);
	const size_t block = font + index_room(font);
	void* blob = allocator.allocate(block, 16);
	memset(blob, 0, block);
	if (size)
		archive.read(blob, unsigned(size));
	char error[256];
	if (validate(blob, size, error, sizeof(error))) {
		write_index(blob);
		return blob;
	}
	KV_ERROR("Font %s refused: %s", name.to_id_hex(), error);
	EmptyFont empty{};
	// One glyph, no pairs; a texture of 1 x 1 keeps the divisions in write_index defined.
	empty.header = FontResource{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1, 0};
	memcpy(blob, &empty, sizeof(empty));
	write_index(blob);
	return blob;
}

void font_resource::destroy(void*, void* resource, Allocator& allocator, RenderResourceContext*)
{
	// Font and index share one block, so this frees both.
	allocator.deallocate(resource);
}

}  // namespace kelvaron
