#pragma once
// A skinned sample unit: a skeleton of three bones ("root", "upper", "lower")
// whose nodes carry two boxes, the skeleton's "bones" resource, and two clips
// for it to crossfade between: "swing" turns the upper bone about z and
// "lift" raises the lower bone, both one second long and looping cleanly.

#include "tools/datagen/bytes.h"
#include "tools/datagen/unit_resource_writer.h"

namespace datagen {

inline constexpr const char* SKINNED_SAMPLE_UNIT = "units/skinned_sample";
inline constexpr const char* SKINNED_SAMPLE_SKELETON = "units/skinned_sample_skeleton";
inline constexpr const char* SKINNED_SAMPLE_SWING = "animations/skinned_sample_swing";
inline constexpr const char* SKINNED_SAMPLE_LIFT = "animations/skinned_sample_lift";
inline constexpr float SKINNED_SAMPLE_LENGTH = 1.0f;

// Nodes "root" (0), "upper" at (0, 1, 0) under the root (1) and "lower" at
// (0, 1, 0) under "upper" (2); the unit asks for a blender on
// SKINNED_SAMPLE_SKELETON. With `boxes`, a box of half size 0.25 on each of
// the two upper nodes, drawn with the sample scene's materials.
UnitResourceDesc skinned_sample_unit(bool boxes = true);
Bytes skinned_sample_skeleton();
// Bone 0 holds still: neither clip moves the unit's root.
Bytes skinned_sample_swing();
Bytes skinned_sample_lift();

}  // namespace datagen
