// The frame breakdown over a frame drawn for real: the sample scene rendered
// on the Vulkan executor (lavapipe) with the console device dispatching in
// parallel, which gathers the GPU counters and the layers' scope markers; the
// render interface hands the presented frame's statistics on, and the
// performance HUD's chart shows the scopes it names as rows.

#include "application/application.h"
#include "application/rendering/render_interface.h"
#include "tests/application/performance/hud_application.h"
#include "tests/application/rendering/booted_renderer.h"
#include "tests/ps4/gnm_render_device/lavapipe_frame.h"
#include "tests/ps4/sample_scene_game.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>

using namespace kelvaron;
using namespace kelvaron::sample_scene;

namespace frame_breakdown_drawing_test {

// The scene's render configuration with parallel dispatch asked for in its caps.
std::string parallel_render_config()
{
	std::string config = datagen::scene_render_config(datagen::SceneShadows::NONE);
	const std::string caps = "ps4_caps = {}";
	const size_t at = config.find(caps);
	EXPECT_NE(std::string::npos, at);
	if (at != std::string::npos)
		config.replace(at, caps.size(), "ps4_caps = { gnm_parallel_dispatch = true }");
	return config;
}

std::string batches_and_primitives(const GNMStatistics& s)
{
	char text[64];
	snprintf(text, sizeof(text), "Batches: %4u Primitives: %u", s.draw + s.indexed_draw, s.primitives);
	return text;
}

}  // namespace frame_breakdown_drawing_test

using namespace frame_breakdown_drawing_test;

TEST(FrameBreakdownDrawing, slow_a_recorded_frame_gives_the_chart_its_scopes_counts_and_the_remaining_row)
{
	platform::gnm::VulkanExecutor* executor = nullptr;
	test::set_vulkan_executor(executor);
	if (!executor)
		return;
	GNMFrameStatistics frame(memory_globals::default_allocator());
	std::deque<std::string> names;
	{
		// Parallel dispatch takes 8 MiB of command memory for its first chunk.
		test::BootedRenderer booted(parallel_render_config(),
		                            renderer_settings("gnm_memory = { garlic_size = 64 onion_size = 128 }"), false,
		                            scene_resources());
		ASSERT_TRUE(booted.built);
		Application app(*booted.options, &make_scene_game);
		app.init();
		while (app.update()) {
		}
		app.render_interface()->wait_until_idle();
		const GNMFrameStatistics recorded = app.render_interface()->gnm_frame_statistics();
		frame.frame_stats = recorded.frame_stats;
		frame.scoped_statistics.events = recorded.scoped_statistics.events;
		// The scopes are named by the render configuration's own texts, which
		// go with the application.
		for (GNMStatisticsEvent& e : frame.scoped_statistics.events) {
			names.push_back(e.name);
			e.name = names.back().c_str();
		}
	}
	const uint64_t refused = executor->refused();
	test::release_vulkan_executor(executor);
	EXPECT_EQ(0u, refused);

	// The layers' scopes as the device counted them: the background's one
	// full-screen pass, the cube's twelve triangles into the surface targets
	// and the deferred light.
	const GNMStatistics background = frame.scoped_statistics.scope("background");
	const GNMStatistics gbuffer = frame.scoped_statistics.scope("gbuffer");
	const GNMStatistics lighting = frame.scoped_statistics.scope("lighting");
	EXPECT_EQ(1u, background.draw + background.indexed_draw);
	EXPECT_EQ(1u, gbuffer.draw + gbuffer.indexed_draw);
	EXPECT_EQ(12u, gbuffer.primitives);
	EXPECT_GE(lighting.draw + lighting.indexed_draw, 1u);
	const uint32_t batches = frame.frame_stats.draw + frame.frame_stats.indexed_draw;
	ASSERT_GE(batches, 3u);

	// The chart draws them as rows, the rest of the frame as "Remaining".
	test::HudApplication h;
	ASSERT_TRUE(h.built) << h.build_error;
	const test::HudSection s("counters = [\n"
	                         "  { name = \"Background\" counters = [\"background\"] budget = 1 }\n"
	                         "  { name = \"Surfaces\" counters = [\"gbuffer\"] budget = 1 }\n"
	                         "]\n"
	                         "chart_max_time = 20\n");
	h.hud().draw_frame_breakdown(memory_globals::default_allocator(), s.item(), frame, *h.app, h.hud().gui(), 10,
	                             IdString64("gui_font"), IdString32("font"), 14);
	const std::vector<test::HudObject> o = h.objects();
	EXPECT_EQ(batches_and_primitives(background), test::hud_value_of(o, "Background"));
	EXPECT_EQ("Batches:    1 Primitives: 12", test::hud_value_of(o, "Surfaces"));
	GNMStatistics rest = frame.frame_stats;
	rest.draw -= background.draw + gbuffer.draw;
	rest.indexed_draw -= background.indexed_draw + gbuffer.indexed_draw;
	rest.primitives -= background.primitives + gbuffer.primitives;
	EXPECT_EQ(batches_and_primitives(rest), test::hud_value_of(o, "Remaining"));
}
