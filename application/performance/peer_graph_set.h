#pragma once
// The graphs of a performance HUD page, one a peer, that follow the
// connection's endpoints as they come and go: a frame marks each peer it
// sees, and at its end the graphs of the others go. Main thread only.

#include "application/network/i_connection.h"
#include "foundation/collection/vector.h"

namespace kelvaron {

class Allocator;

namespace hud {

template <class Graph>
class PeerGraphSet {
public:
	struct GraphData {
		explicit GraphData(Allocator& a) : id(0), graph(a), updated(false) {}
		PeerId id;
		Graph graph;
		bool updated;
	};

	explicit PeerGraphSet(Allocator& a) : _graphs(a) { _graphs.reserve(IConnection::Stats::MAX_ENDPOINTS); }

	void start_update()
	{
		for (GraphData& g : _graphs)
			g.updated = false;
	}

	GraphData& find_or_create_graph(PeerId id)
	{
		for (GraphData& g : _graphs)
			if (g.id == id)
				return g;
		GraphData d(_graphs.allocator());
		d.id = id;
		_graphs.push_back(d);
		return _graphs.back();
	}

	// Graphs of peers this frame did not see go; the rest keep their order.
	void end_update()
	{
		unsigned i = 0;
		while (i < _graphs.size()) {
			if (_graphs[i].updated)
				++i;
			else
				_graphs.erase(_graphs.begin() + i);
		}
	}

	const Vector<GraphData>& graphs() const { return _graphs; }

protected:
	// The largest graph's scale, at least `least`.
	float largest_max(float least) const
	{
		float m = least;
		for (const GraphData& g : _graphs) {
			const float own = g.graph.max();
			m = own > m ? own : m;
		}
		return m;
	}

	Vector<GraphData> _graphs;
};

}  // namespace hud

}  // namespace kelvaron
