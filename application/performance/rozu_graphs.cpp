/*
 * Keeps two histories of path-planning statistics and plots them over each other as dots in one
 * box. RozuGraphs::update appends one sample to each history, and RozuGraphs::draw hands both
 * graphs the same rectangle, each with its own full-scale value and colour. RozuGraph::draw has to
 * begin the painter before anything else, as the font width and line height are read from it.
 */
#include "application/performance/rozu_graphs.h"

#include "application/performance/hud_graph_parts.h"

#include "application/gui/gui.h"
#include "foundation/memory/allocator.h"

namespace kelvaron::hud {

namespace rozu_graphs_internal {

constexpr float SLICES_MAX = 100.0f;
constexpr float QUEUE_MAX = 8.0f;

}  // namespace rozu_graphs_internal

using namespace graph_parts;
using namespace rozu_graphs_internal;

RozuGraph::RozuGraph(Allocator& a) : _allocator(&a), _value_history(a) {}

uint32_t RozuGraph::calc_font_width()
{
	return average_char_width(_painter.gui(), _painter.font(), _painter.material(), _painter.font_size());
}

void RozuGraph::draw(ResourceID font, IdString32 material, Gui& gui, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                     float max, Color8 color)
{
	_painter.begin(gui, font, material, 14);
	const uint32_t font_width = calc_font_width();
	const uint32_t column0 = 8 * font_width;
	// The sizes are unsigned, so each subtraction is guarded: a box narrower than the first column
	// gives 0, not a huge wrapped width.
	const uint32_t rest = w > column0 ? w - column0 : 0;
	const uint32_t column1 = 20 * font_width < rest ? 20 * font_width : rest;
	// The plots have no text; the empty table keeps the family's layout.
	const uint32_t line = _painter.font_size() + 1;
	TextDrawer drawer(*_allocator, font, material, column0, column1, line, _painter.font_size());
	drawer.draw(&gui, x, y > line ? y - line : 0);
	y = y > 8 ? y - 8 : 0;
	h = h > 8 ? h - 8 : 0;
	const uint32_t graph_w = w;
	// h = 100 is 92 after the cut above and gives (92 - 24) / 2 = 34; up to h = 33 the plot has no
	// height.
	const uint32_t graph_h = h > 24 ? (h - 14 - 10) / 2 : 0;
	const float gh = static_cast<float>(graph_h);
	const float bottom = static_cast<float>(y) - gh;
	cap_history(_value_history, graph_w);
	for (int i = 0; i < 5; ++i)
		_painter.rect(static_cast<float>(x), bottom + static_cast<float>(i) * 0.2f * gh, static_cast<float>(graph_w), 1.0f, GRID);
	// With max 100 and a plot 34 high, a value of 50 lies 17 above the bottom. A max of 0 puts
	// every dot on the bottom line.
	const float per_unit = max > 0.0f ? gh / max : 0.0f;
	Gui::RectRun dots(gui, _value_history.size());
	for (unsigned i = 0; i < _value_history.size(); ++i)
		_painter.rect(dots, static_cast<float>(x + i), bottom + _value_history[i] * per_unit, 1.0f, 1.0f, color);
}

RozuGraphs::RozuGraphs(Allocator& a) : _graphs(a)
{
	_graphs.reserve(2);
	// The order matters: update and draw address the slices as graph 0 and the queue as graph 1.
	find_or_create_graph(RED);
	find_or_create_graph(GREEN);
}

RozuGraphs::GraphData& RozuGraphs::find_or_create_graph(Color8 color)
{
	_graphs.push_back(GraphData(_graphs.allocator()));
	_graphs.back().color = color;
	// The reference holds only until a later append makes the vector grow.
	return _graphs.back();
}

void RozuGraphs::update(Statistics& statistics)
{
	_graphs[0].graph.update(get_statistics(statistics, "rozu.path_slices"));
	_graphs[1].graph.update(get_statistics(statistics, "rozu.path_queue_size"));
}

void RozuGraphs::draw(ResourceID font, IdString32 material, Gui& gui, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
	_graphs[0].graph.draw(font, material, gui, x, y, w, h, SLICES_MAX, _graphs[0].color);
	_graphs[1].graph.draw(font, material, gui, x, y, w, h, QUEUE_MAX, _graphs[1].color);
}

}  // namespace kelvaron::hud
