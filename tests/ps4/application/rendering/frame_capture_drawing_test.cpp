// A frame capture of the sample scene drawn for real (the Vulkan executor on
// lavapipe): every tap hands over the image that tap drew, read back from the
// display buffer (the cube where the unit's camera sees it, over the
// background pass), and the depth and stencil of the scene's depth target
// (the cube nearer than the cleared far plane); the taps' sub-pixel shifts
// show in the images, and the render configuration's anti-aliasing is off
// while the taps are drawn and on again after them. The script module's
// "file_system" capture writes each tap's colour and depth files.

#include "application/application.h"
#include "application/rendering/frame_capture.h"
#include "application/rendering/render_interface.h"
#include "application/script/interface/if_frame_capture.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "tests/application/rendering/booted_renderer.h"
#include "tests/application/rendering/sample_scene_mask.h"
#include "tests/application/script/lua_test_environment.h"
#include "tests/ps4/gnm_render_device/lavapipe_frame.h"
#include "tests/ps4/sample_scene_game.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

using namespace kelvaron;
using namespace kelvaron::sample_scene;

namespace frame_capture_drawing_test {

// What each tap handed over, kept on the render thread.
struct Taps {
	std::vector<uint32_t> taps;
	std::vector<std::vector<uint8_t>> rgb;  // the colour bytes as rows of red, green, blue
	std::vector<std::vector<uint32_t>> depth;  // the depth words, stencil in the high byte
	std::vector<uint32_t> depth_sizes;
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
		const uint32_t* words = static_cast<const uint32_t*>(depth);
		t.depth_sizes.push_back(capture.depth_buffer_size);
		t.depth.push_back(words ? std::vector<uint32_t>(words, words + capture.depth_buffer_size / 4)
		                        : std::vector<uint32_t>());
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

// Depth words as an image for the cube's mask: red where something nearer
// than the far plane was drawn, with the stencil in green.
std::vector<uint8_t> depth_image(const std::vector<uint32_t>& words)
{
	std::vector<uint8_t> rgb;
	for (uint32_t w : words)
		rgb.insert(rgb.end(), {uint8_t((w & 0xFFFFFF) < 0xFFFFFF ? 255 : 0), uint8_t(w >> 24), 0});
	return rgb;
}

constexpr uint32_t FAR_PLANE = 0xFFFFFF;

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

	// The scene's depth target, cleared to the far plane and stencil 0, holds
	// the cube nearer than it, where the colour shows the cube.
	const uint32_t depth_bytes = uint32_t(sample_scene::SIZE) * sample_scene::SIZE * 4;
	for (uint32_t t = 0; t < taps.depth.size(); ++t) {
		SCOPED_TRACE(testing::Message() << "tap " << t);
		EXPECT_EQ(depth_bytes, taps.depth_sizes[t]);
		ASSERT_EQ(depth_bytes / 4, taps.depth[t].size());
		const MaskCount n = check_cube_mask(
		    depth_image(taps.depth[t]), sample_scene::SIZE, sample_scene::SIZE,
		    [](const uint8_t* p) { return p[0] == 255 && p[1] == 0; }, [](const uint8_t* p) { return p[0] == 0 && p[1] == 0; });
		EXPECT_GT(n.inside, 1000u);
		EXPECT_EQ(0u, n.wrong_inside) << "of " << n.inside << " pixels the camera sees the cube in";
		EXPECT_EQ(0u, n.wrong_outside) << "of " << n.outside << " pixels around the cube";
		EXPECT_EQ(FAR_PLANE, taps.depth[t][0]) << "a corner: the far plane, stencil 0";
		const FramePoint centre = project(on_cube(0, -1, 0), sample_scene::SIZE, sample_scene::SIZE);
		const uint32_t near_face = taps.depth[t][size_t(centre.y) * sample_scene::SIZE + size_t(centre.x)];
		EXPECT_GT(near_face & FAR_PLANE, 0u) << "beyond the near plane";
	}
	EXPECT_NE(taps.depth.front(), taps.depth.back()) << "shifted like the colour";
}

TEST(FrameCaptureDrawing, slow_a_file_system_capture_at_scale_2_writes_the_colour_and_depth_of_every_tap)
{
	platform::gnm::VulkanExecutor* executor = nullptr;
	test::set_vulkan_executor(executor);
	if (!executor)
		return;
	const ScopedFramesToDraw frames(3);
	io_test::TempDirectory dir;
	std::string id;
	bool completed = false;
	{
		// File captures go under the settings' capture directory.
		test::BootedRenderer booted(datagen::scene_render_config(datagen::SceneShadows::NONE),
		                            renderer_settings(test::BootedRenderer::SMALL_HEAPS) +
		                                "frame_capture_directory = \"" + std::string(dir.c_str()) + "\"\n",
		                            false, scene_resources());
		Application app(*booted.options, &make_scene_game);
		app.init();
		test::LuaTestEnvironment lua;
		script_interface_frame_capture::load(*lua.env, app);
		app.update();
		app.render_interface()->wait_until_idle();
		EXPECT_EQ("", lua.run("capture = FrameCapture.screen_shot('file_system', 2, '')"));
		app.update();
		app.render_interface()->wait_until_idle();
		completed = lua.eval("FrameCapture.completed(capture)") == "true";
		lua_getglobal(lua.L, "capture");
		const FrameCapture* capture = static_cast<const FrameCapture*>(lua_touserdata(lua.L, -1));
		lua_pop(lua.L, 1);
		if (capture)
			id = IdString32(capture->id).to_string();
		while (app.update()) {
		}
	}
	test::release_vulkan_executor(executor);

	EXPECT_TRUE(completed);
	ASSERT_EQ(13u, id.size());
	std::set<std::string> expected, written;
	for (int t = 0; t < 4; ++t)
		for (const char* kind : {"color.abgr8.raw", "depth.s8d24.raw"})
			expected.insert("capture-" + id + "-tap" + std::to_string(t) + "-" + kind);
	for (const auto& e : std::filesystem::directory_iterator(std::string(dir.c_str())))
		written.insert(e.path().filename().string());
	EXPECT_EQ(expected, written);
	const uintmax_t bytes = uintmax_t(sample_scene::SIZE) * sample_scene::SIZE * 4;
	for (const std::string& name : expected) {
		const std::string path = std::string(dir.c_str()) + "/" + name;
		EXPECT_EQ(bytes, std::filesystem::file_size(path)) << name;
		if (name.find("depth") == std::string::npos)
			continue;
		std::ifstream in(path, std::ios::binary);
		const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		std::vector<uint32_t> words(data.size() / 4);
		memcpy(words.data(), data.data(), words.size() * 4);
		const MaskCount n = check_cube_mask(
		    depth_image(words), sample_scene::SIZE, sample_scene::SIZE,
		    [](const uint8_t* p) { return p[0] == 255 && p[1] == 0; }, [](const uint8_t* p) { return p[0] == 0 && p[1] == 0; });
		EXPECT_GT(n.inside, 1000u) << name;
		EXPECT_EQ(0u, n.wrong_inside + n.wrong_outside) << name;
	}
}
