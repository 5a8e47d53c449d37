// The frame breakdown chart and the audio and memory pages of the
// performance HUD, drawn with settings sections frozen by the test into the
// HUD of a booted headless application.

#include "tests/application/performance/hud_application.h"

#include "application/zozazed/zozazed_resources.h"
#include "foundation/error/console_link.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/profiler_event.h"
#include "foundation/thread/thread_platform.h"
#include "ps4/gnm_render_device/gnm_memory.h"
#include "tests/application/gui/gui_test_support.h"
#include "tools/datagen/zozazed_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace kelvaron;
using test::HudApplication;
using test::HudObject;
using test::HudOptions;

namespace hud_pages_test {

using Section = test::HudSection;
using test::hud_value_of;

// The rectangles of one layer and colour, in order.
std::vector<const HudObject*> rects(const std::vector<HudObject>& o, Color8 c)
{
	// Picks untextured quads by shape and exact colour: text is left out, and six vertices make
	// the two triangles of one rectangle. The pointers point into `o`, so the caller keeps that
	// vector alive and unchanged while using them.
	std::vector<const HudObject*> out;
	for (const HudObject& r : o)
		if (!r.is_text && r.n_vertices == 6 && r.color == c)
			out.push_back(&r);
	return out;
}

// Vertices 0 and 1 differ along x and vertex 2 lies on the far edge along z, which is the screen's
// vertical axis here, so both sizes come out positive.
float width_of(const HudObject& r) { return r.vertices[1].p.x - r.vertices[0].p.x; }
float height_of(const HudObject& r) { return r.vertices[2].p.z - r.vertices[0].p.z; }

// Scope `name` of a frame around `draws` draws of `primitives` primitives.
void scope(GNMFrameStatistics& f, const char* name, uint32_t draws, uint32_t primitives)
{
	// The statistics run on through the frame, so a scope's share is STOP minus START. After
	// "shadows" the totals are 3 and 300; "gbuffer" then starts there and stops at 8 and 1300,
	// which gives it 5 draws and 1000 primitives.
	GNMStatistics at = f.frame_stats;
	f.scoped_statistics.add(name, at, GNMStatisticsEvent::START);
	f.frame_stats.draw += draws;
	f.frame_stats.primitives += primitives;
	f.scoped_statistics.add(name, f.frame_stats, GNMStatisticsEvent::STOP);
}

// Calls the chart directly, past the page table and the console words. The 10 is the panel's lower
// edge and the 14 the font size; the expected positions below are worked out from both.
void draw_chart(HudApplication& h, const Section& s, GNMFrameStatistics& f)
{
	h.hud().draw_frame_breakdown(memory_globals::default_allocator(), s.item(), f, *h.app, h.hud().gui(), 10,
	                             IdString64("gui_font"), IdString32("font"), 14);
}

}  // namespace hud_pages_test

using namespace hud_pages_test;

TEST(PerformanceHudFrameBreakdown, parts_take_their_scopes_counts_and_the_rest_is_remaining)
{
	// Boots a whole application; the assertion after it ends the test with the boot's own message,
	// since nothing below can run without a HUD.
	HudApplication h;
	ASSERT_TRUE(h.built) << h.build_error;
	uint32_t w = 0, sh = 0;
	h.app->render_interface()->back_buffer_size(0, w, sh);
	ASSERT_EQ(1280u, w) << "the settings ask for 1280 x 720";

	GNMFrameStatistics frame(memory_globals::default_allocator());
	// The frame ends at 3 + 5 + 2 + 4 = 14 draws and 300 + 1000 + 40 + 7 = 1347 primitives.
	scope(frame, "shadows", 3, 300);
	scope(frame, "gbuffer", 5, 1000);
	scope(frame, "decals", 2, 40);
	frame.frame_stats.draw += 4;  // outside every scope
	frame.frame_stats.primitives += 7;
	// "Opaque" first sums gbuffer and decals to 7 draws and 1040 primitives, then takes decals
	// off, leaving 5 and 1000. What is excluded belongs to no part, so it falls to the rest: 14 -
	// 3 - 5 = 6 draws and 1347 - 300 - 1000 = 47 primitives.
	const Section s("counters = [\n"
	                "  { name = \"Shadows\" counters = [\"shadows\"] budget = 2 }\n"
	                "  { name = \"Opaque\" counters = [\"gbuffer\", \"decals\"] exclude_counters = [\"decals\"] budget = 0 }\n"
	                "]\n"
	                "chart_max_time = 20\n");
	draw_chart(h, s, frame);
	const std::vector<HudObject> o = h.objects();

	// The panel: 80 % of the width, centred; the name column 37 % of it.
	const std::vector<const HudObject*> header = rects(o, 0xC8202020u);
	// 80 % of 1280 is 1024, and centring leaves (1280 - 1024) / 2 = 128 on the left. 37 % of 1024
	// is 378.88, cut to 378 whole pixels, so the chart area starts at 128 + 378 = 506.
	ASSERT_EQ(1u, header.size());
	EXPECT_FLOAT_EQ(128.0f, header[0]->x);
	EXPECT_FLOAT_EQ(10.0f, header[0]->y);
	EXPECT_FLOAT_EQ(378.0f, width_of(*header[0]));
	EXPECT_FLOAT_EQ(3 * 28 + 12 + 4, height_of(*header[0])) << "three rows, the time marks and the borders";
	const std::vector<const HudObject*> area = rects(o, 0xC8282828u);
	ASSERT_EQ(1u, area.size());
	EXPECT_FLOAT_EQ(506.0f, area[0]->x);
	EXPECT_FLOAT_EQ(1024.0f - 378.0f, width_of(*area[0]));
	EXPECT_EQ(2u, rects(o, 0xC8464646u).size()) << "stripes on the first and third rows";

	// Marks every millisecond from 0 to 20; the long ones every fifth carry their text.
	const uint32_t ms = (1024 - 378 - 2) / 20;
	// The division is between integers: 644 / 20 gives 32 pixels a millisecond, not 32.2, and the
	// marks have to be expected at multiples of 32. The 5 ms mark is therefore at 506 + 160 = 666.
	const std::vector<const HudObject*> major = rects(o, 0xFF808080u);
	const std::vector<const HudObject*> minor = rects(o, 0xFF505050u);
	// 0 to 20 makes 21 marks, 5 long and 16 short. The long ones are checked with a lower bound,
	// so further rectangles of the same grey after them do no harm.
	EXPECT_EQ(16u, minor.size());
	ASSERT_GE(major.size(), 5u);
	EXPECT_FLOAT_EQ(float(506 + 5 * ms), major[1]->x);
	for (const char* t : {"0ms", "5ms", "10ms", "15ms", "20ms"})
		EXPECT_NE(nullptr, h.find_text(o, t)) << t;

	// Rows top down, the rest last.
	EXPECT_EQ("Batches:    3 Primitives: 300", hud_value_of(o, "Shadows"));
	EXPECT_EQ("Batches:    5 Primitives: 1000", hud_value_of(o, "Opaque")) << "decals are counted and taken off again";
	EXPECT_EQ("Batches:    6 Primitives: 47", hud_value_of(o, "Remaining"));
	const HudObject* shadows = h.find_text(o, "Shadows");
	const HudObject* remaining = h.find_text(o, "Remaining");
	EXPECT_FLOAT_EQ(128.0f + 124.0f + 8.0f, shadows->x);
	// y grows upwards. The panel's top is at 10 + 100 = 110, the first row's bottom at 110 - 14 -
	// 28 = 68, and the text sits at 68 + 14 = 82. "Remaining" is two rows of 28 lower, at 26.
	EXPECT_FLOAT_EQ(10.0f + 100.0f - 14.0f - 28.0f + 14.0f, shadows->y) << "a font size above the row's bottom";
	EXPECT_FLOAT_EQ(shadows->y - 56.0f, remaining->y);
	// No time was measured: no bars; the budget mark of the first part only.
	const std::vector<const HudObject*> marks = rects(o, 0xFF00FF00u);
	// The budget of 2 ms puts the mark at 506 + 2 * 32 = 570. A budget of 0 draws no mark, and the
	// rest has no budget.
	ASSERT_EQ(1u, marks.size());
	EXPECT_FLOAT_EQ(float(506 + 2 * ms), marks[0]->x);
	EXPECT_TRUE(rects(o, 0xFF008000u).empty());
	EXPECT_TRUE(rects(o, 0xFF800000u).empty());
	EXPECT_EQ(1u, rects(o, 0xFF00008Bu).size()) << "the first part's swatch";
	EXPECT_EQ(1u, rects(o, 0xFF654321u).size()) << "the second part's swatch";
	const std::vector<std::string> texts = h.texts();
	// One time for each of the three rows. The scale's own "0ms" is a different text and is not
	// counted here.
	EXPECT_EQ(3, std::count(texts.begin(), texts.end(), "0.00ms"));
}

TEST(PerformanceHudFrameBreakdown, without_parts_or_the_rest_the_panel_is_only_the_time_scale)
{
	HudApplication h;
	ASSERT_TRUE(h.built) << h.build_error;
	GNMFrameStatistics frame(memory_globals::default_allocator());
	// 1 is the smallest chart time that is accepted; the death test below goes under it.
	const Section s("counters = [] show_remaining = false chart_max_time = 1\n");
	draw_chart(h, s, frame);
	const std::vector<HudObject> o = h.objects();
	const std::vector<const HudObject*> header = rects(o, 0xC8202020u);
	ASSERT_EQ(1u, header.size());
	// With no rows the height is 14 + 2 = 16, and there is neither a stripe nor a name to find.
	EXPECT_FLOAT_EQ(16.0f, height_of(*header[0])) << "the font size and 2";
	EXPECT_TRUE(rects(o, 0xC8464646u).empty());
	EXPECT_EQ(nullptr, h.find_text(o, "Remaining"));
	// Drops the first chart's objects, so that the next search sees the second chart alone. Its
	// settings differ in leaving out `show_remaining`, which shows that the row is drawn by
	// default.
	h.clear();
	const Section remaining("counters = [] chart_max_time = 1\n");
	draw_chart(h, remaining, frame);
	EXPECT_NE(nullptr, h.find_text(h.objects(), "Remaining"));
}

TEST(PerformanceHudFrameBreakdownDeathTest, a_chart_time_below_one_and_a_missing_key_stop_through_the_assertion)
{
	HudApplication h;
	ASSERT_TRUE(h.built) << h.build_error;
	GNMFrameStatistics frame(memory_globals::default_allocator());
	const Section below("counters = [] chart_max_time = 0.5\n");
	// The statement runs in a child process, so neither the cleared hooks nor the exit reach this
	// one. The comma makes both calls one statement, with the hooks cleared before the chart can
	// fail.
	EXPECT_EXIT((console_link::set_hooks(nullptr), draw_chart(h, below, frame)), testing::ExitedWithCode(1),
	            "\"chart_max_time\" of the frame breakdown must be at least 1");
	// The part has its name and its list of counters, so the missing `budget` is what fails the
	// integer check. The parentheses are escaped because the expected text is a regular
	// expression.
	const Section no_budget("counters = [ { name = \"a\" counters = [] } ] chart_max_time = 5\n");
	EXPECT_EXIT((console_link::set_hooks(nullptr), draw_chart(h, no_budget, frame)), testing::ExitedWithCode(1),
	            "Assertion failed: is_integer\\(\\)");
	// The chart's own keys are given but none of the font's, so the page stops on reading a string
	// that is not there.
	const Section no_font("frame_breakdown = { counters = [] chart_max_time = 5 }\n");
	int x = 0;
	EXPECT_EXIT((console_link::set_hooks(nullptr), h.hud().update_artist_hud(no_font.item(), x)),
	            testing::ExitedWithCode(1), "Assertion failed: is_string\\(\\)");
}

TEST(PerformanceHudAudio, the_page_counts_resource_memory_and_averages_the_decoder_time)
{
	// An empty master grown to 1.5 MiB, its header's size too.
	datagen::Bytes master = datagen::zozazed_master(datagen::ZzMaster());
	// 1.5 * 1048576 bytes, which shows as exactly 1.5 MB with one decimal.
	const uint32_t size = 1572864;
	master.resize(size);
	// The size field is bytes 28 to 31 of the header; it has to agree with the grown file.
	memcpy(master.data() + 28, &size, 4);
	HudOptions options;
	// Built from a range rather than from a C string, because the file holds zero bytes.
	options.files.push_back({"big.zozazed_master", std::string(master.begin(), master.end())});
	options.boot_lines = "zozazed_master big\n";
	HudApplication h(options);
	ASSERT_TRUE(h.built) << h.build_error;
	const Section s(test::HUD_FONT_KEYS);
	int x = 40;
	// `x` goes in as the page's left edge and comes out as the next page's: 40 + 266 = 306. The
	// labels start 10 pixels inside, at 50.
	h.hud().update_audio_hud(s.item(), x);
	EXPECT_EQ(40 + 266, x);
	const std::vector<HudObject> o = h.objects();
	EXPECT_EQ("1.5 MB", hud_value_of(o, "Zozazed master"));
	EXPECT_EQ("0.0 MB", hud_value_of(o, "Zozazed banks"));
	EXPECT_EQ("0", hud_value_of(o, "Playing voices"));
	EXPECT_EQ("0.0 ms", hud_value_of(o, "Vorbis decoder"));
	EXPECT_FLOAT_EQ(50.0f, h.find_text(o, "Playing")->x);

	// One decoder spends 2 ms a frame: the average moves a twentieth of the way.
	Profiler& profiler = *h.app->profiler();
	// A five-hundredth of a second is 2 ms in the counter's own ticks, so the test holds at
	// whatever frequency the machine has.
	const int64_t ticks = static_cast<int64_t>(thread_platform::counter_frequency() / 500);
	Array<ProfilerEvent> events(memory_globals::default_allocator());
	ProfilerEvent e;
	e.name = "VorbisDecoder::get_next_chunk";
	e.type = ProfilerEvent::START;
	e.time = 1000;
	// The event is pushed by value and then reused for STOP, so both carry the same name. They lie
	// in time order, START first.
	events.push_back(e);
	e.type = ProfilerEvent::STOP;
	e.time = 1000 + ticks;
	events.push_back(e);
	profiler.submit(events);
	// The counter is read after the update that takes in the submitted events; it is in seconds,
	// and the tolerance covers the ticks cut off by the division above.
	profiler.update();
	unsigned calls = 0;
	ASSERT_NEAR(0.002f, profiler.counter("VorbisDecoder::get_next_chunk", calls), 1e-6f);
	h.clear();
	x = 0;
	h.hud().update_audio_hud(s.item(), x);
	// The average was left at 0 by the first call and moves by (2 - 0) / 20 = 0.1 ms; without
	// averaging the row would say 2.0 ms.
	EXPECT_EQ("0.1 ms", hud_value_of(h.objects(), "Vorbis decoder"));
	int none = 0;
	h.hud().update_audio_hud(ConstConfigItem(), none);
	EXPECT_EQ(0, none) << "no section, no page";
}

TEST(PerformanceHudMemory, the_page_shows_the_gpu_pools_the_page_allocator_and_the_direct_memory)
{
	HudApplication h;
	ASSERT_TRUE(h.built) << h.build_error;
	const Section s(test::HUD_FONT_KEYS);
	int x = 0;
	// Starting from 0, the value that comes back is the page's own width.
	h.hud().update_memory_hud(s.item(), x);
	EXPECT_EQ(236, x);
	const std::vector<HudObject> o = h.objects();
	EXPECT_EQ(nullptr, h.find_text(o, "System memory")) << "the platform reports no system memory";
	GNMAllocator* garlic = gnm_memory::garlic_allocator();
	GNMAllocator* onion = gnm_memory::onion_allocator();
	ASSERT_TRUE(garlic && onion);
	char expected[64];
	// The shift turns bytes into whole MB and drops the fraction, and `%4llu` pads to four places,
	// so 64 MB reads "  64". The figures are taken after the page was drawn and match as long as
	// the pools are not used in between.
	snprintf(expected, sizeof(expected), "%4llu / %4llu MB", (unsigned long long)(garlic->get_used_memory_size() >> 20),
	         (unsigned long long)(garlic->total_allocated() >> 20));
	EXPECT_EQ(expected, hud_value_of(o, "Garlic"));
	snprintf(expected, sizeof(expected), "%4llu / %4llu MB", (unsigned long long)(onion->get_used_memory_size() >> 20),
	         (unsigned long long)(onion->total_allocated() >> 20));
	EXPECT_EQ(expected, hud_value_of(o, "Onion"));
	// Rows reading 0 of 0 would also match the expected text, so the pool's size is checked by
	// itself.
	EXPECT_GT(garlic->total_allocated(), 0u) << "the stand-in's pools hold the GPU's memory";
	const std::string direct = hud_value_of(o, "Direct_mem");
	unsigned long long used = 0, total = 0;
	// Both numbers have to be read for the row to count as well formed; of their values just the
	// total is checked.
	ASSERT_EQ(2, sscanf(direct.c_str(), "%llu / %llu MB", &used, &total)) << direct;
	EXPECT_GT(total, 0u);
}
