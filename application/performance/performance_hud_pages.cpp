// The artist, Lua, culling and fps pages of the performance HUD.

#include "application/performance/performance_hud_implementation.h"
#include "application/performance/performance_hud_page.h"

#include "application/application.h"
#include "application/rendering/render_interface.h"
#include "engine/culling/culling_statistics.h"
#include "foundation/collection/array.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/statistics.h"
#include "ps4/gnm_render_device/gnm_performance.h"


namespace kelvaron {

namespace performance_hud_pages_internal {

// The factor is 2^-20, which a float holds exactly, so 3145728 bytes come out as 3.0 MB.
constexpr float BYTES_TO_MB = 1.0f / 1048576.0f;

// The number of a key holding one, else `value`.
float number_or(ConstConfigItem item, float value) { return item.is_number() ? item.to_float() : value; }

}  // namespace performance_hud_pages_internal

using namespace performance_hud_page;
using namespace performance_hud_pages_internal;

// Draws two tables side by side and moves x_offset on after each, so the next page starts to their
// right. With nil settings it returns before touching x_offset, and a page that is switched off
// leaves no gap.
void PerformanceHudImplementation::update_artist_hud(ConstConfigItem settings, int& x_offset)
{
	if (settings.is_nil())
		return;
	const hud::ResourceID font = settings["font"].to_idstring64();
	const IdString32 material = settings["font_material"].to_idstring32();
	// Read once, so that both tables hang from the same upper edge.
	const uint32_t top = table_top(_application);
	// The drawer is built on this allocator, so ta is declared first and outlives it.
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	RenderInterface& ri = *_application.render_interface();
	// s refers into this local, so frame has to stay in scope for as long as s is read.
	GNMFrameStatistics frame = ri.gnm_frame_statistics();
	const GNMStatistics& s = frame.frame_stats;

	hud::TextDrawer drawer(ta, font, material, 150, 65, LINE_HEIGHT, FONT_SIZE);
	drawer.add_header("Performance Overview");
	// A rate is the inverse of the frame time in seconds: 0.02 s shows as 50.000.
	drawer.add_row("FPS", "%3.3f", 1.0f / _application.delta_time());
	drawer.add_row("Smoothed FPS", "%3.3f", 1.0f / _application.smoothed_delta_time());
	drawer.add_header("Performance HUD overhead");
	drawer.add_row("CPU", "%2.3fms", counter_ms(_application, "performance_hud"));
	drawer.add_row("GPU", "%2.3fms", counter_ms(_application, "drovik_debug"));
	drawer.add_header("Frame Counters");
	drawer.add_row("Batch Merging", "%i -> %i", 0, 0);
	// Plain and indexed draws are counted apart and shown as one figure: 120 and 880 give 1000.
	drawer.add_row("Batches", "%i", static_cast<int>(s.draw + s.indexed_draw));
	drawer.add_row("Primitives", "%i", static_cast<int>(s.primitives));
	drawer.add_row("Texture Switches", "%i", 0);
	drawer.add_row("State Block Switches", "%i", static_cast<int>(s.rs_binds + s.dss_binds + s.blend_binds));
	drawer.add_row("Vertex Shader Switches", "%i", static_cast<int>(s.vs_switches));
	drawer.add_row("Pixel Shader Switches", "%i", static_cast<int>(s.ps_switches));
	// x_offset must not be negative here, as the cast would turn it into a huge unsigned position.
	drawer.draw(_gui, static_cast<uint32_t>(x_offset) + SCREEN_BORDER_MARGIN, top);
	// The widths have to repeat the two column widths given to the drawer, or the next table
	// overlaps this one or stands off from it.
	x_offset += page_width(150, 65);

	// The breakdown is placed at the screen margin and not at x_offset, so it takes no room in the
	// row of tables and x_offset stays as it is.
	draw_frame_breakdown(ta, settings["frame_breakdown"], frame, _application, _gui, SCREEN_BORDER_MARGIN, font,
	                     material, FONT_SIZE);

	const GNMMemoryStatistics m = ri.gnm_memory_statistics();
	// The second table reuses the drawer with its font and columns; without the clear the first
	// table's rows would be drawn again.
	drawer.clear();
	drawer.add_header("Video Memory");
	// 268435456 bytes are shown as 256.00 MB.
	drawer.add_row("Total Onion", "%3.2f MB", static_cast<double>(m.total_onion_mapped * BYTES_TO_MB));
	drawer.add_row("Total Garlic", "%3.2f MB", static_cast<double>(m.total_garlic_mapped * BYTES_TO_MB));
	drawer.add_row("Render Targets", "%3.2f MB", 0.0);
	drawer.add_row("Textures", "%3.2f MB", 0.0);
	drawer.add_row("Vertex Buffers", "%3.2f MB", 0.0);
	drawer.add_row("Index Buffers", "%3.2f MB", 0.0);
	drawer.add_header("Dynamic Buffers");
	drawer.add_row("Cmd buffers total", "%i", static_cast<int>(m.n_command_buffers));
	drawer.add_row("Cmd buffers in-fligh", "%i", static_cast<int>(m.n_dispatched_command_buffers));
	drawer.add_row("Cmd buffers free", "%i", static_cast<int>(m.n_free_command_buffers));
	drawer.add_row("Total DCB size", "%3.2f MB", static_cast<double>(m.total_dcb_size * BYTES_TO_MB));
	drawer.add_row("Total CCB size", "%3.2f MB", static_cast<double>(m.total_ccb_size * BYTES_TO_MB));
	drawer.draw(_gui, static_cast<uint32_t>(x_offset) + SCREEN_BORDER_MARGIN, top);
	x_offset += page_width(150, 65);
}

// Fills one table from figures recorded elsewhere under fixed names: the collection time is a
// counter in milliseconds, the rest are statistics.
void PerformanceHudImplementation::update_lua_hud(ConstConfigItem settings, int& x_offset)
{
	if (settings.is_nil())
		return;
	const hud::ResourceID font = settings["font"].to_idstring64();
	const IdString32 material = settings["font_material"].to_idstring32();
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	hud::TextDrawer drawer(ta, font, material, 150, 100, LINE_HEIGHT, FONT_SIZE);
	drawer.add_header("Garbage Collection");
	drawer.add_row("Garbage collection", "%.1f ms", static_cast<double>(counter_ms(_application, "gc")));
	drawer.add_row("Memory in Lua", "%.1f KB", static_cast<double>(statistic(_application, "lua.gc.total")));
	// The statistic is a fraction, so 0.25 is shown as 25.0 %; the doubled sign in the format
	// prints a single one.
	drawer.add_row("% Garbage", "%.1f %%", static_cast<double>(100.0f * statistic(_application, "lua.gc.percentage")));
	// %d reads an int from the arguments, so the statistic is cast to match, which drops any
	// fractional part.
	drawer.add_row("Allocs per frame", "%d", static_cast<int>(statistic(_application, "lua.frame_alloc_count")));
	drawer.add_row("Bytes per frame", "%d", static_cast<int>(statistic(_application, "lua.frame_alloc_bytes")));
	drawer.draw(_gui, static_cast<uint32_t>(x_offset) + SCREEN_BORDER_MARGIN, table_top(_application));
	x_offset += page_width(150, 100);
}

// Shows two culling times and then a row for each named counter of the renderer, so the table's
// length follows the data.
void PerformanceHudImplementation::update_render_culling_hud(ConstConfigItem settings, int& x_offset)
{
	if (settings.is_nil())
		return;
	const hud::ResourceID font = settings["font"].to_idstring64();
	const IdString32 material = settings["font_material"].to_idstring32();
	// Room on the stack for a few hundred rows: the page is all rows.
	TempAllocatorWithStackBuffer<32 * 1024> ta(memory_globals::thread_pool());
	hud::TextDrawer drawer(ta, font, material, 250, 65, LINE_HEIGHT, FONT_SIZE);
	drawer.add_header("Culling Performance Breakdown");
	drawer.add_row("View Frustum Culling", "%3.3f ms", static_cast<double>(counter_ms(_application, "culling")));
	drawer.add_row("Occlusion Culling", "%3.3f ms", static_cast<double>(counter_ms(_application, "occlusion_culling")));
	drawer.add_header("Frame Breakdown");
	{
		// Counters that name one text object are one row; rows come in the
		// order of the names' addresses.
		// The copy sorted by name address, each run of one name summed: the
		// rows a map of sums would give, without building a tree each frame.
		using Counter = culling::CullingStatistics::Counter;
		Array<Counter> counters = _application.render_interface()->culling_counters();
		// The sort must bring equal name pointers next to one another, since the loop below merges
		// neighbours and nothing else.
		_culling_order.sort(counters);
		// The counter count is an upper bound, as merging can only lower the number of rows; the
		// table is sized once before the loop.
		drawer.reserve(drawer.num_rows() + counters.size());
		// There is no step in the loop header, because the inner loop moves c past a whole run. It
		// takes at least one counter each time, since c->name starts out equal to name. Sorted
		// counters A 3, A 5, B 2 give the rows A 8 and B 2.
		for (const Counter* c = counters.begin(); c != counters.end();) {
			const char* name = c->name;
			uint32_t sum = 0;
			// Names are compared as pointers: two equal texts at different addresses stay two
			// rows. The end test comes first, so c is not read past the last counter.
			for (; c != counters.end() && c->name == name; ++c)
				sum += c->value;
			drawer.add_count(name, sum);
		}
	}
	drawer.draw(_gui, static_cast<uint32_t>(x_offset) + SCREEN_BORDER_MARGIN, table_top(_application));
	x_offset += page_width(250, 65);
}

// Prints the smoothed frame rate in a colour that tells how it stands against a target and a
// limit, and plots the frame times with it.
void PerformanceHudImplementation::update_fps_hud(ConstConfigItem settings, int& x_offset)
{
	if (settings.is_nil())
		return;
	const hud::ResourceID font = settings["font"].to_idstring64();
	const IdString32 material = settings["font_material"].to_idstring32();
	// A missing or non-numeric setting falls back to its default: target 60, limit 30, tolerance
	// 2.
	const float target = number_or(settings["fps_target"], 60.0f);
	const float limit = number_or(settings["fps_limit"], 30.0f);
	// The setting is in percent and is used as a fraction from here on, so 2 becomes 0.02.
	const float tolerance = number_or(settings["fps_tolerance"], 2.0f) / 100.0f;

	const float fps = 1.0f / _application.smoothed_delta_time();
	float factor = 1.0f - tolerance;
	// Keeps both thresholds above zero and no higher than the settings themselves: a tolerance of
	// 150 percent gives -0.5, raised to 0.01, and a negative one is held at 1.
	factor = factor < 0.01f ? 0.01f : factor > 1.0f ? 1.0f : factor;
	// The target is tested first, so a rate that meets both gets the grey. With the defaults the
	// factor is 0.98: grey from 58.8, the second colour from 29.4, the third below that.
	const Color8 color = fps >= target * factor ? 0xFFC8C8C8u : fps >= limit * factor ? 0xFFC8AF00u : 0xFFC80000u;

	const uint32_t h = screen_height(_application);
	const uint32_t x = static_cast<uint32_t>(x_offset) + SCREEN_BORDER_MARGIN;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	hud::TextDrawer drawer(ta, font, material, 50, 50, LINE_HEIGHT, FONT_SIZE);
	// The row has its own background and text colour, so the verdict shows in the number itself.
	drawer.add_row(0xAA000000u, color, "FPS", "%3.1f", static_cast<double>(fps));
	// The row and the graph are both placed from the screen height, which has to be at least 74 as
	// the subtraction is unsigned.
	drawer.draw(_gui, x, h - 74);

	// The graph is fed the raw frame time, not the smoothed one behind the number, so a single
	// slow frame reaches it undamped. Updating before drawing puts this frame in the plot.
	_fps_graph->update(_application.delta_time());
	// The width of 100 equals the two text columns of 50, which is why page_width(50, 50) covers
	// the graph as well. The tolerance is passed on unclamped.
	_fps_graph->draw(font, material, *_gui, x, h - 11, 100, 50, target, limit, tolerance);
	x_offset += page_width(50, 50);
}

}  // namespace kelvaron
