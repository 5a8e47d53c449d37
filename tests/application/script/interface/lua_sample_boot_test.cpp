// The sample game as `make run` starts it: its boot script makes a world, a
// viewport and a shading environment, spawns a camera, a light, a floor, a
// cube 3 m above the floor, a skinned unit and a box hanging by a joint from a
// static one, lets the cube fall and draws the
// world through the camera for the frames its settings name, printing the
// cube's height and logging its physics events, quits, and the program exits
// 0; drawn with Vulkan, its last frame shows the cube at rest on the floor,
// where the first frame does not, and the cube's shadow on the floor, which
// the same data without the shadow maps leaves lit; with physics debug drawing
// on, the floor box's edges in white lines; the green line box the boot
// script draws around the cube; and the screen GUI's rectangle with the text
// "Tarnvel2" in the top left corner; up and to the right, the box the sample
// level's flow spawns, gone from a run whose script destroys the level; and
// beside them, the billboards of the particle effect the script plays.

#include "foundation/collection/id_string.h"
#include "tests/application/rendering/pendulum_mask.h"
#include "tests/application/rendering/sample_effect_mask.h"
#include "tests/application/rendering/sample_level_mask.h"
#include "tests/application/rendering/sample_scene_mask.h"
#include "tests/application/rendering/skinned_sample_mask.h"
#include "tests/application/running_program.h"
#include "tests/support/png_reading.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/game_data.h"
#include "tools/datagen/gui_data.h"
#include "tools/datagen/sample_effect.h"
#include "tools/datagen/sample_level.h"
#include "tools/datagen/sample_scene.h"
#include "tools/datagen/sample_slider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelvaron {
namespace {

// The sample's sources with the scene's render configuration shadowing its
// light as asked, drawn at `width` x `height`.
bool build_sample(const std::string& loose_dir, datagen::SceneShadows shadows, int width, int height,
                  std::string& error, const std::string& boot_line = "")
{
	std::vector<datagen::SourceFile> sources;
	const std::filesystem::path root(KV_SAMPLE_SOURCE_DIR);
	for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
		if (!entry.is_regular_file())
			continue;
		std::ifstream f(entry.path(), std::ios::binary);
		std::stringstream content;
		content << f.rdbuf();
		const std::string path = entry.path().lexically_relative(root).generic_string();
		const std::string scene = ".sample_scene";
		if (path.size() > scene.size() && path.compare(path.size() - scene.size(), scene.size(), scene) == 0) {
			const std::string name = path.substr(0, path.size() - scene.size());
			for (datagen::SourceFile& generated : datagen::scene_files(name)) {
				if (generated.path == name + ".render_config")
					generated.content = datagen::scene_render_config(shadows);
				sources.push_back(generated);
			}
			continue;
		}
		std::string text = content.str();
		if (path == "settings.ini")
			text += "ps4 = { renderer = { screen_resolution = [" + std::to_string(width) + " " +
			        std::to_string(height) + "] } }\n";
		// A line of the caller's, run by init() once event logging is on.
		const std::string events = "Console.physics(\"debug_events\", \"on\")\n";
		if (path == "boot.lua" && !boot_line.empty() && text.find(events) != std::string::npos)
			text.insert(text.find(events) + events.size(), "\t" + boot_line + "\n");
		sources.push_back({path, text});
	}
	return datagen::build_game_data(sources, loose_dir, "", error);
}

// Runs the program on the data and reads its last frame; empty when the
// machine draws no Vulkan frames (the caller skips).
std::vector<uint8_t> last_frame(const io_test::TempDirectory& dir, const std::string& data, uint32_t& w, uint32_t& h)
{
	const std::string frames = dir / (data + "_frames");
	test::RunningProgram program({"-data-dir", dir / data, "-bundle-dir", "", "-port", "0", "-vulkan", "-png", frames},
	                             dir / (data + ".log"));
	EXPECT_TRUE(program.started());
	EXPECT_TRUE(program.exited(120000)) << program.log();
	const std::string log = program.log();
	EXPECT_EQ(0, program.exit_code()) << log;
	if (log.find("frames are cleared, not drawn") != std::string::npos)
		return {};
	EXPECT_EQ(std::string::npos, log.find("[Vulkan] Refused")) << log;
	const std::string png = frames + "/frame_000059.png";
	EXPECT_NE(std::string::npos, log.find("[VideoOut] The last frame is in " + png + "\n")) << log;
	return test::read_png(png, w, h);
}

// The number after the first ", " of each plain Lua line of the log that
// starts with `start` (each Lua line is logged twice: plain, and with the time
// in front).
std::vector<float> numbers_after_comma(const std::string& log, const std::string& start)
{
	std::vector<float> out;
	const std::string line = "\n[Lua] " + start;
	for (size_t p = log.find(line); p != std::string::npos; p = log.find(line, p + 1)) {
		const size_t comma = log.find(", ", p);
		const size_t end = log.find('\n', p + 1);
		if (comma != std::string::npos && comma < end)
			out.push_back(std::strtof(log.c_str() + comma + 2, nullptr));
	}
	return out;
}

// Where the boot script's log line places its GUI rectangle: x and y of its
// lower left corner from the screen's lower left, its width and height.
struct Banner {
	int x = 0, y = 0, width = 0, height = 0;
	// Whether the frame's pixel (column, row from the top) of a frame `rows` high is in it.
	bool holds(uint32_t column, uint32_t row, uint32_t rows) const
	{
		const int gy = int(rows) - 1 - int(row);
		return int(column) >= x && int(column) < x + width && gy >= y && gy < y + height;
	}
};

Banner banner_in(const std::string& log)
{
	Banner b;
	const std::string line = "[Lua] boot: GUI rect at ";
	const size_t at = log.find(line);
	if (at != std::string::npos)
		sscanf(log.c_str() + at + line.size(), "%d %d size %d %d", &b.x, &b.y, &b.width, &b.height);
	return b;
}

TEST(LuaSampleBoot, the_boot_script_runs_its_frames_through_the_application_and_quits)
{
	io_test::TempDirectory dir;
	std::string error;
	ASSERT_TRUE(datagen::build_game_data_from_directory(KV_SAMPLE_SOURCE_DIR, dir / "loose", "", error)) << error;
	test::RunningProgram program({"-data-dir", dir / "loose", "-bundle-dir", "", "-port", "0"}, dir / "run.log");
	ASSERT_TRUE(program.started());
	ASSERT_TRUE(program.exited(120000)) << program.log();
	const std::string log = program.log();
	ASSERT_EQ(0, program.exit_code()) << log;
	// In order: the world and viewport, sixty frames handed to the renderer,
	// the quit, and the release at shutdown.
	size_t at = 0;
	for (const char* line : {"[Lua] boot: running 60 frames in 1 world\n", "[Lua] boot: render frame 1\n",
	                         "[Lua] boot: render frame 59\n", "[Lua] boot: update frame 60\n",
	                         "[Application] Lua signals application exit.\n", "[Lua] boot: shutdown after 60 frames\n"}) {
		size_t found = log.find(line, at);
		ASSERT_NE(std::string::npos, found) << line << log;
		at = found + 1;
	}
	EXPECT_EQ(std::string::npos, log.find("boot: update frame 61")) << log;
	// The cube's height each frame: it starts 3 m above where it rests, falls
	// and ends resting on the floor, its half size (1 m) above the floor's top.
	const std::vector<float> above = numbers_after_comma(log, "boot: cube height ");
	ASSERT_EQ(60u, above.size()) << log;
	EXPECT_GT(above.front(), 3.5f) << log;
	EXPECT_NEAR(1.0f, above.back(), 0.01f) << log;
	// A ray cast down at the cube each frame from 6 m above the floor's top
	// meets its top 1 m below at first, then farther as it falls, and 4 m
	// below once it rests; the push moves it along -x to where it stops.
	const std::vector<float> ray = numbers_after_comma(log, "boot: ray down to the cube in frame ");
	ASSERT_EQ(60u, ray.size()) << log;
	EXPECT_NEAR(1.0f, ray.front(), 0.01f) << log;
	for (size_t i = 1; i < 20; ++i)
		EXPECT_GT(ray[i], ray[i - 1]) << i << log;
	EXPECT_NEAR(4.0f, ray.back(), 0.01f) << log;
	EXPECT_NE(std::string::npos, log.find("[Lua] boot: cube pushed in frame 36, ")) << log;
	const std::string across = "[Lua] boot: cube across at ";
	ASSERT_NE(std::string::npos, log.rfind(across)) << log;
	const float rest = std::strtof(log.c_str() + log.rfind(across) + across.size(), nullptr);
	EXPECT_NEAR(datagen::SCENE_DROP_PUSHED_ACROSS, rest, 0.005f) << log;
	// The pendulum's lower box hangs from its joint: its centre, printed each
	// frame, stays the joint's length below the pivot.
	const std::vector<float> below = numbers_after_comma(log, "boot: hanging box height ");
	ASSERT_EQ(60u, below.size()) << log;
	for (float b : below)
		EXPECT_NEAR(datagen::SCENE_PENDULUM_LENGTH, b, 0.05f) << log;
	EXPECT_NEAR(datagen::SCENE_PENDULUM_LENGTH, below.back(), 0.01f) << log;
	// The skinned unit's machine prints its one layer's state each frame; the
	// events of frames 30 and 40 show as the other state from the next frame.
	for (int frame = 1; frame <= 60; ++frame) {
		const char* state = frame > 30 && frame <= 40 ? "1" : "0";
		const std::string line = std::string("[Lua] boot: skinned unit state ") + state + " in frame " +
		                         std::to_string(frame) + "\n";
		EXPECT_NE(std::string::npos, log.find(line)) << line << log;
	}
	EXPECT_NE(std::string::npos, log.find("[Lua] boot: skinned unit event lift in frame 30\n")) << log;
	EXPECT_NE(std::string::npos, log.find("[Lua] boot: skinned unit event swing in frame 40\n")) << log;
	// The sample level lists its two units, and its story's time grows by a
	// frame's step each frame.
	EXPECT_NE(std::string::npos, log.find("[Lua] boot: level loaded with 2 units\n")) << log;
	std::vector<float> story;
	const std::string story_line = "\n[Lua] boot: level story time ";
	for (size_t p = log.find(story_line); p != std::string::npos; p = log.find(story_line, p + 1))
		story.push_back(std::strtof(log.c_str() + p + story_line.size(), nullptr));
	ASSERT_EQ(60u, story.size()) << log;
	for (size_t i = 1; i < story.size(); ++i)
		EXPECT_NEAR(1.0f / 30.0f, story[i] - story[i - 1], 1e-4f) << i << log;
	// The car behind the camera stands still on its springs until it is put
	// in first gear with the accelerator down, gains speed forward, and backs
	// once shifted into reverse.
	const std::vector<float> car = numbers_after_comma(log, "boot: car in gear ");
	ASSERT_EQ(60u, car.size()) << log;
	for (int frame = 1; frame < 5; ++frame)
		EXPECT_NEAR(0.0f, car[frame - 1], 0.05f) << frame << log;
	EXPECT_NE(std::string::npos, log.find("[Lua] boot: car shifted into gear 1 in frame 5\n")) << log;
	EXPECT_NE(std::string::npos, log.find("[Lua] boot: car in gear 1 in frame 29, ")) << log;
	EXPECT_GT(car[28], 1.0f) << log;
	EXPECT_NE(std::string::npos, log.find("[Lua] boot: car shifted into reverse in frame 30\n")) << log;
	EXPECT_NE(std::string::npos, log.find("[Lua] boot: car in gear -1 in frame 60, ")) << log;
	EXPECT_LT(car[59], -0.5f) << log;
	// The slider's node animation, played looping from init, carries its box
	// from the left end of its path to the right end in the first 30 frames
	// and back in the next 30: each frame prints where the clip's key of that
	// time puts it.
	std::vector<float> slider;
	const std::string slider_line = "\n[Lua] boot: slider across at ";
	for (size_t p = log.find(slider_line); p != std::string::npos; p = log.find(slider_line, p + 1))
		slider.push_back(std::strtof(log.c_str() + p + slider_line.size(), nullptr));
	ASSERT_EQ(60u, slider.size()) << log;
	const float slider_root = datagen::SAMPLE_SLIDER_POSITION[0];
	for (size_t i = 0; i < slider.size(); ++i) {
		const unsigned frame = static_cast<unsigned>(i + 1);
		EXPECT_NEAR(slider_root + datagen::sample_slider_offset(frame / 30.0f), slider[i], 1e-3f)
		    << "frame " << frame << log;
	}
	EXPECT_NEAR(slider_root + datagen::SAMPLE_SLIDER_REACH, slider[29], 1e-3f) << log;
	// With event logging on, the cube's one first touch of the floor; nothing
	// else asks for contacts.
	const std::string contact = std::string("\n[] Contact: ") + IdString32(datagen::SCENE_CUBE_ACTOR).to_id_hex() +
	                            " found " + IdString32(datagen::SCENE_FLOOR_ACTOR).to_id_hex() + "\n";
	const std::string swapped = std::string("\n[] Contact: ") + IdString32(datagen::SCENE_FLOOR_ACTOR).to_id_hex() +
	                            " found " + IdString32(datagen::SCENE_CUBE_ACTOR).to_id_hex() + "\n";
	unsigned contacts = 0, found = 0;
	for (size_t p = log.find("\n[] Contact: "); p != std::string::npos; p = log.find("\n[] Contact: ", p + 1)) {
		++contacts;
		found += log.compare(p, contact.size(), contact) == 0 || log.compare(p, swapped.size(), swapped) == 0;
	}
	EXPECT_EQ(1u, contacts) << log;
	EXPECT_EQ(1u, found) << log;
	// The effect plays from init: the render side emits its six particles in
	// its first update, the world reads their count back a frame or so
	// later, and they stay to the end.
	EXPECT_NE(std::string::npos, log.find(std::string("[Lua] boot: effect ") + datagen::SAMPLE_EFFECT + " playing as 1\n"))
	    << log;
	for (int frame = 3; frame <= 60; ++frame) {
		const std::string line = "[Lua] boot: effect shows " + std::to_string(datagen::SAMPLE_EFFECT_PARTICLES) +
		                         " particles in frame " + std::to_string(frame) + "\n";
		EXPECT_NE(std::string::npos, log.find(line)) << line << log;
	}
	// Every shader the world asks for is in the data, the debug lines' too.
	EXPECT_EQ(std::string::npos, log.find("Can't find shader")) << log;
	// The particle worlds' allocators, like every other, end empty.
	EXPECT_EQ(std::string::npos, log.find("Trace allocator not empty")) << log;
}

TEST(LuaSampleBoot, slow_drawn_with_vulkan_the_last_frame_shows_the_checkered_cube_over_the_background)
{
	io_test::TempDirectory dir;
	std::string error;
	ASSERT_TRUE(datagen::build_game_data_from_directory(KV_SAMPLE_SOURCE_DIR, dir / "loose", "", error)) << error;
	// Frames 0 and 59, the first and the last: writing a PNG of every frame
	// would cost more than drawing them.
	test::RunningProgram program(
	    {"-data-dir", dir / "loose", "-bundle-dir", "", "-port", "0", "-vulkan", "-png", dir / "frames", "-png-every",
	     "59"},
	    dir / "run.log");
	ASSERT_TRUE(program.started());
	ASSERT_TRUE(program.exited(120000)) << program.log();
	const std::string log = program.log();
	ASSERT_EQ(0, program.exit_code()) << log;
	if (log.find("frames are cleared, not drawn") != std::string::npos) {
		const char* ci = getenv("CI");
		if (ci && strcmp(ci, "true") == 0)
			FAIL() << "No Vulkan on CI: " << log;
		GTEST_SKIP() << "Skipped: this machine cannot draw with Vulkan";
	}
	// The log says where the last frame went: the sixtieth frame's file.
	const std::string png = dir / "frames/frame_000059.png";
	ASSERT_NE(std::string::npos, log.find("[VideoOut] The last frame is in " + png + "\n")) << log;
	uint32_t w = 0, h = 0;
	const std::vector<uint8_t> pixels = test::read_png(png, w, h);
	ASSERT_FALSE(pixels.empty()) << png;

	// However the cube is lit, none of it is the background or the grey floor;
	// around it are both, and the skinned unit swinging its boxes beside it.
	const auto background = [](const uint8_t* p) {
		return sample_scene::near_colour(p, datagen::SCENE_BACKGROUND_COLOR);
	};
	const auto cube = [&](const uint8_t* p) { return !background(p) && !sample_scene::grey(p); };
	const skinned_sample::Area skinned = skinned_sample::sweep_area(w, h, 4.0f);
	// The GUI's rectangle lies over the scene in a corner, the particle
	// effect's billboards up and to the right.
	const Banner banner = banner_in(log);
	ASSERT_GT(banner.width, 0) << log;
	const skinned_sample::Area effect = sample_effect::area(w, h, 4.0f);
	const auto around = [&](const uint8_t* p) {
		const size_t i = static_cast<size_t>(p - pixels.data()) / 3;
		const uint32_t x = static_cast<uint32_t>(i % w), y = static_cast<uint32_t>(i / w);
		return background(p) || sample_scene::grey(p) || skinned.holds(x, y) || banner.holds(x, y, h) ||
		       effect.holds(x, y);
	};
	const sample_scene::CubePlacement rest = sample_scene::dropped_cube_at_rest();
	// The simulated cube rests within about a centimetre of its place, some
	// 2 pixels here at 8 m: the band left out along the outline is wider.
	const sample_scene::MaskCount n = sample_scene::check_cube_mask(pixels, w, h, cube, around, rest, 5.0f);
	EXPECT_GT(n.inside, 500u);
	EXPECT_EQ(0u, n.wrong_inside) << "of " << n.inside << " pixels the camera sees the cube in, " << png;
	EXPECT_EQ(0u, n.wrong_outside) << "of " << n.outside << " pixels around the cube, " << png;
	// The faces wear the checker: across the top face, four squares of its
	// two colours in turn.
	float spread = 0.0f;
	EXPECT_EQ(3u, sample_scene::checker_changes_across_top(pixels, w, h, &spread, rest)) << png;
	EXPECT_GT(spread, 0.2f) << "the checker's colours stand apart, " << png;

	// The pendulum: both boxes grey where they stand, the lower one hanging
	// below the upper; between them, and where the lower box would be had it
	// fallen a metre, the background.
	const std::vector<sample_scene::FramePoint> upper = pendulum_sample::box_hull(0.0f, w, h);
	const std::vector<sample_scene::FramePoint> bob = pendulum_sample::box_hull(pendulum_sample::bob_below_root(), w, h);
	const std::vector<sample_scene::FramePoint> fallen =
	    pendulum_sample::box_hull(pendulum_sample::bob_below_root() + 1.0f, w, h);
	const std::vector<sample_scene::FramePoint> gap =
	    pendulum_sample::box_hull(0.5f * pendulum_sample::bob_below_root(), w, h);
	unsigned in_upper = 0, in_bob = 0, in_clear = 0, wrong_upper = 0, wrong_bob = 0, wrong_clear = 0;
	for (uint32_t y = 0; y < h; ++y)
		for (uint32_t x = 0; x < w; ++x) {
			const uint8_t* p = &pixels[(size_t(y) * w + x) * 3];
			const bool box = !background(p) && sample_scene::grey(p);
			if (pendulum_sample::inside_by(upper, x, y) > 3.0f) {
				++in_upper;
				wrong_upper += !box;
			} else if (pendulum_sample::inside_by(bob, x, y) > 3.0f) {
				++in_bob;
				wrong_bob += !box;
			} else if ((pendulum_sample::inside_by(fallen, x, y) > 0.0f || pendulum_sample::inside_by(gap, x, y) > 0.0f) &&
			           pendulum_sample::inside_by(bob, x, y) < -3.0f && pendulum_sample::inside_by(upper, x, y) < -3.0f) {
				++in_clear;
				wrong_clear += !background(p);
			}
		}
	EXPECT_GT(in_upper, 100u);
	EXPECT_GT(in_bob, 100u);
	EXPECT_GT(in_clear, 100u);
	EXPECT_EQ(0u, wrong_upper) << "of " << in_upper << " pixels of the upper box, " << png;
	EXPECT_EQ(0u, wrong_bob) << "of " << in_bob << " pixels of the hanging box, " << png;
	EXPECT_EQ(0u, wrong_clear) << "of " << in_clear << " pixels below and between them, " << png;

	// The first frame shows the cube high up: where it comes to rest is
	// background or floor then.
	const std::string first = dir / "frames/frame_000000.png";
	const std::vector<uint8_t> start = test::read_png(first, w, h);
	ASSERT_FALSE(start.empty()) << first;
	const auto floor_or_background = [&](const uint8_t* p) { return background(p) || sample_scene::grey(p); };
	const sample_scene::MaskCount then = sample_scene::check_cube_mask(start, w, h, cube, floor_or_background, rest);
	EXPECT_EQ(then.inside, then.wrong_inside) << first;
	const sample_scene::MaskCount high =
	    sample_scene::check_cube_mask(start, w, h, cube, floor_or_background, sample_scene::dropped_cube_at_start());
	EXPECT_LT(high.wrong_inside, high.inside / 20) << "the cube is near its start in the first frame, " << first;
	EXPECT_EQ(std::string::npos, log.find("[Vulkan] Refused")) << log;
}

TEST(LuaSampleBoot, slow_the_cube_shadows_the_floor_away_from_the_light_and_lights_it_without_the_shadow_maps)
{
	io_test::TempDirectory dir;
	constexpr int W = 640, H = 360;
	std::string error;
	ASSERT_TRUE(build_sample(dir / "shadowed", datagen::SceneShadows::ATLAS, W, H, error)) << error;
	ASSERT_TRUE(build_sample(dir / "unshadowed", datagen::SceneShadows::NONE, W, H, error)) << error;
	uint32_t w = 0, h = 0, w2 = 0, h2 = 0;
	const std::vector<uint8_t> shadowed = last_frame(dir, "shadowed", w, h);
	if (HasFailure())
		return;
	if (shadowed.empty()) {
		const char* ci = getenv("CI");
		if (ci && strcmp(ci, "true") == 0)
			FAIL() << "No Vulkan on CI";
		GTEST_SKIP() << "Skipped: this machine cannot draw with Vulkan";
	}
	const std::vector<uint8_t> unshadowed = last_frame(dir, "unshadowed", w2, h2);
	ASSERT_EQ(uint32_t(W), w);
	ASSERT_EQ(uint32_t(H), h);
	ASSERT_EQ(w, w2);
	ASSERT_EQ(h, h2);

	// The mask follows from the scene: the cube's corners projected from the
	// light onto the floor, a band of 4 pixels (the cube rests within a
	// centimetre of its place) left out along every edge. Shadowed floor is
	// lit by the ambient colour alone, well under half the light the same
	// pixel gets without the shadow maps; the lit floor is the same in both.
	const float ambient_floor = datagen::SCENE_AMBIENT_COLOR[0] * datagen::SCENE_FLOOR_COLOR[0];
	const std::vector<int> mask = sample_scene::dropped_shadow_mask(w, h, sample_scene::dropped_cube_at_rest(), 4.0f);
	// The skinned unit swings its boxes over the floor beside the cube.
	const skinned_sample::Area skinned = skinned_sample::sweep_area(w, h, 4.0f);
	unsigned in_shadow = 0, lit = 0, dark_wrong = 0, lit_wrong = 0;
	double shadow_x = 0;
	for (size_t i = 0; i < mask.size(); ++i) {
		if (skinned.holds(uint32_t(i % w), uint32_t(i / w)))
			continue;
		const uint8_t* a = &shadowed[i * 3];
		const uint8_t* b = &unshadowed[i * 3];
		if (mask[i] == 1) {
			++in_shadow;
			shadow_x += double(i % w);
			dark_wrong += !(sample_scene::grey(a) && a[0] < 0.5f * b[0] && b[0] > 1.5f * ambient_floor &&
			                std::abs(int(a[0]) - int(ambient_floor)) <= 3);
		} else if (mask[i] == 0) {
			++lit;
			lit_wrong += !(sample_scene::grey(a) && std::abs(int(a[0]) - int(b[0])) <= 3);
		}
	}
	EXPECT_GT(in_shadow, 2000u);
	EXPECT_GT(lit, 2000u);
	EXPECT_EQ(0u, dark_wrong) << "of " << in_shadow << " floor pixels in the cube's shadow";
	EXPECT_EQ(0u, lit_wrong) << "of " << lit << " floor pixels out of it";
	// The light stands to the cube's left: the shadow falls to its right.
	const sample_scene::FramePoint centre = sample_scene::project(sample_scene::dropped_cube_at_rest().centre, w, h);
	EXPECT_GT(shadow_x / in_shadow, centre.x);
}

// The physics world's debug lines reach the world's line drawer and the
// frame: with "physics debug on" the floor box's static actor is drawn in
// white along the edges of the box the camera sees, and the floor inside them
// stays grey.
TEST(LuaSampleBoot, slow_with_physics_debug_drawing_on_the_floor_box_s_edges_show_in_white)
{
	io_test::TempDirectory dir;
	constexpr int W = 640, H = 360;
	std::string error;
	ASSERT_TRUE(build_sample(dir / "lines", datagen::SceneShadows::NONE, W, H, error,
	                         "Console.physics(\"debug\", \"on\")"))
	    << error;
	uint32_t w = 0, h = 0;
	const std::vector<uint8_t> frame = last_frame(dir, "lines", w, h);
	if (HasFailure())
		return;
	if (frame.empty()) {
		const char* ci = getenv("CI");
		if (ci && strcmp(ci, "true") == 0)
			FAIL() << "No Vulkan on CI";
		GTEST_SKIP() << "Skipped: this machine cannot draw with Vulkan";
	}
	ASSERT_EQ(uint32_t(W), w);
	ASSERT_EQ(uint32_t(H), h);
	const auto white = [&](int x, int y) {
		if (x < 0 || y < 0 || x >= int(w) || y >= int(h))
			return false;
		const uint8_t* p = &frame[(size_t(y) * w + size_t(x)) * 3];
		return p[0] > 240 && p[1] > 240 && p[2] > 240;
	};
	// The mask follows from the scene: the box's corners projected through
	// the camera. The cube and the skinned unit hide parts of the box, and
	// stand over it with lines of their own: a band about them is left out.
	const sample_scene::CubePlacement rest = sample_scene::dropped_cube_at_rest();
	const skinned_sample::Area skinned = skinned_sample::sweep_area(w, h, 6.0f);
	const sample_scene::FramePoint cube = sample_scene::project(rest.centre, w, h);
	const float cube_reach = sample_scene::project(sample_scene::on_cube(1, 1, 1, rest), w, h).x - cube.x;
	const auto left_out = [&](sample_scene::FramePoint p) {
		return p.x < 0 || p.y < 0 || skinned.holds(uint32_t(p.x), uint32_t(p.y)) ||
		       std::hypot(p.x - cube.x, p.y - cube.y) < 2.0f * cube_reach;
	};
	const float* f = datagen::SCENE_FLOOR_HALF_SIZE;
	const float y0 = datagen::SCENE_DROP_DISTANCE;
	const float top = datagen::SCENE_FLOOR_TOP, bottom = top - 2.0f * f[2];
	const auto corner = [&](int k) {
		return sample_scene::project(
		    {k & 1 ? f[0] : -f[0], y0 + (k & 2 ? f[1] : -f[1]), k & 4 ? bottom : top}, w, h);
	};
	// The box's twelve edges, between corners one bit apart; the lines are
	// drawn over the frame, the edges the box hides as well.
	std::vector<std::pair<sample_scene::FramePoint, sample_scene::FramePoint>> edges;
	for (int k = 0; k < 8; ++k)
		for (int bit : {1, 2, 4})
			if (!(k & bit))
				edges.push_back({corner(k), corner(k | bit)});
	const auto on_frame = [&](sample_scene::FramePoint p) {
		return p.x >= 2 && p.y >= 2 && p.x <= w - 2.0f && p.y <= h - 2.0f;
	};
	unsigned sampled = 0, drawn = 0;
	for (const auto& e : edges) {
		constexpr int STEPS = 60;
		for (int i = 3; i <= STEPS - 3; ++i) {
			const float t = float(i) / STEPS;
			const sample_scene::FramePoint p{e.first.x + (e.second.x - e.first.x) * t,
			                                 e.first.y + (e.second.y - e.first.y) * t};
			if (!on_frame(p) || left_out(p))
				continue;
			++sampled;
			bool near = false;
			for (int dy = -1; dy <= 1 && !near; ++dy)
				for (int dx = -1; dx <= 1 && !near; ++dx)
					near = white(int(std::lround(p.x)) + dx, int(std::lround(p.y)) + dy);
			drawn += near;
		}
	}
	EXPECT_GT(sampled, 120u);
	EXPECT_EQ(sampled, drawn) << "points along the floor box's edges with a white line by them, "
	                          << dir / "lines_frames/frame_000059.png";
	// Elsewhere on the box's top, 4 pixels clear of every edge, the floor
	// shows no line.
	const auto from_edge = [](sample_scene::FramePoint p, sample_scene::FramePoint a, sample_scene::FramePoint b) {
		const float dx = b.x - a.x, dy = b.y - a.y;
		const float t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
		return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
	};
	const std::vector<sample_scene::FramePoint> face =
	    sample_scene::sample_scene_mask_internal::convex_hull({corner(0), corner(1), corner(2), corner(3)});
	unsigned inside = 0, wrong = 0;
	for (uint32_t y = 0; y < h; ++y)
		for (uint32_t x = 0; x < w; ++x) {
			const sample_scene::FramePoint p{x + 0.5f, y + 0.5f};
			if (left_out(p) || sample_scene::sample_scene_mask_internal::inside_by(face, p) < 4.0f)
				continue;
			bool clear = true;
			for (const auto& e : edges)
				clear = clear && from_edge(p, e.first, e.second) >= 4.0f;
			if (!clear)
				continue;
			++inside;
			wrong += white(int(x), int(y));
		}
	EXPECT_GT(inside, 5000u);
	EXPECT_EQ(0u, wrong) << "of " << inside << " floor pixels inside the box's top";
}

// The boot script draws a green line box around the cube, 2 cm off its
// faces, through the LineObject module: in the last frame the box's edges
// the cube does not hide show in green, a colour nothing else in the scene
// has, and no green shows away from the cube.
TEST(LuaSampleBoot, slow_the_boot_script_s_line_box_around_the_cube_shows_its_edges)
{
	io_test::TempDirectory dir;
	constexpr int W = 640, H = 360;
	std::string error;
	ASSERT_TRUE(build_sample(dir / "box", datagen::SceneShadows::NONE, W, H, error)) << error;
	uint32_t w = 0, h = 0;
	const std::vector<uint8_t> frame = last_frame(dir, "box", w, h);
	if (HasFailure())
		return;
	if (frame.empty()) {
		const char* ci = getenv("CI");
		if (ci && strcmp(ci, "true") == 0)
			FAIL() << "No Vulkan on CI";
		GTEST_SKIP() << "Skipped: this machine cannot draw with Vulkan";
	}
	ASSERT_EQ(uint32_t(W), w);
	ASSERT_EQ(uint32_t(H), h);
	const auto green = [&](int x, int y) {
		if (x < 0 || y < 0 || x >= int(w) || y >= int(h))
			return false;
		const uint8_t* p = &frame[(size_t(y) * w + size_t(x)) * 3];
		return p[0] < 80 && p[1] > 200 && p[2] < 80;
	};
	const sample_scene::CubePlacement rest = sample_scene::dropped_cube_at_rest();
	const float k = 1.0f + 0.02f / datagen::SCENE_CUBE_HALF_SIZE;
	const auto corner = [&](int c) {
		return sample_scene::project(sample_scene::on_cube(c & 1 ? k : -k, c & 2 ? k : -k, c & 4 ? k : -k, rest), w, h);
	};
	// Of the twelve edges the camera sees those in front of the cube whole
	// and some behind it not at all.
	unsigned sampled = 0, drawn = 0;
	for (int c = 0; c < 8; ++c)
		for (int bit : {1, 2, 4}) {
			if (c & bit)
				continue;
			const sample_scene::FramePoint a = corner(c), b = corner(c | bit);
			constexpr int STEPS = 20;
			for (int i = 2; i <= STEPS - 2; ++i) {
				const float t = float(i) / STEPS;
				const int x = int(std::lround(a.x + (b.x - a.x) * t)), y = int(std::lround(a.y + (b.y - a.y) * t));
				++sampled;
				bool near = false;
				for (int dy = -1; dy <= 1 && !near; ++dy)
					for (int dx = -1; dx <= 1 && !near; ++dx)
						near = green(x + dx, y + dy);
				drawn += near;
			}
		}
	EXPECT_GE(drawn, sampled / 3) << "of " << sampled << " points along the box's edges, "
	                               << dir / "box_frames/frame_000059.png";
	const sample_scene::FramePoint centre = sample_scene::project(rest.centre, w, h);
	const float reach = sample_scene::project(sample_scene::on_cube(1, 1, 1, rest), w, h).x - centre.x;
	unsigned away = 0;
	for (uint32_t y = 0; y < h; ++y)
		for (uint32_t x = 0; x < w; ++x)
			if (std::hypot(x + 0.5f - centre.x, y + 0.5f - centre.y) > 2.5f * reach)
				away += green(int(x), int(y));
	EXPECT_EQ(0u, away) << "green pixels away from the cube, " << dir / "box_frames/frame_000059.png";
}

// The boot script's screen GUI: a rectangle in the top left corner and the
// text "Tarnvel2" on it, where its log line places them. Each texel of the
// font's pictures is 2 x 2 pixels there; one pixel inside each is looked at:
// white where the picture is set, the rectangle's colour elsewhere.
TEST(LuaSampleBoot, slow_the_boot_script_s_gui_shows_its_rect_and_text_over_the_scene)
{
	io_test::TempDirectory dir;
	constexpr int W = 640, H = 360;
	std::string error;
	ASSERT_TRUE(build_sample(dir / "gui", datagen::SceneShadows::NONE, W, H, error)) << error;
	uint32_t w = 0, h = 0;
	const std::vector<uint8_t> frame = last_frame(dir, "gui", w, h);
	if (HasFailure())
		return;
	if (frame.empty()) {
		const char* ci = getenv("CI");
		if (ci && strcmp(ci, "true") == 0)
			FAIL() << "No Vulkan on CI";
		GTEST_SKIP() << "Skipped: this machine cannot draw with Vulkan";
	}
	ASSERT_EQ(uint32_t(W), w);
	ASSERT_EQ(uint32_t(H), h);
	std::ifstream log_file(dir / "gui.log");
	std::stringstream log;
	log << log_file.rdbuf();
	const std::string line = "[Lua] boot: GUI rect at ";
	const size_t at = log.str().find(line);
	ASSERT_NE(std::string::npos, at) << log.str();
	int rx = 0, ry = 0, rw = 0, rh = 0, tx = 0, ty = 0, size = 0;
	char text[32] = "";
	ASSERT_EQ(8, sscanf(log.str().c_str() + at + line.size(), "%d %d size %d %d, text \"%31[^\"]\" at %d %d size %d", &rx,
	                    &ry, &rw, &rh, text, &tx, &ty, &size));
	ASSERT_EQ(std::string("Tarnvel2"), text);
	const int scale = size / int(datagen::GUI_FONT_SIZE);
	ASSERT_EQ(2, scale);
	// GUI points count up from the bottom edge; the frame's rows down from the top.
	const auto pixel = [&](int gx, int gy) { return &frame[(size_t(H - 1 - gy) * w + size_t(gx)) * 3]; };
	const auto near = [](const uint8_t* p, int r, int g, int b) {
		return std::abs(p[0] - r) <= 8 && std::abs(p[1] - g) <= 8 && std::abs(p[2] - b) <= 8;
	};
	const int colour[3] = {160, 32, 48};
	unsigned set = 0, white = 0, clear = 0, coloured = 0;
	std::vector<bool> text_texel(size_t(W) * H, false);
	for (size_t i = 0; text[i]; ++i) {
		const int pen = tx + int(i) * int(datagen::GUI_FONT_ADVANCE) * scale;
		for (uint32_t py = 0; py < datagen::GUI_FONT_GLYPH_HEIGHT; ++py)
			for (uint32_t px = 0; px < datagen::GUI_FONT_GLYPH_WIDTH; ++px) {
				const int gx = pen + int(px) * scale;
				const int gy = ty + int(datagen::GUI_FONT_GLYPH_HEIGHT - 1 - py) * scale;
				for (int dy = 0; dy < scale; ++dy)
					for (int dx = 0; dx < scale; ++dx)
						text_texel[size_t(gy + dy) * W + size_t(gx + dx)] = true;
				const uint8_t* p = pixel(gx, gy);
				if (datagen::gui_font_texel(uint8_t(text[i]), px, py)) {
					++set;
					white += near(p, 255, 255, 255);
				} else {
					++clear;
					coloured += near(p, colour[0], colour[1], colour[2]);
				}
			}
	}
	EXPECT_GT(set, 80u);
	EXPECT_EQ(set, white) << "texels of the text's pictures drawn white, " << dir / "gui_frames/frame_000059.png";
	EXPECT_EQ(clear, coloured) << "texels around the pictures in the rectangle's colour";
	// The rest of the rectangle, an edge pixel in, and a ring just outside it.
	unsigned inside = 0, wrong_inside = 0, outside = 0, wrong_outside = 0;
	for (int gy = ry - 2; gy < ry + rh + 2; ++gy)
		for (int gx = rx - 2; gx < rx + rw + 2; ++gx) {
			const bool in = gx > rx && gx < rx + rw - 1 && gy > ry && gy < ry + rh - 1;
			const bool out = gx < rx - 1 || gx > rx + rw || gy < ry - 1 || gy > ry + rh;
			if (in && !text_texel[size_t(gy) * W + size_t(gx)]) {
				++inside;
				wrong_inside += !near(pixel(gx, gy), colour[0], colour[1], colour[2]);
			} else if (out) {
				++outside;
				wrong_outside += near(pixel(gx, gy), colour[0], colour[1], colour[2]);
			}
		}
	EXPECT_GT(inside, 3000u);
	EXPECT_EQ(0u, wrong_inside) << "of " << inside << " pixels of the rectangle";
	EXPECT_EQ(0u, wrong_outside) << "of " << outside << " pixels around it";
}

// The sample level, loaded up and to the right of the view: the box its flow
// spawns on "level_loaded" shows grey where its outline says, with the
// background around it; a run whose script destroys the level in frame 45
// shows neither that box nor the level's own slab and post in its last frame.
TEST(LuaSampleBoot, slow_the_sample_level_s_spawned_box_shows_until_the_script_destroys_the_level)
{
	io_test::TempDirectory dir;
	constexpr int W = 640, H = 360;
	std::string error;
	ASSERT_TRUE(build_sample(dir / "kept", datagen::SceneShadows::NONE, W, H, error)) << error;
	ASSERT_TRUE(build_sample(dir / "destroyed", datagen::SceneShadows::NONE, W, H, error,
	                         "Sample.destroy_level_frame = 45"))
	    << error;
	uint32_t w = 0, h = 0, w2 = 0, h2 = 0;
	const std::vector<uint8_t> kept = last_frame(dir, "kept", w, h);
	if (HasFailure())
		return;
	if (kept.empty()) {
		const char* ci = getenv("CI");
		if (ci && strcmp(ci, "true") == 0)
			FAIL() << "No Vulkan on CI";
		GTEST_SKIP() << "Skipped: this machine cannot draw with Vulkan";
	}
	const std::vector<uint8_t> destroyed = last_frame(dir, "destroyed", w2, h2);
	if (HasFailure())
		return;
	ASSERT_EQ(uint32_t(W), w);
	ASSERT_EQ(uint32_t(H), h);
	ASSERT_EQ(w, w2);
	ASSERT_EQ(h, h2);
	std::ifstream log_file(dir / "destroyed.log");
	std::stringstream log;
	log << log_file.rdbuf();
	EXPECT_NE(std::string::npos, log.str().find("[Lua] boot: level destroyed in frame 45\n")) << log.str();
	// The level's story went with it: its time is printed up to that frame.
	EXPECT_NE(std::string::npos, log.str().find(" in frame 45\n", log.str().rfind("[Lua] boot: level story time ")))
	    << log.str();

	const auto background = [](const uint8_t* p) {
		return sample_scene::near_colour(p, datagen::SCENE_BACKGROUND_COLOR);
	};
	constexpr float BAND = 3.0f;
	const std::vector<sample_scene::FramePoint> box = sample_level::spawned_hull(w, h);
	const std::vector<sample_scene::FramePoint> slab = sample_level::slab_hull(w, h);
	const std::vector<sample_scene::FramePoint> post = sample_level::post_hull(w, h);
	unsigned inside = 0, wrong_inside = 0, ring = 0, wrong_ring = 0, level = 0, wrong_level = 0;
	for (uint32_t y = 0; y < h; ++y)
		for (uint32_t x = 0; x < w; ++x) {
			const size_t i = (size_t(y) * w + x) * 3;
			const float in_box = pendulum_sample::inside_by(box, x, y);
			const float in_slab = pendulum_sample::inside_by(slab, x, y);
			const float in_post = pendulum_sample::inside_by(post, x, y);
			if (in_box > BAND) {
				++inside;
				wrong_inside += !sample_scene::grey(&kept[i]);
			} else if (in_box < -BAND && in_box > -4 * BAND && in_slab < -BAND && in_post < -BAND) {
				++ring;
				wrong_ring += !background(&kept[i]);
			}
			if (in_box > BAND || in_slab > BAND || in_post > BAND) {
				++level;
				wrong_level += !background(&destroyed[i]);
			}
		}
	EXPECT_GT(inside, 300u);
	EXPECT_GT(ring, 300u);
	EXPECT_EQ(0u, wrong_inside) << "of " << inside << " pixels of the spawned box, " << dir / "kept_frames/frame_000059.png";
	EXPECT_EQ(0u, wrong_ring) << "of " << ring << " pixels around it";
	EXPECT_EQ(0u, wrong_level) << "of " << level << " pixels of the destroyed level's boxes, "
	                           << dir / "destroyed_frames/frame_000059.png";
}

// The boot script's particle effect, drawn with Vulkan: its billboards show
// in their colour up and to the right of the cube, inside the rectangle their
// square of births covers and nowhere else, and the run's particle worlds
// leave nothing allocated.
TEST(LuaSampleBoot, slow_the_boot_script_s_effect_shows_its_billboards_where_it_plays_them)
{
	io_test::TempDirectory dir;
	constexpr int W = 640, H = 360;
	std::string error;
	ASSERT_TRUE(build_sample(dir / "effect", datagen::SceneShadows::ATLAS, W, H, error)) << error;
	uint32_t w = 0, h = 0;
	const std::vector<uint8_t> frame = last_frame(dir, "effect", w, h);
	if (HasFailure())
		return;
	if (frame.empty()) {
		const char* ci = getenv("CI");
		if (ci && strcmp(ci, "true") == 0)
			FAIL() << "No Vulkan on CI";
		GTEST_SKIP() << "Skipped: this machine cannot draw with Vulkan";
	}
	ASSERT_EQ(uint32_t(W), w);
	ASSERT_EQ(uint32_t(H), h);
	std::ifstream log_file(dir / "effect.log");
	std::stringstream log;
	log << log_file.rdbuf();
	EXPECT_EQ(std::string::npos, log.str().find("Trace allocator not empty")) << log.str();

	const skinned_sample::Area square = sample_effect::area(w, h, 0.0f);
	const skinned_sample::Area around = sample_effect::area(w, h, 2.0f);
	unsigned inside = 0, outside = 0;
	for (uint32_t y = 0; y < h; ++y)
		for (uint32_t x = 0; x < w; ++x) {
			if (!sample_effect::coloured(&frame[(size_t(y) * w + x) * 3]))
				continue;
			inside += square.holds(x, y);
			outside += !around.holds(x, y);
		}
	// Six billboards of about 12 x 12 pixels, some overlapping.
	EXPECT_GT(inside, 300u) << dir / "effect_frames/frame_000059.png";
	EXPECT_EQ(0u, outside) << "pixels of the effect's colour away from it, " << dir / "effect_frames/frame_000059.png";
}

}  // namespace
}  // namespace kelvaron
