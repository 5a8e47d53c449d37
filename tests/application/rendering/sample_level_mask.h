#pragma once
// Where the sample level shows in a frame drawn through the scene camera: the
// boot script loads it at SAMPLE_LEVEL_POSITION, unturned, so each of its
// boxes shows as the hull of its corners moved there and projected. The
// post's outline covers it from where it starts to where its story raises it.

#include "tests/application/rendering/sample_scene_mask.h"
#include "tools/datagen/sample_level.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kelvaron::sample_level {

using sample_scene::FramePoint;

// The outline of the boxes of these half sizes around these centres, given in
// level space.
inline std::vector<FramePoint> boxes_hull(const std::vector<std::array<float, 3>>& centres,
                                          const std::array<float, 3>& half, uint32_t w, uint32_t h)
{
	const float* at = datagen::SAMPLE_LEVEL_POSITION;
	std::vector<FramePoint> points;
	for (const std::array<float, 3>& c : centres)
		for (int k = 0; k < 8; ++k)
			points.push_back(sample_scene::project({at[0] + c[0] + (k & 1 ? half[0] : -half[0]),
			                                        at[1] + c[1] + (k & 2 ? half[1] : -half[1]),
			                                        at[2] + c[2] + (k & 4 ? half[2] : -half[2])},
			                                       w, h));
	return sample_scene::sample_scene_mask_internal::convex_hull(points);
}

// The box the level's flow spawns on the slab.
inline std::vector<FramePoint> spawned_hull(uint32_t w, uint32_t h)
{
	const float* c = datagen::SAMPLE_LEVEL_SPAWNED_AT;
	const float s = datagen::SAMPLE_LEVEL_SPAWNED_HALF_SIZE;
	return boxes_hull({{c[0], c[1], c[2]}}, {s, s, s}, w, h);
}

inline std::vector<FramePoint> slab_hull(uint32_t w, uint32_t h)
{
	const float* f = datagen::SAMPLE_LEVEL_FLOOR_HALF_SIZE;
	return boxes_hull({{0, 0, -f[2]}}, {f[0], f[1], f[2]}, w, h);
}

inline std::vector<FramePoint> post_hull(uint32_t w, uint32_t h)
{
	const float* c = datagen::SAMPLE_LEVEL_POST_AT;
	const float s = datagen::SAMPLE_LEVEL_POST_HALF_SIZE;
	return boxes_hull({{c[0], c[1], c[2]}, {c[0], c[1], datagen::SAMPLE_LEVEL_POST_RISEN}}, {s, s, s}, w, h);
}

}  // namespace kelvaron::sample_level
