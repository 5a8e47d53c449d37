#pragma once
// A skinned sample unit: a skeleton of three bones ("root", "upper", "lower")
// whose nodes carry two boxes, the skeleton's "bones" resource, and two clips
// for it to crossfade between: "swing" turns the upper bone about z and
// "lift" raises the lower bone, both SKINNED_SAMPLE_LENGTH long and looping
// cleanly, with a key every SKINNED_SAMPLE_KEY_STEP.

#include "tools/datagen/bytes.h"
#include "tools/datagen/state_machine_writer.h"
#include "tools/datagen/unit_resource_writer.h"

namespace datagen {

inline constexpr const char* SKINNED_SAMPLE_UNIT = "units/skinned_sample";
inline constexpr const char* SKINNED_SAMPLE_SKELETON = "units/skinned_sample_skeleton";
inline constexpr const char* SKINNED_SAMPLE_SWING = "animations/skinned_sample_swing";
inline constexpr const char* SKINNED_SAMPLE_LIFT = "animations/skinned_sample_lift";
inline constexpr const char* SKINNED_SAMPLE_MACHINE = "units/skinned_sample_machine";
// The machine's trigger marker, a quarter into each swing.
inline constexpr const char* SKINNED_SAMPLE_SWING_TRIGGER = "swing_top";
// 1.2 s: at the sample's 30 frames a second a quarter of it is 9 frames, and
// every third frame shows a key.
inline constexpr float SKINNED_SAMPLE_LENGTH = 1.2f;
inline constexpr float SKINNED_SAMPLE_KEY_STEP = 0.1f;
// The swing turns the upper bone by this many radians times sin(2 pi t /
// SKINNED_SAMPLE_LENGTH) at each key; the lift moves the lower bone up its
// parent's y axis by as many metres.
inline constexpr float SKINNED_SAMPLE_SWING_ANGLE = 0.6f;
inline constexpr float SKINNED_SAMPLE_LIFT_HEIGHT = 0.5f;
inline constexpr float SKINNED_SAMPLE_BOX_HALF_SIZE = 0.25f;
// The swing's beats, at its two turning points a quarter and three quarters in.
inline constexpr const char* SKINNED_SAMPLE_SWING_BEATS[2] = {"swing_out", "swing_back"};

// Nodes "root" (0), "upper" at (0, 1, 0) under the root (1) and "lower" at
// (0, 1, 0) under "upper" (2); the unit asks for a blender on
// SKINNED_SAMPLE_SKELETON. With `boxes`, a box of SKINNED_SAMPLE_BOX_HALF_SIZE on each of
// the two upper nodes, drawn with the sample scene's materials; with
// `machine`, the unit runs SKINNED_SAMPLE_MACHINE on its blender.
UnitResourceDesc skinned_sample_unit(bool boxes = true, bool machine = false);
Bytes skinned_sample_skeleton();
// Bone 0 holds still: neither clip moves the unit's root. The swing carries
// SKINNED_SAMPLE_SWING_BEATS.
Bytes skinned_sample_swing();
Bytes skinned_sample_lift();
// A state machine of one layer: "swing" (the default) loops the swing clip and
// passes SKINNED_SAMPLE_SWING_TRIGGER a quarter in; the event "lift" crossfades
// to "lift" in 0.25 s, and "swing" back.
StateMachineDesc skinned_sample_machine_desc();
Bytes skinned_sample_machine();

}  // namespace datagen
