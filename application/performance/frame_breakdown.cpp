// The artist page's GPU frame breakdown chart: one bar a part of the frame's
// GPU time, against its budget, with a pie of the same split.

#include "application/performance/performance_hud_implementation.h"

#include "application/application.h"
#include "application/gui/gui.h"
#include "application/performance/row_format.h"
#include "application/rendering/render_interface.h"
#include "foundation/error/error.h"
#include "foundation/profiler/profiler.h"
#include "ps4/gnm_render_device/gnm_performance.h"

#include <cmath>

namespace kelvaron {

namespace frame_breakdown_internal {

// Parts past the twelfth start again at the first colour, as the index is taken modulo 12.
const Color8 PART_COLORS[12] = {0xFF00008Bu, 0xFF654321u, 0xFF5D3954u, 0xFF08457Eu, 0xFFC2B280u, 0xFF986960u,
                                0xFFCD5B45u, 0xFF536878u, 0xFF6699CCu, 0xFFDE5D83u, 0xFF79443Bu, 0xFF0095B6u};
constexpr Color8 REMAINING_GREY = 0xFF808080u;
constexpr Color8 TEXT_WHITE = 0xFFFFFFFFu;
constexpr uint32_t CHART_BORDER = 2;
constexpr uint32_t MAX_PIE_RADIUS = 60;
constexpr uint32_t PIE_SECTORS = 200;

// Carries the gui, font and material so that a call gives just place, size and colour. Rectangles
// go on layer 0 and text on layer 1.
struct Painter {
	Gui& gui;
	hud::ResourceID font;
	IdString32 material;

	void rect(float x, float y, float w, float h, Color8 c)
	{
		GuiRect r;
		r.x = x;
		r.y = y;
		r.width = w;
		r.height = h;
		r.layer = 0;
		r.color = c;
		gui.rect(r);
	}
	void text(const char* s, float x, float y, float size)
	{
		GuiText t;
		t.text = s;
		t.font = font;
		t.material = material;
		t.font_size = size;
		t.x = x;
		t.y = y;
		t.layer = 1;
		t.color = TEXT_WHITE;
		gui.text(t);
	}
};

// Milliseconds and GPU counts of the named scopes, added up.
struct Sums {
	float t = 0.0f;
	uint32_t batches = 0;
	uint32_t primitives = 0;
};

// Adds up a list of scope names; a name listed twice is counted twice, and an empty list gives
// zeros.
Sums sum_counters(ConstConfigItem names, Profiler& profiler, const GNMScopedStatistics& scopes)
{
	Sums s;
	const int n = names.size();
	for (int i = 0; i < n; ++i) {
		const char* name = names[i].to_string();
		// Seconds to milliseconds: 0.0025 becomes 2.5.
		s.t += 1000.0f * hud::get_profiler(profiler, name);
		const GNMStatistics g = scopes.scope(name);
		s.batches += g.draw + g.indexed_draw;
		s.primitives += g.primitives;
	}
	return s;
}

// Pixels of a bar: a time's length, cut at the end of the bar area; nothing
// for a negative time.
uint32_t bar_width(float t, uint32_t ms_distance, uint32_t pile_width)
{
	const float w = t * static_cast<float>(ms_distance);
	// Negated so that a NaN width is caught here as well and does not reach the conversion to an
	// integer.
	if (!(w > 0.0f))
		return 0;
	// Compared as floats before the cast, because converting a float too large for the integer
	// type is undefined. At 48 pixels a millisecond, 2.5 ms gives 120.
	return w >= static_cast<float>(pile_width) ? pile_width : static_cast<uint32_t>(w);
}

}  // namespace frame_breakdown_internal

using namespace frame_breakdown_internal;

// Draws the backgrounds, stripes and time marks first, then a row for each part, and last the pie,
// whose full value is known only once the parts are added up. Sizes are whole pixels derived from
// the back buffer and the font size.
void PerformanceHudImplementation::draw_frame_breakdown(Allocator& a, ConstConfigItem frame_breakdown,
                                                        GNMFrameStatistics& frame_statistics, Application& app,
                                                        Gui* gui, uint32_t screen_border_margin, hud::ResourceID font,
                                                        IdString32 font_material, uint32_t font_size)
{
	const ConstConfigItem parts = frame_breakdown["counters"];
	const int n_parts = parts.size();
	const bool show_remaining = frame_breakdown["show_remaining"] || true;
	const float max_time = frame_breakdown["chart_max_time"].to_float();
	// Below 1 there is no millisecond mark to divide the bar area by.
	KV_ASSERT_TEXT(max_time >= 1.0f, "chart_max_time >= 1",
	               "\"chart_max_time\" of the frame breakdown must be at least 1 (ms), not %g",
	               static_cast<double>(max_time));

	uint32_t w = 0, h = 0;
	app.render_interface()->back_buffer_size(0, w, h);
	const uint32_t n_piles = static_cast<uint32_t>(n_parts) + (show_remaining ? 1u : 0u);
	const uint32_t counter_row_height = 2 * font_size;
	const uint32_t time_marker_font_size = font_size - 2;
	const uint32_t width = static_cast<uint32_t>(static_cast<float>(w) * 0.8f);
	// Rows of two text lines each, a line for the time labels and a border at both ends: 5 rows at
	// font size 16 need 160 + 14 + 4 = 178 pixels.
	const uint32_t height = n_piles * counter_row_height + time_marker_font_size + 2 * CHART_BORDER;
	// Centres the chart: a 1920 pixel buffer gives a width of 1536 and x = 192.
	const uint32_t x = (w - width) / 2;
	const uint32_t y = screen_border_margin;
	const uint32_t header_width = static_cast<uint32_t>(static_cast<float>(width) * 0.37f);
	const uint32_t pile_x = x + header_width;
	const uint32_t pile_width = width - header_width - CHART_BORDER;
	// Leaves a strip 124 pixels wide at the left for the pie; the stripes and labels start after
	// it.
	const uint32_t headers_x = x + 2 * CHART_BORDER + 120;
	// More marks than pixels would draw nothing more (and a huge time would not
	// fit the count): the marks stop at one a pixel.
	const uint32_t n_pile_markers = !(max_time >= 1.0f)                       ? 1u
	                                : max_time >= static_cast<float>(pile_width) ? (pile_width ? pile_width : 1u)
	                                                                              : static_cast<uint32_t>(max_time);
	// Whole pixels per millisecond, shared by marks, bars and budget lines so that they agree: 966
	// pixels over 20 marks gives 48, and the last 6 pixels lie past the final mark.
	const uint32_t ms_distance = pile_width / n_pile_markers;
	// Rows are stacked from the bottom up: row 0 sits just above the time labels and the last row
	// is at the top.
	auto counter_y = [&](uint32_t i) { return (y + height) - (CHART_BORDER + time_marker_font_size) - (i + 1) * counter_row_height; };
	auto f = [](uint32_t v) { return static_cast<float>(v); };

	Painter paint{*gui, font, font_material};
	paint.rect(f(x), f(y), f(header_width), f(height), 0xC8202020u);
	paint.rect(f(pile_x), f(y), f(width - header_width), f(height), 0xC8282828u);
	for (uint32_t i = 0; i < n_piles; i += 2)
		paint.rect(f(headers_x), f(counter_y(i)), f(width - 124), f(counter_row_height), 0xC8464646u);
	char text[128];
	// Runs to n_pile_markers inclusive, so both ends of the scale get a line.
	for (uint32_t m = 0; m <= n_pile_markers; ++m) {
		const uint32_t line_x = pile_x + m * ms_distance;
		// Each fifth mark, starting with 0, runs the full height down to the label line and gets a
		// label.
		const bool major = m % 5 == 0;
		paint.rect(f(line_x), f(y), 1.0f, f(major ? height : height - time_marker_font_size), major ? REMAINING_GREY : 0xFF505050u);
		if (major) {
			hud::format_row_value(text, sizeof(text), "%ims", static_cast<int>(m));
			paint.text(text, f(line_x + 2), f(y + height - time_marker_font_size), f(time_marker_font_size));
		}
	}

	Profiler& profiler = *app.profiler();
	const float gpu_ms = 1000.0f * hud::get_profiler(profiler, "GNM");
	hud::PieChart pie(a);
	// Gathers the listed parts as the loop goes, which is why the remaining row must come after
	// them: it is the frame's total less these sums.
	Sums in_counters;
	const GNMStatistics& frame = frame_statistics.frame_stats;
	for (uint32_t i = 0; i < n_piles; ++i) {
		const char* name = "Remaining";
		Sums part;
		float budget = 0.0f;
		Color8 pie_color = REMAINING_GREY, pile_color = REMAINING_GREY;
		if (i < static_cast<uint32_t>(n_parts)) {
			const ConstConfigItem entry = parts[static_cast<int>(i)];
			name = entry["name"].to_string();
			part = sum_counters(entry["counters"], profiler, frame_statistics.scoped_statistics);
			const ConstConfigItem excluded = entry["exclude_counters"];
			if (!excluded.is_nil()) {
				// Takes out scopes that the part's own counters include, so their cost is not
				// shown in this row.
				const Sums minus = sum_counters(excluded, profiler, frame_statistics.scoped_statistics);
				part.t -= minus.t;
				part.batches -= minus.batches;
				part.primitives -= minus.primitives;
			}
			in_counters.t += part.t;
			in_counters.batches += part.batches;
			in_counters.primitives += part.primitives;
			budget = entry["budget"].to_float();
			pie_color = PART_COLORS[i % 12];
			// Green needs a budget strictly above the time; a part exactly on its budget is red,
			// and so is one with a budget of 0 and a time of 0 or more.
			pile_color = budget > part.t ? 0xFF008000u : 0xFF800000u;
		} else {
			part.t = gpu_ms - in_counters.t;
			// Unsigned arithmetic wraps if the parts overlap and add up to more than the frame.
			// The cast to int when printing turns that back into a negative count: 10 less 12
			// shows as -2.
			part.batches = frame.draw + frame.indexed_draw - in_counters.batches;
			part.primitives = frame.primitives - in_counters.primitives;
		}
		pie.add_element(pie_color, part.t);

		const uint32_t row_y = counter_y(i);
		// A time below zero, as exclusions or overlapping parts can leave, gets no bar, and its
		// text below shows the amount without the sign.
		const uint32_t bar = bar_width(part.t, ms_distance, pile_width);
		if (bar)
			paint.rect(f(pile_x), f(row_y), f(bar), f(counter_row_height), pile_color);
		// A budget of 0 means no line; otherwise the line stands at the budget's place on the same
		// scale as the bar, 4 ms being 192 pixels in at 48 a millisecond.
		if (budget > 0.0f)
			paint.rect(f(pile_x) + budget * f(ms_distance), f(row_y), 1.0f, f(counter_row_height), 0xFF00FF00u);
		hud::format_row_value(text, sizeof(text), "%2.2fms", static_cast<double>(std::fabs(part.t)));
		paint.text(text, f(pile_x + 4), f(row_y + font_size / 2), f(font_size));
		paint.rect(f(headers_x), f(row_y) + f(counter_row_height - 6) * 0.5f, 6.0f, 6.0f, pie_color);
		paint.text(name, f(headers_x + 6 + CHART_BORDER), f(row_y + font_size), f(font_size));
		hud::format_row_value(text, sizeof(text), "Batches: %4i Primitives: %i", static_cast<int>(part.batches),
		         static_cast<int>(part.primitives));
		paint.text(text, f(headers_x + 6 + CHART_BORDER), f(row_y + 2), f(time_marker_font_size));
	}

	pie.set_max(show_remaining ? gpu_ms : in_counters.t);
	const uint32_t fitting = static_cast<uint32_t>(f(height) * 0.4f);
	// A chart 178 pixels high would allow 71, so the limit of 60 applies. Twice that is 120, which
	// fits the 124 pixel strip the pie is centred in.
	const uint32_t radius = fitting < MAX_PIE_RADIUS ? fitting : MAX_PIE_RADIUS;
	pie.draw(gui, x + (headers_x - x) / 2, y + height / 2, f(radius), PIE_SECTORS, 2);
}

}  // namespace kelvaron
