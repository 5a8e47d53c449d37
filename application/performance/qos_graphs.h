#pragma once
// Speed histories of the connection's quality of service for the performance
// HUD: per peer, how fast this machine sent and how fast the peer reports
// receiving, sampled every 0.25 s; the set follows the endpoints as they come
// and go. Main thread only.

#include "application/network/i_connection.h"
#include "application/performance/hud_drawing_tools.h"
#include "application/performance/hud_graph_parts.h"
#include "application/performance/peer_graph_set.h"
#include "foundation/collection/deque.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class Gui;

namespace hud {

class QoSGraph {
public:
	explicit QoSGraph(Allocator& a);

	void update(float dt, const IConnection::EndpointStats& stats);
	// The largest sample raised to a power of ten or half of one; 0 without
	// samples above 0.
	float max() const;
	// The graph whose top-left corner is (x, y): receive bars, with the part
	// of the send speed above them.
	void draw(ResourceID font, IdString32 material, Gui& gui, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
	          float max);

	const Deque<float>& send_history() const { return _send_history; }

private:
	Deque<float> _send_history;
	Deque<float> _receive_history;
	float _update_rate;
	float _t;
	// Each primitive on the next layer.
	graph_parts::GraphPainter _painter;
};

class QoSGraphs : public PeerGraphSet<QoSGraph> {
public:
	explicit QoSGraphs(Allocator& a) : PeerGraphSet(a) {}

	// The common scale: the largest graph's, at least 1.
	float determine_graph_max() const { return largest_max(1.0f); }
	// The peer's graph, made when new, marked as seen this frame.
	QoSGraph& graph(PeerId id);
};

}  // namespace hud

}  // namespace kelvaron
