/*
 * Builds a unit whose grey box slides out and back along x, and packs it as a source file. One
 * function of time supplies both the node's starting pose and the animation's keys, so the two
 * agree.
 */
#include "tools/datagen/sample_slider.h"

#include "tools/datagen/animation_writer.h"
#include "tools/datagen/mesh_records.h"
#include "tools/datagen/sample_scene.h"
#include "tools/datagen/scene_records.h"

#include <cmath>
#include <string>

namespace datagen {

namespace sample_slider_internal {

// Seen in viewports, left out of the shadow maps.
constexpr uint32_t SLIDER_VISIBLE = 1;

std::vector<AnimationTrack> tracks()
{
	// Track 0, the root's, stays empty; only the box's node moves.
	std::vector<AnimationTrack> t(2);
	t[1].start_position = {sample_slider_offset(0.0f), 0.0f, 0.0f};
	// Rounded because a float quotient just under a whole number would otherwise truncate and lose
	// the last key.
	const int keys = static_cast<int>(std::lround(SAMPLE_SLIDER_LENGTH / SAMPLE_SLIDER_KEY_STEP));
	// Starts at 1, as start_position already covers time 0.
	for (int k = 1; k <= keys; ++k) {
		const float time = SAMPLE_SLIDER_KEY_STEP * static_cast<float>(k);
		t[1].positions.push_back({time, {sample_slider_offset(time), 0.0f, 0.0f}});
	}
	return t;
}

}  // namespace sample_slider_internal

// Triangle wave: at a quarter of the length out is 0.5, giving 0; at half, +SAMPLE_SLIDER_REACH.
// Times outside the length are not clamped.
float sample_slider_offset(float t)
{
	const float half = SAMPLE_SLIDER_LENGTH / 2;
	const float out = t <= half ? t / half : (SAMPLE_SLIDER_LENGTH - t) / half;
	return SAMPLE_SLIDER_REACH * (2.0f * out - 1.0f);
}

UnitResourceDesc sample_slider_unit()
{
	using namespace sample_slider_internal;
	UnitResourceDesc u;
	const float start = sample_slider_offset(0.0f);
	u.nodes = {scene_node({0, 0, 0}, {0, 0, 0}, LINK_NONE, 0, id32("root")),
	           scene_node({start, 0, 0}, {start, 0, 0}, LINK_INTERNAL, 0, id32(SAMPLE_SLIDER_NODE))};
	const float s = SAMPLE_SLIDER_HALF_SIZE;
	u.mesh_geometries = {mesh_geometry_record(box_geometry({s, s, s}, {0, 0, 0}, SCENE_FLOOR_MATERIAL))};
	u.mesh_objects = {mesh_object_record(id32("box"), 1, 1, 0, SLIDER_VISIBLE)};
	u.default_material = id64(SCENE_MATERIALS);
	u.simple_animation = animation_from_tracks(SAMPLE_SLIDER_LENGTH, tracks(), false);
	u.simple_animation_groups = {{0u, {-1, 1}}};
	return u;
}

std::vector<SourceFile> sample_slider_files()
{
	const Bytes b = unit_resource(sample_slider_unit());
	// Copied by range, so zero bytes survive.
	return {{std::string(SAMPLE_SLIDER_UNIT) + ".unit", std::string(b.begin(), b.end())}};
}

}  // namespace datagen
