// The performance HUD's navigation page: the agent and obstacle counts the
// navigation layer records in the statistics store, and its two dot plots in
// the frame along the bottom of the screen.

#include "tests/application/performance/hud_application.h"

#include "application/performance/rozu_graphs.h"
#include "foundation/profiler/statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace kelvaron;
using test::HudApplication;
using test::HudObject;

namespace hud_navigation_test {

struct Box {
	float x0, y0, x1, y1;
};

Box bounds(const HudObject& o)
{
	Box b{1e9f, 1e9f, -1e9f, -1e9f};
	for (const GuiVertex& v : o.vertices) {
		b.x0 = std::min(b.x0, v.p.x);
		b.y0 = std::min(b.y0, v.p.z);
		b.x1 = std::max(b.x1, v.p.x);
		b.y1 = std::max(b.y1, v.p.z);
	}
	return b;
}

// The rectangles of one colour, by their corners.
std::vector<Box> rects_of(const std::vector<HudObject>& objects, Color8 c)
{
	std::vector<Box> out;
	for (const HudObject& o : objects)
		if (!o.is_text && o.color == c && !o.vertices.empty())
			out.push_back(bounds(o));
	return out;
}

bool has_box(const std::vector<Box>& boxes, float x, float y, float w, float h)
{
	for (const Box& b : boxes)
		if (std::abs(b.x0 - x) < 0.01f && std::abs(b.y0 - y) < 0.01f && std::abs(b.x1 - b.x0 - w) < 0.01f &&
		    std::abs(b.y1 - b.y0 - h) < 0.01f)
			return true;
	return false;
}

}  // namespace hud_navigation_test

using namespace hud_navigation_test;

TEST(HudNavigation, the_page_counts_agents_and_obstacles_and_plots_slices_and_queue_as_dots_in_the_frame)
{
	HudApplication h;
	ASSERT_TRUE(h.built) << h.build_error;
	PerformanceHudImplementation& hud = h.hud();
	record_statistics("rozu.num_of_agents", 5.0f);
	record_statistics("rozu.path_slices", 25.0f);
	record_statistics("rozu.path_queue_size", 6.0f);
	submit_statistics();
	ASSERT_TRUE(hud.command("rozu", ""));
	ASSERT_TRUE(hud.command("fps", ""));
	h.clear();
	h.update();
	const std::vector<HudObject> o = h.objects();
	EXPECT_EQ("5", test::hud_value_of(o, "Num Agents"));
	EXPECT_EQ("0", test::hud_value_of(o, "Num Obstacles")) << "nothing recorded reads 0";
	// The text block takes 166 pixels: the fps page starts after it.
	const HudObject* rozu = h.find_text(o, "Rozu");
	const HudObject* fps = h.find_text(o, "FPS");
	ASSERT_NE(nullptr, rozu);
	ASSERT_NE(nullptr, fps);
	EXPECT_NEAR(rozu->x + 166.0f, fps->x, 1.0f);

	// At 1280 x 720: the legend box at header_x 411, 94.5 wide, the plot at
	// pile_x 506, 646 wide, both the upper half of the 240-pixel frame.
	EXPECT_TRUE(has_box(rects_of(o, 0xC8202020u), 411.0f, 130.0f, 94.5f, 120.0f));
	EXPECT_TRUE(has_box(rects_of(o, 0xC8282828u), 506.0f, 130.0f, 646.0f, 120.0f));
	EXPECT_TRUE(h.find_text(o, "Slices: 0-100"));
	EXPECT_TRUE(h.find_text(o, "Queue: 0-8 ")) << "the legend ends in a space";
	// One dot a graph: the plot is 104 pixels high from y 138; 25 of 100 and 6 of 8.
	EXPECT_TRUE(has_box(rects_of(o, 0xFFFF0000u), 506.0f, 138.0f + 26.0f, 1.0f, 1.0f));
	EXPECT_TRUE(has_box(rects_of(o, 0xFF00FF00u), 506.0f, 138.0f + 78.0f, 1.0f, 1.0f));
	// Five grid lines across the plot, for each graph.
	EXPECT_EQ(10u, std::count_if(o.begin(), o.end(), [](const HudObject& x) {
		          const Box b = bounds(x);
		          return !x.is_text && x.color == 0x40000000u && std::abs(b.x1 - b.x0 - 646.0f) < 0.01f;
	          }));
	for (const HudObject& x : o)
		if (!x.is_text && (x.color == 0xFFFF0000u || x.color == 0xFF00FF00u || x.color == 0x40000000u) &&
		    bounds(x).x0 >= 506.0f)
			EXPECT_EQ(0, x.layer) << "the plots draw on one layer";

	// A sample a frame while the page is shown, none while it is hidden.
	record_statistics("rozu.num_of_obstacles", 3.0f);
	submit_statistics();
	h.clear();
	h.update();
	EXPECT_EQ("3", test::hud_value_of(h.objects(), "Num Obstacles"));
	ASSERT_EQ(2u, hud.rozu_graph()->graphs().size());
	EXPECT_EQ(2u, hud.rozu_graph()->graphs()[0].graph.history().size());
	ASSERT_TRUE(hud.command("rozu", ""));
	h.update();
	EXPECT_EQ(2u, hud.rozu_graph()->graphs()[1].graph.history().size());
}
