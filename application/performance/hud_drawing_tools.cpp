/*
 * Draws the HUD's tables, pie charts and frame-time graph by queuing rectangles, triangles and
 * texts on a GUI, and reads a few named values for display. The text table collects rows first,
 * their characters packed into one shared buffer, and turns them into primitives when drawn. The
 * pie row feeds one message list to both a chart and that table, so wedges and legend lines share
 * colours, then moves a cursor on for the next chart. The frame graph trims its history to its
 * width before scaling it, so drawing also changes stored state.
 */
#include "application/performance/hud_drawing_tools.h"

#include "application/gui/gui_text_run.h"
#include "application/network/message_stats.h"
#include "application/network/transport.h"
#include "application/performance/row_format.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/error/error.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/statistics.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>

namespace kelvaron {

namespace hud_drawing_tools_internal {

// A row's bar reaches this far past its texts on both sides, and its lower edge lies RECT_MARGIN_Y
// under the base line, leaving room for descenders.
constexpr float RECT_MARGIN_X = 3.0f;
constexpr float RECT_MARGIN_Y = 3.0f;
constexpr Color8 HEADER_BG = 0xC8404040u;
constexpr Color8 ROW_BG = 0xC8202020u;
constexpr Color8 WHITE = 0xFFFFFFFFu;
constexpr Color8 LEGEND_BG = 0xFFE8E8E8u;
constexpr float TWO_PI = 6.28318530718f;

// What the HUD's fixed layout of four charts a row leaves for each legend's
// label column: five margins of 16 and four value columns of 48.
constexpr uint32_t PIE_LAYOUT_FIXED = hud::PieDrawer::MIN_WIDTH;

// Triangle corners carry the screen's vertical in the third component; the middle one stays zero.
Vector3 gui_point(float x, float y) { return Vector3{x, 0.0f, y}; }

// No byte of the n at s is 0x80 or above, eight looked at a time.
bool all_ascii(const char* s, uint32_t n)
{
	// Bytes are gathered with OR and tested once at the end, so there is no early exit. An empty
	// range counts as ASCII.
	uint64_t seen = 0;
	uint32_t i = 0;
	for (; i + 8 <= n; i += 8) {
		// memcpy reads eight bytes at any alignment, which a cast pointer could not do portably.
		uint64_t word;
		memcpy(&word, s + i, sizeof(word));
		seen |= word;
	}
	for (; i < n; ++i)
		seen |= static_cast<unsigned char>(s[i]);
	return (seen & 0x8080808080808080ull) == 0;
}

}  // namespace hud_drawing_tools_internal

using namespace hud_drawing_tools_internal;

namespace hud {

// --- TextDrawer ---------------------------------------------------------------

TextDrawer::TextDrawer(Allocator& a, ResourceID font, IdString32 material, uint32_t column0_width,
                       uint32_t column1_width, uint32_t line_height, uint32_t font_size)
    : _font(font), _material(material), _column0_width(column0_width), _column1_width(column1_width),
      _line_height(line_height), _font_size(font_size), _rows(a), _texts(a)
{
}

TextDrawer::Row& TextDrawer::add_texts(const char* c0, unsigned n0, const char* c1, unsigned n1, Color8 bg_color,
                                       Color8 tx_color)
{
	// Rows keep offsets, not pointers, so a growing buffer leaves earlier texts valid. For "ab"
	// and "7" in an empty buffer, at0 is 0, at1 is 3 and the new size is 5, two terminators
	// included.
	const uint32_t at0 = _texts.size(), at1 = at0 + n0 + 1;
	// A text read from an earlier row moves with the buffer when it grows.
	const uintptr_t start = reinterpret_cast<uintptr_t>(_texts.begin()), end = start + _texts.size();
	// Gives a source's offset when it lies in this drawer's own buffer, else -1. This must be
	// worked out before the resize, which may move the characters the pointer refers to.
	const auto offset = [&](const char* c) {
		const uintptr_t p = reinterpret_cast<uintptr_t>(c);
		return p >= start && p < end ? int64_t(p - start) : int64_t(-1);
	};
	const int64_t in0 = offset(c0), in1 = offset(c1);
	_texts.resize(at1 + n1 + 1);
	char* t = _texts.begin();
	memmove(t + at0, in0 < 0 ? c0 : t + in0, n0);
	t[at0 + n0] = 0;
	memmove(t + at1, in1 < 0 ? c1 : t + in1, n1);
	t[at1 + n1] = 0;
	// The returned reference points into _rows, so a later add that grows the array invalidates
	// it.
	_rows.push_back(Row{bg_color, tx_color, Text(_texts, at0, n0), Text(_texts, at1, n1)});
	return _rows.back();
}

TextDrawer::Row& TextDrawer::add_generic(const char* c0, const char* c1, Color8 bg_color, Color8 tx_color)
{
	// strlen needs a real string, so a null column becomes an empty one.
	c0 = c0 ? c0 : "";
	c1 = c1 ? c1 : "";
	return add_texts(c0, unsigned(strlen(c0)), c1, unsigned(strlen(c1)), bg_color, tx_color);
}

TextDrawer::Row& TextDrawer::add_header(const char* text) { return add_generic(text, "", HEADER_BG, WHITE); }

TextDrawer::Row& TextDrawer::add_formatted(Color8 bg_color, Color8 tx_color, const char* column0, const char* format,
                                           va_list args)
{
	char value[4096];
	const int n = format_row_value(value, sizeof(value), format, args);
	// The result is the length the full text would have had. At 5000, for instance, the buffer
	// holds 4095 characters and a terminator, so the length is capped there; a negative result
	// falls back to measuring the buffer.
	const unsigned length = n < 0 ? unsigned(strlen(value)) : n < int(sizeof(value)) ? unsigned(n) : unsigned(sizeof(value) - 1);
	column0 = column0 ? column0 : "";
	// A text ends at its first 0, as the GUI reads it.
	return add_texts(column0, unsigned(strlen(column0)), value, unsigned(strnlen(value, length)), bg_color, tx_color);
}

TextDrawer::Row& TextDrawer::add_row(const char* column0, const char* column1, ...)
{
	va_list args;
	va_start(args, column1);
	// The value is formatted and copied before this returns, so ending the argument list
	// afterwards is fine.
	Row& r = add_formatted(ROW_BG, WHITE, column0, column1, args);
	va_end(args);
	return r;
}

TextDrawer::Row& TextDrawer::add_row(Color8 bg_color, Color8 tx_color, const char* column0, const char* column1, ...)
{
	va_list args;
	va_start(args, column1);
	Row& r = add_formatted(bg_color, tx_color, column0, column1, args);
	va_end(args);
	return r;
}

TextDrawer::Row& TextDrawer::add_count(const char* column0, uint32_t count)
{
	// The largest 32-bit count has ten digits, so sixteen bytes hold it with its terminator.
	char digits[16];
	char* p = digits + sizeof(digits);
	*--p = 0;
	// Digits are written backwards from the terminator: 305 stores 5, 0, 3 and leaves p at "305",
	// length 3. Testing after the body makes a count of 0 give "0".
	do {
		*--p = char('0' + count % 10);
		count /= 10;
	} while (count);
	column0 = column0 ? column0 : "";
	return add_texts(column0, unsigned(strlen(column0)), p, unsigned(digits + sizeof(digits) - 1 - p), ROW_BG, WHITE);
}

void TextDrawer::draw(Gui* gui, uint32_t x, uint32_t y)
{
	if (_rows.empty())
		return;
	GuiRect bar;
	bar.layer = 0;
	bar.x = float(x) - RECT_MARGIN_X;
	bar.width = float(_column0_width + _column1_width) + 2.0f * RECT_MARGIN_X;
	bar.height = float(_line_height);
	GuiText text;
	text.layer = 1;
	text.font = _font;
	text.material = _material;
	text.font_size = float(_font_size);
	// Shared by the batched and the plain path so both queue the same primitives in the same
	// order. An empty value is queued too, so a row takes three ids, the number leave_out
	// reserves.
	const auto queue_rows = [&](auto&& queue_rect, auto&& queue_text) {
		for (uint32_t i = 0; i < _rows.size(); ++i) {
			const Row& row = _rows[i];
			// Rows run down the screen, below the first base line, and may
			// leave it at the bottom: the GUI clips, not the arithmetic.
			const float yi = float(y) - float(i) * float(_line_height);
			// With y 600 and a line height of 15, the third row has its base line at 570 and its
			// bar from 567 to 582, so neighbouring bars touch without a gap.
			bar.y = yi - RECT_MARGIN_Y;
			bar.color = row.bg_color;
			queue_rect(bar);
			text.color = row.tx_color;
			text.y = yi;
			text.x = float(x);
			text.text = row.column0.c_str();
			queue_text(text, row.column0.size());
			text.x = float(x + _column0_width);
			text.text = row.column1.c_str();
			queue_text(text, row.column1.size());
		}
	};
	// Every text is ASCII and ends at its terminator: the characters are the
	// buffer less one terminator a text.
	if (all_ascii(_texts.begin(), _texts.size())) {
		// Two texts a row mean two terminators a row: a 20-byte buffer with 2 rows holds 16
		// characters. The size in bytes below rests on one byte being one glyph, hence the ASCII
		// test.
		const uint64_t characters = _texts.size() - 2ull * _rows.size();
		const uint64_t bytes = _rows.size() * (Gui::TextRun::RECT_BYTES + 2 * Gui::TextRun::TEXT_HEAD_BYTES) +
		                       characters * Gui::TextRun::GLYPH_BYTES;
		Gui::TextRun run(*gui, _font, _material, bytes);
		// A run that does not open has gone out of scope before the plain path below queues the
		// same rows one by one.
		if (run.open()) {
			// Inlined: hundreds of texts a frame, each otherwise a call.
			queue_rows([&run](const GuiRect& r) __attribute__((always_inline)) { run.rect(r); },
			           [&run](const GuiText& t, uint32_t length)
			               __attribute__((always_inline)) { run.text(t, length); });
			return;
		}
	}
	queue_rows([gui](const GuiRect& r) { gui->rect(r); }, [gui](const GuiText& t, uint32_t) { gui->text(t); });
}

// --- PieChart -------------------------------------------------------------------

void PieChart::draw(Gui* gui, uint32_t x, uint32_t y, float r, uint32_t sectors, uint32_t layer)
{
	// The shares are divided by _max and the step by sectors, so neither may be zero.
	if (_elements.empty() || _max < 1e-6f || sectors == 0)
		return;
	const float step = 1.0f / float(sectors);
	const float cx = float(x), cy = float(y);
	GuiTriangle wedge;
	wedge.layer = int32_t(layer);
	wedge.p0 = gui_point(cx, cy);
	wedge.color = WHITE;
	uint32_t element = 0;
	float passed = 0.0f;
	for (float t = step; t < 1.0f; t += step) {
		const float a0 = (t - step) * TWO_PI, a1 = t * TWO_PI;
		// Clockwise from straight up, y growing upward.
		wedge.p1 = gui_point(cx + r * std::sin(a0), cy + r * std::cos(a0));
		wedge.p2 = gui_point(cx + r * std::sin(a1), cy + r * std::cos(a1));
		// A wedge takes the share that holds its far edge. With a maximum of 100 and values 30 and
		// 70, wedges up to about 0.30 of the circle get the first colour and later ones the
		// second. The loop may pass several shares at once, so a zero or very thin share can get
		// no wedge.
		while (element < _elements.size() && t > passed + _elements[element].v / _max) {
			passed += _elements[element].v / _max;
			++element;
		}
		if (element < _elements.size())
			wedge.color = _elements[element].c;
		gui->triangle(wedge);
	}
}

// --- PieDrawer ------------------------------------------------------------------

const Color8 PieDrawer::COLORS[NUM_COLORS] = {0xFF6699CC, 0xFFC2B280, 0xFFCD5B45, 0xFF654321,
                                              0xFF5D3954, 0xFF08457E, 0xFF986960, 0xFF536878,
                                              0xFFDE5D83, 0xFF79443B, 0xFF0095B6, 0xFF40408B};

// A width of 1232 gives label columns of (1232 - 272) / 4 = 240. The table's 48, 15 and 14 repeat
// _legend_width2, _line_height and _font_size, which the layout sums use, so change them together.
// _drawer reads _legend_width1 and must stay declared after it.
PieDrawer::PieDrawer(Allocator& a, ResourceID& font, IdString32 material, Gui& g, uint32_t width, uint32_t height)
    : _allocator(a), _gui(g), _x(0), _y(height), _max_row_height(0), _pie_radius(50), _pie_margin(16),
      _pie_sectors(200), _font_size(14), _line_height(15), _legend_width2(48),
      _legend_width1(width >= PIE_LAYOUT_FIXED ? (width - PIE_LAYOUT_FIXED) / 4 : 0),
      _drawer(a, font, material, _legend_width1, 48, 15, 14)
{
	// A narrower width would wrap the unsigned legend width round to billions
	// of pixels.
	KV_ASSERT(width >= PIE_LAYOUT_FIXED, "Pie charts need a width of at least %u, not %u", PIE_LAYOUT_FIXED, width);
}

void PieDrawer::draw_pie(const char* header, const MessageStats& stats_object)
{
	PieChart chart(_allocator);
	Vector<MessageStats::Node> nodes(_allocator);
	const unsigned total = stats_object.sorted_by_name(nodes);
	chart.set_max(float(total));
	// Height used by this column: 132 for the pie and its margins, then 15 for the title and 15
	// for each message, so three messages make 192.
	uint32_t h = 2 * (_pie_margin + _pie_radius);
	_drawer.add_header(header);
	h += _line_height;
	for (uint32_t i = 0; i < nodes.size(); ++i) {
		// Wedge and legend text take the same colour; the thirteenth message starts the palette
		// again.
		const Color8 c = COLORS[i % NUM_COLORS];
		chart.add_element(c, float(nodes[i].size));
		_drawer.add_row(LEGEND_BG, c, nodes[i].name.c_str(), "%5u B", nodes[i].size);
		h += _line_height;
	}
	chart.draw(&_gui, _x + _pie_margin + _pie_radius, _y - _pie_margin - _pie_radius, float(_pie_radius), _pie_sectors,
	           1);
	_drawer.draw(&_gui, _x + _pie_margin, _y - 2 * _pie_radius - 2 * _pie_margin - _font_size);
	// The drawer is reused, so rows left here would show again in the next chart's legend.
	_drawer.clear();
	_x += _pie_margin + _legend_width1 + _legend_width2;
	_max_row_height = h > _max_row_height ? h : _max_row_height;
}

void PieDrawer::newline()
{
	_x = 0;
	// After a tallest column of 192 the next row starts 208 lower. The height is then reset so
	// that it measures the new row alone.
	_y -= _max_row_height + _pie_margin;
	_max_row_height = 0;
}

// --- FpsGraph -------------------------------------------------------------------

FpsGraph::FpsGraph(Allocator& a) : _fps_history(a) {}

void FpsGraph::draw(ResourceID font, IdString32 material, Gui& gui, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                    float fps_target, float fps_limit, float tolerance)
{
	// The painter has no GUI until begin, which also restarts its layers at 0, so this comes
	// before the first primitive.
	_painter.begin(gui, font, material, 12);
	graph_parts::cap_history(_fps_history, w);
	const float fx = float(x), bottom = float(y) - float(h), fh = float(h);
	_painter.rect(fx - 3.0f, bottom, float(w) + 6.0f, fh, 0xAA000000u);
	float tol_mult = 1.0f - tolerance;
	// The floor keeps the divisions below finite when the tolerance reaches 1; the ceiling ignores
	// a negative tolerance.
	tol_mult = tol_mult < 0.01f ? 0.01f : tol_mult > 1.0f ? 1.0f : tol_mult;
	// With a target of 60, a limit of 30 and a tolerance of 0.1, bars are green up to 1/54 s (18.5
	// ms) and amber up to 1/27 s (37 ms), and the full height stands for 47 ms.
	const float target_time = 1.0f / (fps_target * tol_mult);
	const float limit_time = 1.0f / (fps_limit * tol_mult);
	const float max_time = limit_time + 0.01f;
	// The run ends before the lines and labels are drawn.
	{
		Gui::RectRun bars(gui, _fps_history.size());
		for (uint32_t i = 0; i < _fps_history.size(); ++i) {
			const float dt = _fps_history[i];
			float normalized_time = dt / max_time;
			normalized_time = normalized_time < 0.0f ? 0.0f : normalized_time > 1.0f ? 1.0f : normalized_time;
			const Color8 c = dt <= target_time ? 0xFF009600u : dt <= limit_time ? 0xFFC8AF00u : 0xFFC80000u;
			_painter.rect(bars, fx + float(i), bottom, 1.0f, fh * normalized_time, c);
		}
	}
	// The lines use the nominal rates without the tolerance, so a bar may rise a little above a
	// line before its colour changes.
	const float target_y = bottom + fh * ((1.0f / fps_target) / max_time);
	const float limit_y = bottom + fh * ((1.0f / fps_limit) / max_time);
	_painter.rect(fx, target_y, float(w), 1.0f, 0xC800C800u);
	_painter.rect(fx, limit_y, float(w), 1.0f, 0xC8C80000u);
	const float lines[2][2] = {{fps_target, target_y}, {fps_limit, limit_y}};
	for (const auto& line : lines) {
		char label[128];
		format_row_value(label, sizeof(label), "%3.1f ", static_cast<double>(line[0]));
		const uint32_t ly = uint32_t(int(line[1]));
		// The dark copy, one pixel right and up, goes first; the light one takes a later layer and
		// covers it, leaving a shadow.
		_painter.print(label, x + 1, ly + 1, 0xFF323232u);
		_painter.print(label, x, ly, 0xFFC8C8C8u);
	}
}

// --- readers and legends ----------------------------------------------------

void draw_legend(Gui& gui, const char* name, int x, uint32_t y, ResourceID font, IdString32 material,
                 uint32_t font_size, Color8 c)
{
	GuiRect swatch;
	swatch.x = float(x);
	swatch.y = float(y);
	swatch.width = 6.0f;
	swatch.height = 6.0f;
	swatch.color = c;
	swatch.layer = 0;
	gui.rect(swatch);
	GuiText t;
	t.text = name;
	t.x = float(x + 12);
	t.y = float(y);
	t.font = font;
	t.material = material;
	// Subtracted as a float, so a size under 2 does not wrap as an unsigned one would.
	t.font_size = float(font_size) - 2.0f;
	t.layer = 1;
	t.color = WHITE;
	gui.text(t);
}

void peer_name(ITransport* transport, uint64_t peer, char* out)
{
	out[0] = 0;
	if (!transport)
		return;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	DynamicString name(ta);
	transport->peer_name(peer, name);
	const char* s = name.c_str();
	// s[n] is the first byte dropped; while it continues a sequence, the cut moves back. Fifteen
	// ASCII letters and then a two-byte character are cut to 15 bytes, not 16.
	unsigned n = name.size() < PEER_NAME_CHARACTERS ? name.size() : PEER_NAME_CHARACTERS;
	// A name a remote peer chose may be any bytes: the cut never splits a
	// UTF-8 sequence.
	if (n < name.size())
		while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
			--n;
	memcpy(out, s, n);
	out[n] = 0;
}

// A result of 0 may mean a missing name or a field that is really 0; callers cannot tell them
// apart.
float get_statistics(Statistics& stat, const char* name)
{
	const Statistics::Key k = stat.find(name);
	return k.exists() ? stat.data(k).value : 0.0f;
}

float get_profiler(Profiler& profiler, const char* name)
{
	unsigned calls = 0;
	return profiler.counter(name, calls);
}

}  // namespace hud

}  // namespace kelvaron
