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
	FontResource header;
	Glyph glyph;
};

const Glyph* glyphs_of(const FontResource& f)
{
	return reinterpret_cast<const Glyph*>(reinterpret_cast<const char*>(&f) + HEADER_SIZE);
}

bool finite(float v) { return std::isfinite(v); }

bool positive(float v) { return finite(v) && v > 0.0f; }

}  // namespace font_internal

using namespace font_internal;

Font::Font(const FontResource& f)
    : _font(f), _glyphs(glyphs_of(f)), _kerning_pairs(reinterpret_cast<const KerningPair*>(_glyphs + f.num_glyphs)),
      _index(reinterpret_cast<const FontIndex*>(_kerning_pairs + f.num_kerning_pairs))
{
}

const Glyph* Font::lookup(uint32_t code) const
{
	if (code < FontIndex::CODES) {
		const uint32_t i = _index->glyph[code];
		return i ? _glyphs + (i - 1) : nullptr;
	}
	// A binary search whose steps are selects rather than branches: the text's
	// code points are no pattern a branch predictor can follow.
	const Glyph* first = _glyphs;
	uint32_t n = _font.num_glyphs;
	while (n > 1) {
		const uint32_t half = n / 2;
		first = first[half - 1].code < code ? first + half : first;
		n -= half;
	}
	return n == 1 && first->code == code ? first : nullptr;
}

const KerningPair* Font::lookup(uint32_t left, uint32_t right) const
{
	if (_font.num_kerning_pairs == 0 || (left < FontIndex::CODES && !_index->kerned_left[left]))
		return nullptr;
	const KerningPair key{left, right, 0.0f};
	uint32_t lo = 0, hi = _font.num_kerning_pairs;
	while (lo < hi) {
		const uint32_t mid = lo + (hi - lo) / 2;
		if (_kerning_pairs[mid] < key)
			lo = mid + 1;
		else
			hi = mid;
	}
	if (lo < _font.num_kerning_pairs && _kerning_pairs[lo].left == left && _kerning_pairs[lo].right == right)
		return &_kerning_pairs[lo];
	return nullptr;
}

const Glyph& Font::glyph_or_first(uint32_t code) const
{
	const Glyph* g = lookup(code);
	return g ? *g : _glyphs[0];
}

void Font::place(uint32_t previous_code, uint32_t code, float& x, float y, float size, Vector3& bot_left,
                 Vector2& bot_left_uv, Vector3& top_right, Vector2& top_right_uv) const
{
	const float scale = size / _font.size;
	const Glyph& g = glyph_or_first(code);
	const KerningPair* pair = lookup(previous_code, code);
	const float k = pair ? pair->xoffset : 0.0f;
	bot_left.x = x + (g.xoffset + k) * scale;
	top_right.x = bot_left.x + g.width * scale;
	bot_left.y = top_right.y = 0.0f;
	bot_left.z = y + (_font.base_line - g.yoffset - g.height) * scale;
	top_right.z = bot_left.z + g.height * scale;
	bot_left_uv = vector2(g.x / _font.width, g.y / _font.height);
	top_right_uv = vector2(bot_left_uv.x + g.width / _font.width, bot_left_uv.y + g.height / _font.height);
	x += (g.xadvance + k) * scale;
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
		if (i > 0 && g.code <= previous.code) {
			snprintf(error, error_size, "glyph %u (code %u) does not come after code %u", i, g.code, previous.code);
			return false;
		}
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

void font_resource::write_index(void* blob)
{
	const FontResource& f = *static_cast<const FontResource*>(blob);
	const Glyph* glyphs = glyphs_of(f);
	const KerningPair* pairs = reinterpret_cast<const KerningPair*>(glyphs + f.num_glyphs);
	FontIndex index;
	memset(&index, 0, sizeof(index));
	// Codes are sorted: the indexed ones come first.
	for (uint32_t i = 0; i < f.num_glyphs && glyphs[i].code < FontIndex::CODES; ++i)
		index.glyph[glyphs[i].code] = i + 1;
	for (uint32_t i = 0; i < f.num_kerning_pairs; ++i)
		if (pairs[i].left < FontIndex::CODES)
			index.kerned_left[pairs[i].left] = 1;
	memcpy(const_cast<KerningPair*>(pairs + f.num_kerning_pairs), &index, sizeof(index));
}

void* font_resource::load(void*, const IdString64& name, InputArchive& archive, Allocator& allocator,
                          RenderResourceContext*)
{
	ErrorContext ec("Loading font", name);
	const int64_t n = archive.size();
	const size_t size = n > 0 && n <= int64_t(UINT32_MAX) ? size_t(n) : 0;
	const size_t block = (size > sizeof(EmptyFont) ? size : sizeof(EmptyFont)) + sizeof(FontIndex);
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
	empty.header = FontResource{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1, 0};
	memcpy(blob, &empty, sizeof(empty));
	write_index(blob);
	return blob;
}

void font_resource::destroy(void*, void* resource, Allocator& allocator, RenderResourceContext*)
{
	allocator.deallocate(resource);
}

}  // namespace kelvaron
