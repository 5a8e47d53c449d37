#pragma once
// Dot plots of the navigation layer's path planning for the performance HUD:
// the path slices of the last update and the length of the path queue, one
// dot a frame, in one box. Main thread only.

#include "application/performance/hud_drawing_tools.h"
#include "application/performance/hud_graph_parts.h"
#include "foundation/collection/deque.h"
#include "foundation/collection/vector.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class Gui;
class Statistics;

namespace hud {

class RozuGraph {
public:
	explicit RozuGraph(Allocator& a);

	void update(float value) { _value_history.push_back(value); }
	// Dots of value / max of the box's plot height; values above max lie above it.
	void draw(ResourceID font, IdString32 material, Gui& gui, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
	          float max, Color8 color);

	const Deque<float>& history() const { return _value_history; }

private:
	uint32_t calc_font_width();

	Allocator* _allocator;
	Deque<float> _value_history;
	// Every primitive of the plot lies on layer 0.
	graph_parts::GraphPainter _painter{false};
};

class RozuGraphs {
public:
	struct GraphData {
		explicit GraphData(Allocator& a) : graph(a), color(0) {}
		RozuGraph graph;
		Color8 color;
	};

	// The path slices (red, 0-100) and the queue (green, 0-8).
	explicit RozuGraphs(Allocator& a);

	// Appends a graph of that colour; there is no search.
	GraphData& find_or_create_graph(Color8 color);
	void update(Statistics& statistics);
	void draw(ResourceID font, IdString32 material, Gui& gui, uint32_t x, uint32_t y, uint32_t w, uint32_t h);

	const Vector<GraphData>& graphs() const { return _graphs; }

private:
	Vector<GraphData> _graphs;
};

}  // namespace hud

}  // namespace kelvaron
