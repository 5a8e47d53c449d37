#pragma once
// Where the sample's slider shows its box in a frame drawn through the scene
// camera: the boot script places the unit's root at SAMPLE_SLIDER_POSITION,
// unturned, and the node animation moves the box along x, so the box shows as
// the hull of its corners moved there and projected.

#include "tests/application/rendering/sample_scene_mask.h"
#include "tests/application/rendering/skinned_sample_mask.h"
#include "tools/datagen/sample_slider.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kelvaron::sample_slider {

using sample_scene::FramePoint;

// The box's outline with its centre `offset` along x from the root.
inline std::vector<FramePoint> box_hull(float offset, uint32_t w, uint32_t h)
{
	const float* at = datagen::SAMPLE_SLIDER_POSITION;
	const float s = datagen::SAMPLE_SLIDER_HALF_SIZE;
	std::vector<FramePoint> points;
	for (int k = 0; k < 8; ++k)
		points.push_back(sample_scene::project(
		    {at[0] + offset + (k & 1 ? s : -s), at[1] + (k & 2 ? s : -s), at[2] + (k & 4 ? s : -s)}, w, h));
	return sample_scene::sample_scene_mask_internal::convex_hull(points);
}

// The rectangle the box sweeps from one end of its path to the other,
// widened by `margin` pixels on every side.
inline skinned_sample::Area path_area(uint32_t w, uint32_t h, float margin)
{
	skinned_sample::Area a;
	for (float offset : {-datagen::SAMPLE_SLIDER_REACH, datagen::SAMPLE_SLIDER_REACH})
		a.cover(box_hull(offset, w, h), margin);
	return a;
}

}  // namespace kelvaron::sample_slider
