#pragma once
// The sample's particle effect: a few billboards in one colour, born at once
// in a small square that faces the camera and kept for the whole run, drawn
// by the billboard shaders in a layer of their own over the lit scene. The
// boot script plays it up and to the right of the dropped cube, at the
// cube's distance, where it hides nothing else of the scene.

#include "tools/datagen/game_data.h"
#include "tools/datagen/particle_effect_writer.h"

#include <vector>

namespace datagen {

inline constexpr const char* SAMPLE_EFFECT = "effects/sample";
inline constexpr const char* SAMPLE_EFFECT_LIBRARY = "effects/billboards";
// The layer the billboards draw in: after the lighting, depth-tested against
// the scene, before the debug lines and GUIs.
inline constexpr const char* SAMPLE_EFFECT_LAYER = "particles";
// Where the boot script plays it, in the camera unit's space (it holds the
// same numbers).
inline constexpr float SAMPLE_EFFECT_POSITION[3] = {5.5f, 8.0f, 2.7f};
// The particles are born in a square of twice this side around the position,
// across the view (x and z), and each billboard is this wide and high.
inline constexpr float SAMPLE_EFFECT_SPREAD = 0.5f;
inline constexpr float SAMPLE_EFFECT_BILLBOARD_SIZE = 0.3f;
inline constexpr unsigned SAMPLE_EFFECT_PARTICLES = 6;
inline constexpr unsigned char SAMPLE_EFFECT_COLOR[3] = {255, 0, 255};

// `particles` billboards, SAMPLE_EFFECT_PARTICLES unless an edit asks for others.
ParticleEffectDesc sample_effect(unsigned particles = SAMPLE_EFFECT_PARTICLES);
// The effect, the (empty) material resource of its name that playing it
// takes, and its shader library, which the scene's library group names.
std::vector<SourceFile> sample_effect_files();

}  // namespace datagen
