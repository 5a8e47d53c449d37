/*
 * Turns each peer's traffic counters into a panel: a table of rates, two framed graphs and the
 * bars in them. PeerGraph::update feeds the averages and histories; PeerGraph::draw trims the
 * histories, queues table, frames and bars in that order and moves its painter's layer past them.
 * PeerGraphs finds a peer's panel, takes one scale for the whole set and lays the panels out in a
 * grid from the top left. Coordinates grow upwards, so y is a top edge and heights are subtracted
 * from it, with guards against unsigned wrap.
 */
#include "application/performance/peer_graphs.h"

#include "application/performance/hud_graph_parts.h"
#include "application/performance/peer_bars.h"
#include "application/performance/row_format.h"

#include "application/gui/gui.h"
#include "application/network/transport.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cmath>
#include <cstring>

namespace kelvaron::hud {

namespace peer_graphs_internal {

// A graph is as wide as its panel and a sample takes one pixel column, so 170 also bounds the
// history shown: nearly three minutes at a sample a second in kbit/s mode.
constexpr uint32_t PANEL_WIDTH = 170;
constexpr uint32_t PANEL_HEIGHT = 200;
constexpr uint32_t PANEL_MARGIN = 16;
constexpr uint32_t PLAYER_LINE = 17;

bool is_ascii(const char* s, unsigned n)
{
	// The cast matters where char is signed: there a byte from 0x80 up is negative and would pass
	// as ASCII.
	for (unsigned i = 0; i < n; ++i)
		if (static_cast<unsigned char>(s[i]) >= 0x80)
			return false;
	return true;
}

}  // namespace peer_graphs_internal

using namespace graph_parts;
using namespace peer_graphs_internal;

PeerGraph::PeerGraph(Allocator& a)
    : _player(0), _send_history(a), _resend_history(a), _receive_history(a), _upload_limit_history(a),
      _kbps_update_rate(1.0f), _average_send(_kbps_update_rate), _average_resend(_kbps_update_rate),
      _average_receive(_kbps_update_rate), _kbps(false), _t(0.0f)
{
}

void PeerGraph::update(float dt, const IConnection::EndpointStats& stats)
{
	_t += dt;
	// Bytes times 0.008 are kilobits: 1250 bytes add 10. The averages are fed in bytes mode too,
	// because the table shows kbit/s in either mode.
	_average_send.add(static_cast<float>(stats.send_bytes) * 0.008f, dt);
	_average_resend.add(static_cast<float>(stats.resend_bytes) * 0.008f, dt);
	_average_receive.add(static_cast<float>(stats.receive_bytes) * 8.0f / 1000.0f, dt);
	if (_kbps) {
		// _t goes back to 0 without keeping the excess, so two samples are at least
		// _kbps_update_rate seconds apart. It also runs on in bytes mode, so the first call after
		// a switch to kbit/s can take a sample at once.
		if (_t >= _kbps_update_rate) {
			_t = 0.0f;
			_send_history.push_back(_average_send.value());
			_resend_history.push_back(_average_resend.value());
			_receive_history.push_back(_average_receive.value());
			// With QoS off, a 0 keeps this history in step with the other three, column for
			// column. queue_peer_bars draws no line for it, since a line needs a height above 0.
			_upload_limit_history.push_back(stats.qos_enabled ? stats.qos_upload_limit : 0.0f);
		}
	} else {
		// Bytes mode keeps the raw count of each call and adds nothing to the limit's history, as
		// draw asks for the limit's line only in kbit/s mode.
		_send_history.push_back(static_cast<float>(stats.send_bytes));
		_resend_history.push_back(static_cast<float>(stats.resend_bytes));
		_receive_history.push_back(static_cast<float>(stats.receive_bytes));
	}
}

// Each inner result is the floor of the next search, so one maximum runs through all three
// histories. The upload limit takes no part: a limit at or above the scale gets no line rather
// than flattening the bars.
float PeerGraph::max() const
{
	return history_scale(
	    largest_sample(_receive_history, largest_sample(_resend_history, largest_sample(_send_history, 0.0f))));
}

uint32_t PeerGraph::calc_font_width()
{
	return average_char_width(_painter.gui(), _painter.font(), _painter.material(), _painter.font_size());
}

void PeerGraph::draw(ResourceID font, IdString32 material, Gui& gui, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                     float max, bool kbps, ITransport* transport)
{
	_painter.begin(gui, font, material, 14);
	// The histories hold kbit/s or bytes, never both, so a change of mode empties all four
	// together. The averages stay, and with no send sample left this call queues no bars.
	if (_kbps != kbps) {
		_send_history.clear();
		_resend_history.clear();
		_receive_history.clear();
		_upload_limit_history.clear();
		_kbps = kbps;
	}
	const uint32_t font_width = calc_font_width();
	const uint32_t column0 = 8 * font_width;
	// The value column takes what the label column leaves, up to 20 characters. At a character
	// width of 8 and w = 170, column0 is 64, rest 106 and column1 106 rather than 160.
	const uint32_t rest = w > column0 ? w - column0 : 0;
	const uint32_t column1 = 20 * font_width < rest ? 20 * font_width : rest;
	const uint32_t font_size = _painter.font_size();
	const uint32_t line = font_size + 1;
	char name[PEER_NAME_CHARACTERS + 1] = "";
	if (_player != 0)
		hud::peer_name(transport, _player, name);
	// Three rate rows, one for a known peer and one more for a name: 3 to 5. Counted before the
	// table is built because the branch that leaves it out needs the number too; a row added below
	// has to be added here.
	const uint32_t rows = (_player != 0 ? 1 + (name[0] ? 1 : 0) : 0) + 3;
	// What lies below y = 0 lies below the screen too.
	const bool leave_out_below = bottom_is_screen_edge(gui);
	// A box whose top is less than a line up wraps its table's base line
	// round to billions of pixels above the screen, as the boxes of the
	// panels past the screen's bottom edge do: such rows are neither
	// formatted nor queued.
	if (y >= line || !leave_out_below) {
		// Five rows a panel, dozens of panels a frame: the rows live on the stack.
		TempAllocatorWithStackBuffer<2048> ta(memory_globals::thread_pool());
		TextDrawer drawer(ta, font, material, column0, column1, line, font_size);
		drawer.reserve(5);
		if (_player != 0) {
			drawer.add_row(ROW_BG, BLACK, "Peer:", " %08llx", static_cast<unsigned long long>(_player));
			if (name[0])
				drawer.add_row(ROW_BG, BLACK, "Name", "%s", name);
		}
		drawer.add_row(ROW_BG, GREEN, "Send", "%10.2f kbit/s", static_cast<double>(_average_send.value()));
		drawer.add_row(ROW_BG, RED, "Resend", "%10.2f kbit/s", static_cast<double>(_average_resend.value()));
		drawer.add_row(ROW_BG, BLUE, "Receive", "%10.2f kbit/s", static_cast<double>(_average_receive.value()));
		KV_ASSERT(drawer.num_rows() == rows, "a peer's table has %u rows, not %u", drawer.num_rows(), rows);
		drawer.draw(&gui, x, y - line);
	} else {
		TextDrawer::leave_out(gui, rows);
	}
	// Boxes too small for the table keep what is left at 0 rather than
	// wrapping round.
	const uint32_t used = rows * line + 8;
	// At a font size of 14 a line is 15, so five rows use 5 * 15 + 8 = 83: a box with y = 600 and
	// h = 200 goes on with y = 517 and h = 117.
	y = y > used ? y - used : 0;
	h = h > used ? h - used : 0;

	const uint32_t graph_w = w;
	// The 24 pixels taken off leave room for the gap of 8 between the graphs; the test keeps h -
	// 24 from wrapping. With h = 117 each graph is 46 high, so the bottoms are at 517 - 46 = 471
	// and 463 - 46 = 417.
	const uint32_t graph_h = h > 24 ? (h - 14 - 10) / 2 : 0;
	const float graph_x = static_cast<float>(x);
	const float graph1_y = static_cast<float>(y);
	const float graph2_y = static_cast<float>(y) - 8.0f - static_cast<float>(graph_h);
	const float gh = static_cast<float>(graph_h);
	const float bottom1 = graph1_y - gh;
	const float bottom2 = graph2_y - gh;
	// update only appends, so this is where the histories are held to the graph's width. It has to
	// come before the Samples for the bars are taken.
	cap_history(_send_history, graph_w);
	cap_history(_resend_history, graph_w);
	cap_history(_receive_history, graph_w);
	cap_history(_upload_limit_history, graph_w);

	char max_text[64];
	if (_kbps)
		format_row_value(max_text, sizeof(max_text), "%.1f kbit/s", static_cast<double>(max));
	else
		format_row_value(max_text, sizeof(max_text), "%.f bytes", static_cast<double>(max));
	const float tops[2] = {graph1_y, graph2_y};
	const float bottoms[2] = {bottom1, bottom2};
	// Frames below the screen, as a panel's are past its bottom edge, take
	// their ids and layers without being queued.
	const auto frames = [&](auto&& rect, auto&& print) {
		// Each graph queues a background, five grid lines from 0 to 0.8 of its height, and a
		// label. The run below is sized for two such sets, 12 rectangles and 2 labels, so a change
		// here has to change that size.
		for (int g = 0; g < 2; ++g) {
			rect(graph_x, bottoms[g], static_cast<float>(graph_w), gh, WHITE);
			for (int i = 0; i < 5; ++i)
				rect(graph_x, bottoms[g] + static_cast<float>(i) * 0.2f * gh, static_cast<float>(graph_w), 1.0f, GRID);
			// The label sits 12 below the graph's top: 505 for a top of 517. It is held at 0
			// because converting a negative float to unsigned is undefined.
			const float label_y = tops[g] - 14.0f + 2.0f;
			print(max_text, x, label_y > 0.0f ? static_cast<uint32_t>(label_y) : 0, BLACK);
		}
	};
	// Twelve rectangles and two labels a panel, sixty-odd panels a frame: in
	// one run when the run can take them, as the table's rows are.
	const unsigned label_length = static_cast<unsigned>(strlen(max_text));
	bool queued = false;
	// The run's size counts one glyph a byte, which holds for ASCII text.
	if (is_ascii(max_text, label_length)) {
		Gui::TextRun run(gui, font, material,
		                 12 * Gui::TextRun::RECT_BYTES +
		                     2 * (Gui::TextRun::TEXT_HEAD_BYTES + label_length * Gui::TextRun::GLYPH_BYTES));
		if (run.open()) {
			frames(
			    [&](float rx, float ry, float rw, float rh, Color8 c) {
				    if (leave_out_below && below_screen(ry, rh))
					    _painter.leave_out(run);
				    else
					    _painter.rect(run, rx, ry, rw, rh, c);
			    },
			    [&](const char* t, uint32_t tx, uint32_t ty, Color8 c) {
				    _painter.print(run, t, label_length, tx, ty, c);
			    });
			queued = true;
		}
	}
	// Queues the same primitives in the same order one at a time, when the text is not ASCII or
	// the run did not open.
	if (!queued)
		frames(
		    [&](float rx, float ry, float rw, float rh, Color8 c) {
			    if (leave_out_below && below_screen(ry, rh))
				    _painter.leave_out();
			    else
				    _painter.rect(rx, ry, rw, rh, c);
		    },
		    [&](const char* t, uint32_t tx, uint32_t ty, Color8 c) { _painter.print(t, tx, ty, c); });
	// A scale of 0 (every sample 0) draws empty bars rather than dividing by it.
	const float per_unit = max > 0.0f ? gh / max : 0.0f;
	// Up to four bars a sample, thousands a frame over all panels.
	const PeerBars bars{Samples(_send_history),
	                    Samples(_resend_history),
	                    Samples(_receive_history),
	                    Samples(_upload_limit_history),
	                    _kbps,
	                    graph_x,
	                    bottom1,
	                    bottom2,
	                    per_unit,
	                    gh,
	                    _painter.layer(),
	                    _painter.layer_step(),
	                    leave_out_below};
	int32_t layer;
	{
		// Room for the most a column can have: send, resend, limit and receive. The block ends the
		// run before the painter is used again.
		Gui::RectRun run(gui, 4 * bars.send.size);
		layer = queue_peer_bars(run, bars);
	}
	// The bars took their layers outside the painter, which has to catch up or its next primitive
	// would reuse them.
	_painter.skip_layers(layer - _painter.layer());
}

PeerGraphs::PeerGraphs(Allocator& a) : PeerGraphSet(a), _gui(nullptr), _font_size(16) {}

// Belongs between start_update and end_update: without the mark set here, end_update would erase
// the graph, even one made in this call.
void PeerGraphs::update(float dt, const IConnection::EndpointStats& stats)
{
	GraphData& g = find_or_create_graph(stats.peer_id);
	g.graph.set_player(stats.peer_id);
	g.graph.update(dt, stats);
	g.updated = true;
}

// One scale for all panels lets their bars be compared by height, and the floor keeps it above 0
// when there is no traffic.
float PeerGraphs::determine_graph_max(bool kbps) const { return largest_max(kbps ? 1.0f : 100.0f); }

void PeerGraphs::draw(ResourceID font, IdString32 material, Gui& gui, uint32_t width, uint32_t height, PeerId me,
                      bool kbps, ITransport* transport)
{
	_gui = &gui;
	_font = font;
	_material = material;
	_font_size = 16;
	const float max = determine_graph_max(kbps);
	uint32_t x = PANEL_MARGIN;
	uint32_t y = height > PANEL_MARGIN ? height - PANEL_MARGIN : 0;
	TempAllocatorWithStackBuffer<512> ta(memory_globals::thread_pool());
	TextDrawer drawer(ta, font, material, 100, 150, PLAYER_LINE, _font_size);
	drawer.add_row("Player id", "%llx", static_cast<unsigned long long>(me));
	drawer.draw(_gui, x, y > PLAYER_LINE ? y - PLAYER_LINE : 0);
	const uint32_t used = drawer.num_rows() * PLAYER_LINE + PANEL_MARGIN;
	// At a height of 720, y starts at 704, and the single row and margin use 33, so the first row
	// of panels has its top at 671.
	y = y > used ? y - used : 0;
	for (GraphData& g : _graphs) {
		g.graph.draw(font, material, gui, x, y, PANEL_WIDTH, PANEL_HEIGHT, max, kbps, transport);
		x += PANEL_WIDTH + PANEL_MARGIN;
		// Tested after a panel is drawn, so even a narrow screen gets one a row. At a width of
		// 1280 the sixth panel starts at 946; x then becomes 1132, and 1132 + 186 is past the
		// edge, so the next row begins.
		if (x + PANEL_WIDTH + PANEL_MARGIN > width) {
			x = PANEL_MARGIN;
			// The grid may run past the bottom edge; the GUI clips it.
			y = y > PANEL_HEIGHT + PANEL_MARGIN ? y - (PANEL_HEIGHT + PANEL_MARGIN) : 0;
		}
	}
}

}  // namespace kelvaron::hud
