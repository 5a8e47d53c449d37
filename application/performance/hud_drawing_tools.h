#pragma once
// The small tools every page of the performance HUD draws with, into the
// HUD's immediate screen GUI (so all they draw lasts one frame): a two-column
// text table, a pie chart, a row of pie charts with legends, the frame-time
// graph of the fps page, a colour swatch with a caption, and two readers of
// named values. Screen coordinates are GUI pixels, x right and y up from the
// bottom edge; colours are 0xAARRGGBB. Main thread only.

#include "application/gui/gui.h"
#include "application/performance/hud_graph_parts.h"
#include "foundation/collection/array.h"
#include "foundation/collection/deque.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class ITransport;
class MessageStats;
class Profiler;
class Statistics;

namespace hud {

using ResourceID = IdString64;

// A table of rows, each a background bar under a label and a value, drawn
// top-down from the first row's base line. Pages pass a stack-buffer
// temporary allocator, so that a frame's rows cost no heap allocation; the
// rows' texts are copied one after another into one buffer of the drawer's,
// which a page of hundreds of rows grows a few times rather than taking two
// blocks a row.
class TextDrawer {
public:
	// A column's text, where it lies in its drawer's buffer.
	class Text {
	public:
		Text(const Array<char>& texts, uint32_t at, uint32_t size) : _texts(&texts), _at(at), _size(size) {}
		// Valid until the drawer adds a row or goes.
		const char* c_str() const { return _texts->begin() + _at; }
		// Its length, as strlen finds it.
		uint32_t size() const { return _size; }
		bool empty() const { return _size == 0; }

	private:
		const Array<char>* _texts;
		uint32_t _at;
		uint32_t _size;
	};

	struct Row {
		Color8 bg_color;
		Color8 tx_color;
		Text column0;
		Text column1;
	};

	TextDrawer(Allocator& a, ResourceID font, IdString32 material, uint32_t column0_width, uint32_t column1_width,
	           uint32_t line_height, uint32_t font_size);

	// Both strings are copied.
	Row& add_generic(const char* c0, const char* c1, Color8 bg_color, Color8 tx_color);
	// A section title on a lighter bar, with an empty value column.
	Row& add_header(const char* text);
	// column1 is a printf format; the value text is cut to 4095 characters.
	Row& add_row(const char* column0, const char* column1, ...) __attribute__((format(printf, 3, 4)));
	Row& add_row(Color8 bg_color, Color8 tx_color, const char* column0, const char* column1, ...)
	    __attribute__((format(printf, 5, 6)));
	// A row whose value is the count as "%u" writes it, without the cost of
	// formatting: the pages of counters add hundreds a frame.
	Row& add_count(const char* column0, uint32_t count);
	// The rows go; the column setup stays.
	void clear()
	{
		_rows.clear();
		_texts.clear();
	}
	// Room for `rows` rows in all, for a page that knows how many it adds.
	void reserve(uint32_t rows) { _rows.reserve(rows); }
	uint32_t num_rows() const { return _rows.size(); }
	const Array<Row>& rows() const { return _rows; }
	// (x, y) is the base line of the first row's label.
	void draw(Gui* gui, uint32_t x, uint32_t y);
	// Takes the ids draw would take for `rows` rows, queuing nothing: for a
	// table its caller knows lies off the screen, which it need not fill.
	static void leave_out(Gui& gui, uint32_t rows) { gui.leave_out(3 * rows); }

	// The rows' texts point into the drawer.
	TextDrawer(const TextDrawer&) = delete;
	TextDrawer& operator=(const TextDrawer&) = delete;

private:
	Row& add_formatted(Color8 bg_color, Color8 tx_color, const char* column0, const char* format, va_list args);
	// Both texts copied in, each with its terminator.
	Row& add_texts(const char* c0, unsigned n0, const char* c1, unsigned n1, Color8 bg_color, Color8 tx_color);

	ResourceID _font;
	IdString32 _material;
	uint32_t _column0_width;
	uint32_t _column1_width;
	uint32_t _line_height;
	uint32_t _font_size;
	Array<Row> _rows;
	Array<char> _texts;
};

// Shares of a whole, clockwise from 12 o'clock in the order added.
class PieChart {
public:
	struct Element {
		Color8 c;
		float v;
	};

	explicit PieChart(Allocator& a) : _max(0.0f), _elements(a) {}
	// The value of the full circle; nothing is drawn while it is below 1e-6.
	void set_max(float max) { _max = max; }
	void add_element(Color8 c, float v) { _elements.push_back(Element{c, v}); }
	// Centre (x, y), radius r, `sectors` wedges to the full circle; a share
	// ends at the wedge boundary its end falls in, and wedges beyond every
	// share repeat the last colour drawn.
	void draw(Gui* gui, uint32_t x, uint32_t y, float r, uint32_t sectors, uint32_t layer);

private:
	float _max;
	Vector<Element> _elements;
};

// Pie charts laid out left to right in rows, each with a legend table of its
// message names and byte counts under it.
class PieDrawer {
public:
	static constexpr uint32_t NUM_COLORS = 12;
	static const Color8 COLORS[NUM_COLORS];
	// The narrowest width that holds four charts and their legends.
	static constexpr uint32_t MIN_WIDTH = 5 * 16 + 4 * 48;

	// `width` (at least 272) is shared by four charts; `height` is the top of
	// the first row of charts.
	PieDrawer(Allocator& a, ResourceID& font, IdString32 material, Gui& g, uint32_t width, uint32_t height);

	// One chart of the messages' shares in the next column, titled `header`.
	void draw_pie(const char* header, const MessageStats& stats_object);
	// The next chart starts a row below the tallest column of this one.
	void newline();

	uint32_t x() const { return _x; }
	uint32_t y() const { return _y; }
	uint32_t max_row_height() const { return _max_row_height; }
	uint32_t legend_width1() const { return _legend_width1; }

private:
	Allocator& _allocator;
	Gui& _gui;
	uint32_t _x;
	uint32_t _y;
	uint32_t _max_row_height;
	uint32_t _pie_radius;
	uint32_t _pie_margin;
	uint32_t _pie_sectors;
	uint32_t _font_size;
	uint32_t _line_height;
	uint32_t _legend_width2;
	uint32_t _legend_width1;
	TextDrawer _drawer;
};

// A bar graph of the last frame times, one pixel column a frame, green up to
// the target frame time, amber up to the limit, red beyond, with lines at the
// nominal target and limit.
class FpsGraph {
public:
	explicit FpsGraph(Allocator& a);

	// One frame time in seconds.
	void update(float dt) { _fps_history.push_back(dt); }
	// The box from (x, y - h) to (x + w, y); keeps only the last w frames.
	void draw(ResourceID font, IdString32 material, Gui& gui, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
	          float fps_target, float fps_limit, float tolerance);

	const Deque<float>& history() const { return _fps_history; }

private:
	Deque<float> _fps_history;
	// Each primitive on the next layer, so later ones lie on top.
	graph_parts::GraphPainter _painter;
};

// A 6 x 6 swatch at (x, y) and the caption to its right, two sizes smaller.
void draw_legend(Gui& gui, const char* name, int x, uint32_t y, ResourceID font, IdString32 material,
                 uint32_t font_size, Color8 c);
// The characters of a peer's name that a value column shows.
constexpr unsigned PEER_NAME_CHARACTERS = 16;
// The transport's name for the peer, cut to PEER_NAME_CHARACTERS bytes on a
// character boundary; "" without a transport. `out` holds at least
// PEER_NAME_CHARACTERS + 1 bytes.
void peer_name(ITransport* transport, uint64_t peer, char* out);
// The current value of the named statistics field, 0 when there is none.
float get_statistics(Statistics& stat, const char* name);
// The named profiler counter in seconds (its hit count is not used).
float get_profiler(Profiler& profiler, const char* name);

}  // namespace hud

}  // namespace kelvaron
