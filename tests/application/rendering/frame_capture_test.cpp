#include "application/rendering/frame_capture.h"

#include "application/rendering/render_interface.h"
#include "tests/application/rendering/booted_renderer.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kelvaron;

namespace frame_capture_test_internal {

struct Taps {
	std::vector<uint32_t> taps;
	uint32_t color_bytes = 0;
	bool had_color = true;

	static void record(const FrameCapture& capture, uint32_t tap, const void* color, const void* depth, void* user)
	{
		Taps& t = *static_cast<Taps*>(user);
		t.taps.push_back(tap);
		t.color_bytes = capture.color_buffer_size;
		t.had_color = t.had_color && color != nullptr;
	}
};

// Runs frames (each draws the debug world into swap chain 0) until the capture
// completes; the number of frames it took.
unsigned frames_until_completed(test::BootedRenderer& booted, const FrameCapture& capture)
{
	unsigned frames = 0;
	while (frames < 5) {
		booted.app->update();
		++frames;
		booted.ri->wait_until_idle();
		if (capture.completed)
			break;
	}
	return frames;
}

}  // namespace frame_capture_test_internal

using namespace frame_capture_test_internal;

TEST(FrameCapture, taps_form_a_grid_inside_one_pixel)
{
	struct Row {
		uint32_t tap, scale;
		float ox, oy;
	};
	const float qx = 0.000390625f, qy = 0.00069444f;
	const Row rows[] = {
	    {0, 1, 0.0f, 0.0f}, {0, 2, qx, -qy}, {1, 2, -qx, -qy}, {2, 2, qx, qy}, {3, 2, -qx, qy},
	};
	for (const Row& r : rows) {
		float ox = 1.0f, oy = 1.0f;
		frame_capture::tap_offset(r.tap, r.scale, 1280, 720, &ox, &oy);
		EXPECT_NEAR(r.ox, ox, 1e-8f) << r.tap << " of " << r.scale;
		EXPECT_NEAR(r.oy, oy, 1e-8f) << r.tap << " of " << r.scale;
	}
}

TEST(FrameCapture, the_next_frame_is_drawn_once_per_tap_and_completes)
{
	test::BootedRenderer booted;
	uint32_t width = 0, height = 0;
	booted.ri->back_buffer_size(0, width, height);
	struct Row {
		uint32_t swap_chain, scale;
		std::vector<uint32_t> taps;
	};
	const Row rows[] = {
	    {0, 2, {0, 1, 2, 3}},
	    {0, 1, {0}},
	    // Nothing drawn at all, but the frame is still shown and the capture completes.
	    {0, 0, {}},
	    // No view of that swap chain arrives: the capture completes empty.
	    {1, 2, {}},
	};
	for (const Row& r : rows) {
		SCOPED_TRACE(testing::Message() << "swap chain " << r.swap_chain << " scale " << r.scale);
		Taps taps;
		const unsigned views_before = booted.ri->lookup_render_world(booted.app->debug_world())->renders();
		FrameCapture& capture = booted.ri->capture_frame(r.swap_chain, r.scale, &Taps::record, &taps);
		EXPECT_FALSE(capture.completed);
		EXPECT_EQ(r.scale * r.scale, capture.num_taps);
		EXPECT_EQ(width, capture.stride);
		EXPECT_EQ(width * height * 4, capture.color_buffer_size);
		EXPECT_EQ(1u, frames_until_completed(booted, capture));
		EXPECT_TRUE(capture.completed);
		EXPECT_EQ(r.taps, taps.taps);
		EXPECT_TRUE(taps.had_color);
		const unsigned views = booted.ri->lookup_render_world(booted.app->debug_world())->renders() - views_before;
		// The held view is drawn per tap and once more; a view of another swap chain as usual.
		EXPECT_EQ(r.swap_chain == 0 ? r.taps.size() + 1 : 1u, views);
	}
}

TEST(FrameCaptureDeathTest, slow_one_capture_at_a_time)
{
	test::BootedRenderer booted;
	booted.ri->capture_frame(0, 1, nullptr, nullptr);
	EXPECT_EXIT(booted.ri->capture_frame(0, 1, nullptr, nullptr), testing::ExitedWithCode(1),
	            "Another frame capture is already in progress\\.");
}
