// The sample as `make run` starts it, drawn with Vulkan into a PNG a frame:
// the skinned unit's state machine swings its boxes. A quarter of the swing
// apart (9 frames of 1/30 s), frame 9 shows the chain swung out as far as it
// goes and frame 18 shows it upright; each frame's boxes are where their
// masks say, and two runs draw those frames byte for byte the same. After the
// boot script's event "lift" the boxes follow the lift clip's masks. Above
// the cube, the slider's node animation shows its box where the clip puts it.

#include "tests/application/rendering/sample_slider_mask.h"
#include "tests/application/rendering/skinned_sample_mask.h"
#include "tests/application/running_program.h"
#include "tests/support/png_reading.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/game_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kelvaron {
namespace {

constexpr unsigned SWUNG_FRAME = 9;
constexpr unsigned UPRIGHT_FRAME = 18;
// The runs write every SWUNG_FRAME-th frame, so both frames the check reads.
static_assert(UPRIGHT_FRAME % SWUNG_FRAME == 0);
constexpr float FRAME_TIME = 1.0f / 30.0f;
// Eight frames after the boot script's event "lift", past the crossfade, a
// quarter into the lift clip, where it raises the lower box highest.
constexpr unsigned LIFTED_FRAME = 38;
// The slider's box in the middle of its way right, and on its way back a
// frame after its right end: the PNG numbered k shows the world after k + 1
// steps of a frame, the time of one of the clip's keys.
constexpr unsigned SLIDING_FRAME = 14;
constexpr unsigned SLID_FRAME = 28;
static_assert(SLID_FRAME % SLIDING_FRAME == 0);
// Pixels left out along every outline.
constexpr float BAND = 3.0f;

std::string frame_name(unsigned k)
{
	char name[32];
	snprintf(name, sizeof(name), "frame_%06u.png", k);
	return name;
}

struct Frame {
	std::vector<uint8_t> rgb;
	uint32_t w = 0, h = 0;
	const uint8_t* at(uint32_t x, uint32_t y) const { return rgb.data() + (size_t(y) * w + x) * 3; }
};

// The sample's data in dir/loose, with the settings `ini` that run only as
// many frames as a check needs.
void build_sample(const io_test::TempDirectory& dir, const std::string& ini, unsigned frames)
{
	std::string error;
	ASSERT_TRUE(datagen::build_game_data_from_directory(KV_SAMPLE_SOURCE_DIR, dir / "loose", "", error)) << error;
	std::string settings = io_test::read_file(dir / "loose/settings.ini");
	const size_t at = settings.find("frames = 60");
	ASSERT_NE(std::string::npos, at) << settings;
	settings.replace(at, strlen("frames = 60"), "frames = " + std::to_string(frames));
	io_test::write_file(dir / ("loose/" + ini + ".ini"), settings);
}

// Runs the program on those settings, writing every `every`-th frame into
// dir/run; `log` is what it logged.
void run_sample(const io_test::TempDirectory& dir, const std::string& ini, const std::string& run, unsigned every,
                std::string& log)
{
	test::RunningProgram program({"-data-dir", dir / "loose", "-bundle-dir", "", "-ini", ini, "-port", "0", "-vulkan",
	                              "-png", dir / run, "-png-every", std::to_string(every)},
	                             dir / (run + ".log"));
	ASSERT_TRUE(program.started());
	ASSERT_TRUE(program.exited(120000)) << program.log();
	log = program.log();
	ASSERT_EQ(0, program.exit_code()) << log;
}

TEST(SkinnedSampleProgram, slow_the_state_machine_swings_the_boxes_the_same_way_on_every_run)
{
	io_test::TempDirectory dir;
	ASSERT_NO_FATAL_FAILURE(build_sample(dir, "swing", UPRIGHT_FRAME + 1));
	for (const char* run : {"first", "second"}) {
		std::string log;
		ASSERT_NO_FATAL_FAILURE(run_sample(dir, "swing", run, SWUNG_FRAME, log));
		if (log.find("frames are cleared, not drawn") != std::string::npos) {
			const char* ci = getenv("CI");
			if (ci && strcmp(ci, "true") == 0)
				FAIL() << "No Vulkan on CI: " << log;
			GTEST_SKIP() << "Skipped: this machine cannot draw with Vulkan";
		}
	}

	Frame swung, upright;
	for (auto [k, f] : {std::pair<unsigned, Frame*>{SWUNG_FRAME, &swung}, {UPRIGHT_FRAME, &upright}}) {
		const std::string first = dir / ("first/" + frame_name(k)), second = dir / ("second/" + frame_name(k));
		f->rgb = test::read_png(first, f->w, f->h);
		ASSERT_FALSE(f->rgb.empty()) << first;
		EXPECT_EQ(io_test::read_file(first), io_test::read_file(second)) << "frame " << k << " differs between runs";
	}
	ASSERT_EQ(swung.w, upright.w);
	ASSERT_EQ(swung.h, upright.h);
	const uint32_t w = swung.w, h = swung.h;
	const float swung_angle = skinned_sample::swing_angle_at_key(SWUNG_FRAME * FRAME_TIME);
	const float upright_angle = skinned_sample::swing_angle_at_key(UPRIGHT_FRAME * FRAME_TIME);
	ASSERT_NEAR(datagen::SKINNED_SAMPLE_SWING_ANGLE, swung_angle, 1e-5f);
	ASSERT_NEAR(0.0f, upright_angle, 1e-5f);

	// Around the unit, each frame shows its boxes inside their masks and the
	// background or the grey floor outside them; the two differ only where the
	// boxes moved, or on the floor, where the falling cube's shadow moves.
	const skinned_sample::Area area = skinned_sample::sweep_area(w, h, 20.0f);
	const auto background = [](const uint8_t* p) {
		return sample_scene::near_colour(p, datagen::SCENE_BACKGROUND_COLOR) || sample_scene::grey(p);
	};
	unsigned inside[2] = {0, 0}, wrong_inside[2] = {0, 0}, outside[2] = {0, 0}, wrong_outside[2] = {0, 0};
	unsigned moved = 0, changed = 0, changed_elsewhere = 0;
	const skinned_sample::BoxHulls swung_hulls = skinned_sample::box_hulls(swung_angle, w, h);
	const skinned_sample::BoxHulls upright_hulls = skinned_sample::box_hulls(upright_angle, w, h);
	for (uint32_t y = 0; y < h; ++y) {
		for (uint32_t x = 0; x < w; ++x) {
			if (!area.holds(x, y))
				continue;
			const sample_scene::FramePoint centre{x + 0.5f, y + 0.5f};
			const float depth[2] = {skinned_sample::inside_boxes_by(swung_hulls, centre),
			                        skinned_sample::inside_boxes_by(upright_hulls, centre)};
			const Frame* frames[2] = {&swung, &upright};
			for (int i = 0; i < 2; ++i) {
				const bool is_background = background(frames[i]->at(x, y));
				if (depth[i] > BAND) {
					++inside[i];
					wrong_inside[i] += is_background;
				} else if (depth[i] < -BAND) {
					++outside[i];
					wrong_outside[i] += !is_background;
				}
			}
			const bool differs = memcmp(swung.at(x, y), upright.at(x, y), 3) != 0;
			changed += differs;
			// Swung out, the chain's end covers what is background when upright.
			if (depth[0] > BAND && depth[1] < -BAND) {
				++moved;
				EXPECT_TRUE(differs) << "pixel " << x << ", " << y;
			}
			if (differs && depth[0] < -BAND && depth[1] < -BAND &&
			    !(sample_scene::grey(swung.at(x, y)) && sample_scene::grey(upright.at(x, y))))
				++changed_elsewhere;
		}
	}
	for (int i = 0; i < 2; ++i) {
		SCOPED_TRACE(i == 0 ? "swung out, frame 9" : "upright, frame 18");
		EXPECT_GT(inside[i], 1000u);
		EXPECT_EQ(0u, wrong_inside[i]) << "of " << inside[i] << " pixels the boxes cover";
		EXPECT_EQ(0u, wrong_outside[i]) << "of " << outside[i] << " pixels around them";
	}
	EXPECT_GT(moved, 500u);
	EXPECT_GE(changed, moved);
	EXPECT_EQ(0u, changed_elsewhere);
}

// The boot script's event "lift" in frame 30 crossfades the machine to the
// lift clip in a quarter of a second: eight frames on, frame 38 shows the
// chain upright with its lower box raised by the clip's full height, a
// quarter into the clip, inside the second clip's masks, and where the lower
// box stood before the lift the background or the floor.
TEST(SkinnedSampleProgram, slow_the_lift_event_raises_the_lower_box_into_the_second_clip_s_masks)
{
	io_test::TempDirectory dir;
	ASSERT_NO_FATAL_FAILURE(build_sample(dir, "lift", LIFTED_FRAME + 1));
	std::string log;
	ASSERT_NO_FATAL_FAILURE(run_sample(dir, "lift", "frames", LIFTED_FRAME, log));
	if (log.find("frames are cleared, not drawn") != std::string::npos) {
		const char* ci = getenv("CI");
		if (ci && strcmp(ci, "true") == 0)
			FAIL() << "No Vulkan on CI: " << log;
		GTEST_SKIP() << "Skipped: this machine cannot draw with Vulkan";
	}
	ASSERT_NE(std::string::npos, log.find("[Lua] boot: skinned unit event lift in frame 30\n")) << log;
	Frame lifted;
	const std::string png = dir / ("frames/" + frame_name(LIFTED_FRAME));
	lifted.rgb = test::read_png(png, lifted.w, lifted.h);
	ASSERT_FALSE(lifted.rgb.empty()) << png;
	const uint32_t w = lifted.w, h = lifted.h;

	const skinned_sample::BoxHulls raised = skinned_sample::box_hulls(0.0f, w, h, datagen::SKINNED_SAMPLE_LIFT_HEIGHT);
	const skinned_sample::BoxHulls unraised = skinned_sample::box_hulls(0.0f, w, h);
	const skinned_sample::Area area = skinned_sample::sweep_area(w, h, 20.0f);
	const auto background = [](const uint8_t* p) {
		return sample_scene::near_colour(p, datagen::SCENE_BACKGROUND_COLOR) || sample_scene::grey(p);
	};
	unsigned inside = 0, wrong_inside = 0, outside = 0, wrong_outside = 0, left = 0, wrong_left = 0;
	for (uint32_t y = 0; y < h; ++y)
		for (uint32_t x = 0; x < w; ++x) {
			if (!area.holds(x, y))
				continue;
			const sample_scene::FramePoint centre{x + 0.5f, y + 0.5f};
			const float depth = skinned_sample::inside_boxes_by(raised, centre);
			const bool is_background = background(lifted.at(x, y));
			if (depth > BAND) {
				++inside;
				wrong_inside += is_background;
			} else if (depth < -BAND) {
				++outside;
				wrong_outside += !is_background;
				if (sample_scene::sample_scene_mask_internal::inside_by(unraised[1], centre) > BAND) {
					++left;
					wrong_left += !is_background;
				}
			}
		}
	EXPECT_GT(inside, 1000u);
	EXPECT_GT(left, 100u);
	EXPECT_EQ(0u, wrong_inside) << "of " << inside << " pixels the raised boxes cover, " << png;
	EXPECT_EQ(0u, wrong_outside) << "of " << outside << " pixels around them";
	EXPECT_EQ(0u, wrong_left) << "of " << left << " pixels where the lower box stood before the lift";
}

// The boot script plays the slider's animation from init: frame 14 shows the
// box half-way along its path and frame 28 near its right end, each inside
// the mask of where the clip puts it at that time, with the background around
// it and where the other frame shows it.
TEST(SampleSliderProgram, slow_the_node_animation_carries_the_slider_s_box_along_its_path)
{
	io_test::TempDirectory dir;
	ASSERT_NO_FATAL_FAILURE(build_sample(dir, "slide", SLID_FRAME + 1));
	std::string log;
	ASSERT_NO_FATAL_FAILURE(run_sample(dir, "slide", "frames", SLIDING_FRAME, log));
	if (log.find("frames are cleared, not drawn") != std::string::npos) {
		const char* ci = getenv("CI");
		if (ci && strcmp(ci, "true") == 0)
			FAIL() << "No Vulkan on CI: " << log;
		GTEST_SKIP() << "Skipped: this machine cannot draw with Vulkan";
	}
	Frame frames[2];
	const unsigned numbers[2] = {SLIDING_FRAME, SLID_FRAME};
	for (int i = 0; i < 2; ++i) {
		const std::string png = dir / ("frames/" + frame_name(numbers[i]));
		frames[i].rgb = test::read_png(png, frames[i].w, frames[i].h);
		ASSERT_FALSE(frames[i].rgb.empty()) << png;
	}
	ASSERT_EQ(frames[0].w, frames[1].w);
	ASSERT_EQ(frames[0].h, frames[1].h);
	const uint32_t w = frames[0].w, h = frames[0].h;
	std::vector<sample_scene::FramePoint> hulls[2];
	for (int i = 0; i < 2; ++i)
		hulls[i] = sample_slider::box_hull(datagen::sample_slider_offset((numbers[i] + 1) * FRAME_TIME), w, h);
	ASSERT_NEAR(0.0f, datagen::sample_slider_offset((SLIDING_FRAME + 1) * FRAME_TIME), 1e-5f);

	using sample_scene::sample_scene_mask_internal::inside_by;
	const skinned_sample::Area area = sample_slider::path_area(w, h, 20.0f);
	const auto background = [](const uint8_t* p) {
		return sample_scene::near_colour(p, datagen::SCENE_BACKGROUND_COLOR);
	};
	for (int i = 0; i < 2; ++i) {
		SCOPED_TRACE("frame " + std::to_string(numbers[i]));
		unsigned inside = 0, wrong_inside = 0, outside = 0, wrong_outside = 0, other = 0, wrong_other = 0;
		for (uint32_t y = 0; y < h; ++y)
			for (uint32_t x = 0; x < w; ++x) {
				if (!area.holds(x, y))
					continue;
				const sample_scene::FramePoint centre{x + 0.5f, y + 0.5f};
				const uint8_t* p = frames[i].at(x, y);
				const float depth = inside_by(hulls[i], centre);
				if (depth > BAND) {
					++inside;
					wrong_inside += background(p) || !sample_scene::grey(p);
				} else if (depth < -BAND) {
					++outside;
					wrong_outside += !background(p);
					if (inside_by(hulls[1 - i], centre) > BAND) {
						++other;
						wrong_other += !background(p);
					}
				}
			}
		EXPECT_GT(inside, 1000u);
		EXPECT_GT(other, 1000u);
		EXPECT_EQ(0u, wrong_inside) << "of " << inside << " pixels the box covers";
		EXPECT_EQ(0u, wrong_outside) << "of " << outside << " pixels around it";
		EXPECT_EQ(0u, wrong_other) << "of " << other << " pixels where the other frame shows it";
	}
}

}  // namespace
}  // namespace kelvaron
