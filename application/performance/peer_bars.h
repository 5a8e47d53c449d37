#pragma once
// The bars of a peer graph (peer_graphs.h), a pixel column a sample: the
// send and resend bars and the upload limit's line on the upper graph, the
// receive bar on the lower one. The peers page draws sixty-odd panels of 170
// columns, tens of thousands of rectangles a frame, and their packages are
// most of what the page writes: where the processor has them they are
// written with eight-word stores, from the words every bar of a colour
// shares laid out once. Either way the bytes and ids are the ones that
// Gui::rect queues for one bar after another, but for the bars that lie
// wholly below the screen's bottom edge (graph_parts::below_screen) when
// the GUI's bottom is that edge: on a screen of 720 pixels most panels of
// 63 peers do, and their bars take their ids and layers without being
// queued.

#include "application/gui/glyph_writer.h"
#include "application/gui/gui.h"
#include "application/gui/gui_rect_run.h"
#include "application/performance/hud_graph_parts.h"

#include <cstdint>

namespace kelvaron::hud {

struct PeerBars {
	graph_parts::Samples send;
	graph_parts::Samples resend;
	graph_parts::Samples receive;
	graph_parts::Samples limit;
	// Whether the upload limit's line is drawn (kbit/s mode).
	bool with_limit;
	// The first column's x, the bottom edges of the upper and lower graphs,
	// the pixels a unit of the samples takes and the graphs' height.
	float x;
	float bottom1;
	float bottom2;
	float per_unit;
	float height;
	// The first bar's layer and how far each bar moves it on.
	int32_t layer;
	int32_t step;
	// Whether bars below y = 0 are left out (graph_parts::bottom_is_screen_edge).
	bool leave_out_below = true;
};

// Queues the bars of each of send's columns into `run`, which has room for
// four a column: send, resend while it has a sample there, the limit's line
// where it lies inside the graph, and receive while it has a sample there.
// Returns the layer after the last. The kind is the widest stores the
// machine has; tests ask for each kind it has and hold them to each other.
int32_t queue_peer_bars(Gui::RectRun& run, const PeerBars& bars, GlyphWriter::Kind kind = GlyphWriter::widest());

}  // namespace kelvaron::hud
