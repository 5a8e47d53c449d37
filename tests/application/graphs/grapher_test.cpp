// The statistics grapher of a booted headless application (1280 x 720):
// its console command, the layouts and what it draws into a line object.

#include "application/graphs/grapher.h"

#include "engine/scene/line_object.h"
#include "foundation/profiler/statistics.h"
#include "tests/application/performance/hud_application.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kelvaron;
using test::HudApplication;

namespace grapher_test {

// Every test here boots its own application through this harness. Both accessors dereference
// pointers the application hands out, so a test asserts h.built before it sends its first command.
struct GrapherRun {
	HudApplication h;
	Grapher& g() { return *h.app->grapher(); }
	Statistics& s() { return *h.app->statistics(); }
	// Arguments left out reach the grapher as empty strings, not as null, so "show" without a name
	// arrives with "" in its first place.
	bool command(const char* cmd, const char* a1 = "", const char* a2 = "", const char* a3 = "")
	{
		return g().command(cmd, a1, a2, a3);
	}
	// The replies of one command.
	std::string replies(const char* cmd, const char* a1 = "", const char* a2 = "", const char* a3 = "")
	{
		// Returns whatever went to standard output between the two calls. Google Test allows one
		// such capture at a time, so calls must not be nested. The command's own true or false is
		// dropped here.
		testing::internal::CaptureStdout();
		command(cmd, a1, a2, a3);
		return testing::internal::GetCapturedStdout();
	}
	// Submits after each value, so that every call makes a sample of its own; two values recorded
	// before one submit would not stand for two frames.
	void record(const char* field, float v)
	{
		record_statistics(s().intern(field), v);
		submit_statistics();
	}
};

// Replies holding `what`; each log line is printed once plain and once with
// its time in front, and only the plain ones count.
size_t count(const std::string& text, const std::string& what)
{
	size_t n = 0, start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		const std::string line = text.substr(start, end - start);
		const size_t bracket = line.find('[');
		// The timed copy has a colon before its closing bracket. In "12:30:01 [x] no" the first
		// colon is at 2 and "] " at 11, so the line is skipped; in "[x] not found: a" they are at
		// 13 and 2, so it counts. Without a bracket a line is plain.
		const bool timed = bracket != std::string::npos && line.find(':') < line.find("] ");
		if (line.find(what) != std::string::npos && !timed)
			++n;
		// A last line without a newline has end at the text's size, so start moves one past it and
		// the loop ends.
		start = end + 1;
	}
	return n;
}

}  // namespace grapher_test

using namespace grapher_test;

TEST(Grapher, the_first_command_makes_the_standard_graphs_and_unknown_words_are_refused)
{
	GrapherRun r;
	ASSERT_TRUE(r.h.built) << r.h.build_error;
	EXPECT_TRUE(r.g().graphs().empty());
	// A refused word still counts as the first command: the reply is false, yet the graph list,
	// empty a line earlier, is filled.
	EXPECT_FALSE(r.command("nonsense"));
	ASSERT_EQ(5u, r.g().graphs().size()) << "even an unknown word makes them";
	const char* names[] = {"fps", "lua_memory", "lua_allocs", "profile", "delta_time"};
	for (unsigned i = 0; i < 5; ++i) {
		EXPECT_STREQ(names[i], r.g().graphs()[i].name);
		EXPECT_FALSE(r.g().graphs()[i].visible);
	}
	EXPECT_EQ(2u, r.g().graph("lua_memory")->plots.size());
	EXPECT_EQ(Grapher::AUTORANGE_BOTH, r.g().graph("lua_memory")->auto_range);
	EXPECT_EQ(0u, r.g().graph("profile")->plots.size());
	EXPECT_FLOAT_EQ(2500.0f, r.g().graph("lua_memory")->max.y);
	EXPECT_EQ(0xFFFF0000u, r.g().graph("delta_time")->plots[1].color);

	EXPECT_TRUE(r.command("make", "mine"));
	// Hidden by hand, so that the second "make" would give itself away if it reset the graph or
	// showed it.
	r.g().graph("mine")->visible = false;
	EXPECT_TRUE(r.command("make", "mine"));
	EXPECT_EQ(6u, r.g().graphs().size());
	EXPECT_FALSE(r.g().graph("mine")->visible) << "making an existing graph neither resets nor shows it";
	const std::string listed = r.replies("show");
	size_t at = 0;
	for (const char* n : {"fps", "lua_memory", "lua_allocs", "profile", "delta_time", "mine"}) {
		// Each search starts where the last name was found, which checks the order as well as the
		// presence. The bracket before and the newline after make it match a whole name, not part
		// of a longer one. After a miss the position is npos and the later names fail too.
		const size_t next = listed.find(std::string("] ") + n + "\n", at);
		EXPECT_NE(std::string::npos, next) << n << " in order in " << listed;
		at = next;
	}
	EXPECT_TRUE(r.command("show", "fps"));
	EXPECT_TRUE(r.g().graph("fps")->visible);
	// Without a name "hide" reaches the graph that was just shown by name.
	EXPECT_TRUE(r.command("hide"));
	EXPECT_FALSE(r.g().graph("fps")->visible);
}

TEST(Grapher, fill_finds_the_largest_square_cells_that_hold_every_visible_graph)
{
	GrapherRun r;
	ASSERT_TRUE(r.h.built) << r.h.build_error;
	r.command("layout", "fill");
	// The margin of 50 leaves 1180 x 620, and a gap is a tenth of a side. One graph gets the full
	// height, 620. Two in a row need 2.1 sides: 1180 / 2.1 = 561. Three need 3.2: 368, better than
	// two rows, where 620 / 2.1 = 295. From four on, two rows win: four in a row would give 1180 /
	// 4.3 = 274.
	const struct {
		unsigned visible;
		float side;
	} cases[] = {{1, 620}, {2, 561}, {3, 368}, {4, 295}, {5, 295}, {6, 295}};
	const char* names[] = {"a", "b", "c", "d", "e", "f"};
	for (const auto& c : cases) {
		// Each round makes one more graph, and since the standard ones start hidden, the number
		// made is the number visible.
		r.command("make", names[c.visible - 1]);
		// Looked up anew each round, because "make" has just added to the list of graphs.
		const Grapher::Graph& first = *r.g().graph("a");
		// The scale is half the side and the offset is the centre, so the left edge lies at the
		// margin of 50. The z axis grows upward: the first graph hangs from the top, at 720 - 50
		// less half a side.
		EXPECT_FLOAT_EQ(c.side / 2, first.scale.x) << c.visible;
		EXPECT_FLOAT_EQ(50 + c.side / 2, first.offset.x) << c.visible;
		EXPECT_FLOAT_EQ(720 - 50 - c.side / 2, first.offset.z) << c.visible;
	}
	// Six cells stand in two rows of three. The gap is 295 / 10 cut to 29, and "c" lies two steps
	// of 324 to the right of "a".
	const float s = 295, gap = 29;
	EXPECT_FLOAT_EQ(50 + s / 2 + 2 * (s + gap), r.g().graph("c")->offset.x) << "three a row";
	EXPECT_FLOAT_EQ(50 + s / 2, r.g().graph("d")->offset.x) << "the fourth starts the second row";
	EXPECT_FLOAT_EQ(720 - 50 - s / 2 - (s + gap), r.g().graph("d")->offset.z);
}

TEST(Grapher, rows_and_columns_shrink_to_the_screen_and_sizes_that_are_no_numbers_give_nothing)
{
	GrapherRun r;
	ASSERT_TRUE(r.h.built) << r.h.build_error;
	r.command("layout", "top");
	// The spacing follows from the size, a tenth of it: 20 for 200.
	r.command("size", "200");
	EXPECT_EQ(20u, r.g().layout_settings().spacing);
	const char* names[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
	for (const char* n : names)
		r.command("make", n);
	const Grapher::Graph& first = *r.g().graph("0");
	const Grapher::Graph& second = *r.g().graph("1");
	// Ten graphs of 200 with nine gaps of 20 make 2180. Shrunk to 1180 the side is 200 * 1180 /
	// 2180 = 108, half of it 54, and the gap a tenth again, cut to 10. The settings keep the size
	// asked for.
	EXPECT_FLOAT_EQ(54.0f, first.scale.x) << "2180 pixels asked, 1180 there: 108";
	EXPECT_FLOAT_EQ(50 + 54, first.offset.x);
	EXPECT_FLOAT_EQ(720 - 50 - 54, first.offset.z);
	EXPECT_FLOAT_EQ(108 + 10, second.offset.x - first.offset.x) << "spacing 10";

	r.command("layout", "bottom");
	EXPECT_FLOAT_EQ(50 + 54, r.g().graph("0")->offset.z);
	r.command("layout", "right");
	// A column has 620 pixels of height to share instead of 1180 of width, so the graphs shrink
	// further; the half side is read back rather than written out.
	EXPECT_FLOAT_EQ(1280 - 50 - r.g().graph("0")->scale.x, r.g().graph("0")->offset.x);
	EXPECT_GT(r.g().graph("0")->offset.z, r.g().graph("1")->offset.z) << "a column runs down";
	r.command("layout", "sideways");
	EXPECT_EQ(Grapher::RIGHT, r.g().layout_settings().mode) << "an unknown mode changes nothing";

	// A word that is no number is read as 0, and the graphs fall to no size at all.
	r.command("size", "big");
	EXPECT_EQ(0u, r.g().layout_settings().size);
	EXPECT_EQ(0u, r.g().layout_settings().spacing);
	EXPECT_FLOAT_EQ(0.0f, r.g().graph("0")->scale.x);
}

TEST(Grapher, fields_and_graphs_that_do_not_exist_are_answered_and_change_nothing)
{
	GrapherRun r;
	ASSERT_TRUE(r.h.built) << r.h.build_error;
	// There is a pos.x and a pos.y but no pos.z, so add_vector3 finds two of its three fields.
	r.record("pos.x", 1.0f);
	r.record("pos.y", 2.0f);
	r.command("make", "m");
	r.command("layout", "top");
	Grapher::Graph& m = *r.g().graph("m");
	const Vector3 placed = m.offset;
	// A position no layout would give serves as a marker: while it stays at -1, no layout has run.
	m.offset = Vector3{-1, 0, -1};

	const std::string v3 = r.replies("add_vector3", "m", "pos");
	EXPECT_EQ(1u, count(v3, "field not found")) << v3;
	// The two fields found stay plotted after the failure, x in red and y in green.
	ASSERT_EQ(2u, m.plots.size());
	EXPECT_EQ(0xFFFF0000u, m.plots[0].color);
	EXPECT_EQ(0xFF00FF00u, m.plots[1].color);
	EXPECT_FLOAT_EQ(-1.0f, m.offset.x) << "no layout after a failed add_vector3";

	EXPECT_EQ(1u, count(r.replies("add", "nothing", "pos.x"), "graph not found"));
	EXPECT_EQ(1u, count(r.replies("range", "nothing"), "graph not found"));
	EXPECT_EQ(1u, count(r.replies("add", "m", "pos.w"), "field not found"));
	EXPECT_EQ(1u, count(r.replies("remove", "m", "pos.w"), "field not found"));
	EXPECT_FLOAT_EQ(-1.0f, m.offset.x);
	// Set on the graph directly, so the next "add" has a length to hand on that differs from what
	// the field had.
	m.history = 7;
	EXPECT_TRUE(r.command("add", "m", "pos.x"));
	EXPECT_EQ(2u, m.plots.size()) << "a field the graph plots is not added twice";
	EXPECT_FLOAT_EQ(-1.0f, m.offset.x) << "nor is the graph laid out";
	for (int i = 0; i < 10; ++i)
		r.record("pos.x", float(i));
	EXPECT_EQ(7u, r.s().data(m.plots[0].field).history.size()) << "but the field keeps the graph's history";
	m.history = 100;
	// Takes pos.x away, so from here on plots[0] is pos.y.
	EXPECT_TRUE(r.command("remove", "m", "pos.x"));
	EXPECT_EQ(1u, m.plots.size());
	EXPECT_FLOAT_EQ(placed.x, m.offset.x) << "a removal lays out";

	r.command("range", "m");
	EXPECT_EQ(Grapher::AUTORANGE_BOTH, m.auto_range);
	// One bound fixes the bottom and leaves the top to follow the values; two bounds fix both.
	r.command("range", "m", "5");
	EXPECT_EQ(Grapher::AUTORANGE_MAX, m.auto_range);
	EXPECT_FLOAT_EQ(5.0f, m.min.y);
	r.command("range", "m", "5", "10");
	EXPECT_EQ(Grapher::AUTORANGE_OFF, m.auto_range);
	EXPECT_FLOAT_EQ(10.0f, m.max.y);
	// Bounds that are not finite numbers change nothing.
	for (const char* bad : {"nan", "inf", "-1e39"}) {
		// Each bad word is tried as the upper and as the lower bound. The good 1 in front of a bad
		// upper bound must not be taken either, which is why the minimum is still 5 below. -1e39
		// is finite as a double but beyond a float, whose limit is about 3.4e38.
		EXPECT_EQ(1u, count(r.replies("range", "m", "1", bad), "graph range takes finite numbers, not ")) << bad;
		EXPECT_EQ(1u, count(r.replies("range", "m", bad), "graph range takes finite numbers, not ")) << bad;
	}
	EXPECT_EQ(Grapher::AUTORANGE_OFF, m.auto_range);
	EXPECT_FLOAT_EQ(5.0f, m.min.y);
	EXPECT_FLOAT_EQ(10.0f, m.max.y);

	r.command("history", "m", "300");
	EXPECT_FLOAT_EQ(300.0f, m.max.x);
	// Ten more values than the history holds, so the oldest must have been dropped.
	for (int i = 0; i < 310; ++i)
		r.record("pos.y", float(i));
	EXPECT_EQ(300u, r.s().data(m.plots[0].field).history.size());
	r.command("history", "m", "-5");
	EXPECT_FLOAT_EQ(0.0f, m.max.x) << "a negative count keeps nothing rather than everything";

	// The colour belongs to a field and is given without a graph's name; the six digits get an
	// opaque FF in front.
	r.command("color", "pos.y", "ff8000");
	EXPECT_EQ(0xFFFF8000u, m.plots[0].color);
}

TEST(Grapher, the_profile_command_toggles_a_watched_counter_and_shows_the_graph)
{
	GrapherRun r;
	ASSERT_TRUE(r.h.built) << r.h.build_error;
	r.command("profile", "world_update");
	Grapher::Graph& p = *r.g().graph("profile");
	EXPECT_TRUE(p.visible);
	ASSERT_EQ(1u, p.plots.size());
	// Without a third word the command flips the counter; "on" and "off" set it, so repeating a
	// state adds no second plot and removes nothing further.
	r.command("profile", "world_update", "on");
	EXPECT_EQ(1u, p.plots.size());
	r.command("profile", "world_update");
	EXPECT_EQ(0u, p.plots.size());
	r.command("profile", "world_update", "off");
	EXPECT_EQ(0u, p.plots.size());
}

TEST(Grapher, the_range_grows_at_once_and_decays_toward_the_values)
{
	GrapherRun r;
	ASSERT_TRUE(r.h.built) << r.h.build_error;
	r.record("level", 10.0f);
	r.command("make", "m");
	r.command("add", "m", "level");
	Grapher::Graph& m = *r.g().graph("m");
	// Lets the top move while the bottom stays where it is.
	m.auto_range = Grapher::AUTORANGE_MAX;
	LineObject lo(memory_globals::default_allocator(), 1);
	r.g().draw_graph(lo, m);
	EXPECT_FLOAT_EQ(100.0f, m.max.y) << "10 fits the range";
	// The draw above is the first frame, so counting starts at 1. The limit of 1000 ends the loop
	// should the top never move.
	unsigned frames = 1;
	while (m.max.y == 100.0f && frames < 1000) {
		r.g().draw_graph(lo, m);
		++frames;
	}
	// The decaying top falls by 1/200 of the gap a frame and takes over once
	// the range is twice what the values need.
	EXPECT_EQ(139u, frames);
	EXPECT_LT(m.max.y, 50.0f);
	EXPECT_GT(m.max.y, 10.0f);
	for (unsigned i = 0; i < 2000; ++i)
		r.g().draw_graph(lo, m);
	EXPECT_LT(m.max.y, 20.0f) << "it keeps shrinking while the values need less than half of it";
	EXPECT_GE(m.max.y, 10.0f);
	// One draw is enough to grow, in contrast to the many it took to shrink.
	r.record("level", 500.0f);
	r.g().draw_graph(lo, m);
	EXPECT_FLOAT_EQ(500.0f, m.max.y) << "a new extreme is taken in at once";
}

TEST(Grapher, a_graph_is_a_frame_its_labels_and_one_segment_between_each_two_values)
{
	GrapherRun r;
	ASSERT_TRUE(r.h.built) << r.h.build_error;
	r.command("make", "m");
	r.command("range", "m", "0", "100");
	Grapher::Graph& m = *r.g().graph("m");
	LineObject lo(memory_globals::default_allocator(), 1);
	// With no plots the frame and the labels are all that is drawn. The fixed range keeps the
	// labels the same for the second draw, so this count can be subtracted there.
	r.g().draw(lo);
	const unsigned frame_and_labels = lo.line_segments().size();
	// Guards the unsigned subtraction below: the frame is the last four segments, after the
	// labels.
	ASSERT_GE(frame_and_labels, 4u);
	// The frame's corners are the box's: the centre plus and minus the half side.
	const LineSegment first = lo.line_segments()[frame_and_labels - 4];
	EXPECT_FLOAT_EQ(m.offset.x - m.scale.x, first.p0.x);
	EXPECT_FLOAT_EQ(m.offset.z - m.scale.y, first.p0.z);
	EXPECT_FLOAT_EQ(m.offset.x + m.scale.x, first.p1.x);
	EXPECT_EQ(0xFFFFFFFFu, first.c);

	// The field must exist before "add" can find it. This value is not among the four that are
	// plotted.
	r.record("wave", 0.0f);
	r.command("add", "m", "wave");
	for (float v : {0.0f, 25.0f, 50.0f, 100.0f})
		r.record("wave", v);
	// Drawing appends, so without this the first draw's segments would be counted again.
	lo.reset();
	r.g().draw(lo);
	ASSERT_EQ(frame_and_labels + 3, lo.line_segments().size()) << "four values, three segments";
	const LineSegment last = lo.line_segments().back();
	EXPECT_FLOAT_EQ(m.offset.z + m.scale.y, last.p1.z) << "100 is the top of the box";
	// The box's width stands for 100 samples; the fourth lies three steps of a hundredth from the
	// left edge.
	EXPECT_FLOAT_EQ(m.offset.x - m.scale.x + 3 * (2 * m.scale.x / 100), last.p1.x) << "the fourth sample";
}
