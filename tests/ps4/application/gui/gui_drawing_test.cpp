// GUIs drawn for real over the sample scene, through the render thread on
// the Vulkan executor (lavapipe) and written as a PNG by video out: a screen
// GUI with a red rectangle, the white text "GUI" in the data's bitmap font
// and a yellow triangle, and a green world GUI placed beside the cube. The
// rectangle's and triangle's pixels take their colours, the text's pixels are
// white exactly where the font's pictures have texels, the world GUI lies
// where the camera projects its corners, and the scene shows elsewhere.

#include "application/gui/gui.h"
#include "application/gui/gui_world.h"
#include "engine/material/material_manager.h"
#include "foundation/resource/resource_manager.h"
#include "platform/gnm/gpu.h"
#include "platform/gnm/vulkan_executor.h"
#include "platform/videoout/frame_sinks.h"
#include "tests/application/rendering/booted_renderer.h"
#include "tests/application/rendering/sample_scene_mask.h"
#include "tests/ps4/sample_scene_game.h"
#include "tests/support/png_reading.h"
#include "tools/datagen/gui_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace kelvaron;
namespace gnm = platform::gnm;
using namespace kelvaron::sample_scene;

namespace gui_drawing_test {

// Screen GUI places, in GUI pixels from the lower-left corner.
constexpr float RECT[4] = {180, 20, 60, 30};  // x, y, width, height
constexpr float TEXT_X = 20, TEXT_Y = 40;
constexpr const char* TEXT = "GUI";
constexpr float TRIANGLE[3][2] = {{100, 20}, {140, 20}, {120, 60}};
// The world GUI: 100 x 100 GUI units on a metre square at this corner of the
// camera unit's space, facing the camera (GUI x along +x, GUI y along +z).
constexpr float WORLD_GUI_CORNER[3] = {-3.0f, 6.0f, 0.5f};

const uint8_t RED[3] = {255, 0, 0};
const uint8_t GREEN[3] = {0, 255, 0};
const uint8_t YELLOW[3] = {255, 255, 0};
const uint8_t WHITE[3] = {255, 255, 255};

bool is(const uint8_t* p, const uint8_t* rgb)
{
	for (int c = 0; c < 3; ++c)
		if (std::abs(int(p[c]) - int(rgb[c])) > 2)
			return false;
	return true;
}

// The GUIs, drawn once, retained, when the scene game starts.
void add_guis(Application& app, World& world)
{
	Vector<MaterialManager*> managers(memory_globals::default_allocator());
	managers.push_back(
	    &app.resource_manager()->get<MaterialManager>(IdString64("material"), IdString64(datagen::GUI_MATERIALS)));
	Gui::Init screen;
	screen.screen_width = float(SIZE);
	screen.screen_height = float(SIZE);
	Gui& g = *world.gui_world()->create_gui(screen, managers);
	GuiRect r;
	r.x = RECT[0];
	r.y = RECT[1];
	r.width = RECT[2];
	r.height = RECT[3];
	r.color = 0xFFFF0000u;
	g.rect(r);
	GuiText t;
	t.text = TEXT;
	t.x = TEXT_X;
	t.y = TEXT_Y;
	t.font = IdString64(datagen::GUI_FONT);
	t.font_size = datagen::GUI_FONT_SIZE;
	t.material = IdString32(datagen::GUI_FONT_MATERIAL);
	t.layer = 1;
	g.text(t);
	GuiTriangle tri;
	tri.p0 = {TRIANGLE[0][0], 0, TRIANGLE[0][1]};
	tri.p1 = {TRIANGLE[1][0], 0, TRIANGLE[1][1]};
	tri.p2 = {TRIANGLE[2][0], 0, TRIANGLE[2][1]};
	tri.color = 0xFFFFFF00u;
	g.triangle(tri);

	Gui::Init placed;
	placed.screen = false;
	set_translation(placed.tm, Vector3{WORLD_GUI_CORNER[0], WORLD_GUI_CORNER[1], WORLD_GUI_CORNER[2]});
	Gui& w = *world.gui_world()->create_gui(placed, managers);
	GuiRect square;
	square.color = 0xFF00FF00u;
	w.rect(square);
}

// Whether the font's picture of the text covers GUI pixel (x, y): the font
// draws a texel a pixel at its own size, pictures standing on the base line.
bool text_texel(float x, float y)
{
	const float top = TEXT_Y + float(datagen::GUI_FONT_GLYPH_HEIGHT);
	if (y < TEXT_Y || y >= top || x < TEXT_X)
		return false;
	const unsigned k = unsigned((x - TEXT_X) / datagen::GUI_FONT_ADVANCE);
	if (k >= strlen(TEXT))
		return false;
	const unsigned column = unsigned(std::floor(x - TEXT_X - float(k) * datagen::GUI_FONT_ADVANCE));
	return datagen::gui_font_texel(uint32_t(TEXT[k]), column, unsigned(top - 1 - std::floor(y)));
}

float side(const float* a, const float* b, float x, float y) { return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]); }

// Inside the triangle by at least `margin` pixels along each edge's normal (negative: outside by as much).
bool in_triangle(float x, float y, float margin)
{
	for (int i = 0; i < 3; ++i) {
		const float* a = TRIANGLE[i];
		const float* b = TRIANGLE[(i + 1) % 3];
		const float len = std::hypot(b[0] - a[0], b[1] - a[1]);
		if (side(a, b, x, y) / len < margin)
			return false;
	}
	return true;
}

}  // namespace gui_drawing_test

using namespace gui_drawing_test;

TEST(GuiDrawing, slow_screen_and_world_guis_are_drawn_over_the_sample_scene_where_they_are_placed)
{
	char error[512] = "";
	gnm::VulkanExecutor* executor = gnm::VulkanExecutor::create(error, sizeof(error));
	if (!executor) {
		const char* ci = getenv("CI");
		if (ci && strcmp(ci, "true") == 0)
			FAIL() << "No Vulkan executor on CI: " << error;
		GTEST_SKIP() << "Skipped: this machine cannot draw with Vulkan (" << error << ")";
	}
	gnm::set_executor(executor);
	test::BootedRenderer booted(datagen::scene_render_config(), renderer_settings(test::BootedRenderer::SMALL_HEAPS),
	                            false, scene_resources());
	const std::string png_dir = booted.dir / "frames";
	std::filesystem::create_directories(png_dir);
	platform::videoout::SinkOptions sinks;
	sinks.png_directory = png_dir.c_str();
	platform::videoout::configure_program_sinks(sinks);
	after_spawn = &add_guis;
	{
		Application app(*booted.options, &make_scene_game);
		app.init();
		while (app.update()) {
		}
	}
	after_spawn = nullptr;
	platform::videoout::close_program_sinks();
	gnm::wait_for_gpu_idle();
	EXPECT_EQ(0u, executor->refused());
	gnm::set_executor(nullptr);
	gnm::VulkanExecutor::destroy(executor);

	std::string png;
	for (const auto& entry : std::filesystem::directory_iterator(png_dir))
		png = entry.path().string();
	ASSERT_FALSE(png.empty()) << "video out wrote no PNG";
	uint32_t w = 0, h = 0;
	const std::vector<uint8_t> pixels = test::read_png(png, w, h);
	ASSERT_EQ(uint32_t(SIZE), w);
	ASSERT_EQ(uint32_t(SIZE), h);
	// GUI pixel (x, y) counts from the bottom row.
	const auto at = [&](float x, float y) { return &pixels[(size_t(h - 1 - unsigned(y)) * w + unsigned(x)) * 3]; };

	unsigned red = 0, wrong_red = 0, text_set = 0, text_wrong = 0, clear_wrong = 0, yellow = 0, wrong_yellow = 0;
	for (float y = 0.5f; y < float(h); y += 1.0f) {
		for (float x = 0.5f; x < float(w); x += 1.0f) {
			const uint8_t* p = at(x, y);
			const bool in_rect = x > RECT[0] && x < RECT[0] + RECT[2] && y > RECT[1] && y < RECT[1] + RECT[3];
			if (in_rect) {
				++red;
				wrong_red += !is(p, RED);
			} else if (is(p, RED)) {
				++wrong_red;
			}
			const bool near_text = x > TEXT_X - 1 && x < TEXT_X + 3 * datagen::GUI_FONT_ADVANCE + 1 &&
			                       y > TEXT_Y - 1 && y < TEXT_Y + datagen::GUI_FONT_GLYPH_HEIGHT + 1;
			if (near_text) {
				if (text_texel(x, y)) {
					++text_set;
					text_wrong += !is(p, WHITE);
				} else {
					clear_wrong += is(p, WHITE);
				}
			}
			if (in_triangle(x, y, 1.0f)) {
				++yellow;
				wrong_yellow += !is(p, YELLOW);
			} else if (!in_triangle(x, y, -1.0f) && is(p, YELLOW)) {
				++wrong_yellow;
			}
		}
	}
	EXPECT_GT(red, 1500u);
	EXPECT_EQ(0u, wrong_red) << "red inside the rectangle and nowhere else, " << png;
	EXPECT_GT(text_set, 40u);
	EXPECT_EQ(0u, text_wrong) << "of " << text_set << " texels of \"GUI\", " << png;
	EXPECT_EQ(0u, clear_wrong) << "the text's clear texels show what lies under them, " << png;
	EXPECT_GT(yellow, 500u);
	EXPECT_EQ(0u, wrong_yellow) << png;

	// The world GUI's square, as the camera projects its corners; the
	// background shows just outside it.
	const FramePoint lo = project({WORLD_GUI_CORNER[0], WORLD_GUI_CORNER[1], WORLD_GUI_CORNER[2]}, w, h);
	const FramePoint hi = project({WORLD_GUI_CORNER[0] + 1, WORLD_GUI_CORNER[1], WORLD_GUI_CORNER[2] + 1}, w, h);
	unsigned green = 0, wrong_green = 0;
	for (uint32_t py = 0; py < h; ++py)
		for (uint32_t px = 0; px < w; ++px) {
			const float cx = float(px) + 0.5f, cy = float(py) + 0.5f;
			const uint8_t* p = &pixels[(size_t(py) * w + px) * 3];
			if (cx > lo.x + 1 && cx < hi.x - 1 && cy > hi.y + 1 && cy < lo.y - 1) {
				++green;
				wrong_green += !is(p, GREEN);
			} else if (!(cx > lo.x - 1 && cx < hi.x + 1 && cy > hi.y - 1 && cy < lo.y + 1)) {
				wrong_green += is(p, GREEN);
			}
		}
	EXPECT_GT(green, 500u);
	EXPECT_EQ(0u, wrong_green) << "the world GUI from " << lo.x << ", " << hi.y << " to " << hi.x << ", " << lo.y
	                           << ", " << png;
	// The scene still shows: its background colour around the cube.
	EXPECT_TRUE(near_colour(&pixels[(size_t(10) * w + 128) * 3], datagen::SCENE_BACKGROUND_COLOR)) << png;
}
