#pragma once
// The sample's slider: a small grey box on the child node "slider" of a unit
// without physics, whose node animation carries the box along the root's x
// axis and back. The boot script places it above the dropped cube, where it
// hides nothing else of the scene, and plays the animation looping.

#include "tools/datagen/game_data.h"
#include "tools/datagen/unit_resource_writer.h"

#include <vector>

namespace datagen {

inline constexpr const char* SAMPLE_SLIDER_UNIT = "units/sample_slider";
inline constexpr const char* SAMPLE_SLIDER_NODE = "slider";
// Where the boot script places the unit's root, in the camera unit's space
// (it holds the same numbers): above where the cube starts its drop.
inline constexpr float SAMPLE_SLIDER_POSITION[3] = {0.0f, 8.0f, 3.2f};
inline constexpr float SAMPLE_SLIDER_HALF_SIZE = 0.3f;
// The animation moves the box from SAMPLE_SLIDER_REACH left of the root to as
// far right of it in SAMPLE_SLIDER_LENGTH / 2 and back in the other half, at
// an even speed, with a key every SAMPLE_SLIDER_KEY_STEP: one a frame of
// the sample's 30 frames a second, so that every frame shows a key (between
// keys the clip's curve rounds the turn).
inline constexpr float SAMPLE_SLIDER_REACH = 1.5f;
inline constexpr float SAMPLE_SLIDER_LENGTH = 2.0f;
inline constexpr float SAMPLE_SLIDER_KEY_STEP = 1.0f / 30.0f;

// The box's offset along x from the root at a key time of the animation.
float sample_slider_offset(float t);
// Nodes "root" (0) and SAMPLE_SLIDER_NODE (1) under it, the box on node 1,
// drawn with the scene's materials in its grey and casting no shadow, and the
// default node-animation group driving node 1.
UnitResourceDesc sample_slider_unit();
std::vector<SourceFile> sample_slider_files();

}  // namespace datagen
