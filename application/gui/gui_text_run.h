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
	// The ids rect and text return.
	unsigned rect(const GuiRect& r);
	// t.text is `length` characters below 0x80 and then a 0, in the run's
	// font and material.
	unsigned text(const GuiText& t, unsigned length);

	TextRun(const TextRun&) = delete;
	TextRun& operator=(const TextRun&) = delete;

private:
	Gui& _gui;
	RenderPackageStream* _stream = nullptr;
	IdString64 _font_name;
	IdString32 _material_name;
	uint32_t _material = 0;
	// Set while the run is open.
	const FontResource* _font = nullptr;
	// Made for the first text's style, restyled for each text of another.
	std::optional<GlyphWriter> _glyphs;
	char* _start = nullptr;
	char* _at = nullptr;
	char* _end = nullptr;
};

}  // namespace kelvaron
