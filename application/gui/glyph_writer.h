#pragma once
// Writes the vertices of text objects, six a character, as a GUI text's
// package carries them. A frame of tables is thousands of characters, and
// writing their vertices is most of its cost, so they are written with the
// widest vector stores the processor has, and what the characters of texts
// of one style share is prepared once for all of them. Every writer gives
// every word the value the plain placement rules give it, bit for bit.

#include "application/gui/font.h"
#include "application/gui/gui.h"

#include <cstdint>
#include <cstring>

namespace kelvaron {

class GlyphWriter {
public:
	// The ways of writing; every machine has the first. Tests hold them to
	// each other.
	enum Kind : uint32_t { SSE41, AVX2 };
	static bool available(Kind k);
	// The widest the machine has.
	static Kind widest();

	// For texts in `font` of the size, letter spacing, depth and colour of
	// `style`; the font's resource must outlive the writer.
	GlyphWriter(const Font& font, const GuiText& style, Kind kind = widest());

	// Whether o's size, letter spacing, depth and colour are the writer's,
	// bit for bit.
	bool fits(const GuiText& o) const
	{
		// Word by word: the text's words are not next to each other.
		const auto differs = [](const auto& a, const auto& b) {
			uint32_t x, y;
			memcpy(&x, &a, sizeof(x));
			memcpy(&y, &b, sizeof(y));
			return x ^ y;
		};
		return (differs(o.font_size, _style.font_size) | differs(o.letter_spacing, _style.letter_spacing) |
		        differs(o.z, _style.z) | differs(o.color, _style.colour)) == 0;
	}
	// Takes o's size, letter spacing, depth and colour.
	void restyle(const GuiText& o);

	// ASCII bytes (below 0x80) or decoded code points, n of them, from the
	// pen at (x, y), y the base line; v has room for 6 * n vertices.
	void write(GuiVertex* v, const unsigned char* codes, unsigned n, float x, float y) const
	{
		_write_ascii(v, codes, n, _font, _scale, _style, _fixed, x, y);
	}
	void write(GuiVertex* v, const unsigned* codes, unsigned n, float x, float y) const
	{
		_write_decoded(v, codes, n, _font, _scale, _style, _fixed, x, y);
	}

	// What the writers read.
	struct Style {
		float font_size;
		float letter_spacing;
		float z;
		Color8 colour;
	};

private:
	template <class Code>
	using Writes = void (*)(GuiVertex* v, const Code* codes, unsigned n, const Font& font, float scale,
	                        const Style& style, const float (*fixed)[8], float x, float y);

	Font _font;
	Kind _kind;
	Style _style;
	float _scale;
	// Chosen once for the kind and the font: a run's texts are many and
	// short.
	Writes<unsigned char> _write_ascii;
	Writes<unsigned> _write_decoded;
	// The words of a character's vertices that are the same for every
	// character of the style, as the wide writer blends them in.
	alignas(32) float _fixed[6][8];
};

}  // namespace kelvaron
