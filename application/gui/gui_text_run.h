#pragma once
// Rectangles and texts on one GUI, queued as Gui::rect and Gui::text queue
// them, with the same packages and the same ids, into stream room taken once:
// for the HUD's tables, hundreds of rows of a bar and two texts a frame, where
// finding the material, the font and the room again for each text costs more
// than its glyphs. A run takes ASCII texts of one font and one material, and
// opens only when queuing each would have found everything in place: a
// stream, the GUI's copy of the material, and the font as the last text
// found it still loaded. A run that is not open queues nothing; its caller
// queues one object after another instead. While a run is open nothing else
// may be queued on the GUI's stream, and a run adds at most the bytes it was
// opened for.

#include "application/gui/font.h"
#include "application/gui/glyph_writer.h"
#include "application/gui/gui.h"
#include "application/gui/gui_rect_run.h"
#include "foundation/collection/id_string.h"
#include "foundation/error/error.h"

#include <cstdint>
#include <optional>

namespace kelvaron {

class Gui::TextRun {
public:
	static constexpr uint64_t RECT_BYTES = gui_runs::RECT_PACKAGE;
	// A text's package is its head and the vertices of each character.
	static constexpr uint64_t TEXT_HEAD_BYTES = gui_runs::OBJECT_HEAD;
	static constexpr uint64_t GLYPH_BYTES = 6 * sizeof(GuiVertex);

	TextRun(Gui& gui, IdString64 font, IdString32 material, uint64_t bytes);
	~TextRun();

	bool open() const { return _start != nullptr; }
	// The id the next object would take, taken without queuing it
	// (Gui::leave_out), in an open run.
	unsigned leave_out()
	{
		KV_ASSERT(_start, "an object left out of a run that is not open");
		return _id++;
	}
	// The ids rect and text return. Inline: a table's rows are hundreds a
	// frame, and each queues three objects.
	[[gnu::always_inline]] unsigned rect(const GuiRect& r)
	{
		const unsigned id = _id++;
		KV_ASSERT(_start && uint64_t(_end - _at) >= RECT_BYTES, "a rectangle past what the run was opened for");
		gui_runs::put_rect(_at, _handle, id, r);
		_at += RECT_BYTES;
		return id;
	}
	// t.text is `length` characters below 0x80 and then a 0, in the run's
	// font and material.
	[[gnu::always_inline]] unsigned text(const GuiText& t, unsigned length)
	{
		KV_DEBUG_ASSERT(takes(t, length), "a run's texts are ASCII texts of its font and material");
		const unsigned id = _id++;
		const uint64_t bytes = TEXT_HEAD_BYTES + GLYPH_BYTES * length;
		KV_ASSERT(_start && uint64_t(_end - _at) >= bytes, "a text past what the run was opened for");
		GuiVertex* v = gui_runs::put_object_head(_at, _handle, id, t.layer, 6 * length, _material);
		if (length) {
			if (!_glyphs->fits(t))
				_glyphs->restyle(t);
			_glyphs->write(v, reinterpret_cast<const unsigned char*>(t.text), length, t.x, t.y);
		}
		_at += bytes;
		return id;
	}

	TextRun(const TextRun&) = delete;
	TextRun& operator=(const TextRun&) = delete;

private:
	bool takes(const GuiText& t, unsigned length) const;

	Gui& _gui;
	RenderPackageStream* _stream = nullptr;
	IdString64 _font_name;
	IdString32 _material_name;
	uint32_t _material = 0;
	uint32_t _handle = 0;
	// The GUI's next id, kept here while the run is open: the package
	// stores could otherwise be taken to change it.
	unsigned _id = 0;
	// Set while the run is open; restyled for each text of another style.
	std::optional<GlyphWriter> _glyphs;
	char* _start = nullptr;
	char* _at = nullptr;
	char* _end = nullptr;
};

}  // namespace kelvaron
