#pragma once
// Where the sample's pendulum shows in a frame drawn through the scene camera:
// the boot script places its root SCENE_PENDULUM_OFFSET left of the dropped
// cube and SCENE_PENDULUM_HEIGHT above the floor's top; the upper box sits on
// the root, and the lower one hangs SCENE_PENDULUM_LENGTH below the middle of
// the upper one's bottom face while the joint holds it. Each box shows as the
// hull of its projected corners.

#include "tests/application/rendering/sample_scene_mask.h"
#include "tools/datagen/sample_scene.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kelvaron::pendulum_sample {

using sample_scene::FramePoint;

// The root's place in the world; mirrors samples/boot/boot.lua.
inline std::array<float, 3> root()
{
	return {datagen::SCENE_PENDULUM_OFFSET, datagen::SCENE_DROP_DISTANCE,
	        datagen::SCENE_FLOOR_TOP + datagen::SCENE_PENDULUM_HEIGHT};
}

// The lower box's centre this far below the root: hanging from the joint.
inline float bob_below_root() { return datagen::SCENE_PENDULUM_HALF_SIZE + datagen::SCENE_PENDULUM_LENGTH; }

// The outline of a box of the pendulum's size whose centre is `below` under the root.
inline std::vector<FramePoint> box_hull(float below, uint32_t w, uint32_t h)
{
	const float s = datagen::SCENE_PENDULUM_HALF_SIZE;
	const std::array<float, 3> c = root();
	std::vector<FramePoint> points;
	for (int k = 0; k < 8; ++k)
		points.push_back(sample_scene::project(
		    {c[0] + (k & 1 ? s : -s), c[1] + (k & 2 ? s : -s), c[2] - below + (k & 4 ? s : -s)}, w, h));
	return sample_scene::sample_scene_mask_internal::convex_hull(points);
}

// How far a pixel centre lies inside an outline (negative outside).
inline float inside_by(const std::vector<FramePoint>& hull, uint32_t x, uint32_t y)
{
	return sample_scene::sample_scene_mask_internal::inside_by(hull, {x + 0.5f, y + 0.5f});
}

}  // namespace kelvaron::pendulum_sample
