/*
 * Turns console words into a list of line graphs and draws the histories that the statistics hold
 * for their fields. The standard graphs are built on the first command, from fields the
 * constructor has already recorded. Commands that change the graphs end in layout, which gives the
 * visible ones a centre and half extents in pixels. Drawing then adjusts an automatic value range
 * and maps values to pixels through those extents, so a graph has to be laid out before it is
 * drawn.
 */
#include "application/graphs/grapher.h"

#include "application/application.h"
#include "application/rendering/render_interface.h"
#include "engine/scene/line_object.h"
#include "engine/scene/line_object_shapes.h"
#include "foundation/collection/string_functions.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/utility/color.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kelvaron {

namespace grapher_internal {

constexpr Color8 WHITE = 0xFFFFFFFFu;
constexpr Color8 YELLOW = 0xFFFFFF00u;
constexpr Color8 RED = 0xFFFF0000u;
constexpr Color8 GREEN = 0xFF00FF00u;
constexpr Color8 BLUE = 0xFF0000FFu;
// The screen's edge left free around the graphs.
constexpr int BORDER = 50;
constexpr float DIGIT_HEIGHT = 12.0f;

struct StandardPlot {
	const char* field;
	Color8 color;
};

struct StandardGraph {
	const char* name;
	float max_x, max_y;
	Grapher::AutoRangeMode auto_range;
	// A null field marks an unused slot, which init_graphs skips.
	StandardPlot plots[2];
};

const StandardGraph STANDARD_GRAPHS[] = {
    {"fps", 100, 100, Grapher::AUTORANGE_MAX, {{"application.fps", YELLOW}, {nullptr, 0}}},
    {"lua_memory", 100, 2500, Grapher::AUTORANGE_BOTH, {{"lua.gc.total", WHITE}, {"lua.gc.estimate", BLUE}}},
    {"lua_allocs", 100, 100, Grapher::AUTORANGE_MAX, {{"lua.frame_alloc_count", WHITE}, {nullptr, 0}}},
    {"profile", 100, 33, Grapher::AUTORANGE_OFF, {{nullptr, 0}, {nullptr, 0}}},
    {"delta_time", 100, 33, Grapher::AUTORANGE_MAX,
     {{"application.delta_time", YELLOW}, {"application.smoothed_delta_time", RED}}},
};

// Has to name every field used in STANDARD_GRAPHS: init_graphs leaves out a curve whose field the
// statistics cannot find.
const char* const PREMADE_FIELDS[] = {"application.fps",        "lua.gc.total",
                                      "lua.gc.estimate",        "lua.frame_alloc_count",
                                      "application.delta_time", "application.smoothed_delta_time"};

void screen_size(Application& app, int& w, int& h)
{
	uint32_t uw = 0, uh = 0;
	app.render_interface()->back_buffer_size(0, uw, uh);
	w = static_cast<int>(uw);
	h = static_cast<int>(uh);
}

// A label's number: values beyond an int's range show its ends.
int label(float v)
{
	// Negated so that NaN, which fails every ordered comparison, lands here too and shows as 0.
	// 2147483520 is the largest float below 2^31, so the cast further down stays within an int.
	if (!(v > -2147483520.0f))
		return v != v ? 0 : INT32_MIN;
	return v < 2147483520.0f ? static_cast<int>(v) : INT32_MAX;
}

Vector3 point(float x, float y) { return Vector3{x, 0.0f, y}; }

}  // namespace grapher_internal

using namespace grapher_internal;

// `half_range` is in value units per pixel: dividing by it gives pixels from the box's centre.
// With values 0 to 100 in a box of half height 100 it is 50 / 100 = 0.5, so the value 75 lands (75
// - 50) / 0.5 = 50 pixels above the centre. Nothing is clipped here.
void add_line(LineObject& lo, const Vector2& p0, const Vector2& p1, Color8 color, const Vector2& center,
              const Vector2& half_range, const Vector3& offset)
{
	const Vector2 a = (p0 - center) / half_range, b = (p1 - center) / half_range;
	lo.add(point(a.x + offset.x, a.y + offset.z), point(b.x + offset.x, b.y + offset.z), color);
}

Grapher::Grapher(Statistics& statistics, Application& application)
    : _statistics(statistics), _application(application), _graphs(memory_globals::default_allocator())
{
	// Zero samples, submitted at once, let init_graphs find these fields even if nothing else has
	// recorded them yet.
	for (const char* field : PREMADE_FIELDS)
		record_statistics(field, 0.0f);
	submit_statistics();
}

Grapher::~Grapher()
{
	// Made names are the grapher's alone; the statistics keep their own
	// copies of counter names.
	for (Graph& g : _graphs) {
		// Standard names are string literals and must not reach the allocator; made ones go back
		// to the allocator that command took them from.
		if (g.owns_name)
			memory_globals::debug_allocator().deallocate(const_cast<char*>(g.name));
	}
}

// Appends without looking for graphs already there, so a second call would duplicate them; command
// calls it only while the list is empty.
void Grapher::init_graphs()
{
	for (const StandardGraph& s : STANDARD_GRAPHS) {
		Graph& g = _graphs.extend();
		g.name = s.name;
		g.max = vector2(s.max_x, s.max_y);
		g.auto_range = s.auto_range;
		for (const StandardPlot& p : s.plots) {
			if (!p.field)
				continue;
			const Statistics::Key k = _statistics.find(p.field);
			if (!k.exists())
				continue;
			_statistics.set_num_history_items(k, g.history);
			add_plot(g, k, p.color);
		}
	}
}

void Grapher::add_plot(Graph& g, Statistics::Key field, Color8 color)
{
	Plot& p = g.plots.extend();
	p.field = field;
	p.color = color;
}

Grapher::Graph* Grapher::graph(const char* name)
{
	for (Graph& g : _graphs) {
		if (strcmp(g.name, name) == 0)
			return &g;
	}
	return nullptr;
}

Grapher::Plot* Grapher::plot(Graph& g, const char* field)
{
	for (Plot& p : g.plots) {
		if (strcmp(_statistics.name(p.field), field) == 0)
			return &p;
	}
	return nullptr;
}

// True means the word was recognised, not that it worked: an unknown graph or field is logged and
// still gives true, without a new layout.
bool Grapher::command(ConstString cmd, ConstString a1, ConstString a2, ConstString a3)
{
	if (_graphs.empty())
		init_graphs();
	if (cmd == "show" || cmd == "hide") {
		const bool show = cmd == "show";
		for (Graph& g : _graphs) {
			// A bare "show" lists the names and changes nothing, whereas a bare "hide" hides every
			// graph.
			if (a1.empty() && show)
				logging::command("%s", g.name);
			else if (a1.empty() || a1 == g.name)
				g.visible = show;
		}
	} else if (cmd == "layout") {
		// In the order of LayoutMode's values, as the index is cast to the enum. An unknown word
		// keeps the current mode.
		const char* const modes[] = {"left", "right", "top", "bottom", "fill"};
		for (uint32_t i = 0; i < 5; ++i) {
			if (a1 == modes[i])
				_layout.mode = static_cast<LayoutMode>(i);
		}
	} else if (cmd == "size") {
		_layout.size = to_unsigned(a1.c_str());
		_layout.spacing = _layout.size / 10;
	} else if (cmd == "make") {
		if (graph(a1.c_str()))
			return true;
		const size_t n = strlen(a1.c_str());
		char* name = static_cast<char*>(memory_globals::debug_allocator().allocate(n + 1, 1));
		memcpy(name, a1.c_str(), n + 1);
		Graph& g = _graphs.extend();
		g.name = name;
		g.owns_name = true;
		g.max = vector2(100.0f, 100.0f);
		g.auto_range = AUTORANGE_OFF;
		g.visible = true;
	} else if (cmd == "color") {
		const Color8 color = string_to_color8(a2.c_str());
		for (Graph& g : _graphs) {
			if (Plot* p = plot(g, a1.c_str()))
				p->color = color;
		}
	} else if (cmd == "profile") {
		profile(a1, a2);
	} else if (cmd == "add" || cmd == "add_vector3" || cmd == "remove" || cmd == "range" || cmd == "history") {
		Graph* g = graph(a1.c_str());
		if (!g) {
			logging::command("graph not found");
			return true;
		}
		if (!command_on_graph(cmd, *g, a2, a3))
			return true;
	} else {
		return false;
	}
	layout();
	return true;
}

// False when nothing changed that the layout must follow.
bool Grapher::command_on_graph(ConstString cmd, Graph& g, ConstString a2, ConstString a3)
{
	if (cmd == "add") {
		const Statistics::Key k = _statistics.find(a2.c_str());
		if (!k.exists()) {
			logging::command("field not found");
			return false;
		}
		// Comes before the duplicate test, so adding a field already plotted still sets its
		// history length to the graph's.
		_statistics.set_num_history_items(k, g.history);
		if (plot(g, a2.c_str()))
			return false;
		add_plot(g, k, WHITE);
	} else if (cmd == "add_vector3") {
		const char* const suffixes[] = {".x", ".y", ".z"};
		const Color8 colors[] = {RED, GREEN, BLUE};
		char name[512];
		for (uint32_t i = 0; i < 3; ++i) {
			snprintf(name, sizeof(name), "%s%s", a2.c_str(), suffixes[i]);
			const Statistics::Key k = _statistics.find(name);
			if (!k.exists()) {
				logging::command("field not found");
				return false;
			}
			_statistics.set_num_history_items(k, g.history);
			add_plot(g, k, colors[i]);
		}
	} else if (cmd == "remove") {
		Plot* p = plot(g, a2.c_str());
		if (!p) {
			logging::command("field not found");
			return false;
		}
		g.plots.erase(p);
	} else if (cmd == "range") {
		// A bound that is not a finite number would put every line of the graph nowhere.
		for (ConstString bound : {a2, a3}) {
			if (!bound.empty() && !std::isfinite(to_float(bound.c_str()))) {
				logging::command("graph range takes finite numbers, not %s", bound.c_str());
				return false;
			}
		}
		// No bound lets both ends follow the data, one pins the bottom and two fix the range:
		// "range fps 10 50" shows 10 to 50. A refused bound has returned by now, with the graph
		// untouched.
		if (a2.empty()) {
			g.auto_range = AUTORANGE_BOTH;
		} else if (a3.empty()) {
			g.min.y = to_float(a2.c_str());
			g.auto_range = AUTORANGE_MAX;
		} else {
			g.min.y = to_float(a2.c_str());
			g.max.y = to_float(a3.c_str());
			g.auto_range = AUTORANGE_OFF;
		}
	} else {
		// A negative count would ask the statistics to keep every value ever
		// recorded: it keeps none instead.
		const int n = atoi(a2.c_str());
		const uint32_t items = n > 0 ? static_cast<uint32_t>(n) : 0u;
		g.max.x = static_cast<float>(items);
		for (Plot& p : g.plots)
			_statistics.set_num_history_items(p.field, items);
	}
	return true;
}

// "on" only adds and "off" only removes; any other word, or none, toggles the counter. The graph
// is shown even after a removal.
void Grapher::profile(ConstString counter, ConstString onoff)
{
	Graph* g = graph("profile");
	if (!g)
		return;
	Plot* p = plot(*g, counter.c_str());
	if (p && onoff != "on") {
		_statistics.remove_profiler_counter(p->field);
		g->plots.erase(p);
	} else if (!p && onoff != "off") {
		const Statistics::Key k = _statistics.add_profile_counter(_statistics.intern(counter.c_str()));
		add_plot(*g, k, WHITE);
		_statistics.set_num_history_items(k, g->history);
	}
	g->visible = true;
}

void Grapher::layout()
{
	int w = 0, h = 0;
	screen_size(_application, w, h);
	const int usable_w = w - 2 * BORDER, usable_h = h - 2 * BORDER;
	uint32_t v = 0;
	for (const Graph& g : _graphs)
		v += g.visible ? 1 : 0;
	if (v == 0)
		return;

	int s = 0, gap = 0;
	uint32_t per_row = v;
	if (_layout.mode == FILL) {
		// Splits the area into ever more columns or rows until squares of side s fit v times. On a
		// 1280 x 720 screen 1180 x 620 is usable; for three graphs s goes 1180, 620, 561 and then
		// 368, where three columns and one row fit with a gap of 36.
		int cols = 1, rows = 1;
		for (;;) {
			const bool wide = usable_w / cols > usable_h / rows;
			const int d = wide ? usable_w : usable_h, k = wide ? cols : rows;
			// k squares and the k - 1 gaps between them, each a tenth of a square, take (1.1k -
			// 0.1)s pixels; fit_cols and fit_rows solve the same equation for k.
			s = static_cast<int>(static_cast<float>(d) / (1.1f * static_cast<float>(k) - 0.1f));
			// So many graphs that a cell shrinks to nothing: they all sit at the corner.
			if (s <= 0) {
				s = 0;
				per_row = v;
				break;
			}
			const int fit_cols = static_cast<int>((usable_w + 0.1f * static_cast<float>(s)) / (1.1f * static_cast<float>(s)));
			const int fit_rows = static_cast<int>((usable_h + 0.1f * static_cast<float>(s)) / (1.1f * static_cast<float>(s)));
			// On a screen smaller than its borders a count can be negative, and would turn huge as
			// an unsigned.
			if (fit_cols > 0 && static_cast<uint32_t>(fit_cols) * static_cast<uint32_t>(fit_rows > 0 ? fit_rows : 0) >= v) {
				per_row = static_cast<uint32_t>(fit_cols);
				break;
			}
			if (wide)
				++cols;
			else
				++rows;
		}
		gap = static_cast<int>(0.1f * static_cast<float>(s));
	} else {
		s = static_cast<int>(_layout.size);
		gap = static_cast<int>(_layout.spacing);
		const bool column = _layout.mode == LEFT || _layout.mode == RIGHT;
		const float available = static_cast<float>(column ? usable_h : usable_w);
		const float needed = static_cast<float>(v) * static_cast<float>(s) + static_cast<float>(v - 1) * static_cast<float>(gap);
		// Squares and gaps shrink alike. Six graphs of 200 with gaps of 10 need 1250 pixels; if
		// 1180 are available, f is 0.944 and they become 188 and 9, 1173 in all.
		if (needed > available) {
			const float f = available > 0.0f ? available / needed : 0.0f;
			s = static_cast<int>(static_cast<float>(s) * f);
			gap = static_cast<int>(static_cast<float>(gap) * f);
		}
	}

	const float half = static_cast<float>(s) / 2.0f;
	float cx = static_cast<float>(BORDER) + half, cy = static_cast<float>(h - BORDER) - half;
	if (_layout.mode == RIGHT)
		cx = static_cast<float>(w - BORDER) - half;
	if (_layout.mode == BOTTOM)
		cy = static_cast<float>(BORDER) + half;
	const float step = static_cast<float>(s + gap);
	uint32_t placed = 0;
	for (Graph& g : _graphs) {
		if (!g.visible)
			continue;
		if (_layout.mode == FILL) {
			// With per_row 3, the fifth visible graph (placed 4) goes to column 1 of row 1.
			// per_row is at least 1 here.
			const uint32_t col = placed % per_row, row = placed / per_row;
			g.offset = point(static_cast<float>(BORDER) + half + step * static_cast<float>(col),
			                 static_cast<float>(h - BORDER) - half - step * static_cast<float>(row));
		} else if (_layout.mode == LEFT || _layout.mode == RIGHT) {
			g.offset = point(cx, cy - step * static_cast<float>(placed));
		} else {
			g.offset = point(cx + step * static_cast<float>(placed), cy);
		}
		g.scale = vector2(half, half);
		++placed;
	}
}

void Grapher::draw(LineObject& lo)
{
	++_draws;
	for (Graph& g : _graphs) {
		if (g.visible)
			draw_graph(lo, g);
	}
}

void Grapher::draw_graph(LineObject& lo, Graph& g)
{
	if (g.auto_range != AUTORANGE_OFF) {
		float lo_v = FLT_MAX, hi_v = -FLT_MAX;
		for (const Plot& p : g.plots) {
			const float value = _statistics.data(p.field).value;
			lo_v = value < lo_v ? value : lo_v;
			hi_v = value > hi_v ? value : hi_v;
		}
		if (hi_v > g.max.y)
			g.max.y = hi_v;
		if (g.auto_range == AUTORANGE_BOTH && lo_v < g.min.y)
			g.min.y = lo_v;
		// The shown range widens at once but narrows late: this second range closes in by 1/200 of
		// its span from each end per draw, and current values push it out again.
		const float d = (g.decaying_max - g.decaying_min) / 200.0f;
		g.decaying_max -= d;
		g.decaying_min += d;
		if (hi_v > g.decaying_max)
			g.decaying_max = hi_v;
		if (lo_v < g.decaying_min)
			g.decaying_min = lo_v;
		// Keeps a bottom that does not follow the data from being moved by the assignment below.
		if (g.auto_range != AUTORANGE_BOTH)
			g.decaying_min = g.min.y;
		// Waiting until the span has halved keeps the scale from creeping every frame. From 0 to
		// 100 with a pinned bottom and values near 30, decaying_max loses 0.5 % per draw and
		// becomes the new top after 139 draws, at about 49.8.
		if (0.5f * (g.max.y - g.min.y) > g.decaying_max - g.decaying_min) {
			g.max.y = g.decaying_max;
			g.min.y = g.decaying_min;
		}
	}

	line_object::integer(lo, WHITE, label(g.max.y),
	                     Vector3{g.offset.x + 3.0f - g.scale.x, g.offset.y, g.offset.z + g.scale.y - 3.0f}, DIGIT_HEIGHT,
	                     -1.0f, -1.0f);
	line_object::integer(lo, WHITE, label(g.min.y),
	                     Vector3{g.offset.x + 3.0f - g.scale.x, g.offset.y, g.offset.z + 15.0f - g.scale.y},
	                     DIGIT_HEIGHT, -1.0f, -1.0f);

	const Vector2 center = vector2((g.min.x + g.max.x) / 2.0f, (g.min.y + g.max.y) / 2.0f);
	// Taken after the range has been adjusted; draw_plot computes the same mapping, so that curves
	// and frame agree.
	const Vector2 half_range = ((g.max - g.min) / 2.0f) / g.scale;
	add_line(lo, g.min, vector2(g.max.x, g.min.y), WHITE, center, half_range, g.offset);
	add_line(lo, g.min, vector2(g.min.x, g.max.y), WHITE, center, half_range, g.offset);
	add_line(lo, g.max, vector2(g.max.x, g.min.y), WHITE, center, half_range, g.offset);
	add_line(lo, g.max, vector2(g.min.x, g.max.y), WHITE, center, half_range, g.offset);
	for (Plot& p : g.plots)
		draw_plot(lo, g, p);
}

void Grapher::draw_plot(LineObject& lo, Graph& g, Plot& p)
{
	const Deque<float>& h = _statistics.data(p.field).history;
	const unsigned count = h.size();
	if (count < 2)
		return;
	const Vector2 center = vector2((g.min.x + g.max.x) / 2.0f, (g.min.y + g.max.y) / 2.0f);
	const Vector2 half_range = ((g.max - g.min) / 2.0f) / g.scale;
	// x is the sample's index in the history, not a time, so max.x counts samples.
	for (unsigned i = 0; i + 1 < count; ++i)
		add_line(lo, vector2(static_cast<float>(i), h[i]), vector2(static_cast<float>(i + 1), h[i + 1]), p.color, center,
		         half_range, g.offset);
}

}  // namespace kelvaron
