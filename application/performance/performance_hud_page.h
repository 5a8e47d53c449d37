#pragma once
// What the pages of the performance HUD share: their text block's
// measures and placement, and the readers of the application's numbers.

#include "application/application.h"
#include "application/network/i_connection.h"
#include "application/network/network.h"
#include "application/performance/hud_drawing_tools.h"
#include "application/rendering/render_interface.h"

#include <cstdint>

namespace kelvaron::performance_hud_page {

constexpr uint32_t SCREEN_BORDER_MARGIN = 10;
constexpr uint32_t LINE_HEIGHT = 16;
constexpr uint32_t FONT_SIZE = 14;
// The table's own side margins.
constexpr uint32_t TABLE_MARGINS = 6;

// What a page of these columns moves the next page to the right by.
inline int page_width(uint32_t column0, uint32_t column1)
{
	return static_cast<int>(column0 + column1 + TABLE_MARGINS + SCREEN_BORDER_MARGIN);
}

inline uint32_t screen_height(Application& app)
{
	uint32_t w = 0, h = 0;
	app.render_interface()->back_buffer_size(0, w, h);
	return h;
}

// The top row's base line of a block that hangs from the top of the screen.
inline uint32_t table_top(Application& app) { return screen_height(app) - SCREEN_BORDER_MARGIN - FONT_SIZE; }

inline float counter_ms(Application& app, const char* name)
{
	return 1000.0f * hud::get_profiler(*app.profiler(), name);
}

inline float statistic(Application& app, const char* name)
{
	return app.statistics() ? hud::get_statistics(*app.statistics(), name) : 0.0f;
}

// The connection's endpoint statistics, none without a connection; never
// more than the record holds, whatever the connection reports.
inline unsigned endpoint_stats(Application& app, IConnection::Stats& stats)
{
	Network* network = app.network();
	IConnection* connection = network ? network->connection() : nullptr;
	if (!connection)
		return 0;
	connection->stats(stats);
	if (stats.num_endpoints > IConnection::Stats::MAX_ENDPOINTS)
		stats.num_endpoints = IConnection::Stats::MAX_ENDPOINTS;
	return stats.num_endpoints;
}

// Where `peer` is in the endpoint list, looked for at `index` first; n when
// it is not there.
inline uint32_t find_endpoint(const IConnection::Stats& stats, unsigned n, uint32_t index, PeerId peer)
{
	if (index < n && stats.endpoints[index].peer_id == peer)
		return index;
	uint32_t i = 0;
	while (i < n && stats.endpoints[i].peer_id != peer)
		++i;
	return i;
}

// The quality-of-service rows of an endpoint: its loss (not yet measured:
// "inaccurate"), the speeds and the upload limit.
inline void add_qos_rows(hud::TextDrawer& drawer, const IConnection::EndpointStats& e)
{
	if (e.qos_packet_loss < 0.0f)
		drawer.add_row("Packet loss", "inaccurate");
	else
		drawer.add_row("Packet loss", "%.f%%", static_cast<double>(e.qos_packet_loss * 100.0f));
	drawer.add_row("Peer was sent", "%.2f kbit/s", static_cast<double>(e.qos_send_speed));
	drawer.add_row("Peer received", "%.2f kbit/s", static_cast<double>(e.qos_remote_receive_speed));
	drawer.add_row("Upload limit", "%.2f kbit/s", static_cast<double>(e.qos_upload_limit));
}

}  // namespace kelvaron::performance_hud_page
