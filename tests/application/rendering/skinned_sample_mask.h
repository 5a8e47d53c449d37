#pragma once
// Where the sample's skinned unit shows its two boxes in a frame drawn through
// the scene camera: the boot script stands its root on the floor,
// SKINNED_SAMPLE_BOOT_OFFSET right of the dropped cube, turned a quarter turn
// about x so that the chain rises up the world's z axis; the swing then turns
// the upper bone about the root's z axis, the camera's line of sight. Each box
// shows as the hull of its projected corners.

#include "tests/application/rendering/sample_scene_mask.h"
#include "tools/datagen/skinned_sample.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kelvaron::skinned_sample {

using sample_scene::FramePoint;

// The root's place in the scene; mirrors samples/boot/boot.lua.
inline constexpr float SKINNED_SAMPLE_BOOT_OFFSET = 3.0f;

// The swing's angle at a time that falls on one of its keys.
inline float swing_angle_at_key(float t)
{
	return datagen::SKINNED_SAMPLE_SWING_ANGLE * std::sin(2.0f * 3.14159265f * t / datagen::SKINNED_SAMPLE_LENGTH);
}

// Box b (0 on the upper bone, 1 on the lower one) with the upper bone turned
// by `angle` and the lower one raised `lift` up the upper one's y axis: its
// corners in the world.
inline std::vector<std::array<float, 3>> box_corners(unsigned b, float angle, float lift = 0.0f)
{
	const float h = datagen::SKINNED_SAMPLE_BOX_HALF_SIZE;
	const float c = std::cos(angle), s = std::sin(angle);
	std::vector<std::array<float, 3>> corners;
	for (int k = 0; k < 8; ++k) {
		// In the upper bone's frame: the lower box one metre up its y axis.
		const float x = k & 1 ? h : -h, y = (k & 2 ? h : -h) + (b == 1 ? 1.0f + lift : 0.0f), z = k & 4 ? h : -h;
		// Turned about z, then one metre up the root's y axis.
		const float rx = x * c - y * s, ry = x * s + y * c + 1.0f, rz = z;
		// The root's quarter turn about x takes its y axis up the world's z and
		// its z axis along the world's -y.
		corners.push_back({SKINNED_SAMPLE_BOOT_OFFSET + rx, datagen::SCENE_DROP_DISTANCE - rz,
		                   datagen::SCENE_FLOOR_TOP + ry});
	}
	return corners;
}

inline std::vector<FramePoint> box_hull(unsigned b, float angle, uint32_t w, uint32_t h, float lift = 0.0f)
{
	std::vector<FramePoint> points;
	for (const std::array<float, 3>& p : box_corners(b, angle, lift))
		points.push_back(sample_scene::project(p, w, h));
	return sample_scene::sample_scene_mask_internal::convex_hull(points);
}

// The outlines of both boxes at one angle of the swing.
using BoxHulls = std::array<std::vector<FramePoint>, 2>;
inline BoxHulls box_hulls(float angle, uint32_t w, uint32_t h, float lift = 0.0f)
{
	return {box_hull(0, angle, w, h), box_hull(1, angle, w, h, lift)};
}

// How far a pixel centre lies inside the nearer of the two boxes (negative
// when outside both).
inline float inside_boxes_by(const BoxHulls& hulls, FramePoint p)
{
	float best = -1e9f;
	for (const std::vector<FramePoint>& hull : hulls)
		best = std::max(best, sample_scene::sample_scene_mask_internal::inside_by(hull, p));
	return best;
}

// The frame's rectangle the boxes cover at some time of the swing, with
// `margin` pixels around it.
struct Area {
	float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
	bool holds(uint32_t x, uint32_t y) const { return x + 0.5f >= x0 && x + 0.5f <= x1 && y + 0.5f >= y0 && y + 0.5f <= y1; }
	// Widens the rectangle over the points, `margin` pixels around each.
	void cover(const std::vector<FramePoint>& points, float margin)
	{
		for (const FramePoint& p : points) {
			x0 = std::min(x0, p.x - margin);
			y0 = std::min(y0, p.y - margin);
			x1 = std::max(x1, p.x + margin);
			y1 = std::max(y1, p.y + margin);
		}
	}
};
inline Area sweep_area(uint32_t w, uint32_t h, float margin)
{
	Area a;
	for (int i = 0; i <= 40; ++i) {
		const float angle = datagen::SKINNED_SAMPLE_SWING_ANGLE * (i / 20.0f - 1.0f);
		for (unsigned b = 0; b < 2; ++b)
			a.cover(box_hull(b, angle, w, h), margin);
	}
	return a;
}

}  // namespace kelvaron::skinned_sample
