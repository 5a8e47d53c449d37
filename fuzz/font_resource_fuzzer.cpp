// "font" resources from outside: the input is either the blob itself or the
// makings of a well-formed font with some of its bytes then overwritten. A
// font the check accepts is used as text layout uses it: every code point of
// a text looked up, placed after the one before it (kerning included), and
// the glyph and kerning tables searched for codes in and out of the font.

#include "application/gui/font.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/font_writer.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace kelvaron;

namespace {

std::vector<uint8_t> made_from(fuzz::ByteChoices& in)
{
	datagen::FontRecord f;
	f.size = float(1 + in.next(64));
	f.base_line = float(in.next(32));
	f.width = float(1 + in.next(512));
	f.height = float(1 + in.next(512));
	uint32_t code = in.next(64);
	for (uint32_t n = in.next(40); n > 0; --n) {
		datagen::GlyphRecord g;
		code += 1 + in.next(8);
		g.code = code;
		g.x = float(in.next(uint32_t(f.width)));
		g.y = float(in.next(uint32_t(f.height)));
		g.width = float(in.next(uint32_t(f.width - g.x) + 1));
		g.height = float(in.next(uint32_t(f.height - g.y) + 1));
		g.xoffset = float(int(in.next(9)) - 4);
		g.yoffset = float(in.next(16));
		g.xadvance = float(in.next(24));
		f.glyphs.push_back(g);
	}
	uint32_t left = 0;
	for (uint32_t n = in.next(8); n > 0; --n) {
		left += 1 + in.next(16);
		f.kerning_pairs.push_back({left, in.next(128), float(int(in.next(9)) - 4)});
	}
	return datagen::font_resource(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	std::vector<uint8_t> bytes = fuzz::resource_bytes(data, size, made_from);
	if (bytes.empty())
		return 0;
	// 16-aligned, as the loader allocates fonts, with room for the index it appends.
	std::vector<uint64_t> aligned((bytes.size() + font_resource::index_room(bytes.size()) + 15) / 8 + 2);
	memcpy(aligned.data(), bytes.data(), bytes.size());
	const void* blob = aligned.data();
	char error[256];
	if (!font_resource::validate(blob, bytes.size(), error, sizeof(error)))
		return 0;
	font_resource::write_index(aligned.data());
	const Font font(*static_cast<const FontResource*>(blob));
	// The text: code points drawn from the input's last bytes, some the font
	// has, some it lacks.
	float x = 0.0f;
	uint32_t previous = 0;
	const size_t n = bytes.size() < 64 ? bytes.size() : 64;
	for (size_t i = 0; i < n; ++i) {
		const uint32_t c = bytes[bytes.size() - 1 - i];
		Vector3 lo, hi;
		Vector2 lo_uv, hi_uv;
		font.place(previous, c, x, 0.0f, 16.0f, lo, lo_uv, hi, hi_uv);
		// Pictures lie inside the texture: their texture coordinates are in [0, 1].
		if (!(lo_uv.x >= 0.0f && hi_uv.x <= 1.0001f && lo_uv.y >= 0.0f && hi_uv.y <= 1.0001f))
			abort();
		if (font.has_glyph(c) != (font.lookup(c) != nullptr))
			abort();
		font.lookup(previous, c);
		previous = c;
	}
	return 0;
}
