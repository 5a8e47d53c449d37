// The performance HUD's quality-of-service page: a panel a peer with its
// measured loss, speeds and upload limit, and a speed graph for the peers
// that have quality of service.

#include "application/performance/performance_hud_implementation.h"
#include "application/performance/performance_hud_page.h"
#include "application/performance/qos_graphs.h"

#include "application/application.h"
#include "application/network/i_connection.h"
#include "application/network/network.h"
#include "application/network/transport.h"
#include "application/rendering/render_interface.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstdio>

namespace kelvaron {

namespace performance_hud_qos_internal {

constexpr uint32_t QOS_COLUMN0 = 150;
constexpr uint32_t QOS_COLUMN1 = 110;
constexpr uint32_t QOS_GRAPH_HEIGHT = 100;
constexpr uint32_t QOS_MARGIN = 16;
constexpr uint32_t QOS_GRAPH_MARGIN = 4;

}  // namespace performance_hud_qos_internal

using namespace performance_hud_page;
using namespace performance_hud_qos_internal;

// Draws panels from left to right and wraps to a lower row when the next would not fit. A panel is
// 260 pixels wide, and the next one starts 276 further on.
void PerformanceHudImplementation::update_network_qos_hud(ConstConfigItem settings, float dt, int& x_offset)
{
	Network* network = _application.network();
	// Returns before start_update, so frames without a connection leave the set of graphs as it
	// was.
	if (settings.is_nil() || !network || !network->connection())
		return;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	IConnection::Stats* stats = ta.make_new<IConnection::Stats>();
	const unsigned endpoints = endpoint_stats(_application, *stats);
	uint32_t sw = 0, sh = 0;
	_application.render_interface()->back_buffer_size(0, sw, sh);
	const hud::ResourceID font = settings["font"].to_idstring64();
	const IdString32 material = settings["font_material"].to_idstring32();
	ITransport* transport = network->transport();
	uint32_t x = SCREEN_BORDER_MARGIN + static_cast<uint32_t>(x_offset);
	uint32_t y = sh > SCREEN_BORDER_MARGIN ? sh - SCREEN_BORDER_MARGIN : 0;
	_qos_graphs->start_update();
	// The scale of the histories as they stand before this frame's samples.
	const float graph_max = _qos_graphs->determine_graph_max();
	for (unsigned i = 0; i < endpoints; ++i) {
		// The reference points into stats, which is why stats is deleted only after the loop.
		const IConnection::EndpointStats& e = stats->endpoints[i];
		// Called for peers without quality of service too, since this call also marks the peer as
		// seen between start_update and end_update.
		hud::QoSGraph& graph = _qos_graphs->graph(e.peer_id);
		hud::TextDrawer drawer(ta, font, material, QOS_COLUMN0, QOS_COLUMN1, LINE_HEIGHT, FONT_SIZE);
		// A 64-bit id takes at most 16 hexadecimal digits and a terminator, so 24 characters are
		// enough.
		char header[24];
		snprintf(header, sizeof(header), "%llx", static_cast<unsigned long long>(e.peer_id));
		drawer.add_header(header);
		char name[hud::PEER_NAME_CHARACTERS + 1];
		hud::peer_name(transport, e.peer_id, name);
		// An empty name adds no row, and the panel is one line shorter.
		if (name[0])
			drawer.add_row("Name", "%s", name);
		drawer.add_row("Ping", "%.2f", static_cast<double>(e.ping * 1000.0f));
		if (e.qos_enabled)
			add_qos_rows(drawer, e);
		drawer.draw(_gui, x, y > LINE_HEIGHT ? y - LINE_HEIGHT : 0);
		// Measured after the last row is added, because the optional rows change the height and
		// the graph sits right below the text.
		const uint32_t text_height = drawer.num_rows() * LINE_HEIGHT;
		if (e.qos_enabled) {
			graph.update(dt, e);
			// y grows upwards, so lower means less: with y 1000 and 200 pixels of text the graph's
			// top edge is at 796.
			const uint32_t graph_y = y > text_height + QOS_GRAPH_MARGIN ? y - text_height - QOS_GRAPH_MARGIN : 0;
			// All graphs share one scale, so bars of different peers can be compared by height.
			graph.draw(font, material, *_gui, x, graph_y, QOS_COLUMN0 + QOS_COLUMN1, QOS_GRAPH_HEIGHT, graph_max);
		}
		x += QOS_COLUMN0 + QOS_COLUMN1 + QOS_MARGIN;
		if (x + QOS_COLUMN0 + QOS_COLUMN1 + SCREEN_BORDER_MARGIN > sw) {
			x = SCREEN_BORDER_MARGIN;
			// Panels that wrap below the screen are still drawn; the GUI clips them.
			const uint32_t drop = text_height + QOS_GRAPH_MARGIN + QOS_GRAPH_HEIGHT + QOS_MARGIN;
			// 200 pixels of text make a drop of 320: the text, a gap of 4, the graph's 100 and a
			// margin of 16. The result stops at 0 rather than wrapping.
			y = y > drop ? y - drop : 0;
		}
	}
	ta.make_delete(stats);
	_qos_graphs->end_update();
	// Moves on by one panel's width, however many panels were drawn.
	x_offset += page_width(QOS_COLUMN0, QOS_COLUMN1);
}

}  // namespace kelvaron
