#pragma once
// Where the sample's particle effect shows in a frame drawn through the scene
// camera: the boot script plays it at SAMPLE_EFFECT_POSITION, unturned, and
// its particles are born in a square across the view around that point, so
// its billboards lie in the rectangle of that square widened by half a
// billboard, projected.

#include "tests/application/rendering/sample_scene_mask.h"
#include "tests/application/rendering/skinned_sample_mask.h"
#include "tools/datagen/sample_effect.h"

#include <cstdint>
#include <vector>

namespace kelvaron::sample_effect {

// That rectangle, widened by `margin` pixels on every side.
inline skinned_sample::Area area(uint32_t w, uint32_t h, float margin)
{
	const float* at = datagen::SAMPLE_EFFECT_POSITION;
	const float r = datagen::SAMPLE_EFFECT_SPREAD + datagen::SAMPLE_EFFECT_BILLBOARD_SIZE * 0.5f;
	std::vector<sample_scene::FramePoint> corners;
	for (int k = 0; k < 4; ++k)
		corners.push_back(sample_scene::project({at[0] + (k & 1 ? r : -r), at[1], at[2] + (k & 2 ? r : -r)}, w, h));
	skinned_sample::Area a;
	a.cover(corners, margin);
	return a;
}

// A pixel of the effect's colour.
inline bool coloured(const uint8_t* rgb)
{
	return sample_scene::near_colour(rgb, datagen::SAMPLE_EFFECT_COLOR);
}

}  // namespace kelvaron::sample_effect
