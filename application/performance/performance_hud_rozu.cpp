// The performance HUD's navigation page: the crowd's agents and the tile
// cache's obstacles as numbers, and the path planning plotted along the
// bottom of the screen.

#include "application/performance/performance_hud_implementation.h"
#include "application/performance/performance_hud_page.h"
#include "application/performance/hud_graph_parts.h"
#include "application/performance/rozu_graphs.h"

#include "application/application.h"
#include "application/gui/gui.h"
#include "application/rendering/render_interface.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

namespace kelvaron {

namespace performance_hud_rozu_internal {

constexpr uint32_t ROZU_FONT_SIZE = 14;
constexpr uint32_t BORDER = 2;
// A row is twice the font size, 28 pixels; eight of them make up most of the plot's height in
// draw_rozu_frame.
constexpr uint32_t COUNTER_ROW = 2 * ROZU_FONT_SIZE;
constexpr uint32_t TIME_MARKER_FONT_SIZE = ROZU_FONT_SIZE - 2;
constexpr Color8 LEGEND_BOX = 0xC8202020u;
constexpr Color8 PLOT_BACKGROUND = 0xC8282828u;

// Both backdrops go through here and share layer 0.
void box(Gui& gui, float x, float y, float w, float h, Color8 c)
{
	GuiRect r;
	r.x = x;
	r.y = y;
	r.width = w;
	r.height = h;
	r.color = c;
	r.layer = 0;
	gui.rect(r);
}

}  // namespace performance_hud_rozu_internal

using namespace performance_hud_page;
using namespace performance_hud_rozu_internal;

// The table stands in the row of pages at x_offset, while draw_rozu_frame places itself from the
// screen size alone. That is why x_offset grows by the table's width and not the plot's.
void PerformanceHudImplementation::update_rozu_hud(ConstConfigItem settings, float dt, int& x_offset)
{
	if (settings.is_nil())
		return;
	const hud::ResourceID font = settings["font"].to_idstring64();
	const IdString32 material = settings["font_material"].to_idstring32();
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	hud::TextDrawer drawer(ta, font, material, 100, 50, LINE_HEIGHT, FONT_SIZE);
	drawer.add_header("Rozu");
	drawer.add_row("Num Agents", "%d", static_cast<int>(statistic(_application, "rozu.num_of_agents")));
	drawer.add_row("Num Obstacles", "%d", static_cast<int>(statistic(_application, "rozu.num_of_obstacles")));
	drawer.draw(_gui, SCREEN_BORDER_MARGIN + static_cast<uint32_t>(x_offset), table_top(_application));
	draw_rozu_frame(settings, dt);
	x_offset += page_width(100, 50);
}

void PerformanceHudImplementation::draw_rozu_frame(ConstConfigItem settings, float)
{
	uint32_t sw = 0, sh = 0;
	_application.render_interface()->back_buffer_size(0, sw, sh);
	const hud::ResourceID font = settings["font"].to_idstring64();
	const IdString32 material = settings["font_material"].to_idstring32();
	// The plot takes 80 percent of the screen and is centred: a width of 1920 gives 1536, with x
	// at 192.
	const uint32_t width = static_cast<uint32_t>(static_cast<float>(sw) * 0.8f);
	// With the constants above this is 28 * 8 + 12 + 4 = 240 pixels.
	const uint32_t height = COUNTER_ROW * 8 + TIME_MARKER_FONT_SIZE + 2 * BORDER;
	const uint32_t x = (sw - width) / 2;
	const uint32_t y = SCREEN_BORDER_MARGIN;
	const uint32_t header_width = static_cast<uint32_t>(static_cast<float>(width) * 0.37f);
	// The legend box fills the last quarter of the header strip. In the 1920 example the strip is
	// 568 wide, the box starts at 192 + 284 + 142 = 618 and, being 142 wide, ends at 760, where
	// the plot begins.
	const uint32_t header_x = x + header_width / 2 + header_width / 4;
	box(*_gui, static_cast<float>(header_x), static_cast<float>(y + height / 2), static_cast<float>(header_width) * 0.25f,
	    static_cast<float>(height) * 0.5f, LEGEND_BOX);
	// Taken as the remainder and not as a second percentage, so rounding cannot open a gap: 1536 -
	// 568 = 968.
	const uint32_t pile_width = width - header_width;
	const uint32_t pile_x = x + header_width;
	// The legend lines are set 10 and 20 pixels below the upper edge of the box, which is at y +
	// height.
	hud::draw_legend(*_gui, "Slices: 0-100", static_cast<int>(header_x + 10), y + height - 10, font, material,
	                 ROZU_FONT_SIZE, hud::graph_parts::RED);
	// The queue's legend ends in a space, as the plots have always shown it.
	hud::draw_legend(*_gui, "Queue: 0-8 ", static_cast<int>(header_x + 10), y + height - 20, font, material,
	                 ROZU_FONT_SIZE, hud::graph_parts::GREEN);
	// Like the legend box, this covers the upper half of the height, from y + 120 to y + 240.
	box(*_gui, static_cast<float>(pile_x), static_cast<float>(y + height / 2), static_cast<float>(pile_width),
	    static_cast<float>(height) * 0.5f, PLOT_BACKGROUND);
	// Without statistics no new sample is taken, and the graph is still drawn with what it holds.
	if (Statistics* statistics = _application.statistics())
		_rozu_graph->update(*statistics);
	_rozu_graph->draw(font, material, *_gui, pile_x, y + height, pile_width, height);
}

}  // namespace kelvaron
