// The performance HUD in a booted headless application: its page table and
// console words, and what the pages draw into its GUI, read back from the
// GUI's packages.

#include "tests/application/performance/hud_application.h"

#include "foundation/error/console_link.h"
#include "tests/application/gui/gui_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace kelvaron;
using test::HudApplication;
using test::HudObject;
using test::HudOptions;

namespace performance_hud_test {

using Hud = PerformanceHudImplementation;

// The x of the label of the first row saying `label`; -1 when none.
float label_x(HudApplication& h, const std::string& label)
{
	// Each call reads the objects afresh and returns a plain number, because the text found
	// belongs to a vector that ends here. -1 cannot be taken for a page's label, which starts at
	// 10 or further right.
	const std::vector<HudObject> o = h.objects();
	const HudObject* t = h.find_text(o, label);
	return t ? t->x : -1.0f;
}

using test::hud_value_of;
using Config = test::HudSection;

}  // namespace performance_hud_test

using namespace performance_hud_test;

TEST(PerformanceHud, words_toggle_their_pages_and_pages_sit_side_by_side_in_table_order)
{
	HudApplication h;
	ASSERT_TRUE(h.built) << h.build_error;
	Hud& hud = h.hud();
	ASSERT_TRUE(hud.initialized());
	// The toggles below count on starting with no page on.
	EXPECT_EQ(0u, hud.active_huds());

	// "network_peers" is left out of this table because its argument matters, and is tried by
	// itself after the loop.
	const struct {
		const char* word;
		uint32_t flag;
	} words[] = {{"artist", Hud::ARTIST_HUD},       {"network", Hud::NETWORK_HUD},
	             {"network_messages", Hud::NETWORK_MESSAGES_HUD}, {"network_ping", Hud::NETWORK_PING_HUD},
	             {"network_qos", Hud::NETWORK_QOS_HUD}, {"lua", Hud::LUA_HUD},
	             {"culling", Hud::RENDER_CULLING_HUD}, {"audio", Hud::AUDIO_HUD},
	             {"memory", Hud::MEMORY_HUD},         {"rozu", Hud::ROZU_HUD},
	             {"fps", Hud::FPS_HUD}};
	// Comparing the whole mask and not one bit also shows that a word switches no other page on.
	// The second call carries an argument, which these words pass over: it toggles just the same.
	for (const auto& w : words) {
		EXPECT_TRUE(hud.command(w.word, ""));
		EXPECT_EQ(w.flag, hud.active_huds()) << w.word;
		EXPECT_TRUE(hud.command(w.word, "ignored"));
		EXPECT_EQ(0u, hud.active_huds()) << w.word << " twice is off again";
	}
	EXPECT_TRUE(hud.command("network_peers", ""));
	EXPECT_EQ(uint32_t(Hud::NETWORK_PEERS_HUD), hud.active_huds());
	// With an argument the word sets the unit and leaves the page's flag alone; with an empty one
	// it toggles the page. "other" is neither unit, yet the word is still taken.
	EXPECT_TRUE(hud.command("network_peers", "bytes"));
	EXPECT_FALSE(hud.network_peers_kbps());
	EXPECT_TRUE(hud.command("network_peers", "kbps"));
	EXPECT_TRUE(hud.network_peers_kbps());
	EXPECT_TRUE(hud.command("network_peers", "other"));
	EXPECT_EQ(uint32_t(Hud::NETWORK_PEERS_HUD), hud.active_huds()) << "units and other words leave the page";
	// Switches the page off again, so that fps is the one page on when the positions are checked.
	EXPECT_TRUE(hud.command("network_peers", ""));
	// False means that the HUD does not know the word; an empty word counts as unknown too.
	EXPECT_FALSE(hud.command("nonsense", ""));
	EXPECT_FALSE(hud.command("", ""));

	// fps alone sits at the left edge; switched on before the artist page it
	// still comes after the artist page's two tables.
	hud.command("fps", "");
	h.update();
	EXPECT_FLOAT_EQ(10.0f, label_x(h, "FPS"));
	// The fps page stays on, but what it drew alone has to go before both pages are drawn
	// together.
	h.clear();
	hud.command("artist", "");
	h.update();
	const std::vector<HudObject> o = h.objects();
	// Looks to the right of 100, so that a text "FPS" in the artist page's first table, which
	// starts at 10, cannot be taken for the fps page's label.
	const HudObject* fps = nullptr;
	for (const HudObject& t : o)
		if (t.is_text && t.text == "FPS" && t.x > 100.0f)
			fps = &t;
	ASSERT_NE(nullptr, fps);
	// Labels sit 10 pixels inside their table. The second table's label at 241 means that the
	// first took 231, and two of that width put the fps page at 462 and its label at 472.
	EXPECT_FLOAT_EQ(472.0f, fps->x);
	EXPECT_FLOAT_EQ(10.0f, h.find_text(o, "Performance Overview")->x);
	EXPECT_FLOAT_EQ(241.0f, h.find_text(o, "Video Memory")->x);
}

TEST(PerformanceHud, the_artist_page_reads_the_frame_and_memory_figures)
{
	HudApplication h;
	ASSERT_TRUE(h.built) << h.build_error;
	h.hud().command("artist", "");
	h.update();
	// One snapshot serves all the rows below, so they describe the same drawing.
	const std::vector<HudObject> o = h.objects();
	EXPECT_EQ("0 -> 0", hud_value_of(o, "Batch Merging"));
	EXPECT_EQ("0", hud_value_of(o, "Texture Switches"));
	for (const char* row : {"Render Targets", "Textures", "Vertex Buffers", "Index Buffers"})
		EXPECT_EQ("0.00 MB", hud_value_of(o, row)) << row;
	// Asked for after the page was drawn; the rows match because no further frame runs in between.
	const GNMMemoryStatistics m = h.app->render_interface()->gnm_memory_statistics();
	char expected[64];
	// Formatted as the page does it, in MB of 1048576 bytes with two decimals, so that the texts
	// can be compared whole.
	snprintf(expected, sizeof(expected), "%3.2f MB", double(m.total_garlic_mapped) / 1048576.0);
	EXPECT_EQ(expected, hud_value_of(o, "Total Garlic"));
	snprintf(expected, sizeof(expected), "%i", int(m.n_command_buffers));
	EXPECT_EQ(expected, hud_value_of(o, "Cmd buffers total"));
	EXPECT_NE(nullptr, h.find_text(o, "Cmd buffers in-fligh"));
	// The frame chart is drawn along with the artist page: two parts named by the settings, then
	// the rest, which the chart adds by itself.
	for (const char* part : {"Scene", "Debug", "Remaining"})
		EXPECT_NE(nullptr, h.find_text(o, part)) << "the chart's rows";
}

TEST(PerformanceHud, sections_fall_back_to_the_artist_section_only_where_the_table_says)
{
	// Only an artist section: the fps, audio and memory pages take it, the Lua
	// page has none. Without it, the culling page draws nothing either.
	const std::string font = test::HUD_FONT_KEYS;
	HudOptions only_artist;
	// The artist section carries the font keys that the other pages borrow.
	only_artist.settings_text = "artist_hud = { " + font +
	                            " frame_breakdown = { chart_max_time = 10 counters = [] } }\n";
	{
		// The block ends this application before the second one is booted with other settings.
		HudApplication h(only_artist);
		ASSERT_TRUE(h.built) << h.build_error;
		// The artist page itself stays off: its section is borrowed, and the page need not be
		// shown for that.
		for (const char* w : {"fps", "audio", "memory", "lua", "culling"})
			h.hud().command(w, "");
		h.update();
		const std::vector<std::string> t = h.texts();
		auto has = [&](const char* s) { return std::find(t.begin(), t.end(), s) != t.end(); };
		EXPECT_TRUE(has("FPS"));
		EXPECT_TRUE(has("Playing voices"));
		EXPECT_TRUE(has("GNM memory"));
		EXPECT_TRUE(has("Culling Performance Breakdown"));
		// The Lua page was asked for like the others; it stays out without an error when it has no
		// section of its own.
		EXPECT_FALSE(has("Garbage Collection"));
	}
	HudOptions only_fps;
	// The reverse case: fps and Lua have sections of their own, and neither stands in for the
	// missing artist section.
	only_fps.settings_text = "fps_hud = { " + font + " }\nlua_hud = { " + font + " }\n";
	HudApplication h(only_fps);
	ASSERT_TRUE(h.built) << h.build_error;
	h.hud().command("culling", "");
	h.hud().command("memory", "");
	h.update();
	EXPECT_TRUE(h.objects().empty()) << "no artist section: culling and memory draw nothing";
	// Culling and memory are still on here. Had either moved the left edge on without drawing, the
	// Lua page's label would not be at 10.
	h.hud().command("lua", "");
	h.update();
	const std::vector<HudObject> o = h.objects();
	EXPECT_FLOAT_EQ(10.0f, h.find_text(o, "Garbage Collection")->x) << "the pages that drew nothing took no room";
	EXPECT_EQ("0.0 KB", hud_value_of(o, "Memory in Lua"));
}

TEST(PerformanceHud, the_fps_page_colours_by_its_thresholds_and_ignores_values_that_are_no_numbers)
{
	// The readout against target and limit; the row's label is drawn in the readout's colour.
	HudApplication h;
	ASSERT_TRUE(h.built) << h.build_error;
	// A frame gives the application a frame time.
	h.app->update();
	// The thresholds lie far outside real frame rates, so the result does not depend on the
	// machine. At 60 fps, 1 and 1 are both met and give grey; a target of 1000000 with a limit of
	// 1 gives the middle colour; missing a limit of 1000000 gives red. The target written as a
	// string is passed over, and the limit alone decides. Numbers with a decimal point count.
	const std::string font = test::HUD_FONT_KEYS;
	const struct {
		std::string keys;
		Color8 colour;
	} cases[] = {
	    {"fps_target = 1 fps_limit = 1", 0xFFC8C8C8u},
	    {"fps_target = 1000000 fps_limit = 1", 0xFFC8AF00u},
	    {"fps_target = 1000000 fps_limit = 1000000", 0xFFC80000u},
	    {"fps_target = \"1\" fps_limit = 1000000", 0xFFC80000u},
	    {"fps_target = 1.0 fps_limit = 1.0 fps_tolerance = 100", 0xFFC8C8C8u},
	};
	// Counts across the cases, because the graph keeps its history from call to call while `clear`
	// drops just the drawn objects.
	unsigned frames = 0;
	for (const auto& c : cases) {
		Config settings(font + " " + c.keys);
		h.clear();
		// Set back for each case, so that the page's width of 116 comes out each time.
		int x = 0;
		h.hud().update_fps_hud(settings.item(), x);
		EXPECT_EQ(116, x);
		const std::vector<HudObject> objects = h.objects();
		const HudObject* label = h.find_text(objects, "FPS");
		ASSERT_NE(nullptr, label) << c.keys;
		EXPECT_EQ(c.colour, label->color) << c.keys;
		// Incremented before the comparison: the first case expects one entry and the fifth five.
		EXPECT_EQ(++frames, h.hud().fps_graph()->history().size()) << "one frame time a frame";
	}
}

TEST(PerformanceHud, culling_rows_add_up_counters_of_one_text_and_come_in_the_order_of_their_names_addresses)
{
	HudApplication h;
	ASSERT_TRUE(h.built) << h.build_error;
	// Three texts in the order of their addresses, counted in another order;
	// the first and the last say the same.
	static const char names[3][8] = {"zeta", "alpha", "zeta"};
	RenderInterface& ri = *h.app->render_interface();
	// A counter goes by the address of its name, not by its text: `names[1]` gets 3 and 4, 7 in
	// all, while the two "zeta" stay apart with 1 and 5. Keeping the names in one array fixes
	// their order, each 8 bytes after the one before; separate literals could be merged or lie in
	// any order.
	ri.culling_stats().add_counter(names[1], 3);
	ri.culling_stats().add_counter(names[0], 1);
	ri.culling_stats().add_counter(names[1], 4);
	ri.culling_stats().add_counter(names[2], 5);
	// The counters are added before this frame runs, and the wait lets it finish before the page
	// reads them. The clearing then removes what the frame itself drew.
	h.app->update();
	ri.wait_until_idle();
	h.clear();
	Config artist(test::HUD_FONT_KEYS);
	int x = 0;
	h.hud().update_render_culling_hud(artist.item(), x);
	EXPECT_EQ(331, x);
	const std::vector<HudObject> o = h.objects();
	EXPECT_NE(nullptr, h.find_text(o, "Culling Performance Breakdown"));
	std::vector<std::pair<std::string, std::string>> rows;
	// A row's value is the object right after its label, hence the pairs. Writing `i + 1 <
	// o.size()` keeps an empty list from wrapping round, as `o.size() - 1` would.
	for (size_t i = 0; i + 1 < o.size(); ++i)
		if (o[i].is_text && (o[i].text == "zeta" || o[i].text == "alpha"))
			rows.push_back({o[i].text, o[i + 1].text});
	const std::vector<std::pair<std::string, std::string>> expected = {{"zeta", "1"}, {"alpha", "7"}};
	// Stops the test before `rows` is indexed if a row is missing or the equal texts were merged.
	ASSERT_EQ(3u, rows.size()) << "a second text of the same name is a row of its own";
	EXPECT_EQ(expected[0], rows[0]);
	EXPECT_EQ(expected[1], rows[1]);
	EXPECT_EQ((std::pair<std::string, std::string>{"zeta", "5"}), rows[2]) << "a later address, a later row";
}

TEST(PerformanceHud, peer_selection_answers_without_a_connection_and_keeps_the_index)
{
	HudApplication h;
	ASSERT_TRUE(h.built) << h.build_error;
	Hud& hud = h.hud();
	// The answers are printed, so the capture spans all the commands; the messages are then looked
	// for in the whole output.
	testing::internal::CaptureStdout();
	// Peers are numbered from 1 on the console and from 0 inside, so "0" is refused and "3"
	// becomes index 2 below. The word itself is known, so the command returns true in each case.
	EXPECT_TRUE(hud.command("network_peer", "0"));
	EXPECT_TRUE(hud.command("network_peer", "peer"));
	EXPECT_EQ(0u, hud.peer_index()) << "no number leaves the selection";
	EXPECT_TRUE(hud.command("network_peer", "3"));
	EXPECT_EQ(2u, hud.peer_index()) << "kept although there is no connection";
	// Without a connection the index has no peer to name, and the id stays 0.
	EXPECT_EQ(0u, hud.peer_id());
	// An empty argument goes back to all peers and sets the index to 0 again.
	EXPECT_TRUE(hud.command("network_peer", ""));
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(0u, hud.peer_index());
	EXPECT_NE(std::string::npos, out.find("Index must be larger than zero.")) << out;
	EXPECT_NE(std::string::npos, out.find("No connections.")) << out;
	EXPECT_NE(std::string::npos, out.find("All peers selected.")) << out;
}

TEST(PerformanceHud, without_its_material_the_hud_is_inert_and_takes_every_word)
{
	HudOptions o;
	o.with_material = false;
	// Has to start before the application is built, because the message is printed during the
	// boot.
	testing::internal::CaptureStdout();
	HudApplication h(o);
	const std::string out = testing::internal::GetCapturedStdout();
	// A HUD without its material does not stop the boot; the application comes up and the HUD
	// stays empty.
	ASSERT_TRUE(h.built) << h.build_error;
	EXPECT_NE(std::string::npos,
	          out.find("[PerformanceHUD] Failed loading material - initializing performance HUD failed"))
	    << out;
	Hud& hud = h.hud();
	EXPECT_FALSE(hud.initialized());
	EXPECT_EQ(nullptr, hud.gui());
	// Even "nonsense" and the empty word return true here, where a working HUD returns false for
	// both.
	for (const char* w : {"fps", "nonsense", "network_peer", ""})
		EXPECT_TRUE(hud.command(w, "1")) << w;
	EXPECT_EQ(0u, hud.active_huds());
	// Returns without looking for the settings: the same name ends the program in the test below,
	// where the HUD is initialized.
	hud.update(IdString64("not/loaded"), 0.016f);
}

TEST(PerformanceHudDeathTest, a_settings_resource_that_is_not_loaded_is_fatal_with_its_name)
{
	HudApplication h;
	ASSERT_TRUE(h.built) << h.build_error;
	const IdString64 name("not/loaded");
	// The resource is known by its hashed id, so the message carries the id in hex and not the
	// path.
	const std::string expected =
	    std::string("Performance hud settings resource ") + name.to_id_hex() +
	    " not loaded. Make sure that the performance hud settings resource in settings.ini is loaded in a boot package "
	    "or similar.";
	// No page has been switched on, so the settings are required as soon as an initialized HUD
	// updates. The message holds dots, which a regular expression would read as wildcards, hence
	// `literally`.
	EXPECT_EXIT((console_link::set_hooks(nullptr), h.hud().update(name, 0.016f)), testing::ExitedWithCode(1),
	            test::literally(expected));
}
