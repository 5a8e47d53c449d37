#pragma once
// What the performance HUD's history graphs (frame times, peers, quality of
// service, navigation) share: the painter of their primitives, their colours,
// the cap of a history at the graph's width, the scale rule and the font's
// average character width.

#include "application/gui/gui.h"
#include "application/gui/gui_rect_run.h"
#include "application/gui/gui_text_run.h"
#include "foundation/collection/deque.h"
#include "foundation/collection/id_string.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>

namespace kelvaron::hud::graph_parts {

constexpr Color8 WHITE = 0xFFFFFFFFu;
constexpr Color8 BLACK = 0xFF000000u;
constexpr Color8 GRID = 0x40000000u;
constexpr Color8 GREEN = 0xFF00FF00u;
constexpr Color8 RED = 0xFFFF0000u;
constexpr Color8 BLUE = 0xFF0000FFu;
constexpr Color8 ORANGE = 0xFF804000u;
constexpr Color8 ROW_BG = 0x80FFFFFFu;

// One graph's draw: rectangles and texts in one GUI and font, each on the
// layer after the one before, or all on one layer.
class GraphPainter {
public:
	explicit GraphPainter(bool layered = true) : _layered(layered) {}

	void begin(Gui& gui, IdString64 font, IdString32 material, uint32_t font_size)
	{
		_gui = &gui;
		_font = font;
		_material = material;
		_font_size = font_size;
		_layer = 0;
	}
	void rect(float x, float y, float w, float h, Color8 c) { _gui->rect(rect_of(x, y, w, h, c)); }
	// The same into a run of rectangles opened on the painter's GUI.
	void rect(Gui::RectRun& run, float x, float y, float w, float h, Color8 c) { run.rect(rect_of(x, y, w, h, c)); }
	// The same into a run of rectangles and texts opened on the painter's
	// GUI, font and material.
	void rect(Gui::TextRun& run, float x, float y, float w, float h, Color8 c) { run.rect(rect_of(x, y, w, h, c)); }
	void print(const char* text, uint32_t x, uint32_t y, Color8 c) { _gui->text(text_of(text, x, y, c)); }
	// The same into a run as above; the text is `length` characters below
	// 0x80.
	void print(Gui::TextRun& run, const char* text, unsigned length, uint32_t x, uint32_t y, Color8 c)
	{
		run.text(text_of(text, x, y, c), length);
	}
	// The next rectangle or text left out of the painter's GUI or of a run,
	// which takes its id and layer all the same.
	void leave_out()
	{
		_gui->leave_out(1);
		next_layer();
	}
	void leave_out(Gui::TextRun& run)
	{
		run.leave_out();
		next_layer();
	}
	// The layer the next primitive takes and how far each moves it on, and
	// the painter going on `n` layers further, for a loop that counts its
	// primitives' layers itself.
	int32_t layer() const { return _layer; }
	int32_t layer_step() const { return _layered ? 1 : 0; }
	void skip_layers(int32_t n) { _layer += n; }
	Gui& gui() const { return *_gui; }
	IdString64 font() const { return _font; }
	IdString32 material() const { return _material; }
	uint32_t font_size() const { return _font_size; }

private:
	int32_t next_layer() { return _layered ? _layer++ : _layer; }
	GuiText text_of(const char* text, uint32_t x, uint32_t y, Color8 c)
	{
		GuiText t;
		t.text = text;
		t.font = _font;
		t.material = _material;
		t.font_size = static_cast<float>(_font_size);
		t.x = static_cast<float>(x);
		t.y = static_cast<float>(y);
		t.color = c;
		t.layer = next_layer();
		return t;
	}
	GuiRect rect_of(float x, float y, float w, float h, Color8 c)
	{
		GuiRect r;
		r.x = x;
		r.y = y;
		r.width = w;
		r.height = h;
		r.color = c;
		r.layer = next_layer();
		return r;
	}

	Gui* _gui = nullptr;
	IdString64 _font;
	IdString32 _material;
	uint32_t _font_size = 0;
	int32_t _layer = 0;
	bool _layered;
};

// Whether what lies below y = 0 on the GUI lies below the screen's bottom
// edge, at any screen size: on a screen GUI that is not moved up, docked to
// the top or turned upside down, as the HUD's is.
inline bool bottom_is_screen_edge(const Gui& gui)
{
	const Gui::Init& i = gui.init();
	return i.screen && !(i.y > 0.0f) && !i.dock_top && i.h_scale > 0.0f;
}

// Whether a rectangle from y up by h lies wholly below y = 0, on such a GUI
// below the screen, where nothing of it can be seen. The top is summed as
// rect sums it; a height that is not a number keeps the rectangle.
inline bool below_screen(float y, float h) { return y < 0.0f && y + h < 0.0f; }

// A history's samples by index through the pointers of its one or two runs
// in memory: a copy a loop keeps in registers.
struct Samples {
	explicit Samples(const Deque<float>& d) : runs(d.runs()), size(runs.first_size + runs.second_size) {}
	float operator[](unsigned i) const { return i < runs.first_size ? runs.first[i] : runs.second[i - runs.first_size]; }
	Deque<float>::Runs runs;
	unsigned size;
};

// One sample a pixel column: the oldest go.
inline void cap_history(Deque<float>& d, uint32_t n)
{
	while (d.size() > n)
		d.pop_front();
}

// Eight lanes each keep the largest they saw: a sample replaces a lane's
// value only when it is larger, as it would the single running value, so the
// result is the same value (samples that are not numbers never replace one).
// maxps(s, lane) is that choice, lane for lane: it gives its second operand
// unless the first is larger.
inline float largest_in(const float* s, unsigned n, float m)
{
	__m128 low = _mm_set1_ps(m), high = low;
	unsigned i = 0;
	for (; i + 8 <= n; i += 8) {
		low = _mm_max_ps(_mm_loadu_ps(s + i), low);
		high = _mm_max_ps(_mm_loadu_ps(s + i + 4), high);
	}
	alignas(16) float lanes[8];
	_mm_store_ps(lanes, low);
	_mm_store_ps(lanes + 4, high);
	for (unsigned k = 4; k < 8; ++k)
		lanes[k - 4] = lanes[k] > lanes[k - 4] ? lanes[k] : lanes[k - 4];
	for (; i < n; ++i)
		lanes[0] = s[i] > lanes[0] ? s[i] : lanes[0];
	for (unsigned k = 1; k < 4; ++k)
		lanes[0] = lanes[k] > lanes[0] ? lanes[k] : lanes[0];
	return lanes[0];
}

inline float largest_sample(const Deque<float>& d, float m)
{
	const Deque<float>::Runs r = d.runs();
	return largest_in(r.second, r.second_size, largest_in(r.first, r.first_size, m));
}

// The largest sample raised to a power of ten or half of one; 0 for 0.
inline float history_scale(float m)
{
	if (!(m > 0.0f))
		return 0.0f;
	const float p = std::pow(10.0f, std::ceil(std::log10(m)));
	return m < p * 0.5f ? p * 0.5f : p;
}

// A tenth of the width of "SSSSSSSSSS" in the font, in whole pixels.
inline uint32_t average_char_width(Gui& gui, IdString64 font, IdString32 material, uint32_t font_size)
{
	GuiText t;
	t.text = "SSSSSSSSSS";
	t.font = font;
	t.material = material;
	t.font_size = static_cast<float>(font_size);
	const Gui::TextMetrics m = gui.text_metrics(t);
	const float w = (m.max.x - m.min.x) * 0.1f;
	return w > 0.0f ? static_cast<uint32_t>(w) : 0;
}

}  // namespace kelvaron::hud::graph_parts
