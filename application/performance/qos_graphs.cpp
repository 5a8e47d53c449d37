/*
 * Samples a peer's send speed and the receive speed it reports, and draws them as columns one
 * pixel wide. Both histories get a value in the same step and are capped to the same width when
 * drawn, so an index means the same moment in both. The caller passes the scale to draw, which
 * lets several graphs share one.
 */
#include "application/performance/qos_graphs.h"

#include "application/performance/hud_graph_parts.h"

#include "application/gui/gui.h"

#include <cmath>
#include <cstdio>

namespace kelvaron::hud {

using namespace graph_parts;

QoSGraph::QoSGraph(Allocator& a)
    : _send_history(a), _receive_history(a), _update_rate(0.25f), _t(0.0f)
{
}

void QoSGraph::update(float dt, const IConnection::EndpointStats& stats)
{
	_t += dt;
	if (_t >= _update_rate) {
		// Starting again from 0 drops the overshoot: with frames of 0.1 s a sample is taken every
		// 0.3 s, not every 0.25 s.
		_t = 0.0f;
		_send_history.push_back(stats.qos_send_speed);
		_receive_history.push_back(stats.qos_remote_receive_speed);
	}
}

float QoSGraph::max() const
{
	return history_scale(largest_sample(_receive_history, largest_sample(_send_history, 0.0f)));
}

void QoSGraph::draw(ResourceID font, IdString32 material, Gui& gui, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                    float max)
{
	_painter.begin(gui, font, material, 14);
	cap_history(_send_history, w);
	cap_history(_receive_history, w);
	char max_text[64];
	snprintf(max_text, sizeof(max_text), "%.1f kbit/s", static_cast<double>(max));
	const float fh = static_cast<float>(h);
	const float bottom = static_cast<float>(y) - fh;
	_painter.rect(static_cast<float>(x), bottom, static_cast<float>(w), fh, WHITE);
	for (int i = 0; i < 5; ++i)
		_painter.rect(static_cast<float>(x), bottom + static_cast<float>(i) * 0.2f * fh, static_cast<float>(w), 1.0f, GRID);
	_painter.print(max_text, x, y > 12 ? y - 14 + 2 : 0, BLACK);
	// With a scale of 0 the bars are flat instead of dividing by zero. At height 100 and scale
	// 500, a speed of 300 is 60 pixels high.
	const float per_unit = max > 0.0f ? fh / max : 0.0f;
	// A column uses two rectangles at most, so the run is sized for twice the samples.
	Gui::RectRun bars(gui, 2 * _send_history.size());
	for (unsigned i = 0; i < _send_history.size() && i < _receive_history.size(); ++i) {
		const float column = static_cast<float>(x + i);
		const float s = _send_history[i] * per_unit;
		const float r = _receive_history[i] * per_unit;
		_painter.rect(bars, column, bottom, 1.0f, r, BLUE);
		// A send speed above the receive speed shows as the part on top: 80 over 60 fills 60 to
		// 80. Otherwise it is a line one pixel high inside the receive bar.
		if (s > r)
			_painter.rect(bars, column, bottom + r, 1.0f, s - r, GREEN);
		else
			_painter.rect(bars, column, bottom + s, 1.0f, 1.0f, GREEN);
	}
}

QoSGraph& QoSGraphs::graph(PeerId id)
{
	GraphData& g = find_or_create_graph(id);
	g.updated = true;
	return g.graph;
}

}  // namespace kelvaron::hud
