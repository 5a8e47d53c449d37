/*
 * Builds a three-bone sample: a unit, its skeleton, a swing and a lift animation, and a state
 * machine that moves between the two. The bone order root, upper, lower ties the parts together:
 * the unit's nodes, the skeleton's names and the indices in tracks all follow it, so a change to
 * one has to be made in the others. The marker times of the animation and the machine are
 * fractions of the same length constant.
 */
#include "tools/datagen/skinned_sample.h"

#include "tools/datagen/animation_writer.h"
#include "tools/datagen/bones_resource_writer.h"
#include "tools/datagen/mesh_records.h"
#include "tools/datagen/sample_scene.h"
#include "tools/datagen/scene_records.h"
#include "tools/datagen/state_machine_writer.h"

#include <cmath>
#include <vector>

namespace datagen {

namespace skinned_sample_internal {

// The mesh flag of boxes drawn in viewports.
constexpr uint32_t SKINNED_BOX_VISIBLE = 1;

// A key every SKINNED_SAMPLE_KEY_STEP of a motion that ends where it starts.
std::vector<AnimationTrack> tracks(bool swing)
{
	// One track per bone. The root's gets no keys; swing keys only the upper bone's rotation, lift
	// only the lower bone's position.
	std::vector<AnimationTrack> t(3);
	// The same positions as the first vectors of these nodes in skinned_sample_unit, so animation
	// and unit start from one pose.
	t[1].start_position = {0, 1, 0};
	t[2].start_position = {0, 1, 0};
	// Rounded because a float quotient can fall just below a whole number, and a bare cast would
	// then lose the last key.
	const int keys = static_cast<int>(std::lround(SKINNED_SAMPLE_LENGTH / SKINNED_SAMPLE_KEY_STEP));
	// Starts at 1, as the start values cover time 0. The last key completes the full sine turn, so
	// the loop closes: with four keys the wave is about 1, 0, -1, 0.
	for (int k = 1; k <= keys; ++k) {
		const float time = SKINNED_SAMPLE_KEY_STEP * static_cast<float>(k);
		const float wave = std::sin(2.0f * 3.14159265f * static_cast<float>(k) / static_cast<float>(keys));
		if (swing) {
			const float angle = SKINNED_SAMPLE_SWING_ANGLE * wave;
			// A quaternion x, y, z, w for a turn about z, hence the half angles.
			t[1].rotations.push_back({time, {0.0f, 0.0f, std::sin(angle / 2), std::cos(angle / 2)}});
		} else {
			// The key holds the whole position, so the rest height of 1 is added to the wave.
			t[2].positions.push_back({time, {0.0f, 1.0f + SKINNED_SAMPLE_LIFT_HEIGHT * wave, 0.0f}});
		}
	}
	return t;
}

}  // namespace skinned_sample_internal

using namespace skinned_sample_internal;

UnitResourceDesc skinned_sample_unit(bool boxes, bool machine)
{
	UnitResourceDesc u;
	// The second vector sums the first ones down the chain: 1 for upper, 1 + 1 = 2 for lower.
	u.nodes = {scene_node({0, 0, 0}, {0, 0, 0}, LINK_NONE, 0, id32("root")),
	           scene_node({0, 1, 0}, {0, 1, 0}, LINK_INTERNAL, 0, id32("upper")),
	           scene_node({0, 1, 0}, {0, 2, 0}, LINK_INTERNAL, 1, id32("lower"))};
	u.animation_blender_bones = true;
	u.skeleton_name = id64(SKINNED_SAMPLE_SKELETON);
	if (machine)
		u.animation_state_machine = SKINNED_SAMPLE_MACHINE;
	if (boxes) {
		u.mesh_geometries = {mesh_geometry_record(cube_geometry(SKINNED_SAMPLE_BOX_HALF_SIZE))};
		u.mesh_objects = {mesh_object_record(id32("upper_box"), 1, 1, 0, SKINNED_BOX_VISIBLE),
		                  mesh_object_record(id32("lower_box"), 2, 1, 0, SKINNED_BOX_VISIBLE)};
		u.default_material = id64(SCENE_MATERIALS);
	}
	return u;
}

Bytes skinned_sample_skeleton() { return bones_resource({"root", "upper", "lower"}); }

Bytes skinned_sample_swing()
{
	// The sine peaks at a quarter of the length and is lowest at three quarters, so the two beats
	// mark the extremes of the swing.
	return animation_from_tracks(SKINNED_SAMPLE_LENGTH, tracks(true), false, {},
	                             {{SKINNED_SAMPLE_SWING_BEATS[0], 0.25f * SKINNED_SAMPLE_LENGTH},
	                              {SKINNED_SAMPLE_SWING_BEATS[1], 0.75f * SKINNED_SAMPLE_LENGTH}});
}

Bytes skinned_sample_lift() { return animation_from_tracks(SKINNED_SAMPLE_LENGTH, tracks(false), false); }

StateMachineDesc skinned_sample_machine_desc()
{
	StateMachineState swing;
	swing.name = "swing";
	swing.animations = {SKINNED_SAMPLE_SWING};
	swing.loop = true;
	swing.constant_speed(1.0f);
	// The same moment as the first beat in skinned_sample_swing; move both together.
	swing.timeline = {{0.25f * SKINNED_SAMPLE_LENGTH, SKINNED_SAMPLE_SWING_TRIGGER, TRIGGER_MARKER}};
	// The 1 is the position of lift in the layer's list below, and the 0 in lift's transition is
	// that of swing, so reordering the list means changing both.
	swing.transitions = {{"lift", 1, 0.25f, DIRECT, ""}};
	StateMachineState lift;
	lift.name = "lift";
	lift.animations = {SKINNED_SAMPLE_LIFT};
	lift.loop = true;
	lift.constant_speed(1.0f);
	lift.transitions = {{"swing", 0, 0.25f, DIRECT, ""}};
	StateMachineDesc d;
	d.layers = {{{swing, lift}, 0}};
	// Holds the names that the two transitions use.
	d.events = {"lift", "swing"};
	return d;
}

Bytes skinned_sample_machine() { return state_machine_resource(skinned_sample_machine_desc()); }

}  // namespace datagen
