// The performance HUD's network text pages (overview, messages, ping) and the
// peer selection every network page and the game session's statistics follow.

#include "application/performance/performance_hud_implementation.h"
#include "application/performance/performance_hud_page.h"

#include "application/application.h"
#include "application/network/i_connection.h"
#include "application/network/i_game_session.h"
#include "application/network/message_stats.h"
#include "application/network/network.h"
#include "application/network/transport.h"
#include "application/utility/average_float.h"
#include "foundation/collection/string_functions.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/error/log.h"
#include "foundation/memory/temp_allocator.h"

#include <cstdio>
#include <cstdlib>

namespace kelvaron {

namespace performance_hud_network_internal {

// Rates over 0.2 s windows, shared by every HUD of the program and kept while
// the page is hidden.
struct OverviewAverages {
	AverageFloat downstream_kbps{0.2f};
	AverageFloat upstream_kbps{0.2f};
	AverageFloat overhead_kbps{0.2f};
	AverageFloat resend_kbps{0.2f};
	AverageFloat rpc_kbps{0.2f};
	AverageFloat object_kbps{0.2f};
};

// The static is built on the first call, so no other file's start-up order matters, and every
// caller adds to the same windows.
OverviewAverages& overview_averages()
{
	static OverviewAverages averages;
	return averages;
}

// Eight bits to the byte over 1000: 125 bytes make 1 kilobit.
constexpr float BYTES_TO_KBIT = 0.008f;
// The header each datagram carries, in kilobits.
constexpr float MESSAGE_OVERHEAD_KBIT = 28.0f * BYTES_TO_KBIT;
constexpr unsigned MOST_EXPENSIVE_ROWS = 3;

// Null for a missing network as well as a missing connection, so callers need a single test.
IConnection* connection_of(Application& app)
{
	Network* network = app.network();
	return network ? network->connection() : nullptr;
}

IGameSession* session_of(Application& app)
{
	Network* network = app.network();
	return network ? network->game_session() : nullptr;
}

// The three largest nodes of one list, in bytes per second of the interval.
void most_expensive(hud::TextDrawer& drawer, Allocator& a, const char* header, const MessageStats* stats,
                    float interval)
{
	// Added before the null test, so the heading stays on the page even when the session has no
	// such list.
	drawer.add_header(header);
	if (!stats)
		return;
	Vector<MessageStats::Node> nodes(a);
	stats->sorted_by_size(nodes);
	// Relies on sorted_by_size putting the largest first. 600 bytes over an interval of 2 s print
	// as 300 B/s; an interval of zero prints 0 instead of dividing by it.
	for (unsigned i = 0; i < nodes.size() && i < MOST_EXPENSIVE_ROWS; ++i)
		drawer.add_row(nodes[i].name.c_str(), "%.f B/s",
		               interval > 0.0f ? static_cast<double>(static_cast<float>(nodes[i].size) / interval) : 0.0);
}

}  // namespace performance_hud_network_internal

using namespace performance_hud_page;
using namespace performance_hud_network_internal;

// Reads the transport, the connection and the session in turn, each of which may be absent. The
// averages are fed on every shown frame even then, so that their windows keep moving.
void PerformanceHudImplementation::update_network_hud(ConstConfigItem settings, float dt, int& x_offset)
{
	if (settings.is_nil())
		return;
	const hud::ResourceID font = settings["font"].to_idstring64();
	const IdString32 material = settings["font_material"].to_idstring32();
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	hud::TextDrawer drawer(ta, font, material, 150, 100, LINE_HEIGHT, FONT_SIZE);
	OverviewAverages& avg = overview_averages();
	Network* network = _application.network();
	ITransport* transport = network ? network->transport() : nullptr;
	IGameSession* session = session_of(_application);

	ITransport::Stats ts;
	// Written before the transport is asked, so the address row has text when there is no
	// transport.
	string::copy(ts.port_name, "n/a", sizeof(ts.port_name));
	if (transport)
		transport->stats(ts);
	// The amount is the frame's kilobits and dt the time it covers: 2000 bytes are 16 kbit, which
	// over 0.016 s is 1000 kbit/s.
	avg.downstream_kbps.add(static_cast<float>(ts.downstream_bytes) * BYTES_TO_KBIT, dt);
	avg.upstream_kbps.add(static_cast<float>(ts.upstream_bytes) * BYTES_TO_KBIT, dt);
	avg.overhead_kbps.add(static_cast<float>(ts.upstream_messages) * MESSAGE_OVERHEAD_KBIT, dt);
	// A transport that fills the name without its end must not run the row past the record.
	ts.port_name[sizeof(ts.port_name) - 1] = 0;
	drawer.add_header("Network Overview");
	drawer.add_row("Address", "%s", ts.port_name);
	drawer.add_header("Transport");
	drawer.add_row("Downstream", "%3.1f kbit/s", static_cast<double>(avg.downstream_kbps.value()));
	drawer.add_row("Upstream", "%3.1f kbit/s", static_cast<double>(avg.upstream_kbps.value()));
	drawer.add_row("Upstream overhead", "%3.1f kbit/s", static_cast<double>(avg.overhead_kbps.value()));

	// Taken from scratch memory because the record has room for MAX_ENDPOINTS entries. It must
	// live until the loop below has read its last endpoint.
	IConnection::Stats* cs = ta.make_new<IConnection::Stats>();
	const unsigned endpoints = endpoint_stats(_application, *cs);
	// Each maximum is found on its own, so the three rows may describe three different endpoints.
	unsigned bad = 0, max_receive = 0, max_send = 0, max_unacked = 0;
	for (unsigned i = 0; i < endpoints; ++i) {
		const IConnection::EndpointStats& e = cs->endpoints[i];
		bad += e.error ? 1 : 0;
		max_receive = e.receive_buffer_size > max_receive ? e.receive_buffer_size : max_receive;
		max_send = e.send_buffer_size > max_send ? e.send_buffer_size : max_send;
		max_unacked = e.unacked_messages > max_unacked ? e.unacked_messages : max_unacked;
		// Added without time, so that the endpoints' amounts pile up within one frame.
		avg.resend_kbps.add(static_cast<float>(e.resend_bytes) * 8.0f / 1000.0f);
	}
	// The frame's time goes in once for all endpoints. Passing dt with each of three endpoints
	// would count the frame three times and show a third of the rate. It also runs with no
	// endpoints, which lets the old rate fade.
	avg.resend_kbps.add_time(dt);
	ta.make_delete(cs);
	drawer.add_header("Connection");
	drawer.add_row("Endpoints", "%i (%i bad)", static_cast<int>(endpoints), static_cast<int>(bad));
	drawer.add_row("Max receive buffer", "%i B", static_cast<int>(max_receive));
	drawer.add_row("Max send buffer", "%i B", static_cast<int>(max_send));
	drawer.add_row("Max unacked", "%i", static_cast<int>(max_unacked));
	drawer.add_row("Resend", "%3.1f kbit/s", static_cast<double>(avg.resend_kbps.value()));

	IGameSession::Stats ss;
	if (session)
		session->stats(ss);
	avg.rpc_kbps.add(static_cast<float>(ss.rpc_bytes) * BYTES_TO_KBIT, dt);
	avg.object_kbps.add(static_cast<float>(ss.game_object_bytes) * BYTES_TO_KBIT, dt);
	drawer.add_header("Game");
	drawer.add_row("Players", "%i", static_cast<int>(ss.num_peers));
	drawer.add_row("Objects (owned/total)", "%i/%i", static_cast<int>(ss.owned_game_objects),
	               static_cast<int>(ss.total_game_objects));
	drawer.add_row("RPC", "%3.1f kbit/s", static_cast<double>(avg.rpc_kbps.value()));
	drawer.add_row("Objects", "%3.1f kbit/s", static_cast<double>(avg.object_kbps.value()));
	if (session) {
		// These lists are divided by the session's own update interval, not by dt as the averages
		// above are.
		const float interval = session->stats_update_interval();
		most_expensive(drawer, ta, "Most expensive game objects", session->upload_object_stats(), interval);
		most_expensive(drawer, ta, "Most expensive RPC calls", session->upload_rpc_stats(), interval);
	}
	drawer.draw(_gui, static_cast<uint32_t>(x_offset) + SCREEN_BORDER_MARGIN, table_top(_application));
	x_offset += page_width(150, 100);
}

// Leaves dt and x_offset unused: this page starts at the left border, spreads over the screen's
// width and does not push other pages aside.
void PerformanceHudImplementation::update_network_messages_hud(ConstConfigItem settings, float, int&)
{
	if (settings.is_nil())
		return;
	IGameSession* session = session_of(_application);
	if (!session)
		return;
	hud::ResourceID font = settings["font"].to_idstring64();
	const IdString32 material = settings["font_material"].to_idstring32();
	uint32_t sw = 0, sh = 0;
	_application.render_interface()->back_buffer_size(0, sw, sh);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	hud::TextDrawer drawer(ta, font, material, 150, 110, LINE_HEIGHT, FONT_SIZE);
	drawer.add_header("Peer");
	// Zero means no single peer is selected. adjust_peer_index sets it when the peer is gone, and
	// update_peer_index passes it on to the session.
	if (_peer_id == 0)
		drawer.add_row("ID", "ALL");
	else
		drawer.add_row("ID", "%llx", static_cast<unsigned long long>(_peer_id));
	char name[hud::PEER_NAME_CHARACTERS + 1];
	// The network needs no test here, since session_of returns a session only when there is a
	// network.
	hud::peer_name(_application.network()->transport(), _peer_id, name);
	if (name[0])
		drawer.add_row("Name", "%s", name);
	const uint32_t x = SCREEN_BORDER_MARGIN;
	// Heights count up from the bottom of the screen. On a 1080 screen y starts at 1070; a table
	// of 3 rows takes 48 and the margin 10, which leaves the pies everything below 1012.
	uint32_t y = sh - SCREEN_BORDER_MARGIN;
	drawer.draw(_gui, x, y - LINE_HEIGHT);
	y -= drawer.num_rows() * LINE_HEIGHT + SCREEN_BORDER_MARGIN;

	// The pies need a screen that holds four of them side by side.
	if (sw < hud::PieDrawer::MIN_WIDTH)
		return;
	hud::PieDrawer pies(ta, font, material, *_gui, sw, y);
	struct Pie {
		const char* label;
		const MessageStats* stats;
	};
	// Both arrays keep the same order, so that after newline each download pie lines up with its
	// upload counterpart as long as none is skipped for lack of statistics.
	const Pie upload[] = {{"Upload message type", session->upload_message_type_stats()},
	                      {"Upload object message type", session->upload_object_type_stats()},
	                      {"Upload object type", session->upload_object_stats()},
	                      {"Upload RPC calls", session->upload_rpc_stats()}};
	const Pie download[] = {{"Download message type", session->download_message_type_stats()},
	                        {"Download object message type", session->download_object_type_stats()},
	                        {"Download object type", session->download_object_stats()},
	                        {"Download RPC calls", session->download_rpc_stats()}};
	for (const Pie& p : upload)
		if (p.stats)
			pies.draw_pie(p.label, *p.stats);
	pies.newline();
	for (const Pie& p : download)
		if (p.stats)
			pies.draw_pie(p.label, *p.stats);
}

void PerformanceHudImplementation::update_network_ping_hud(ConstConfigItem settings, int& x_offset)
{
	if (settings.is_nil())
		return;
	const hud::ResourceID font = settings["font"].to_idstring64();
	const IdString32 material = settings["font_material"].to_idstring32();
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	hud::TextDrawer drawer(ta, font, material, 150, 100, LINE_HEIGHT, FONT_SIZE);
	drawer.add_header("Ping time per peer");
	IConnection::Stats* cs = ta.make_new<IConnection::Stats>();
	const unsigned endpoints = endpoint_stats(_application, *cs);
	for (unsigned i = 0; i < endpoints; ++i) {
		// Room for the 16 hexadecimal digits of the largest 64-bit id and the terminator.
		char label[24];
		snprintf(label, sizeof(label), "%llx", static_cast<unsigned long long>(cs->endpoints[i].peer_id));
		drawer.add_row(label, "%.1f ms", static_cast<double>(cs->endpoints[i].ping * 1000.0f));
	}
	ta.make_delete(cs);
	drawer.draw(_gui, static_cast<uint32_t>(x_offset) + SCREEN_BORDER_MARGIN, table_top(_application));
	x_offset += page_width(150, 100);
}

// Takes the peer's number counted from 1, as typed at the console. Text that is not a number makes
// atoi return 0 and is refused along with zero and negative numbers.
void PerformanceHudImplementation::select_peer(ConstString arg1)
{
	const int n = atoi(arg1.c_str());
	if (n < 1) {
		logging::command("Index must be larger than zero.");
		return;
	}
	// Stored before the checks below, but the id is what holds the selection. After a refused
	// number _peer_id still names the earlier peer, and adjust_peer_index finds its index again.
	_peer_index = static_cast<uint32_t>(n - 1);
	if (!connection_of(_application)) {
		logging::command("No connections.");
		return;
	}
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	IConnection::Stats* stats = ta.make_new<IConnection::Stats>();
	if (_peer_index >= endpoint_stats(_application, *stats)) {
		logging::command("Index too large.");
	} else {
		_peer_id = stats->endpoints[_peer_index].peer_id;
		logging::command("Selected peer %llx.", static_cast<unsigned long long>(_peer_id));
		// The graph belongs to the peer selected before. It has to be freed here because
		// update_peer_index will later see the new id both before and after its adjustment, and so
		// notice no change.
		free_peer_graph();
	}
	ta.make_delete(stats);
}

// Follows the peer by id when the list shifts: if the endpoint at index 2 moves to 1, the index
// becomes 1 and the id stays.
void PerformanceHudImplementation::adjust_peer_index()
{
	if (!connection_of(_application)) {
		_peer_id = 0;
		return;
	}
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	IConnection::Stats* stats = ta.make_new<IConnection::Stats>();
	const unsigned endpoints = endpoint_stats(_application, *stats);
	_peer_index = find_endpoint(*stats, endpoints, _peer_index, _peer_id);
	// find_endpoint returns the count when the peer is not in the list, which also covers an empty
	// list.
	if (_peer_index == endpoints)
		_peer_id = 0;
	ta.make_delete(stats);
}

// Adjusts first, so that the session is never handed a peer that has just left the endpoint list.
void PerformanceHudImplementation::update_peer_index()
{
	const PeerId before = _peer_id;
	adjust_peer_index();
	if (IGameSession* session = session_of(_application))
		session->set_stats_peer(_peer_id);
	if (_peer_id != before)
		free_peer_graph();
}

}  // namespace kelvaron
