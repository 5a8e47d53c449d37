#pragma once
// The statistics grapher: line graphs of statistics fields over time, drawn
// in screen pixels into a world's per-frame 2D line object (x right, y up,
// a point (x, y) given as (x, 0, y)), built and arranged from the console
// with "graph". Main thread only.

#include "foundation/collection/const_string.h"
#include "foundation/collection/vector.h"
#include "foundation/math/vector2.h"
#include "foundation/math/vector3.h"
#include "foundation/profiler/statistics.h"

#include <cstdint>

namespace kelvaron {

class Application;
class LineObject;

using Color8 = uint32_t;

class Grapher {
public:
	enum LayoutMode : uint32_t { LEFT = 0, RIGHT = 1, TOP = 2, BOTTOM = 3, FILL = 4 };
	enum AutoRangeMode : uint32_t { AUTORANGE_OFF = 0, AUTORANGE_MAX = 1, AUTORANGE_BOTH = 2 };

	struct Layout {
		LayoutMode mode = FILL;
		uint32_t size = 200;
		uint32_t spacing = 10;
	};

	struct Plot {
		Statistics::Key field;
		Color8 color = 0xFFFFFFFFu;
	};

	struct Graph {
		explicit Graph(Allocator& a)
		    : min(vector2(0.0f, 0.0f)), max(vector2(1.0f, 1.0f)), scale(vector2(1.0f, 1.0f)), plots(a)
		{
		}
		const char* name = "new";
		// Whether the grapher made the name's copy, which it frees.
		bool owns_name = false;
		bool visible = false;
		// x: sample indices, y: values.
		Vector2 min;
		Vector2 max;
		AutoRangeMode auto_range = AUTORANGE_MAX;
		float decaying_max = 100.0f;
		float decaying_min = 0.0f;
		// The graph box's centre (x, 0, y) and half extents, set by the layout.
		Vector3 offset = {0.0f, 0.0f, 0.0f};
		Vector2 scale;
		uint32_t history = 100;
		Vector<Plot> plots;
	};

	Grapher(Statistics& statistics, Application& application);
	~Grapher();

	void draw(LineObject& lo);
	// Calls of draw so far: the frames a world drew the graphs in.
	unsigned draws() const { return _draws; }
	// The console command; false for a word it does not know.
	bool command(ConstString cmd, ConstString a1, ConstString a2, ConstString a3);

	Graph* graph(const char* name);
	Plot* plot(Graph& g, const char* field);
	const Vector<Graph>& graphs() const { return _graphs; }
	const Layout& layout_settings() const { return _layout; }

	void layout();
	void init_graphs();
	void draw_graph(LineObject& lo, Graph& g);
	void draw_plot(LineObject& lo, Graph& g, Plot& p);

	Grapher(const Grapher&) = delete;
	Grapher& operator=(const Grapher&) = delete;

private:
	// The plot in `g`'s list, by its field's key.
	void add_plot(Graph& g, Statistics::Key field, Color8 color);
	bool command_on_graph(ConstString cmd, Graph& g, ConstString a2, ConstString a3);
	void profile(ConstString counter, ConstString onoff);

	Statistics& _statistics;
	Application& _application;
	Vector<Graph> _graphs;
	Layout _layout;
	unsigned _draws = 0;
};

// Maps both points from the value box to the screen and adds the segment.
void add_line(LineObject& lo, const Vector2& p0, const Vector2& p1, Color8 color, const Vector2& center,
              const Vector2& half_range, const Vector3& offset);

}  // namespace kelvaron
