#pragma once
// History graphs of the network peers' traffic for the performance HUD: one
// peer's graph (its rates as text, send and resend bars above, receive bars
// below), and the set of small panels that follows the connection's
// endpoints as they come and go. Main thread only.

#include "application/network/i_connection.h"
#include "application/performance/hud_drawing_tools.h"
#include "application/performance/hud_graph_parts.h"
#include "application/performance/peer_graph_set.h"
#include "application/utility/average_float.h"
#include "foundation/collection/deque.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class Gui;
class ITransport;

namespace hud {

class PeerGraph {
public:
	explicit PeerGraph(Allocator& a);

	void set_player(PeerId player) { _player = player; }
	// One frame of the endpoint's traffic: averages every call, a history
	// sample every second in kbit/s mode or every call in bytes mode.
	void update(float dt, const IConnection::EndpointStats& stats);
	// The graph's own scale: the largest sample raised to a power of ten or
	// half of one; 0 without samples above 0.
	float max() const;
	// The box whose top-left corner is (x, y); a mode other than the
	// histories' empties them first.
	void draw(ResourceID font, IdString32 material, Gui& gui, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
	          float max, bool kbps, ITransport* transport);

	const Deque<float>& send_history() const { return _send_history; }
	const Deque<float>& receive_history() const { return _receive_history; }

private:
	uint32_t calc_font_width();

	PeerId _player;
	Deque<float> _send_history;
	Deque<float> _resend_history;
	Deque<float> _receive_history;
	Deque<float> _upload_limit_history;
	float _kbps_update_rate;
	AverageFloat _average_send;
	AverageFloat _average_resend;
	AverageFloat _average_receive;
	bool _kbps;
	float _t;
	// Each primitive on the next layer.
	graph_parts::GraphPainter _painter;
};

class PeerGraphs : public PeerGraphSet<PeerGraph> {
public:
	explicit PeerGraphs(Allocator& a);

	void update(float dt, const IConnection::EndpointStats& stats);
	// The largest graph's scale, at least 100 in bytes mode and 1 in kbit/s mode.
	float determine_graph_max(bool kbps) const;
	void draw(ResourceID font, IdString32 material, Gui& gui, uint32_t width, uint32_t height, PeerId me, bool kbps,
	          ITransport* transport);

private:
	Gui* _gui;
	ResourceID _font;
	IdString32 _material;
	uint32_t _font_size;
};

}  // namespace hud

}  // namespace kelvaron
