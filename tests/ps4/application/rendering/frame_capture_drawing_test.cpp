// A frame capture of the sample scene drawn for real (the Vulkan executor on
// lavapipe): every tap hands over the image that tap drew, read back from the
// display buffer (the cube where the unit's camera sees it, over the
// background pass), the taps' sub-pixel shifts show in the images, and the
// render configuration's anti-aliasing is off while the taps are drawn and on
// again after them.

#include "application/application.h"
#include "application/rendering/frame_capture.h"
#include "application/rendering/render_interface.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "tests/application/rendering/booted_renderer.h"
#include "tests/application/rendering/sample_scene_mask.h"
#include "tests/ps4/gnm_render_device/lavapipe_frame.h"
#include "tests/ps4/sample_scene_game.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kelvaron;
using namespace kelvaron::sample_scene;

namespace frame_capture_drawing_test {

// What each tap handed over, kept on the render thread.
struct Taps {
	std::vector<uint32_t> taps;
	std::vector<std::vector<uint8_t>> rgb;  // the colour bytes as rows of red, green, blue
	std::vector<int> fxaa;                  // the setting while the tap was drawn: 1, 0, or -1 when missing
	uint32_t stride = 0;

	static void record(const FrameCapture& capture, uint32_t tap, const void* color, const void* depth, void* user)
	{
		Taps& t = *static_cast<Taps*>(user);
		t.taps.push_back(tap);
		t.stride = capture.stride;
		// The display buffer holds blue, green, red, alpha.
		const uint8_t* bgra = static_cast<const uint8_t*>(color);
		std::vector<uint8_t> rgb;
		for (uint32_t i = 0; color && i + 4 <= capture.color_buffer_size; i += 4)
			rgb.insert(rgb.end(), {bgra[i + 2], bgra[i + 1], bgra[i]});
		t.rgb.push_back(rgb);
		EXPECT_EQ(nullptr, depth);
		RenderSettings* settings = render_globals::render_settings();
		RenderSettings::Variable* fxaa = settings ? settings->find(IdString32("fxaa_enabled")) : nullptr;
		t.fxaa.push_back(fxaa && fxaa->is_bool() ? int(fxaa->to_bool()) : -1);
	}
};

bool fxaa_enabled()
{
	RenderSettings* settings = render_globals::render_settings();
	RenderSettings::Variable* fxaa = settings ? settings->find(IdString32("fxaa_enabled")) : nullptr;
	return fxaa && fxaa->is_bool() && fxaa->to_bool();
}

// Frames the scene game draws before it quits, for one test.
class ScopedFramesToDraw {
public:
	explicit ScopedFramesToDraw(unsigned n) : _previous(frames_to_draw) { frames_to_draw = n; }
	~ScopedFramesToDraw() { frames_to_draw = _previous; }

private:
	unsigned _previous;
};

}  // namespace frame_capture_drawing_test

using namespace frame_capture_drawing_test;

TEST(FrameCaptureDrawing, slow_each_tap_hands_over_its_own_drawn_image_with_anti_aliasing_off)
{
	platform::gnm::VulkanExecutor* executor = nullptr;
	test::set_vulkan_executor(executor);
	if (!executor)
		return;
	const ScopedFramesToDraw frames(3);
	Taps taps;
	bool completed = false, fxaa_before = false, fxaa_after = false;
	{
		test::BootedRenderer booted(datagen::scene_render_config(datagen::SceneShadows::ATLAS, "fxaa_enabled = true"),
		                            renderer_settings(test::BootedRenderer::SMALL_HEAPS), false, scene_resources());
		Application app(*booted.options, &make_scene_game);
		app.init();
		RenderInterface& ri = *app.render_interface();
		app.update();
		ri.wait_until_idle();
		fxaa_before = fxaa_enabled();
		const FrameCapture& capture = ri.capture_frame(0, 2, &Taps::record, &taps);
		app.update();
		ri.wait_until_idle();
		completed = capture.completed;
		fxaa_after = fxaa_enabled();
		while (app.update()) {
		}
	}
	test::release_vulkan_executor(executor);

	EXPECT_TRUE(completed);
	EXPECT_TRUE(fxaa_before);
	EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), taps.fxaa) << "anti-aliasing is off while the taps are drawn";
	EXPECT_TRUE(fxaa_after) << "and on again after them";
	ASSERT_EQ((std::vector<uint32_t>{0, 1, 2, 3}), taps.taps);
	ASSERT_EQ(uint32_t(sample_scene::SIZE), taps.stride);

	const auto warm = [](const uint8_t* p) { return p[0] > p[1] && p[1] > p[2]; };
	const auto background = [](const uint8_t* p) { return near_colour(p, datagen::SCENE_BACKGROUND_COLOR); };
	for (uint32_t t = 0; t < taps.rgb.size(); ++t) {
		SCOPED_TRACE(testing::Message() << "tap " << t);
		ASSERT_EQ(size_t(sample_scene::SIZE) * sample_scene::SIZE * 3, taps.rgb[t].size());
		const MaskCount n = check_cube_mask(taps.rgb[t], sample_scene::SIZE, sample_scene::SIZE, warm, background);
		EXPECT_GT(n.inside, 1000u);
		EXPECT_EQ(0u, n.wrong_inside) << "of " << n.inside << " pixels the camera sees the cube in";
		EXPECT_EQ(0u, n.wrong_outside) << "of " << n.outside << " pixels around the cube";
	}
	// The first and the last tap lie half a pixel apart each way: the cube's
	// outline crosses pixel centres differently.
	EXPECT_NE(taps.rgb.front(), taps.rgb.back());
}
