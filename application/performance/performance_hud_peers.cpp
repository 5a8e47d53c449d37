// The performance HUD's peers pages: a panel grid of every connected peer,
// or the selected peer's connection figures beside its own large graph.

#include "application/performance/performance_hud_implementation.h"
#include "application/performance/performance_hud_page.h"
#include "application/performance/peer_graphs.h"

#include "application/application.h"
#include "application/network/i_connection.h"
#include "application/network/network.h"
#include "application/network/network_backend.h"
#include "application/rendering/render_interface.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

namespace kelvaron {

namespace performance_hud_peers_internal {

// These are upper bounds in pixels for the selected peer's graph; the room left on the screen can
// make it smaller.
constexpr uint32_t MAX_PEER_GRAPH_WIDTH = 800;
constexpr uint32_t MAX_PEER_GRAPH_HEIGHT = 300;

}  // namespace performance_hud_peers_internal

using namespace performance_hud_page;
using namespace performance_hud_peers_internal;

// Undoes the placement new in update_network_peer_hud: the destructor is called by hand and the
// memory goes back to the network's allocator it came from. The network must therefore still exist
// while there is a graph.
void PerformanceHudImplementation::free_peer_graph()
{
	// Without a graph the network is not touched, so the call is harmless when repeated.
	if (!_peer_graph)
		return;
	Allocator& a = _application.network()->allocator();
	_peer_graph->~PeerGraph();
	a.deallocate(_peer_graph);
	// A null pointer is what makes update_network_peer_hud build a new graph later.
	_peer_graph = nullptr;
}

// A non-zero _peer_id selects the single-peer page; otherwise every endpoint gets a panel. The
// grid is laid out over the whole screen size, so it leaves x_offset alone.
void PerformanceHudImplementation::update_network_peers_hud(ConstConfigItem settings, float dt, bool kbps,
                                                            int& x_offset)
{
	if (_peer_id != 0) {
		update_network_peer_hud(settings, dt, x_offset);
		return;
	}
	if (settings.is_nil())
		return;
	uint32_t sw = 0, sh = 0;
	_application.render_interface()->back_buffer_size(0, sw, sh);
	Network* network = _application.network();
	// The grid also works without a network: the backend is then null, the own id 0 and the
	// transport null.
	INetworkBackend* backend = network ? network->backend() : nullptr;
	const PeerId me = backend ? backend->peer_id() : 0;
	const hud::ResourceID font = settings["font"].to_idstring64();
	const IdString32 material = settings["font_material"].to_idstring32();

	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	IConnection::Stats* stats = ta.make_new<IConnection::Stats>();
	const unsigned endpoints = endpoint_stats(_application, *stats);
	// The start and end calls run even with no endpoints, so the set also learns of a frame in
	// which no peer was seen.
	_peer_graphs->start_update();
	for (unsigned i = 0; i < endpoints; ++i)
		_peer_graphs->update(dt, stats->endpoints[i]);
	_peer_graphs->end_update();
	// The drawing below takes nothing from stats, so the block can be returned first.
	ta.make_delete(stats);
	_peer_graphs->draw(font, material, *_gui, sw, sh, me, kbps, network ? network->transport() : nullptr);
}

void PerformanceHudImplementation::update_network_peer_hud(ConstConfigItem settings, float dt, int& x_offset)
{
	if (settings.is_nil())
		return;
	uint32_t sw = 0, sh = 0;
	_application.render_interface()->back_buffer_size(0, sw, sh);
	Network* network = _application.network();
	const hud::ResourceID font = settings["font"].to_idstring64();
	const IdString32 material = settings["font_material"].to_idstring32();
	uint32_t x = SCREEN_BORDER_MARGIN + static_cast<uint32_t>(x_offset);
	// Held at 0, as the unsigned difference would wrap on a screen smaller than the margin.
	const uint32_t y = sh > SCREEN_BORDER_MARGIN ? sh - SCREEN_BORDER_MARGIN : 0;
	// Id 0 means no selection. Dropping the graph here lets the next selection start with an empty
	// history.
	if (_peer_id == 0) {
		free_peer_graph();
		return;
	}
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	hud::TextDrawer drawer(ta, font, material, 150, 110, LINE_HEIGHT, FONT_SIZE);
	IConnection::Stats* stats = ta.make_new<IConnection::Stats>();
	const unsigned endpoints = endpoint_stats(_application, *stats);
	// The index is worked out anew from the id each frame, with the last index passed along. A
	// result at or past endpoints means the peer was not found.
	_peer_index = find_endpoint(*stats, endpoints, _peer_index, _peer_id);
	if (_peer_index >= endpoints) {
		free_peer_graph();
		drawer.add_header("Select a peer");
		drawer.draw(_gui, SCREEN_BORDER_MARGIN, table_top(_application));
		ta.make_delete(stats);
		return;
	}
	// A copy and not a reference, because stats is deleted on the next line while the rows and the
	// graph still need the figures.
	const IConnection::EndpointStats e = stats->endpoints[_peer_index];
	ta.make_delete(stats);
	drawer.add_header("Peer");
	drawer.add_row("ID", "%llx", static_cast<unsigned long long>(e.peer_id));
	// Ping is held in seconds: 0.035 is shown as 35.0 ms.
	drawer.add_row("Ping", "%.1f ms", static_cast<double>(e.ping * 1000.0f));
	drawer.add_header("Connection");
	drawer.add_row("Receive buffer", "%u B", e.receive_buffer_size);
	drawer.add_row("Send buffer", "%u B", e.send_buffer_size);
	drawer.add_row("Unacked", "%u", e.unacked_messages);
	if (e.qos_enabled) {
		drawer.add_header("Quality of Service");
		add_qos_rows(drawer, e);
		drawer.add_row("Reliable tokens", "%u", e.reliable_tokens);
		drawer.add_row("Unreliable tokens", "%u", e.unreliable_tokens);
	}
	drawer.draw(_gui, x, y - LINE_HEIGHT);
	// Steps over the two text columns and a gap of 16, so the graph starts 276 pixels to the right
	// of the table.
	x += 150 + 110 + 16;

	if (!_peer_graph) {
		Allocator& a = network->allocator();
		_peer_graph = new (a.allocate(sizeof(hud::PeerGraph), alignof(hud::PeerGraph))) hud::PeerGraph(a);
		// The id is handed over only when the graph is made, so a graph has to be freed before
		// _peer_id moves to another peer.
		_peer_graph->set_player(_peer_id);
	}
	const uint32_t room = sw > x + SCREEN_BORDER_MARGIN ? sw - x - SCREEN_BORDER_MARGIN : 0;
	// The graph takes the room that is left, up to its limit: 900 free pixels give 800, 500 give
	// 500.
	const uint32_t graph_width = room < MAX_PEER_GRAPH_WIDTH ? room : MAX_PEER_GRAPH_WIDTH;
	const uint32_t below = y > SCREEN_BORDER_MARGIN ? y - SCREEN_BORDER_MARGIN : 0;
	const uint32_t graph_height = below < MAX_PEER_GRAPH_HEIGHT ? below : MAX_PEER_GRAPH_HEIGHT;
	// The update comes first so that the scale from max() below already covers this frame's
	// figures.
	_peer_graph->update(dt, e);
	_peer_graph->draw(font, material, *_gui, x, y, graph_width, graph_height, _peer_graph->max(), true,
	                  network->transport());
	x_offset += page_width(150, 110);
}

}  // namespace kelvaron
