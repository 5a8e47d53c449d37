// The HUD's drawing tools on a screen GUI: what each queues, read back from
// the GUI's packages (text over the test font, whose lower-case pictures sit
// on the base line right at the pen).

#include "application/performance/hud_drawing_tools.h"

#include "application/network/message_stats.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/statistics.h"
#include "tests/application/gui/gui_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace kelvaron;
using test::GuiFixture;
using test::GuiObjectPackage;

namespace hud_drawing_tools_test {

// FONT goes to the drawing calls directly, while MATERIAL has to match a name in the list given to
// make_with_materials. A test that passes MATERIAL builds its GUI with {"font"} for that reason.
const IdString64 FONT("test");
const IdString32 MATERIAL("font");

// The corner a rectangle's or text's first vertex lies at, as a GUI point.
float left_of(const GuiObjectPackage& o) { return o.vertices.at(0).p.x; }
// The vertical GUI coordinate is p.z, not p.y. at() throws for an object with no vertices, so a
// text that may be empty needs its vertex count checked before these helpers are used on it.
float bottom_of(const GuiObjectPackage& o) { return o.vertices.at(0).p.z; }
// The width and the height below rest on a rectangle's vertex order: vertex 1 lies on the right
// side and vertex 2 on the top side, both measured from the bottom-left vertex 0.
float width_of(const GuiObjectPackage& o) { return o.vertices.at(1).p.x - o.vertices.at(0).p.x; }
float height_of(const GuiObjectPackage& o) { return o.vertices.at(2).p.z - o.vertices.at(0).p.z; }

// The angle of a GUI point about a centre, clockwise from straight up, in [0, 2 pi).
float clockwise_angle(const Vector3& p, float cx, float cy)
{
	// The horizontal distance comes first in atan2, which puts zero straight up and makes the
	// angle grow clockwise. A point right of the centre gives pi/2, one below it gives pi.
	const float a = std::atan2(p.x - cx, p.z - cy);
	// Points left of the centre come out negative and are moved up by a full turn, so -pi/2
	// becomes 3 pi/2. Near straight up, a small rounding error decides between almost 0 and almost
	// 2 pi, which callers have to allow for.
	return a < 0.0f ? a + 6.2831853f : a;
}

}  // namespace hud_drawing_tools_test

using namespace hud_drawing_tools_test;

TEST(HudTextDrawer, rows_go_top_down_with_a_bar_behind_each_and_the_value_in_the_second_column)
{
	GuiFixture f;
	auto gui = f.make_with_materials({"font"});
	// The four numbers are the label column's width, the value column's width, the row height and
	// the font size, as the positions checked below show.
	hud::TextDrawer d(memory_globals::default_allocator(), FONT, MATERIAL, 100, 50, 15, 16);
	d.draw(gui.get(), 10, 200);
	EXPECT_TRUE(f.packages().empty()) << "no rows, nothing drawn";
	EXPECT_TRUE(d.add_header("frame").column1.empty());
	d.add_row("fps", "%d x", 60);
	d.add_row(0xFF010203u, 0xFF040506u, "ms", "%.1f", 16.5);
	ASSERT_EQ(3u, d.num_rows());
	EXPECT_STREQ("60 x", d.rows()[1].column1.c_str());
	EXPECT_EQ(0xC8202020u, d.rows()[1].bg_color);
	EXPECT_EQ(0xFFFFFFFFu, d.rows()[1].tx_color);
	d.draw(gui.get(), 10, 200);
	const auto o = f.objects();
	ASSERT_EQ(9u, o.size()) << "a bar and two texts a row";
	const Color8 bars[3] = {0xC8404040u, 0xC8202020u, 0xFF010203u};
	const Color8 texts[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFF040506u};
	for (unsigned i = 0; i < 3; ++i) {
		// The y given to draw is the base line of the first row, and later rows go down by the row
		// height: 200, 185, 170.
		const float base = 200.0f - 15.0f * float(i);
		// Row i owns objects 3i to 3i + 2, in the order bar, label, value. This indexing holds
		// because an empty text still queues an object.
		const GuiObjectPackage& bar = o[3 * i];
		EXPECT_EQ(0, bar.head.layer);
		EXPECT_EQ(6u, bar.head.n_vertices);
		EXPECT_FLOAT_EQ(7.0f, left_of(bar)) << "3 left of the text";
		EXPECT_FLOAT_EQ(base - 3.0f, bottom_of(bar)) << "row " << i;
		// 100 + 50 for the columns and 3 on either side make 156. Vertically, row 0's bar spans
		// 197 to 212 and row 1's 182 to 197, so they share an edge.
		EXPECT_FLOAT_EQ(156.0f, width_of(bar)) << "both columns and two margins";
		EXPECT_FLOAT_EQ(15.0f, height_of(bar)) << "bars of consecutive rows touch";
		EXPECT_EQ(bars[i], bar.vertices[0].c);
		const GuiObjectPackage& label = o[3 * i + 1];
		EXPECT_EQ(1, label.head.layer);
		EXPECT_FLOAT_EQ(10.0f, left_of(label));
		EXPECT_FLOAT_EQ(base, bottom_of(label)) << "on the row's base line";
		EXPECT_EQ(texts[i], label.vertices[0].c);
		const GuiObjectPackage& value = o[3 * i + 2];
		// The header's value has no vertex 0, so the position and colour checks below would throw
		// on it.
		if (i == 0) {
			EXPECT_EQ(0u, value.head.n_vertices) << "the header's empty value";
			continue;
		}
		EXPECT_FLOAT_EQ(110.0f, left_of(value)) << "the value column starts after the label column";
		EXPECT_EQ(texts[i], value.vertices[0].c);
	}
	d.clear();
	EXPECT_EQ(0u, d.num_rows());
}

TEST(HudTextDrawer, a_table_queues_the_bytes_of_one_rect_and_text_after_another_whatever_its_texts)
{
	// The drawer on one GUI; the same bars and texts queued one by one on
	// another of the same handle. Each table is drawn in two frames: in the
	// first the GUI has not found the font yet, in the second it has.
	GuiFixture f;
	// This stream and its interface are declared before the GUI that will point at them, so they
	// outlive it.
	StateReflectionStream other(memory_globals::default_allocator());
	StateReflectionInterface other_sri{&other};
	auto drawn = f.make_with_materials({"font"});
	auto single = f.make_with_materials({"font"});
	single->sri = &other_sri;
	test::prime_streams(f.srs, other);
	// Spells out by hand what draw should queue. The order of bar, label, value is part of the
	// expectation because the two streams are compared package by package, and 156 and 15 repeat
	// the sizes the drawer below is made with.
	const auto one_by_one = [&](const hud::TextDrawer& d, uint32_t x, uint32_t y) {
		for (uint32_t i = 0; i < d.num_rows(); ++i) {
			const hud::TextDrawer::Row& row = d.rows()[i];
			const float yi = float(y) - float(i) * 15.0f;
			GuiRect bar;
			bar.x = float(x) - 3.0f;
			bar.y = yi - 3.0f;
			bar.width = 156.0f;
			bar.height = 15.0f;
			bar.layer = 0;
			bar.color = row.bg_color;
			single->rect(bar);
			// One GuiText serves both columns. Only x and the text change between the two calls,
			// so font, layer, colour and base line are the same for label and value.
			GuiText t;
			t.font = FONT;
			t.material = MATERIAL;
			t.font_size = 16.0f;
			t.layer = 1;
			t.color = row.tx_color;
			t.y = yi;
			t.x = float(x);
			t.text = row.column0.c_str();
			single->text(t);
			t.x = float(x + 100);
			t.text = row.column1.c_str();
			single->text(t);
		}
	};
	// Plain ASCII, a name with a two-byte UTF-8 character, and an empty name, so that byte count,
	// character count and zero length are all covered.
	for (const char* name : {"peer 1a", "P\xC3\xA9tur", ""}) {
		hud::TextDrawer d(memory_globals::default_allocator(), FONT, MATERIAL, 100, 50, 15, 16);
		d.add_header("Network");
		d.add_row("Name", "%s", name);
		d.add_row("Send", "%10.2f kbit/s", -0.005);
		d.add_count("culled", 4096);
		// A null label next to an empty value: the row is still kept and drawn, with two empty
		// texts on its bar.
		d.add_generic(nullptr, "", 0xFF010203u, 0xFF040506u);
		d.add_row(0xAA000000u, 0xFFC8AF00u, "FPS", "%3.1f", 59.94);
		for (int frame = 0; frame < 2; ++frame) {
			d.draw(drawn.get(), 10, 700 - 100 * frame);
			one_by_one(d, 10, 700 - 100 * frame);
		}
	}
	test::expect_same_packages(f.srs, other);
	// Three names, two frames, six rows and three objects a row give 108. The count shows that the
	// comparison above did not pass on two empty streams.
	EXPECT_EQ(3u * 2u * 6u * 3u, f.objects().size());
}

TEST(HudTextDrawer, a_value_text_is_cut_to_4095_characters)
{
	hud::TextDrawer d(memory_globals::default_allocator(), FONT, MATERIAL, 100, 50, 15, 16);
	const std::string long_value(5000, 'x');
	d.add_row("label", "%s", long_value.c_str());
	EXPECT_EQ(4095u, strlen(d.rows()[0].column1.c_str()));
	// Exactly 4095 characters is the longest value that stays whole, which pins the limit from
	// below as the 5000-character value does from above.
	d.add_row("label", "%s", long_value.substr(0, 4095).c_str());
	EXPECT_EQ(4095u, strlen(d.rows()[1].column1.c_str()));
}

// The pointers passed in the loop point into the drawer's own texts, so add_generic has to cope
// with a source that its own growth may move.
TEST(HudTextDrawer, rows_keep_their_texts_while_more_are_added_even_ones_copied_from_earlier_rows)
{
	hud::TextDrawer d(memory_globals::default_allocator(), FONT, MATERIAL, 100, 50, 15, 16);
	d.add_generic("first", "1", 0, 0);
	// Each copies the row before it, label and value, while the texts'
	// buffer grows under them.
	for (unsigned i = 1; i < 200; ++i)
		d.add_generic(d.rows()[i - 1].column0.c_str(), d.rows()[i - 1].column1.c_str(), 0, 0);
	d.add_row("n", "%u", 200u);
	ASSERT_EQ(201u, d.num_rows());
	for (unsigned i = 0; i < 200; ++i) {
		EXPECT_STREQ("first", d.rows()[i].column0.c_str()) << i;
		EXPECT_STREQ("1", d.rows()[i].column1.c_str()) << i;
	}
	EXPECT_STREQ("200", d.rows()[200].column1.c_str());
	// After clear, a null label and an empty value must read as empty, not as the text of the
	// former first row.
	d.clear();
	d.add_generic(nullptr, "", 0, 0);
	EXPECT_TRUE(d.rows()[0].column0.empty());
	EXPECT_TRUE(d.rows()[0].column1.empty());
}

TEST(HudTextDrawer, a_count_row_reads_as_the_same_row_formatted_with_percent_u)
{
	hud::TextDrawer d(memory_globals::default_allocator(), FONT, MATERIAL, 100, 50, 15, 16);
	// The values cover zero, which still needs one digit, the step from one digit to two at 10,
	// and the largest 32-bit value, 4294967295 with its ten digits.
	for (uint32_t count : {0u, 7u, 10u, 4096u, 1234567890u, 0xFFFFFFFFu}) {
		d.add_count("culled", count);
		d.add_row("culled", "%u", count);
		// Both references are taken after the second add, so neither is held while the rows may
		// still grow. Rows pile up over the loop, hence the indices from the end.
		const hud::TextDrawer::Row& counted = d.rows()[d.num_rows() - 2];
		const hud::TextDrawer::Row& formatted = d.rows()[d.num_rows() - 1];
		EXPECT_STREQ(formatted.column1.c_str(), counted.column1.c_str()) << count;
		EXPECT_STREQ("culled", counted.column0.c_str());
		EXPECT_EQ(formatted.bg_color, counted.bg_color);
		EXPECT_EQ(formatted.tx_color, counted.tx_color);
	}
}

TEST(HudPieChart, shares_run_clockwise_from_twelve_oclock_in_the_order_added)
{
	GuiFixture f;
	auto gui = f.make();
	hud::PieChart chart(memory_globals::default_allocator());
	// With a maximum of 4, the shares 1 and 3 take one quarter and three quarters of the circle.
	chart.set_max(4.0f);
	chart.add_element(0xFFFF0000u, 1.0f);
	chart.add_element(0xFF0000FFu, 3.0f);
	chart.draw(gui.get(), 100, 80, 50.0f, 200, 1);
	const auto o = f.objects();
	ASSERT_EQ(200u, o.size()) << "200 sectors give 200 wedges";
	const float quarter = 6.2831853f / 4.0f;
	unsigned red = 0;
	for (unsigned i = 0; i < o.size(); ++i) {
		ASSERT_EQ(3u, o[i].vertices.size());
		EXPECT_EQ(1, o[i].head.layer);
		// A wedge is a triangle of the centre, the point where it starts and the point where it
		// ends, going clockwise.
		const Vector3 centre = o[i].vertices[0].p, from = o[i].vertices[1].p, to = o[i].vertices[2].p;
		EXPECT_FLOAT_EQ(100.0f, centre.x);
		EXPECT_FLOAT_EQ(80.0f, centre.z);
		EXPECT_NEAR(50.0f, std::hypot(from.x - 100.0f, from.z - 80.0f), 1e-3f);
		const float a0 = clockwise_angle(from, 100, 80), a1 = clockwise_angle(to, 100, 80);
		if (i == 0) {
			EXPECT_NEAR(0.0f, a0, 1e-5f) << "the first wedge starts straight up";
			EXPECT_FLOAT_EQ(100.0f, from.x);
			EXPECT_FLOAT_EQ(130.0f, from.z);
			EXPECT_GT(to.x, 100.0f) << "and turns right: clockwise";
		}
		const Color8 c = o[i].vertices[0].c;
		red += c == 0xFFFF0000u;
		// The last wedge ends at the full turn, where clockwise_angle may return about 0 and make
		// it look like part of the first quarter, so it is left out. The 0.01 margin is smaller
		// than a wedge's 0.031 and leaves the colour at the boundary itself open.
		if (i + 1 < o.size() && a1 < quarter - 0.01f) {
			EXPECT_EQ(0xFFFF0000u, c) << "wedge " << i << " lies in the first quarter";
		}
		if (i + 1 < o.size() && a0 > quarter + 0.01f) {
			EXPECT_EQ(0xFF0000FFu, c) << "wedge " << i << " lies past the first quarter";
		}
	}
	// 50 of 200 wedges are a quarter. One more or less is allowed because the wedge at the
	// boundary may go to either colour.
	EXPECT_NEAR(50.0, double(red), 1.0) << "a quarter of the wedges";
}

TEST(HudPieChart, a_full_share_fills_the_circle_and_what_is_left_repeats_the_last_colour)
{
	// One row of the table. With zero wedges expected, first and last are not looked at.
	struct Case {
		const char* what;
		float max;
		std::vector<hud::PieChart::Element> elements;
		unsigned wedges;
		Color8 first, last;
	};
	const Case cases[] = {
	    {"no elements", 10.0f, {}, 0, 0, 0},
	    {"a maximum below 1e-6", 1e-7f, {{0xFF00FF00u, 1e-7f}}, 0, 0, 0},
	    {"one element equal to the maximum", 5.0f, {{0xFF00FF00u, 5.0f}}, 200, 0xFF00FF00u, 0xFF00FF00u},
	    {"shares adding up to half", 4.0f, {{0xFF00FF00u, 1.0f}, {0xFF0000FFu, 1.0f}}, 200, 0xFF00FF00u,
	     0xFF0000FFu},
	    {"elements all 0", 4.0f, {{0xFF00FF00u, 0.0f}, {0xFF0000FFu, 0.0f}}, 200, 0xFFFFFFFFu, 0xFFFFFFFFu},
	};
	for (const Case& c : cases) {
		GuiFixture f;
		auto gui = f.make();
		hud::PieChart chart(memory_globals::default_allocator());
		chart.set_max(c.max);
		for (const auto& e : c.elements)
			chart.add_element(e.c, e.v);
		chart.draw(gui.get(), 0, 0, 10.0f, 200, 0);
		const auto o = f.objects();
		ASSERT_EQ(c.wedges, o.size()) << c.what;
		// front() and back() are undefined on an empty vector, and the cases without wedges have
		// been checked in full by the count.
		if (o.empty())
			continue;
		EXPECT_EQ(c.first, o.front().vertices[0].c) << c.what;
		EXPECT_EQ(c.last, o.back().vertices[0].c) << c.what;
	}
}

TEST(HudPieDrawer, charts_advance_by_their_legend_and_rows_by_the_tallest_column)
{
	GuiFixture f;
	auto gui = f.make_with_materials({"font"});
	Allocator& a = memory_globals::default_allocator();
	IdString64 font = FONT;
	hud::PieDrawer d(a, font, MATERIAL, *gui, 1280, 700);
	// (1280 - 272) / 4 is 252. A chart then advances x by 16 + 252 + 48 = 316, so four of them
	// take 1264 of the 1280 across.
	EXPECT_EQ((1280u - 272u) / 4u, d.legend_width1());
	MessageStats none(a, 1.0f);
	d.draw_pie("nothing", none);
	const auto only_header = f.objects();
	ASSERT_EQ(3u, only_header.size()) << "the header's bar and two texts; an empty chart draws nothing";
	EXPECT_FLOAT_EQ(700.0f - 100.0f - 32.0f - 14.0f, bottom_of(only_header[1])) << "the legend under the chart";
	EXPECT_FLOAT_EQ(16.0f, left_of(only_header[1]));
	EXPECT_EQ(16u + d.legend_width1() + 48u, d.x());
	// 132 plus 15 for each legend row: the lone header gives 147 here, and the header with
	// thirteen names gives 342 further down.
	EXPECT_EQ(147u, d.max_row_height());
	f.clear();

	MessageStats stats(a, 1.0f);
	// Thirteen names are one more than the twelve colours the checks below walk through, so the
	// last one has to wrap round.
	for (char c = 'a'; c <= 'm'; ++c)  // thirteen names
		stats.add(std::string(1, c).c_str(), 10);
	stats.update(2.0f);
	d.draw_pie("messages", stats);
	const auto o = f.objects();
	ASSERT_EQ(200u + 3u * 14u, o.size()) << "the chart, then the header and thirteen rows";
	const GuiObjectPackage& first_wedge = o[0];
	// The first chart left x at 316; another 16 of margin and the radius of 50 put this centre at
	// 382.
	EXPECT_FLOAT_EQ(float(d.legend_width1() + 48 + 16 + 16 + 50), first_wedge.vertices[0].p.x) << "second column";
	EXPECT_FLOAT_EQ(700.0f - 66.0f, first_wedge.vertices[0].p.z);
	EXPECT_EQ(hud::PieDrawer::COLORS[0], first_wedge.vertices[0].c);
	// The 200 wedges come first, then three objects a legend row. Row 0 is the header, so row 13
	// belongs to the thirteenth name, and the object after its bar is the label in the chart's
	// colour.
	const GuiObjectPackage& thirteenth_bar = o[200 + 3 * 13];
	EXPECT_EQ(0xFFE8E8E8u, thirteenth_bar.vertices[0].c);
	EXPECT_EQ(hud::PieDrawer::COLORS[0], o[200 + 3 * 13 + 1].vertices[0].c) << "the 13th name takes the first colour again";
	EXPECT_EQ(hud::PieDrawer::COLORS[11], o[200 + 3 * 12 + 1].vertices[0].c);
	EXPECT_EQ(132u + 15u * 14u, d.max_row_height());
	d.newline();
	EXPECT_EQ(0u, d.x());
	// The row drops by its tallest column, 342, and a gap of 16, which takes y from 700 to 342. x
	// and the height start again from 0 for the next row.
	EXPECT_EQ(700u - (132u + 15u * 14u) - 16u, d.y());
	EXPECT_EQ(0u, d.max_row_height());
}

TEST(HudFpsGraph, bars_scale_to_the_limit_time_and_take_their_colour_from_the_targets)
{
	GuiFixture f;
	auto gui = f.make_with_materials({"font"});
	hud::FpsGraph g(memory_globals::default_allocator());
	// Target 50 fps (0.02 s), limit 25 fps (0.04 s), no tolerance: full scale 0.05 s.
	const float frames[] = {0.01f, 0.02f, 0.03f, 0.05f, 0.2f};
	for (float dt : frames)
		g.update(dt);
	// The graph's top left is (20, 300) and it is 100 by 100, so its bars stand on y = 200 and the
	// background reaches 3 past it on the left and right.
	g.draw(FONT, MATERIAL, *gui, 20, 300, 100, 100, 50.0f, 25.0f, 0.0f);
	const auto o = f.objects();
	ASSERT_EQ(1u + 5u + 2u + 4u, o.size()) << "background, bars, two lines, two labels with shadows";
	EXPECT_FLOAT_EQ(17.0f, left_of(o[0]));
	EXPECT_FLOAT_EQ(200.0f, bottom_of(o[0]));
	EXPECT_FLOAT_EQ(106.0f, width_of(o[0]));
	EXPECT_EQ(0xAA000000u, o[0].vertices[0].c);
	// A height is the frame time over 0.05, times 100: 0.03 s gives 60. The 0.2 s frame would give
	// 400 and is held at the full 100.
	const float heights[] = {20, 40, 60, 100, 100};
	// A frame exactly at the target, 0.02 s, still counts as green; 0.03 s lies between target and
	// limit, and the last two are past the limit of 0.04 s.
	const Color8 colours[] = {0xFF009600u, 0xFF009600u, 0xFFC8AF00u, 0xFFC80000u, 0xFFC80000u};
	for (unsigned i = 0; i < 5; ++i) {
		const GuiObjectPackage& bar = o[1 + i];
		EXPECT_FLOAT_EQ(20.0f + float(i), left_of(bar));
		EXPECT_FLOAT_EQ(200.0f, bottom_of(bar));
		EXPECT_NEAR(heights[i], height_of(bar), 1e-3f) << "frame " << i;
		EXPECT_EQ(colours[i], bar.vertices[0].c) << "frame " << i;
	}
	EXPECT_NEAR(240.0f, bottom_of(o[6]), 1e-3f) << "the target line at 0.02 of 0.05";
	EXPECT_NEAR(280.0f, bottom_of(o[7]), 1e-3f) << "the limit line at 0.04 of 0.05";
	EXPECT_EQ(0xFF323232u, o[8].vertices[0].c) << "the shadow first";
	EXPECT_EQ(0xFFC8C8C8u, o[9].vertices[0].c);
	// The shadow is queued before its label and sits 1 to the right, so the label's higher layer
	// covers it.
	EXPECT_FLOAT_EQ(left_of(o[9]) + 1.0f, left_of(o[8]));
	for (unsigned i = 0; i < o.size(); ++i)
		EXPECT_EQ(int32_t(i), o[i].head.layer) << "each later primitive a layer higher";
}

TEST(HudFpsGraph, the_history_keeps_the_last_width_frames_and_a_large_tolerance_clamps)
{
	GuiFixture f;
	auto gui = f.make_with_materials({"font"});
	hud::FpsGraph g(memory_globals::default_allocator());
	g.draw(FONT, MATERIAL, *gui, 0, 100, 8, 50, 60.0f, 30.0f, 0.1f);
	EXPECT_EQ(1u + 2u + 4u, f.objects().size()) << "an empty history: background, lines and labels";
	f.clear();
	// Twenty frames of 0 to 19 ms go into a graph 8 wide, which leaves 12 to 19 ms with the oldest
	// in front.
	for (int i = 0; i < 20; ++i)
		g.update(0.001f * float(i));
	g.draw(FONT, MATERIAL, *gui, 0, 100, 8, 50, 60.0f, 30.0f, 0.1f);
	EXPECT_EQ(8u, g.history().size());
	EXPECT_FLOAT_EQ(0.012f, g.history()[0]) << "the oldest left";
	EXPECT_EQ(1u + 8u + 2u + 4u, f.objects().size());
	f.clear();
	// Tolerance 200 %: the factor clamps to 0.01, so 60 fps allows 1.67 s and
	// a frame of a second is green.
	hud::FpsGraph slow(memory_globals::default_allocator());
	slow.update(1.0f);
	slow.draw(FONT, MATERIAL, *gui, 0, 100, 8, 50, 60.0f, 30.0f, 2.0f);
	// Object 0 is the background, so object 1 is the bar of the single frame.
	EXPECT_EQ(0xFF009600u, f.objects().at(1).vertices[0].c);
}

TEST(HudDrawingTools, a_legend_is_a_swatch_and_a_caption_two_sizes_smaller)
{
	GuiFixture f;
	auto gui = f.make_with_materials({"font"});
	hud::draw_legend(*gui, "abc", 30, 40, FONT, MATERIAL, 18, 0xFF112233u);
	const auto o = f.objects();
	ASSERT_EQ(2u, o.size());
	EXPECT_FLOAT_EQ(30.0f, left_of(o[0]));
	EXPECT_FLOAT_EQ(40.0f, bottom_of(o[0]));
	EXPECT_FLOAT_EQ(6.0f, width_of(o[0]));
	EXPECT_FLOAT_EQ(6.0f, height_of(o[0]));
	EXPECT_EQ(0xFF112233u, o[0].vertices[0].c);
	EXPECT_EQ(0, o[0].head.layer);
	EXPECT_EQ(1, o[1].head.layer);
	// The caption starts 12 right of the swatch's left edge. With six vertices a character, the
	// third character begins at vertex 12, and two advances of 6 from 42 put it at 54.
	EXPECT_FLOAT_EQ(42.0f, left_of(o[1]));
	EXPECT_EQ(0xFFFFFFFFu, o[1].vertices[0].c);
	// Size 16 on the size-16 font: 'c' starts two advances (12) right.
	EXPECT_FLOAT_EQ(54.0f, o[1].vertices[12].p.x);
}

TEST(HudDrawingTools, named_values_are_read_by_their_text_and_missing_ones_are_zero)
{
	// The font fixture is used here just for its thread manager. It is declared first so that it
	// outlives the profiler, which in turn outlives the statistics built on it.
	test::FontResources threads({});
	Profiler profiler(memory_globals::default_allocator(), threads.thread_manager());
	Statistics stats(memory_globals::default_allocator(), profiler);
	static const char* const FIELD = "frame_time";
	stats.add(Statistics::Key(FIELD));
	stats.data(Statistics::Key(FIELD)).value = 16.5f;
	// The copy holds the same characters at another address than FIELD, so a lookup that compared
	// pointers would miss the value and give 0.
	const std::string same_text = "frame_time";
	// 16.5 has an exact binary form, so plain equality is enough here.
	EXPECT_EQ(16.5f, hud::get_statistics(stats, same_text.c_str()));
	EXPECT_EQ(0.0f, hud::get_statistics(stats, "no_such_field"));
	EXPECT_EQ(0.0f, hud::get_profiler(profiler, "no_such_counter"));
}
